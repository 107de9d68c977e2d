// torva-look: the command line of the quick-look (look/look.hpp), its
// summary on standard output and its notes on standard error.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "las/units.hpp"
#include "look/look.hpp"

namespace {

using namespace torva::look;
using torva::las::unit_symbol;

double positive(const std::string &opt, const std::string &s) {
  double v = 0;
  const char *end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, v);
  if (ec != std::errc() || p != end || s.empty())
    throw usage_error(opt + ": not a number: '" + s + "'");
  if (!(v > 0) || !std::isfinite(v)) throw usage_error(opt + ": must be more than 0, got " + s);
  return v;
}

look_options parse(const std::vector<std::string> &args, bool &help) {
  look_options o;
  bool have_input = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    auto value = [&]() -> const std::string & {
      if (i + 1 >= args.size()) throw usage_error(a + " needs a value");
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "-o" || a == "--output") {
      o.output = value();
      if (o.output.empty()) throw usage_error(a + " needs a file name");
    } else if (a == "--title") {
      o.title = value();
    } else if (a == "--cell") {
      o.cell = positive(a, value());
    } else if (a == "--exaggeration") {
      o.exaggeration = positive(a, value());
    } else if (a == "--coords") {
      const std::string &v = value();
      if (v == "geographic")
        o.coords = crs_kind::geographic;
      else if (v == "projected")
        o.coords = crs_kind::projected;
      else
        throw usage_error("--coords: geographic or projected, got '" + v + "'");
    } else if (a.size() > 1 && a[0] == '-') {
      throw usage_error("unknown option '" + a + "'");
    } else if (have_input) {
      throw usage_error("one LAS file at a time ('" + o.input.string() + "' and '" + a + "')");
    } else {
      o.input = a;
      have_input = true;
    }
  }
  if (help) return o;
  if (!have_input) throw usage_error("no LAS file given");
  if (o.output.empty()) throw usage_error("no picture named: -o FILE.png");
  std::error_code ec;
  if (std::filesystem::is_directory(o.output, ec))
    throw usage_error("-o " + o.output.string() + " is a folder; name the picture file");
  if (std::filesystem::equivalent(o.input, o.output, ec))
    throw usage_error("-o names the input file itself");
  return o;
}

std::string usage() {
  return R"(usage: torva-look FILE.las -o FILE.png [options]

Draws a quick-look picture of a LAS point cloud (LAS 1.0 to 1.4, point data
record formats 0 to 10; compressed as LAZ, LAS 1.4 format 6), such as the one
`torva --las` writes: a hill-shaded height map with a colour bar, a scale bar
and the north direction, and below it the median height against the scan
angle across the swath, where a roll misalignment shows as a tilt.

  -o, --output FILE.png  the picture (required); written whole or not at all
  --title TEXT           the picture's title (default: the LAS file's name)
  --cell M               raster cell in metres (default: from the point density,
                         about two points a cell; at most 1600 cells a side)
  --exaggeration F       vertical exaggeration of the hill shading (default:
                         1, 2, 5, 10, 20 or 50, enough for the shading to show)
  --coords geographic|projected
                         X and Y are longitude and latitude in degrees, or
                         projected lengths (in the unit of the file's CRS
                         record, else metres); by default that record tells,
                         or else the file's bounds and scale
  --help                 this text

The file is read twice (extent, then raster); memory stays within a few tens
of megabytes whatever its size.
Exit status: 0 drawn, 1 input refused or picture not written, 2 bad arguments.
)";
}

int run_cli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  look_options opt;
  try {
    bool help = false;
    opt = parse(args, help);
    if (help) {
      out << usage();
      return 0;
    }
    const look_result r = draw_look(opt);
    if (!r.info.unfinished.empty())
      err << "torva-look: " << opt.input.string() << ": warning: " << r.info.unfinished << '\n';
    if (r.outliers > 0)
      err << "torva-look: " << opt.input.string() << ": " << r.outlier_note << '\n';
    char line[512];
    const std::string unit = unit_symbol(r.up);
    std::snprintf(line, sizeof line,
                  "torva-look: %s: %llu points, cell %g m (%d x %d), heights %.2f to %.2f %s on "
                  "the colour bar",
                  opt.output.string().c_str(), static_cast<unsigned long long>(r.points), r.cell,
                  r.cols, r.rows, r.layout.bar_low, r.layout.bar_high, unit.c_str());
    out << line;
    if (r.profile) {
      std::snprintf(line, sizeof line, ", swath tilt %+.4f %s per degree", r.tilt, unit.c_str());
      out << line;
    }
    out << '\n';
    return 0;
  } catch (const usage_error &e) {
    err << "torva-look: " << e.what() << "\n(see torva-look --help)\n";
    return 2;
  } catch (const las_error &e) {
    err << "torva-look: " << opt.input.string() << ": " << e.what() << '\n';
    return 1;
  } catch (const std::bad_alloc &) {
    err << "torva-look: out of memory\n";
    return 1;
  } catch (const std::exception &e) {
    err << "torva-look: " << e.what() << '\n';
    return 1;
  }
}

} // namespace

int main(int argc, char **argv) {
  return run_cli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
