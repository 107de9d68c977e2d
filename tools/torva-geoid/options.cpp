#include "options.hpp"

#include <charconv>
#include <cmath>

#include "geoid/grid.hpp"

namespace geoid_tool {

using namespace torva::geoid;

namespace {

[[noreturn]] void bad(const std::string &what) {
  throw usage_error(what);
}

std::string shown(double v) {
  return format_double(v);
}

double number(const std::string &opt, const std::string &s) {
  double v = 0;
  const char *begin = s.data(), *end = s.data() + s.size();
  if (begin != end && *begin == '+') ++begin;
  auto [p, ec] = std::from_chars(begin, end, v);
  if (ec != std::errc() || p != end || begin == end) bad(opt + ": not a number: '" + s + "'");
  if (!std::isfinite(v)) bad(opt + ": not a finite number: '" + s + "'");
  return v;
}

std::vector<double> numbers(const std::string &opt, const std::string &s) {
  std::vector<double> v;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = s.find(',', from);
    v.push_back(number(opt, s.substr(from, at - from)));
    if (at == std::string::npos) return v;
    from = at + 1;
  }
}

} // namespace

std::string usage() {
  return R"(usage: torva-geoid --model MODEL (--area LATS,LATN,LONW,LONE | --trajectory FILE
                   [--margin DEG]) [--spacing DEG[,DEG]] [-o FILE]

Writes the geoid grid file that torva reads (control line 3) for a flight's
area, from a geoid model PROJ can read, evaluated with PROJ's vertical grid
shift. Rows run from north to south; nodes the model does not cover are
written as torva's missing value (9999), with a warning: torva gives no
usable height next to them, so keep the flight inside the model.

  --model MODEL        a grid name PROJ finds in its data folders (for example
                       egm96_15.gtx from proj-data) or a model file (GTX,
                       GeoTIFF, ...); PROJ never downloads one here
  --area LATS,LATN,LONW,LONE
                       the area to cover, degrees: south, north, west, east;
                       east may run past 180 when the trajectory's longitudes
                       do, but an area that wraps (west > east) is refused
  --trajectory FILE    cover a flight: the extent of the trajectory's epochs
                       (time, latitude, longitude, height at the start of each
                       line, as torva reads them) plus the margin
  --margin DEG         margin around the trajectory in degrees of latitude; east
                       and west it covers the same ground distance (0.1, about
                       11 km, more than any swath)
  --spacing DEG[,DEG]  node spacing, degrees (latitude, longitude; one value for
                       both). Default: the model's own spacing, so torva's
                       interpolation matches PROJ's, widened by whole multiples
                       until the grid has at most 250000 nodes (torva's limit)
  -o FILE              write the grid to FILE (default: standard output)
  --help               this text

Grid edges lie on whole multiples of the spacing (counted from the model's
south-west node when PROJ reports it) around the area. An area past a pole, or
across the antimeridian, is refused: torva's grid cannot wrap.
Exit status: 0 done, 1 an input could not be read or the grid not written,
2 a bad command line (unknown option or value, a model or trajectory that cannot
be opened, an area the grid cannot cover, too many nodes).
)";
}

options parse_options(const std::vector<std::string> &args, bool *help) {
  options o;
  bool area_given = false, trajectory_given = false, out_given = false, model_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (a == "--help" || a == "-h") {
      if (help) *help = true;
      continue;
    }
    const bool valued = a == "--model" || a == "--area" || a == "--trajectory" || a == "--margin" ||
                        a == "--spacing" || a == "-o";
    if (!valued) bad("unknown option '" + a + "'");
    if (i + 1 >= args.size()) bad(a + " needs a value");
    const std::string &v = args[++i];
    auto once = [&](bool &given) {
      if (given) bad(a + " given twice");
      given = true;
    };
    if (a == "--model") {
      once(model_given);
      if (v.empty()) bad("--model: empty name");
      o.model = v;
    } else if (a == "--area") {
      once(area_given);
      const auto n = numbers(a, v);
      if (n.size() != 4) bad("--area: expected LATS,LATN,LONW,LONE (4 values), got '" + v + "'");
      o.box = area{n[0], n[1], n[2], n[3]};
    } else if (a == "--trajectory") {
      once(trajectory_given);
      if (v.empty()) bad("--trajectory: empty file name");
      o.trajectory = v;
    } else if (a == "--margin") {
      if (o.margin) bad("--margin given twice");
      o.margin = number(a, v);
      if (*o.margin < 0) bad("--margin: negative margin " + shown(*o.margin));
      if (*o.margin > 10)
        bad("--margin: " + shown(*o.margin) + " degrees is wider than any flight");
    } else if (a == "--spacing") {
      if (o.spacing) bad("--spacing given twice");
      const auto n = numbers(a, v);
      if (n.size() > 2) bad("--spacing: one or two values, got '" + v + "'");
      const double dlat = n[0], dlon = n.size() == 2 ? n[1] : n[0];
      for (double d : {dlat, dlon})
        if (!(d > 0) || d > 90)
          bad("--spacing: " + shown(d) + " is not a spacing (0 to 90 degrees)");
      o.spacing = std::pair{dlat, dlon};
    } else {
      once(out_given);
      if (v.empty()) bad("-o: empty file name");
      o.out = v;
    }
  }
  if (help && *help) return o;
  if (!model_given) bad("--model is required");
  if (area_given == trajectory_given) bad("give either --area or --trajectory");
  if (o.margin && !trajectory_given) bad("--margin goes with --trajectory");
  if (o.box) check_area(*o.box);
  return o;
}

} // namespace geoid_tool
