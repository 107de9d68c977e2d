#include "dem/grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "dem/fill.hpp"

namespace torva::dem {
namespace {

// Bytes a cell of a pass's window takes: the accumulators and the rasters
// and bridging of its finish.
constexpr std::size_t bytes_per_cell = 64;

std::string metres(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6g", v);
  return b;
}

} // namespace

std::string check(const grid_params &p) {
  if (!(std::isfinite(p.resolution) && p.resolution > 0))
    return "the resolution must be more than 0 m";
  if (!(std::isfinite(p.dtm_max_gap) && p.dtm_max_gap >= 0))
    return "the DTM's gap must be 0 m or more";
  if (!(std::isfinite(p.dsm_max_gap) && p.dsm_max_gap >= 0))
    return "the DSM's gap must be 0 m or more";
  if (p.tile < 16 || p.tile > 8192 || p.tile % 16 != 0)
    return "a tile has 16 to 8192 cells a side, a multiple of 16";
  if (std::max(p.dtm_max_gap, p.dsm_max_gap) / p.resolution > 100000)
    return "the gaps bridged must be at most 100000 cells";
  if (p.max_cells == 0) return "the cell limit must be more than 0";
  return "";
}

grid_layout::grid_layout(const extent &e, const grid_params &p) : tile_(p.tile) {
  if (const std::string why = check(p); !why.empty()) throw refusal("grid: " + why);
  if (!(std::isfinite(e.west) && std::isfinite(e.east) && std::isfinite(e.south) &&
        std::isfinite(e.north)) ||
      e.east < e.west || e.north < e.south)
    throw refusal("grid: the area is empty: no points to grid");
  const double res = p.resolution;
  const double west = std::floor(e.west / res) * res, north = std::ceil(e.north / res) * res;
  // The easternmost and southernmost points fall inside their cells.
  const double cols = std::floor((e.east - west) / res) + 1;
  const double rows = std::floor((north - e.south) / res) + 1;
  const double cells = cols * rows;
  if (!(cells <= static_cast<double>(p.max_cells)) || cols > 2e9 || rows > 2e9) {
    // The finest resolution whose grid fits, to a 1-2-5 step.
    const double area = std::max(e.east - e.west, res) * std::max(e.north - e.south, res);
    double fit = std::sqrt(area / static_cast<double>(p.max_cells));
    const double decade = std::pow(10.0, std::floor(std::log10(fit)));
    for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0})
      if (m * decade >= fit * 1.0001) {
        fit = m * decade;
        break;
      }
    throw refusal("grid: " + metres(cells) + " cells of " + metres(res) + " m, more than the " +
                  metres(static_cast<double>(p.max_cells)) + " allowed; a resolution of " +
                  metres(fit) + " m or coarser fits");
  }
  whole_ = {west, north, res, static_cast<int>(cols), static_cast<int>(rows)};
  tiles_x_ = (whole_.cols + tile_ - 1) / tile_;
  tiles_y_ = (whole_.rows + tile_ - 1) / tile_;
}

frame grid_layout::tile_frame(int tx, int ty) const {
  const int c0 = tx * tile_, r0 = ty * tile_;
  return whole_.part(c0, r0, std::min(tile_, whole_.cols - c0), std::min(tile_, whole_.rows - r0));
}

