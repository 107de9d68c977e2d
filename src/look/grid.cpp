#include "look/grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "look/look.hpp"

namespace torva::look {
namespace {

constexpr int target_angle_bins = 60;

// WGS 84 metres per degree of latitude and of longitude at a latitude.
double metres_per_degree_lat(double lat) {
  const double p = lat * 0.017453292519943295;
  return 111132.954 - 559.822 * std::cos(2 * p) + 1.175 * std::cos(4 * p);
}
double metres_per_degree_lon(double lat) {
  const double p = lat * 0.017453292519943295;
  return 111412.84 * std::cos(p) - 93.5 * std::cos(3 * p) + 0.118 * std::cos(5 * p);
}

} // namespace

double nice_up(double v) {
  const double p = std::pow(10.0, std::floor(std::log10(v)));
  for (double m : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0})
    if (m * p >= v * (1 - 1e-12)) return m * p;
  return 10 * p;
}

frame make_frame(const extent &e, bool geographic) {
  frame f;
  f.geographic = geographic;
  double xmin = e.xmin, xmax = e.xmax;
  if (geographic && xmax - xmin > 180 && e.xmax_east - e.xmin_east < xmax - xmin) {
    f.wrap = true;
    xmin = e.xmin_east, xmax = e.xmax_east;
  }
  f.x0 = 0.5 * (xmin + xmax);
  f.y0 = 0.5 * (e.ymin + e.ymax);
  if (geographic) {
    f.mx = metres_per_degree_lon(f.y0);
    f.my = metres_per_degree_lat(f.y0);
  }
  return f;
}

double density_cell(const extent &e, const frame &f) {
  const double area = e.occupied * f.mx * f.my;
  const double spacing = std::sqrt(area / static_cast<double>(e.n));
  if (!(spacing > 0) || !std::isfinite(spacing)) return 1.0;
  // Half again the mean spacing: about two points a cell, few empty ones.
  return nice_up(1.5 * spacing);
}

raster plan_raster(const extent &e, const frame &f, double cell, bool fixed, int side_cap) {
  const double xmin = f.wrap ? e.xmin_east : e.xmin, xmax = f.wrap ? e.xmax_east : e.xmax;
  const double w = (xmax - xmin) * f.mx, h = (e.ymax - e.ymin) * f.my;
  if (!std::isfinite(w) || !std::isfinite(h))
    throw las_error("the point coordinates are too large to draw");
  auto side = [&](double c, double len) { return std::floor(len / c) + 1; };
  if (fixed && std::max(side(cell, w), side(cell, h)) > side_cap) {
    char msg[256];
    std::snprintf(
        msg, sizeof msg,
        "--cell %g gives %.0f x %.0f cells, more than %d on a side; use --cell %g or more", cell,
        side(cell, w), side(cell, h), side_cap, nice_up(std::max(w, h) / (side_cap - 1)));
    throw usage_error(msg);
  }
  while (std::max(side(cell, w), side(cell, h)) > side_cap)
    cell = nice_up(std::max(std::max(w, h) / (side_cap - 1), cell * 1.000001));
  raster r;
  r.cell = cell;
  r.cols = static_cast<int>(side(cell, w));
  r.rows = static_cast<int>(side(cell, h));
  r.west = (xmin - f.x0) * f.mx;
  r.north = (e.ymax - f.y0) * f.my;
  r.z.assign(static_cast<std::size_t>(r.cols) * r.rows, std::numeric_limits<float>::quiet_NaN());
  return r;
}

profile plan_profile(const extent &e, bool whole_degrees, int height_slots) {
  profile p;
  const double span = e.amax - e.amin;
  if (!(span > 0)) return p;
  if (whole_degrees) {
    p.width = 1;
    p.start = e.amin - 0.5;
    p.bins = static_cast<int>(std::lround(span)) + 1;
  } else {
    p.width = nice_up(span / target_angle_bins);
    p.start = std::floor(e.amin / p.width) * p.width;
    p.bins = static_cast<int>(std::floor((e.amax - p.start) / p.width)) + 1;
  }
  const double pad = std::max(0.05 * (e.zhi - e.zlo), 0.5);
  p.lo = e.zlo - pad;
  p.slots = height_slots;
  p.step = (e.zhi + pad - p.lo) / p.slots;
  p.counts.assign(static_cast<std::size_t>(p.bins) * (p.slots + 2), 0);
  p.total.assign(p.bins, 0);
  return p;
}

double profile::quantile(int b, double p) const {
  const std::uint64_t *row = counts.data() + static_cast<std::size_t>(b) * (slots + 2);
  const double target = p * static_cast<double>(total[b]);
  double cum = static_cast<double>(row[0]);
  if (target <= cum) return lo;
  for (int i = 0; i < slots; ++i) {
    const double c = static_cast<double>(row[1 + i]);
    if (c > 0 && cum + c >= target) return lo + (i + (target - cum) / c) * step;
    cum += c;
  }
  return lo + slots * step;
}

void second_pass(las_reader &las, const frame &f, raster &r, profile &p, const keep_box *keep) {
  const std::size_t cells = r.z.size();
  std::vector<double> sum(cells, 0.0);
  std::vector<std::uint32_t> count(cells, 0);
  std::vector<las_point> pts;
  const std::size_t row_len = static_cast<std::size_t>(p.slots) + 2;
  las.rewind();
  while (las.next(pts)) {
    for (const las_point &q : pts) {
      if (keep && !keep->holds(q.x, q.y)) continue;
      const double c = std::floor((f.east(q.x) - r.west) / r.cell);
      const double w = std::floor((r.north - f.north(q.y)) / r.cell);
      const std::size_t i = static_cast<std::size_t>(std::clamp(w, 0.0, r.rows - 1.0)) * r.cols +
                            static_cast<std::size_t>(std::clamp(c, 0.0, r.cols - 1.0));
      if (count[i] != std::numeric_limits<std::uint32_t>::max()) sum[i] += q.z, ++count[i];
      if (p.bins == 0) continue;
      const double b =
          std::clamp(std::floor((q.scan_angle - p.start) / p.width), 0.0, p.bins - 1.0);
      const double s = std::floor((q.z - p.lo) / p.step);
      const std::size_t slot = s < 0          ? 0
                               : s >= p.slots ? p.slots + 1
                                              : static_cast<std::size_t>(s) + 1;
      ++p.counts[static_cast<std::size_t>(b) * row_len + slot];
      ++p.total[static_cast<std::size_t>(b)];
    }
  }
  for (std::size_t i = 0; i < cells; ++i)
    if (count[i]) r.z[i] = static_cast<float>(sum[i] / count[i]);
}

void fill_holes(raster &r) {
  const std::vector<float> z = r.z;
  for (int row = 0; row < r.rows; ++row) {
    for (int c = 0; c < r.cols; ++c) {
      const std::size_t i = static_cast<std::size_t>(row) * r.cols + c;
      if (!std::isnan(z[i])) continue;
      // Six or more of eight neighbours: a gap between scan lines, not the
      // edge of the swath (a cell outside a straight edge sees three).
      int n = 0;
      double s = 0;
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
          const int rr = row + dr, cc = c + dc;
          if ((dr == 0 && dc == 0) || rr < 0 || cc < 0 || rr >= r.rows || cc >= r.cols) continue;
          const float v = z[static_cast<std::size_t>(rr) * r.cols + cc];
          if (!std::isnan(v)) s += v, ++n;
        }
      }
      if (n >= 6) r.z[i] = static_cast<float>(s / n);
    }
  }
}

} // namespace torva::look
