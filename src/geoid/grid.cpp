#include "geoid/grid.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "text/record_reader.hpp"
#include "text/stop.hpp"

namespace torva::geoid {
namespace {

constexpr double pi_180 = 3.14159265358979323846 / 180.0;

// A stop line of torva's readers without its marker, for our own messages.
std::string stop_text(const run_stop &s) {
  std::string t = s.line;
  const std::size_t at = t.find_first_not_of(" *");
  return at == std::string::npos ? t : t.substr(at);
}

// Twelve significant digits: edges built as multiples of a spacing print as
// the round numbers they are meant to be (60.9, not 60.900000000000006).
double clean(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.12g", v);
  double r = v;
  std::from_chars(buf, buf + std::char_traits<char>::length(buf), r);
  return r == 0 ? 0.0 : r; // no "-0" in a header
}

// Grid size from span and spacing, exactly as torva derives it from the header.
std::int32_t torva_count(double span, double step) {
  const double n = span / step + 1.5;
  if (!(n >= 0) || n >= 2147483647.0) return -1;
  return static_cast<std::int32_t>(n);
}

// Edges on whole multiples of d from the origin; the slack keeps an edge
// that is already on a node (61.0 at 0.05) from moving out one more.
double snap_down(double v, double origin, double d) {
  return origin + std::floor((v - origin) / d + 1e-9) * d;
}
double snap_up(double v, double origin, double d) {
  return origin + std::ceil((v - origin) / d - 1e-9) * d;
}

} // namespace

std::string format_double(double v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

std::string format_value(float v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

area trajectory_area(const std::string &path, double margin) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec))
    throw usage_error("trajectory file '" + path + "' does not exist");
  if (std::filesystem::is_directory(path, ec))
    throw usage_error("trajectory file '" + path + "' is a folder");

  double latmin = 90, latmax = -90, lonmin = 360, lonmax = -360;
  long epochs = 0;
  try {
    text::line_source file;
    file.open(path);
    text::record_reader rec(file);
    double prev_lon = 0;
    long prev_line = 0;
    for (;;) {
      rec.begin();
      double v[4];
      if (!rec.reals(v, 4)) break;
      const double lat = v[1], lon = v[2];
      const long line = file.number();
      const std::string where = "trajectory file '" + path + "', line " + std::to_string(line);
      if (!(lat >= -90 && lat <= 90))
        throw run_error(where + ": latitude " + format_double(lat) + " lies outside -90 to 90");
      if (!(lon >= -360 && lon <= 360))
        throw run_error(where + ": longitude " + format_double(lon) + " lies outside -360 to 360");
      if (epochs > 0 && std::fabs(lon - prev_lon) > 180)
        throw usage_error(
            "the trajectory crosses the antimeridian between lines " + std::to_string(prev_line) +
            " and " + std::to_string(line) + " (longitude " + format_double(prev_lon) + ", then " +
            format_double(lon) +
            "): torva interpolates the grid with the longitudes as they are written, and its "
            "grid cannot wrap around; write them without the jump (past 180, or below -180)");
      prev_lon = lon;
      prev_line = line;
      latmin = std::min(latmin, lat), latmax = std::max(latmax, lat);
      lonmin = std::min(lonmin, lon), lonmax = std::max(lonmax, lon);
      ++epochs;
    }
  } catch (const run_stop &s) {
    throw run_error(stop_text(s));
  }
  if (epochs == 0) throw run_error("trajectory file '" + path + "' holds no epoch");

  area a{latmin - margin, latmax + margin, lonmin, lonmax};
  if (a.north > 90 || a.south < -90)
    throw usage_error("the flight comes within the margin (" + format_double(margin) +
                      " degrees) of the " + (a.north > 90 ? "north" : "south") +
                      " pole (latitudes " + format_double(latmin) + " to " + format_double(latmax) +
                      "); a latitude-longitude grid cannot cover a pole region");
  // The same ground distance east and west, at the latitude where a degree
  // of longitude is shortest.
  const double c = std::cos(std::max(std::fabs(a.south), std::fabs(a.north)) * pi_180);
  const double lon_margin = margin == 0 ? 0.0 : margin / c;
  if (!(lon_margin <= 90))
    throw usage_error("the flight comes so close to a pole that the margin of " +
                      format_double(margin) +
                      " degrees spans the globe in longitude; give a smaller --margin or --area");
  a.west -= lon_margin;
  a.east += lon_margin;
  check_area(a);
  return a;
}

