#include "dem/ground.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "dem/fill.hpp"
#include "dem/morphology.hpp"

namespace torva::dem {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

std::string number(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

bool positive(double v) {
  return std::isfinite(v) && v > 0;
}

// Slope (rise over run) of a filled surface at each cell, from the
// differences across its neighbours (one-sided at the border).
raster<float> slope_of(const raster<float> &z) {
  raster<float> s(z.f, 0.0f);
  const int cols = z.f.cols, rows = z.f.rows;
  for (int w = 0; w < rows; ++w)
    for (int c = 0; c < cols; ++c) {
      const int c0 = std::max(c - 1, 0), c1 = std::min(c + 1, cols - 1);
      const int w0 = std::max(w - 1, 0), w1 = std::min(w + 1, rows - 1);
      const double gx = c1 > c0 ? (z.at(c1, w) - z.at(c0, w)) / ((c1 - c0) * z.f.cell) : 0.0;
      const double gy = w1 > w0 ? (z.at(c, w1) - z.at(c, w0)) / ((w1 - w0) * z.f.cell) : 0.0;
      s.at(c, w) = static_cast<float>(std::sqrt(gx * gx + gy * gy));
    }
  return s;
}

} // namespace

std::string check(const ground_params &p) {
  if (!positive(p.cell)) return "the cell must be more than 0 m";
  if (!(std::isfinite(p.slope) && p.slope >= 0)) return "the slope must be 0 or more";
  if (!(std::isfinite(p.window) && p.window >= p.cell))
    return "the window must be at least one cell";
  if (p.window / p.cell > 1000) return "the window must be at most 1000 cells";
  if (!(std::isfinite(p.threshold) && p.threshold >= 0)) return "the threshold must be 0 m or more";
  if (!(std::isfinite(p.scalar) && p.scalar >= 0)) return "the scalar must be 0 or more";
  if (!positive(p.low_noise_depth)) return "the low noise depth must be more than 0 m";
  if (!positive(p.high_noise_gap)) return "the high noise gap must be more than 0 m";
  if (!(std::isfinite(p.high_noise_radius) && p.high_noise_radius >= 0))
    return "the high noise radius must be 0 m or more";
  // Each point's cell is kept in 32 bits.
  if (p.max_cells == 0 || p.max_cells > 0xFFFFFFFFu)
    return "the cell limit must be more than 0 and below 2^32";
  return "";
}

double ground_margin(const ground_params &p) {
  // The provisional surface bridges holes up to twice the window across.
  return 2 * p.window + 2 * p.cell + p.high_noise_radius;
}

ground_counts classify_ground(std::span<const point> points, std::span<std::uint8_t> classes,
                              const ground_params &p) {
  if (const std::string why = check(p); !why.empty()) throw refusal("ground filter: " + why);
  if (classes.size() != points.size())
    throw refusal("ground filter: as many classes as points are needed");
  ground_counts counts;
  if (points.empty()) return counts;

  double west = std::numeric_limits<double>::infinity(), east = -west, south = west, north = -west;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const point &q = points[i];
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z))
      throw refusal("ground filter: point " + std::to_string(i + 1) +
                    " has a coordinate that is not a finite number");
    west = std::min(west, q.x), east = std::max(east, q.x);
    south = std::min(south, q.y), north = std::max(north, q.y);
  }
  const double c = p.cell;
  const double span_cols = std::floor((east - west) / c) + 1,
               span_rows = std::floor((north - south) / c) + 1;
  if (span_cols * span_rows > static_cast<double>(p.max_cells))
    throw refusal("ground filter: the points span " + number(span_cols * span_rows) + " cells of " +
                  number(c) + " m, more than the " + number(static_cast<double>(p.max_cells)) +
                  " it works on at once; classify them in tiles");
  const frame f{west, north, c, static_cast<int>(span_cols), static_cast<int>(span_rows)};
  const int cols = f.cols, rows = f.rows;

  // 1. The minimum surface, and each point's cell.
  std::vector<std::uint32_t> cell_of(points.size());
  raster<float> zmin(f, inf);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const int col = std::min(static_cast<int>((points[i].x - west) / c), cols - 1);
    const int row = std::min(static_cast<int>((north - points[i].y) / c), rows - 1);
    const std::size_t k = static_cast<std::size_t>(row) * cols + col;
    cell_of[i] = static_cast<std::uint32_t>(k);
    zmin.v[k] = std::min(zmin.v[k], static_cast<float>(points[i].z));
  }
  for (float &v : zmin.v)
    if (v == inf) v = no_value;

  // 2. Low outliers: pits deeper than the depth below the closing.
  morphology_scratch scratch;
  raster<float> work = zmin, a, b;
  inpaint(work);
  dilate(work, a, 1, scratch);
  erode(a, b, 1, scratch);
  std::vector<float> floor_of(f.cells(), -inf); // lowest height a cell's ground may have
  bool pits = false;
  for (std::size_t k = 0; k < f.cells(); ++k)
    if (!std::isnan(zmin.v[k]) && b.v[k] - zmin.v[k] > p.low_noise_depth) {
      floor_of[k] = static_cast<float>(b.v[k] - p.low_noise_depth);
      zmin.v[k] = inf;
      pits = true;
    }
  if (pits) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      const std::uint32_t k = cell_of[i];
      const float z = static_cast<float>(points[i].z);
      if (floor_of[k] > -inf && z >= floor_of[k]) zmin.v[k] = std::min(zmin.v[k], z);
    }
    for (float &v : zmin.v)
      if (v == inf) v = no_value;
  }

  // 3. Progressive opening of the filled surface; objects are what each
  // opening lowers by more than the slope allows over its radius.
  work = zmin;
  inpaint(work);
  std::vector<std::uint8_t> object(f.cells(), 0);
  const int windows = static_cast<int>(std::ceil(p.window / c - 1e-9));
  raster<float> previous = work;
  for (int r = 1; r <= windows; ++r) {
    erode(work, a, r, scratch);
    dilate(a, b, r, scratch);
    const float allowed = static_cast<float>(p.slope * r * c);
    for (std::size_t k = 0; k < f.cells(); ++k)
      if (previous.v[k] - b.v[k] > allowed) object[k] = 1;
    std::swap(previous, b);
  }

  // 4. The provisional bare earth.
  raster<float> dem = zmin;
  for (std::size_t k = 0; k < f.cells(); ++k)
    if (object[k]) dem.v[k] = no_value;
  bridge_voids(dem, 2 * p.window);
  inpaint(dem);
  if (std::isnan(dem.v[0])) dem = work; // every cell an object: keep the surface itself
  const raster<float> slope = slope_of(dem);

  // 5. The points against it.
  const int reach = static_cast<int>(std::ceil(p.high_noise_radius / c));
  // The two highest points of each cell, for the isolation of high points.
  std::vector<float> top1(f.cells(), -inf), top2(f.cells(), -inf);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::uint32_t k = cell_of[i];
    const float z = static_cast<float>(points[i].z);
    if (z > top1[k])
      top2[k] = top1[k], top1[k] = z;
    else if (z > top2[k])
      top2[k] = z;
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    const point &q = points[i];
    const double surface = bilinear(dem, q.x, q.y);
    const double band = p.threshold + p.scalar * bilinear(slope, q.x, q.y);
    const double above = q.z - surface;
    std::uint8_t cls;
    if (std::fabs(above) <= band) {
      cls = classes::ground;
    } else if (above < 0) {
      cls = classes::low_noise;
    } else {
      cls = classes::unclassified;
      // Isolated: higher by the gap than every other point near it.
      const std::uint32_t k = cell_of[i];
      const int col = static_cast<int>(k % cols), row = static_cast<int>(k / cols);
      const float z = static_cast<float>(q.z);
      float rest = z == top1[k] ? top2[k] : top1[k];
      for (int w = std::max(row - reach, 0); w <= std::min(row + reach, rows - 1); ++w)
        for (int cc = std::max(col - reach, 0); cc <= std::min(col + reach, cols - 1); ++cc) {
          const std::size_t m = static_cast<std::size_t>(w) * cols + cc;
          if (m == k) continue;
          const double dx = (cc - col) * c, dy = (w - row) * c;
          if (dx * dx + dy * dy > p.high_noise_radius * p.high_noise_radius + 1e-9) continue;
          rest = std::max(rest, top1[m]);
        }
      if (z - rest > p.high_noise_gap) cls = classes::high_noise;
    }
    classes[i] = cls;
    switch (cls) {
    case classes::ground:
      ++counts.ground;
      break;
    case classes::low_noise:
      ++counts.low_noise;
      break;
    case classes::high_noise:
      ++counts.high_noise;
      break;
    default:
      ++counts.non_ground;
      break;
    }
  }
  return counts;
}

} // namespace torva::dem
