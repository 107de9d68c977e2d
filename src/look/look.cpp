#include "look/look.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "las/extent.hpp"
#include "las/units.hpp"
#include "look/drawing.hpp"
#include "look/grid.hpp"

namespace torva::look {
namespace {

using las::metre;
using las::unit_plural;
using las::unit_symbol;

// A bin's median is drawn only when it stands on this share of the fullest bin.
constexpr double bin_share = 0.02;
constexpr std::uint64_t bin_min_points = 5;

std::string fmt(const char *f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Coordinates without a CRS record are taken as degrees only when nothing
// else fits: inside longitude and latitude limits, and either stored finer
// than a metre would ever need or spanning less than one unit.
bool looks_like_degrees(const las_info &info, const extent &e) {
  const bool inside = e.xmin >= -180 && e.xmax <= 360 && e.ymin >= -90 && e.ymax <= 90;
  const bool fine = std::fabs(info.scale[0]) <= 1e-5 && std::fabs(info.scale[1]) <= 1e-5;
  const bool small = e.xmax - e.xmin < 1 && e.ymax - e.ymin < 1;
  return inside && (fine || small);
}

// Heights at fractions p of the sorted values (nth_element, values reordered).
double fraction_of(std::vector<float> &v, double p) {
  const auto k = static_cast<std::ptrdiff_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  std::nth_element(v.begin(), v.begin() + k, v.end());
  return v[static_cast<std::size_t>(k)];
}

// Enough vertical exaggeration for the shading to show on gentle ground:
// the steepest tenth of the cells should slope by about a half (1, 2, 5, ... 50).
// Heights are in units of z_metres metres, the cells in metres.
double auto_exaggeration(const raster &r, double z_metres) {
  std::vector<float> slopes;
  for (int row = 1; row < r.rows; ++row) {
    for (int c = 0; c + 1 < r.cols; ++c) {
      const float z = r.at(c, row), ze = r.at(c + 1, row), zn = r.at(c, row - 1);
      if (std::isnan(z) || std::isnan(ze) || std::isnan(zn)) continue;
      slopes.push_back(static_cast<float>(std::hypot(ze - z, zn - z) * z_metres / r.cell));
    }
  }
  if (slopes.empty()) return 1;
  const double steep = fraction_of(slopes, 0.9);
  for (double k : {1.0, 2.0, 5.0, 10.0, 20.0})
    if (steep * k >= 0.5) return k;
  return 50;
}

} // namespace

look_result draw_look(const look_options &opt) {
  las_reader las(opt.input);
  look_result res;
  res.info = las.info();
  const las_info &info = res.info;
  if (info.count == 0) throw las_error("the file holds no points");

  extent e = torva::las::first_pass(las);
  // Far-off points: a third pass leaves them out, the picture and the
  // command line say how many.
  const std::optional<keep_box> keep = torva::las::outlier_box(e);
  if (keep) e = torva::las::first_pass(las, &*keep);
  res.points = e.n;
  res.outliers = e.outside;
  if (keep) {
    char note[300];
    std::snprintf(note, sizeof note,
                  "%llu point%s far outside the rest %s not drawn: kept X %.9g to %.9g, Y %.9g to "
                  "%.9g%s",
                  static_cast<unsigned long long>(e.outside), e.outside == 1 ? "" : "s",
                  e.outside == 1 ? "is" : "are", keep->xlo, keep->xhi, keep->ylo, keep->yhi,
                  keep->east ? " (X eastwards across the antimeridian)" : "");
    res.outlier_note = note;
  }

  // Degrees or a length unit: the user's word, then the file's CRS, then the bounds.
  if (opt.coords != crs_kind::unknown) {
    res.geographic = opt.coords == crs_kind::geographic;
  } else if (info.crs != crs_kind::unknown) {
    res.geographic = info.crs == crs_kind::geographic;
  } else {
    res.geographic = looks_like_degrees(info, e);
  }
  // Lengths in the unit the CRS gives; metres when it gives none. Heights
  // without a unit of their own are taken in that of X and Y, as a
  // projected CRS in feet usually has them.
  const bool own_across = !res.geographic && info.crs == crs_kind::projected;
  res.across = own_across && info.units.across.known() ? info.units.across : metre;
  res.up = info.units.up.known() ? info.units.up : own_across ? res.across : metre;
  if (opt.coords != crs_kind::unknown)
    res.coords_note =
        res.geographic ? "degrees (--coords)" : unit_plural(res.across) + " (--coords)";
  else if (info.crs != crs_kind::unknown)
    res.coords_note = (res.geographic ? "geographic, degrees ("
                                      : "projected, " + unit_plural(res.across) + " (") +
                      info.crs_source + ")";
  else
    res.coords_note =
        res.geographic ? "no CRS; bounds look like degrees" : "no CRS; taken as metres";
  if (res.up.metres != res.across.metres) res.coords_note += ", heights in " + unit_plural(res.up);
  // Longitudes may run on a turn past either usual convention (-180 to 180,
  // 0 to 360): torva writes a flight across the antimeridian on past the
  // seam rather than jumping.
  if (res.geographic && (e.ymin < -90 || e.ymax > 90 || e.xmin < -540 || e.xmax > 540))
    throw las_error("the coordinates cannot be degrees: x from " + fmt("%.9g", e.xmin) + " to " +
                    fmt("%.9g", e.xmax) + ", y from " + fmt("%.9g", e.ymin) + " to " +
                    fmt("%.9g", e.ymax) + " (if they are metres, say --coords projected)");
  frame f = make_frame(e, res.geographic);
  if (!res.geographic) f.mx = f.my = res.across.metres;
  raster r = plan_raster(e, f, opt.cell ? *opt.cell : density_cell(e, f), opt.cell.has_value(),
                         opt.side_cap);
  profile p = plan_profile(e, info.format <= 5, opt.height_slots);
  second_pass(las, f, r, p, keep ? &*keep : nullptr);
  fill_holes(r);
  res.cell = r.cell;
  res.cols = r.cols;
  res.rows = r.rows;

  picture_data d;
  d.map = &r;
  d.grid_north = !res.geographic;
  d.z_metres = res.up.metres;
  d.height_unit = unit_symbol(res.up);
  // Colour range over the cells, clipped to the 1st and 99th percentiles so
  // that a few stray points do not wash the ramp out.
  std::vector<float> cells;
  cells.reserve(r.z.size());
  for (float z : r.z)
    if (!std::isnan(z)) cells.push_back(z);
  d.low = fraction_of(cells, 0.01);
  d.high = fraction_of(cells, 0.99);
  if (d.high - d.low < 0.1) {
    const double mid = 0.5 * (d.low + d.high);
    d.low = mid - 0.05, d.high = mid + 0.05;
  }
  res.exaggeration = d.exaggeration =
      opt.exaggeration ? *opt.exaggeration : auto_exaggeration(r, res.up.metres);

  // The swath panel: bins with enough points, and a straight line fitted to
  // their medians weighted by their counts.
  std::uint64_t fullest = 0;
  for (int b = 0; b < p.bins; ++b) fullest = std::max(fullest, p.total[b]);
  double sw = 0, sa = 0, sh = 0, saa = 0, sah = 0;
  for (int b = 0; b < p.bins; ++b) {
    const auto n = p.total[b];
    if (n < bin_min_points || static_cast<double>(n) < bin_share * static_cast<double>(fullest))
      continue;
    const swath_bin s{p.centre(b), p.quantile(b, 0.25), p.quantile(b, 0.5), p.quantile(b, 0.75)};
    d.swath.push_back(s);
    const double w = static_cast<double>(n);
    sw += w, sa += w * s.angle, sh += w * s.median, saa += w * s.angle * s.angle,
        sah += w * s.angle * s.median;
  }
  if (d.swath.size() >= 2) {
    res.profile = true;
    const double det = sw * saa - sa * sa;
    d.tilt = det > 0 ? (sw * sah - sa * sh) / det : 0;
    d.tilt_at_zero = (sh - d.tilt * sa) / sw;
    res.tilt = d.tilt;
    d.angle_left = p.start;
    d.angle_right = p.start + p.bins * p.width;
  } else {
    d.swath.clear();
    d.swath_note =
        p.bins == 0 ? "no profile: every point has the scan angle " + fmt("%g", e.amin) + " degrees"
                    : "no profile: too few points per scan angle";
  }

  d.title = opt.title.empty() ? opt.input.filename().string() : opt.title;
  char sub[256];
  std::snprintf(sub, sizeof sub,
                "%llu points, LAS %d.%d point format %d, %s;  cell %g m (%d × %d);  hill shade "
                "×%g vertical",
                static_cast<unsigned long long>(res.points), info.version_major, info.version_minor,
                info.format, res.coords_note.c_str(), r.cell, r.cols, r.rows, d.exaggeration);
  d.subtitle = sub;
  if (res.outliers > 0)
    d.subtitle += ";  " + std::to_string(res.outliers) + " far-off point" +
                  (res.outliers == 1 ? "" : "s") + " not drawn";
  res.layout = paint(d, opt.output);
  return res;
}

} // namespace torva::look