layout plan(const area &a, double dlat, double dlon, double lat0, double lon0) {
  double s = snap_down(a.south, lat0, dlat), n = snap_up(a.north, lat0, dlat);
  if (n - s < dlat * 0.5) n = s + dlat;
  // Never a row past a pole: move the rows back inside.
  if (n > 90 + 1e-9) {
    n = 90;
    s = 90 - std::max(1.0, std::ceil((90 - a.south) / dlat - 1e-9)) * dlat;
  } else if (s < -90 - 1e-9) {
    s = -90;
    n = -90 + std::max(1.0, std::ceil((a.north + 90) / dlat - 1e-9)) * dlat;
  }
  if (s < -90 - 1e-9 || n > 90 + 1e-9)
    throw usage_error(
        "a latitude spacing of " + format_double(dlat) +
        " degrees does not fit the area from pole to pole; choose one that divides 180");

  double w = snap_down(a.west, lon0, dlon), e = snap_up(a.east, lon0, dlon);
  if (e - w < dlon * 0.5) e = w + dlon;

  layout g;
  g.south = clean(s);
  g.north = clean(n);
  g.west = clean(w);
  g.east = clean(e);
  g.dlat = dlat;
  g.dlon = dlon;
  g.nlat = torva_count(g.north - g.south, g.dlat);
  g.nlon = torva_count(g.east - g.west, g.dlon);
  if (g.nlat < 2 || g.nlon < 2)
    throw usage_error("the spacing " + format_double(dlat) + ", " + format_double(dlon) +
                      " gives no grid over the area");
  return g;
}

layout automatic_layout(const area &a, const std::optional<model::lattice> &native) {
  // Without the model's own spacing, one arc minute: finer than the
  // published global models.
  const model::lattice base = native.value_or(model::lattice{1.0 / 60, 1.0 / 60, 0, 0});
  const layout first = plan(a, base.dlat, base.dlon, base.lat0, base.lon0);
  if (first.nodes() <= max_nodes) return first;
  long k = std::max(2L, static_cast<long>(std::sqrt(static_cast<double>(first.nodes()) /
                                                    static_cast<double>(max_nodes))));
  for (;; ++k) {
    const double dlat = k * base.dlat, dlon = k * base.dlon;
    if (dlat > 180) throw usage_error("no spacing fits the area in torva's node limit");
    try {
      const layout g = plan(a, dlat, dlon, base.lat0, base.lon0);
      if (g.nodes() <= max_nodes) return g;
    } catch (const usage_error &) {
      // A multiple that does not divide the pole-to-pole span: try the next.
    }
  }
}

std::string grid_text(const layout &g, const model &m, long *missing) {
  const std::size_t count = static_cast<std::size_t>(g.nodes());
  std::vector<double> lat(count), lon(count), h;
  std::size_t k = 0;
  for (std::int32_t r = g.nlat - 1; r >= 0; --r)
    for (std::int32_t c = 0; c < g.nlon; ++c, ++k) {
      lat[k] = g.south + r * g.dlat;
      lon[k] = g.west + c * g.dlon;
    }
  m.heights(lat, lon, h);

  std::string s = format_double(g.south) + ' ' + format_double(g.north) + ' ' +
                  format_double(g.west) + ' ' + format_double(g.east) + ' ' +
                  format_double(g.dlat) + ' ' + format_double(g.dlon) + '\n';
  s.reserve(s.size() + count * 11);
  k = 0;
  for (std::int32_t r = 0; r < g.nlat; ++r) {
    for (std::int32_t c = 0; c < g.nlon; ++c, ++k) {
      if (c > 0) s += ' ';
      if (std::isnan(h[k])) {
        s += "9999";
        if (missing) ++*missing;
        continue;
      }
      // torva would read a value from 9999 up as missing, and no geoid lies
      // within a kilometre of that: such a value is the model's own no-data
      // mark that it does not declare.
      if (!(std::fabs(h[k]) < 1000))
        throw run_error("the model gives " + format_value(static_cast<float>(h[k])) +
                        " m at latitude " + format_double(lat[k]) + ", longitude " +
                        format_double(lon[k]) +
                        ": no geoid height; is it a no-data value the model does not declare?");
      s += format_value(static_cast<float>(h[k]));
    }
    s += '\n';
  }
  return s;
}