gridder::gridder(const grid_layout &layout, const grid_params &p) : layout_(layout), p_(p) {
  if (const std::string why = check(p); !why.empty()) throw refusal("grid: " + why);
  const double res = layout.whole().cell;
  // The bridging reaches max_gap from a cell, the slope of a cell one more.
  margin_ = static_cast<int>(std::ceil(std::max(p.dtm_max_gap, p.dsm_max_gap) / res)) + 2;
  const int t = layout.tile();
  const std::size_t budget = std::max<std::size_t>(p.memory / bytes_per_cell, 1);
  auto cells = [&](int ncols, int nrows) {
    return static_cast<std::size_t>(static_cast<std::size_t>(ncols) * t + 2 * margin_) *
           static_cast<std::size_t>(static_cast<std::size_t>(nrows) * t + 2 * margin_);
  };
  // Whole rows of tiles when they fit, else as many tiles of a row as fit.
  int bx = layout.tiles_x(), by = 1;
  while (bx > 1 && cells(bx, 1) > budget) bx = (bx + 1) / 2;
  if (bx == layout.tiles_x())
    while (by < layout.tiles_y() && cells(bx, by + 1) <= budget) ++by;
  for (int ty = 0; ty < layout.tiles_y(); ty += by)
    for (int tx = 0; tx < layout.tiles_x(); tx += bx)
      blocks_.push_back(
          {tx, ty, std::min(tx + bx, layout.tiles_x()), std::min(ty + by, layout.tiles_y())});
}

frame gridder::window_of(const block &b) const {
  const int t = layout_.tile();
  const frame &w = layout_.whole();
  return w.part(b.tx0 * t - margin_, b.ty0 * t - margin_, (b.tx1 - b.tx0) * t + 2 * margin_,
                (b.ty1 - b.ty0) * t + 2 * margin_);
}

std::size_t gridder::window_cells() const {
  std::size_t most = 0;
  for (const block &b : blocks_) most = std::max(most, window_of(b).cells());
  return most;
}

extent gridder::pass_extent(int k) const {
  const frame w = window_of(blocks_.at(static_cast<std::size_t>(k)));
  return {w.west, w.south(), w.east(), w.north};
}

void gridder::begin_pass(int k) {
  current_ = k;
  window_ = window_of(blocks_.at(static_cast<std::size_t>(k)));
  const std::size_t n = window_.cells();
  cells_.assign(n, cell{0, 0, 0, 0, 0, -std::numeric_limits<float>::infinity()});
  outside_ = 0;
}

void gridder::add(std::span<const point> points, std::span<const std::uint8_t> classes) {
  if (current_ < 0) throw refusal("grid: points added outside a pass");
  if (classes.size() != points.size()) throw refusal("grid: as many classes as points are needed");
  const frame &all = layout_.whole();
  const double res = window_.cell, west = window_.west, north = window_.north;
  const double all_east = all.east(), all_south = all.south();
  const int cols = window_.cols, rows = window_.rows;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const point &q = points[i];
    if (!(q.x >= all.west && q.x < all_east && q.y <= all.north && q.y > all_south &&
          std::isfinite(q.z))) {
      ++outside_;
      continue;
    }
    const std::uint8_t c = classes[i];
    if (classes::noise(c)) continue;
    // Truncation is the floor within the window, where both are positive.
    const double fc = (q.x - west) / res, fr = (north - q.y) / res;
    if (!(fc >= 0 && fc < cols && fr >= 0 && fr < rows)) continue;
    const int col = static_cast<int>(fc), row = static_cast<int>(fr);
    const std::size_t k = static_cast<std::size_t>(row) * cols + col;
    const float z = static_cast<float>(q.z);
    cell &m = cells_[k];
    ++m.count;
    if (z > m.top) m.top = z;
    if (c == classes::ground) {
      ++m.ground;
      m.sum_z += q.z;
      m.sum_dx += static_cast<float>(q.x - (west + (col + 0.5) * res));
      m.sum_dy += static_cast<float>(q.y - (north - (row + 0.5) * res));
    }
  }
}

