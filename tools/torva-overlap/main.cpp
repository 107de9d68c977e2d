// torva-overlap: the command line of the overlap analysis (qa/overlap.hpp)
// and its tables on standard output.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "qa/overlap.hpp"
#include "qa/report.hpp"

namespace {

using namespace torva::qa;

std::string fmt(const char *f, double v) {
  if (std::isnan(v)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

double number(const std::string &opt, const std::string &v) {
  std::size_t used = 0;
  double d = 0;
  try {
    d = std::stod(v, &used);
  } catch (const std::exception &) {
    used = 0;
  }
  if (used != v.size() || v.empty() || !std::isfinite(d) || d <= 0)
    throw usage_error(opt + " " + v + ": not a positive number");
  return d;
}

// Text padded with blanks to a width, on the left or the right: names of
// any length keep the columns of a table apart.
std::string pad(const std::string &s, std::size_t width, bool left = true) {
  if (s.size() >= width) return s;
  const std::string blanks(width - s.size(), ' ');
  return left ? s + blanks : blanks + s;
}

std::string count(std::uint64_t v, std::size_t width) {
  return pad(std::to_string(v), width, false);
}

std::string usage() {
  std::string u =
      "usage: torva-overlap [options] FILE.las FILE.las ... [-o DIR]\n"
      "\n"
      "Compares the strips of a campaign where they overlap: one LAS file a strip\n"
      "(LAS 1.0 to 1.4, point formats 0 to 10, all in one coordinate system).\n"
      "Writes overlap.csv and overlap.png into DIR and prints the strips, the\n"
      "overlapping pairs and, last, the campaign's verdict.\n"
      "\n"
      "Options:\n"
      "  -o, --output DIR   where overlap.csv and overlap.png go (default: .)\n"
      "  --cell M           grid cell, metres (default: the smallest the sparsest\n"
      "                     strip fills with twice --min-points)\n"
      "  --quality QL       USGS quality level to judge against: QL0, QL1, QL2\n"
      "                     (default) or QL3\n"
      "  --max-rms M        a smooth cell's plane residual RMS at most M metres\n"
      "                     (default: twice the level's smooth-surface precision)\n"
      "  --max-slope DEG    a smooth cell's plane slope at most DEG degrees (default 10)\n"
      "  --min-points N     points of a strip for a cell to count for it (default 10)\n"
      "  --min-cells N      compared cells for a pair to be judged (default 10); a\n"
      "                     pair with fewer is given but not judged\n"
      "  --by-source-id     strips told apart by point source ID in each file (one\n"
      "                     file may then hold them all), named FILE#ID\n"
      "  --no-picture       write no overlap.png\n"
      "  -h, --help         this text\n"
      "\n"
      "Quality levels (";
  u += quality_source;
  u += "), metres:\n"
       "  level  precision  RMSDz  max |dz|\n";
  for (const quality_level &q : quality_levels)
    u += std::string("  ") + q.name + fmt("    %9.2f", q.precision) + fmt("  %5.2f", q.rmsdz) +
         fmt("  %8.2f", q.max_diff) + "\n";
  u += "\nExit status: 0 when judged (pass or fail), 1 when refused, 2 on bad arguments.\n";
  return u;
}

int run_cli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  overlap_options opt;
  try {
    bool files_only = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
      const std::string &a = args[k];
      auto value = [&]() -> std::string {
        if (k + 1 >= args.size()) throw usage_error(a + " needs a value");
        return args[++k];
      };
      if (files_only || a.empty() || a[0] != '-' || a == "-") {
        opt.inputs.emplace_back(a);
      } else if (a == "--") {
        files_only = true;
      } else if (a == "-h" || a == "--help") {
        out << usage();
        return 0;
      } else if (a == "-o" || a == "--output") {
        opt.out_dir = value();
      } else if (a == "--cell") {
        opt.cell = number(a, value());
      } else if (a == "--quality") {
        opt.quality = value();
        if (!find_level(opt.quality))
          throw usage_error("--quality " + opt.quality + ": QL0, QL1, QL2 or QL3");
      } else if (a == "--max-rms") {
        opt.max_rms = number(a, value());
      } else if (a == "--max-slope") {
        opt.max_slope = number(a, value());
        if (opt.max_slope >= 90) throw usage_error("--max-slope: less than 90 degrees");
      } else if (a == "--min-points") {
        const std::string v = value();
        const double n = number(a, v);
        if (n != std::floor(n) || n < 4 || n > 1e6)
          throw usage_error("--min-points " + v +
                            ": a whole number from 4 (a plane and a "
                            "residual) to 1000000");
        opt.min_points = static_cast<int>(n);
      } else if (a == "--min-cells") {
        const std::string v = value();
        const double n = number(a, v);
        if (n != std::floor(n) || n < 1 || n > 1e9)
          throw usage_error("--min-cells " + v + ": a whole number from 1");
        opt.min_cells = static_cast<int>(n);
      } else if (a == "--by-source-id") {
        opt.by_source = true;
      } else if (a == "--no-picture") {
        opt.picture = false;
      } else {
        throw usage_error("unknown option " + a);
      }
    }
  } catch (const usage_error &e) {
    err << "torva-overlap: " << e.what() << "\n" << usage();
    return 2;
  }

  try {
    const overlap_result r = analyse(opt, err);
    // Nothing is written until every strip has been read through.
    const overlap_files files = write_overlap(r, opt);

    std::ostringstream o;
    o << "coordinates: " << r.coords << "\n";
    o << "cell " << fmt("%g", r.cell) << " m; smooth cells: at least " << r.min_points
      << " points of a strip, plane residual RMS at most " << fmt("%.3f", r.max_rms)
      << " m, slope at most " << fmt("%g", r.max_slope) << " degrees\n";
    o << "quality level " << r.level.name << " (" << quality_source << "): precision "
      << fmt("%.2f", r.level.precision) << " m, RMSDz " << fmt("%.2f", r.level.rmsdz)
      << " m, max |dz| " << fmt("%.2f", r.level.max_diff) << " m\n\n";
    std::size_t w = 5;
    for (const strip_result &s : r.strips) w = std::max(w, s.name.size());
    o << pad("strip", w) << ' ' << pad("points", 10, false) << ' ' << pad("cells", 8, false) << ' '
      << pad("smooth", 8, false) << ' ' << pad("rough", 8, false) << ' ' << pad("thin", 6, false)
      << ' ' << pad("precision_m", 12, false) << "\n";
    for (const strip_result &s : r.strips)
      o << pad(s.name, w) << ' ' << count(s.points, 10) << ' ' << count(s.cells, 8) << ' '
        << count(s.smooth, 8) << ' ' << count(s.rough, 8) << ' ' << count(s.thin, 6) << ' '
        << pad(std::isnan(s.precision) ? "-" : fmt("%.4f", s.precision), 12, false) << "\n";
    for (const std::string &l : r.left_out) o << l << "\n";
    o << "\n";
    o << pad("strip_a", w) << ' ' << pad("strip_b", w) << ' ' << pad("cells", 8, false) << ' '
      << pad("mean_dz_m", 10, false) << ' ' << pad("rmsdz_m", 8, false) << ' '
      << pad("max|dz|_m", 9, false) << ' ' << pad("p95|dz|_m", 9, false) << ' '
      << pad("tilt_%", 9, false) << "  verdict\n";
    for (const pair_result &p : r.pairs) {
      auto f = [](double v) { return std::isnan(v) ? std::string("-") : fmt("%.4f", v); };
      o << pad(r.strips[p.a].name, w) << ' ' << pad(r.strips[p.b].name, w) << ' '
        << count(p.cells, 8) << ' ' << pad(f(p.mean), 10, false) << ' ' << pad(f(p.rmsdz), 8, false)
        << ' ' << pad(f(p.max_abs), 9, false) << ' ' << pad(f(p.p95), 9, false) << ' '
        << pad(f(p.tilt), 9, false) << "  " << verdict_of(p) << "\n";
    }
    if (r.pairs.empty()) o << "(no two strips overlap)\n";
    o << "\n(tilt: m per 100 m across strip_a, to its right; dz: strip_b minus strip_a)\n";
    o << "table: " << files.table.string() << "\n";
    if (opt.picture) o << "picture: " << files.picture.string() << "\n";
    o << r.verdict << "\n";
    out << o.str() << std::flush;
    return 0;
  } catch (const usage_error &e) {
    err << "torva-overlap: " << e.what() << "\n";
    return 2;
  } catch (const std::exception &e) {
    err << "torva-overlap: " << e.what() << "\n";
    return 1;
  }
}

} // namespace

int main(int argc, char **argv) {
  return run_cli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