std::string make_grid(const options &o, std::string &report) {
  // The grid replaces the output file only when it is complete; it must not
  // replace one of its own inputs.
  if (!o.out.empty()) {
    std::error_code ec;
    for (const std::string *in : {&o.trajectory, &o.model})
      if (!in->empty() && std::filesystem::exists(*in, ec) &&
          std::filesystem::equivalent(o.out, *in, ec))
        throw usage_error("-o '" + o.out + "' is the input file '" + *in + "'");
  }

  const model m(o.model);
  const area a = o.box ? *o.box : trajectory_area(o.trajectory, o.margin.value_or(default_margin));

  layout g;
  if (o.spacing) {
    const auto native = m.native();
    g = plan(a, o.spacing->first, o.spacing->second, native ? native->lat0 : 0,
             native ? native->lon0 : 0);
    if (g.nodes() > max_nodes) {
      // Suggest the finest spacing with two significant digits that fits.
      double f = std::sqrt(static_cast<double>(g.nodes()) / max_nodes);
      std::string hint;
      for (int step = 0; step < 1000 && hint.empty(); ++step, f *= 1.01) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2g", o.spacing->first * f);
        const double d = std::strtod(buf, nullptr);
        const double ratio = o.spacing->second / o.spacing->first;
        try {
          if (plan(a, d, d * ratio).nodes() <= max_nodes) hint = buf;
        } catch (const usage_error &) {
        }
      }
      throw usage_error("a grid at this spacing has " + std::to_string(g.nlat) + " x " +
                        std::to_string(g.nlon) + " = " + std::to_string(g.nodes()) +
                        " nodes, more than torva reads (" + std::to_string(max_nodes) +
                        "); choose a coarser --spacing" +
                        (hint.empty() ? std::string() : " (" + hint + " fits)") +
                        ", a smaller area, or leave --spacing out");
    }
  } else {
    g = automatic_layout(a, m.native());
  }

  long missing = 0;
  std::string text = grid_text(g, m, &missing);
  report = "torva-geoid: " + std::to_string(g.nlat) + " x " + std::to_string(g.nlon) +
           " nodes, latitude " + format_double(g.south) + " to " + format_double(g.north) + " by " +
           format_double(g.dlat) + ", longitude " + format_double(g.west) + " to " +
           format_double(g.east) + " by " + format_double(g.dlon) + ", from " + m.name();
  if (missing > 0)
    report += "\ntorva-geoid: warning: " + std::to_string(missing) +
              " nodes lie outside the model and are written as missing (9999); torva gives "
              "no usable height next to them";
  // Only on the model's own nodes, or on whole fractions of its cells, is
  // torva's bilinear interpolation the same surface as PROJ's.
  if (const auto native = m.native()) {
    auto divides = [](double cell, double d) {
      const double q = cell / d;
      return q > 1 - 1e-9 && std::fabs(q - std::round(q)) < 1e-6;
    };
    if (!divides(native->dlat, g.dlat) || !divides(native->dlon, g.dlon))
      report += "\ntorva-geoid: warning: the spacing " + format_double(g.dlat) + ", " +
                format_double(g.dlon) + " is neither the model's own (" +
                format_double(native->dlat) + ", " + format_double(native->dlon) +
                ") nor a whole fraction of it: between the nodes torva's geoid departs from "
                "PROJ's, by centimetres where the geoid is steep";
  }
  return text;
}

void check_area(const area &a) {
  if (a.south < -90 || a.north > 90)
    throw usage_error(
        "the area reaches past the " + std::string(a.north > 90 ? "north" : "south") +
        " pole (latitudes " + format_double(a.south) + " to " + format_double(a.north) +
        "); a latitude-longitude grid cannot cover a pole region: keep the area within -90 to 90");
  if (a.south > a.north)
    throw usage_error("the area's south edge " + format_double(a.south) +
                      " lies north of its north edge " + format_double(a.north));
  if (a.west > a.east)
    throw usage_error(
        "the area crosses the antimeridian (west edge " + format_double(a.west) +
        " east of east edge " + format_double(a.east) +
        "); torva's grid cannot wrap around: if the trajectory's longitudes run on past 180, "
        "give the east edge past 180 too (for example " +
        format_double(a.east + 360) + ")");
  if (a.west < -360 || a.east > 360)
    throw usage_error("the area's longitudes " + format_double(a.west) + " to " +
                      format_double(a.east) + " lie outside -360 to 360");
  if (a.east - a.west > 360)
    throw usage_error("the area spans " + format_double(a.east - a.west) +
                      " degrees of longitude, more than the globe");
}

} // namespace torva::geoid
