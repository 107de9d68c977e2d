#include "dem/fill.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace torva::dem {
namespace {

// A chamfer distance (1 along a row or column, √2 along a diagonal) from
// each cell to the nearest cell with a value, in cells, by two sweeps. It
// is never shorter than the straight distance, nor longer than 1.0824 times
// it.
std::vector<float> distance_to_values(const raster<float> &r) {
  const int cols = r.f.cols, rows = r.f.rows;
  constexpr float far = 1e30f, diag = 1.41421356f;
  std::vector<float> d(r.v.size(), far);
  for (std::size_t i = 0; i < r.v.size(); ++i)
    if (!std::isnan(r.v[i])) d[i] = 0;
  auto at = [&](int c, int w) -> float & { return d[static_cast<std::size_t>(w) * cols + c]; };
  for (int w = 0; w < rows; ++w)
    for (int c = 0; c < cols; ++c) {
      float v = at(c, w);
      if (c > 0) v = std::min(v, at(c - 1, w) + 1);
      if (w > 0) {
        v = std::min(v, at(c, w - 1) + 1);
        if (c > 0) v = std::min(v, at(c - 1, w - 1) + diag);
        if (c + 1 < cols) v = std::min(v, at(c + 1, w - 1) + diag);
      }
      at(c, w) = v;
    }
  for (int w = rows - 1; w >= 0; --w)
    for (int c = cols - 1; c >= 0; --c) {
      float v = at(c, w);
      if (c + 1 < cols) v = std::min(v, at(c + 1, w) + 1);
      if (w + 1 < rows) {
        v = std::min(v, at(c, w + 1) + 1);
        if (c + 1 < cols) v = std::min(v, at(c + 1, w + 1) + diag);
        if (c > 0) v = std::min(v, at(c - 1, w + 1) + diag);
      }
      at(c, w) = v;
    }
  return d;
}

} // namespace

std::size_t bridge_voids(raster<float> &r, double max_gap) {
  const int cols = r.f.cols, rows = r.f.rows;
  if (r.v.empty() || !(max_gap > 0)) return 0;
  const double reach = max_gap / r.f.cell; // in cells
  const std::vector<float> dist = distance_to_values(r);
  // Directions in opposite pairs: (dc, dr) and its negative.
  constexpr int dirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
  std::vector<std::pair<std::size_t, float>> filled;
  for (int w = 0; w < rows; ++w)
    for (int c = 0; c < cols; ++c) {
      const std::size_t i = static_cast<std::size_t>(w) * cols + c;
      if (!std::isnan(r.v[i])) continue;
      // No pair can be shorter than twice the way to the nearest value.
      if (dist[i] / 1.0825f > 0.5 * reach) continue;
      double sum = 0, weights = 0;
      for (const auto &d : dirs) {
        const double step = (d[0] != 0 && d[1] != 0) ? std::sqrt(2.0) : 1.0;
        double len[2] = {0, 0}, val[2] = {0, 0};
        bool found[2] = {false, false};
        for (int side = 0; side < 2; ++side) {
          const int dc = side ? -d[0] : d[0], dr = side ? -d[1] : d[1];
          const double limit = reach - (side ? len[0] : 0);
          int cc = c + dc, ww = w + dr;
          for (int k = 1; k * step <= limit + 1e-9 && cc >= 0 && cc < cols && ww >= 0 && ww < rows;
               ++k, cc += dc, ww += dr) {
            const float v = r.v[static_cast<std::size_t>(ww) * cols + cc];
            if (!std::isnan(v)) {
              found[side] = true, len[side] = k * step, val[side] = v;
              break;
            }
          }
          if (!found[side]) break;
        }
        if (!found[0] || !found[1]) continue;
        const double total = len[0] + len[1];
        const double z = (val[0] * len[1] + val[1] * len[0]) / total;
        sum += z / total;
        weights += 1 / total;
      }
      if (weights > 0) filled.emplace_back(i, static_cast<float>(sum / weights));
    }
  for (const auto &[i, v] : filled) r.v[i] = v;
  return filled.size();
}

void inpaint(raster<float> &r) {
  const int cols = r.f.cols, rows = r.f.rows;
  bool empty = false, any = false;
  for (const float v : r.v) (std::isnan(v) ? empty : any) = true;
  if (!empty || !any) return;
  // The level above: half the columns and rows (rounded up), each cell the
  // mean of the values of its 2 × 2 cells below.
  raster<float> up;
  up.f = {r.f.west, r.f.north, r.f.cell * 2, (cols + 1) / 2, (rows + 1) / 2};
  up.v.assign(up.f.cells(), no_value);
  for (int w = 0; w < up.f.rows; ++w)
    for (int c = 0; c < up.f.cols; ++c) {
      double sum = 0;
      int n = 0;
      for (int k = 0; k < 4; ++k) {
        const int cc = 2 * c + (k & 1), ww = 2 * w + (k >> 1);
        if (cc >= cols || ww >= rows) continue;
        const float v = r.at(cc, ww);
        if (!std::isnan(v)) sum += v, ++n;
      }
      if (n > 0) up.at(c, w) = static_cast<float>(sum / n);
    }
  inpaint(up);
  for (int w = 0; w < rows; ++w)
    for (int c = 0; c < cols; ++c)
      if (std::isnan(r.at(c, w))) r.at(c, w) = static_cast<float>(bilinear(up, r.f.x(c), r.f.y(w)));
}

} // namespace torva::dem