void gridder::end_pass(tile_sink &sink) {
  if (current_ < 0) throw refusal("grid: no pass to end");
  const block &b = blocks_[static_cast<std::size_t>(current_)];
  const int cols = window_.cols, rows = window_.rows;
  const double res = window_.cell;
  const std::size_t n = window_.cells();
  // The DTM's cells: each cell's mean, moved to its centre along a plane
  // fitted to the means of the 3 × 3 cells about it at their mean positions.
  raster<float> dtm(window_, no_value);
  const auto mean = [&](std::size_t k) { return cells_[k].sum_z / cells_[k].ground; };
  const auto mean_x = [&](std::size_t k) {
    return static_cast<double>(cells_[k].sum_dx) / cells_[k].ground;
  };
  const auto mean_y = [&](std::size_t k) {
    return static_cast<double>(cells_[k].sum_dy) / cells_[k].ground;
  };
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const std::size_t k = static_cast<std::size_t>(r) * cols + c;
      if (cells_[k].ground == 0) continue;
      // Least squares of z = a + gx·x + gy·y about the cell's centre.
      double s1 = 0, sx = 0, sy = 0, sz = 0, sxx = 0, sxy = 0, syy = 0, sxz = 0, syz = 0;
      const double here = mean(k);
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const int cc = c + dc, rr = r + dr;
          if (cc < 0 || cc >= cols || rr < 0 || rr >= rows) continue;
          const std::size_t m = static_cast<std::size_t>(rr) * cols + cc;
          if (cells_[m].ground == 0) continue;
          const double x = dc * res + mean_x(m), y = -dr * res + mean_y(m), z = mean(m) - here;
          s1 += 1, sx += x, sy += y, sz += z, sxx += x * x, sxy += x * y, syy += y * y;
          sxz += x * z, syz += y * z;
        }
      double z = here;
      if (s1 >= 4) {
        // Centred sums: the slope is the solution of the 2 × 2 system, taken
        // only where the cells spread in every direction (the smaller
        // eigenvalue of their spread at least 0.08 of a cell squared), so
        // that the few cells of sparse data in a line fix no wild slope.
        const double cxx = sxx - sx * sx / s1, cxy = sxy - sx * sy / s1, cyy = syy - sy * sy / s1;
        const double cxz = sxz - sx * sz / s1, cyz = syz - sy * sz / s1;
        const double half = 0.5 * (cxx + cyy), diff = 0.5 * (cxx - cyy);
        const double smallest = half - std::sqrt(diff * diff + cxy * cxy);
        if (smallest >= 0.08 * res * res * s1) {
          const double det = cxx * cyy - cxy * cxy;
          const double gx = (cxz * cyy - cyz * cxy) / det, gy = (cyz * cxx - cxz * cxy) / det;
          z -= gx * mean_x(k) + gy * mean_y(k);
        }
      }
      dtm.v[k] = static_cast<float>(z);
    }
  bridge_voids(dtm, p_.dtm_max_gap);
  raster<float> dsm(window_, no_value);
  for (std::size_t k = 0; k < n; ++k)
    if (cells_[k].count > 0) dsm.v[k] = cells_[k].top;
  bridge_voids(dsm, p_.dsm_max_gap);

  // The block's tiles, cut from the window.
  const int t = layout_.tile();
  std::vector<float> tdtm, tdsm;
  std::vector<std::uint32_t> tcount;
  for (int ty = b.ty0; ty < b.ty1; ++ty)
    for (int tx = b.tx0; tx < b.tx1; ++tx) {
      const frame f = layout_.tile_frame(tx, ty);
      tdtm.resize(f.cells()), tdsm.resize(f.cells()), tcount.resize(f.cells());
      const int c0 = (tx - b.tx0) * t + margin_, r0 = (ty - b.ty0) * t + margin_;
      for (int r = 0; r < f.rows; ++r)
        for (int c = 0; c < f.cols; ++c) {
          const std::size_t from = static_cast<std::size_t>(r0 + r) * cols + (c0 + c);
          const std::size_t to = static_cast<std::size_t>(r) * f.cols + c;
          tdtm[to] = dtm.v[from], tdsm[to] = dsm.v[from], tcount[to] = cells_[from].count;
        }
      sink.put({tx, ty, f, tdtm, tdsm, tcount});
    }
  current_ = -1;
}

} // namespace torva::dem
