// A north-up grid of square cells in a projected system, and a raster of
// values on it. Cell (col, row) spans [west + col·cell, west + (col+1)·cell)
// east and (north − (row+1)·cell, north − row·cell] north; its value stands
// for its centre. Rasters in memory mark a cell without a value by NaN.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace torva::dem {

// What the library refuses: an input it cannot use or an output it must
// not make, with a message for the user.
struct refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A point in a projected, metric system: easting, northing, height.
struct point {
  double x = 0, y = 0, z = 0;
};

// The classes of the points as the LAS format numbers them (ASPRS).
namespace classes {
inline constexpr std::uint8_t never_classified = 0;
inline constexpr std::uint8_t unclassified = 1; // non-ground
inline constexpr std::uint8_t ground = 2;
inline constexpr std::uint8_t low_noise = 7;
inline constexpr std::uint8_t high_noise = 18;
inline bool noise(std::uint8_t c) {
  return c == low_noise || c == high_noise;
}
} // namespace classes

inline constexpr float no_value = std::numeric_limits<float>::quiet_NaN();

struct frame {
  double west = 0, north = 0; // outer corner of cell (0, 0)
  double cell = 1;            // side of a cell
  int cols = 0, rows = 0;

  std::size_t cells() const {
    return static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
  }
  double east() const { return west + cols * cell; }
  double south() const { return north - rows * cell; }
  // Centre of a column or row.
  double x(int col) const { return west + (col + 0.5) * cell; }
  double y(int row) const { return north - (row + 0.5) * cell; }
  // The cells' grid shifted by whole cells: a part of this frame.
  frame part(int col0, int row0, int ncols, int nrows) const {
    return {west + col0 * cell, north - row0 * cell, cell, ncols, nrows};
  }
};

template <class T> struct raster {
  frame f;
  std::vector<T> v;

  raster() = default;
  raster(const frame &fr, T fill) : f(fr), v(fr.cells(), fill) {}
  T &at(int col, int row) { return v[static_cast<std::size_t>(row) * f.cols + col]; }
  const T &at(int col, int row) const { return v[static_cast<std::size_t>(row) * f.cols + col]; }
};

// The surface of a raster between its cell centres (bilinear), at a
// position; within half a cell of the outer edge the outermost centres'
// values are held. NaN outside the raster or where a cell that weighs in
// has no value.
inline double bilinear(const raster<float> &r, double x, double y) {
  const frame &f = r.f;
  const double fx = (x - f.west) / f.cell - 0.5, fy = (f.north - y) / f.cell - 0.5;
  if (!(fx >= -0.5 && fy >= -0.5 && fx <= f.cols - 0.5 && fy <= f.rows - 0.5)) return no_value;
  const double cx = std::clamp(fx, 0.0, static_cast<double>(f.cols - 1));
  const double cy = std::clamp(fy, 0.0, static_cast<double>(f.rows - 1));
  const int c0 = std::min(static_cast<int>(cx), std::max(f.cols - 2, 0));
  const int r0 = std::min(static_cast<int>(cy), std::max(f.rows - 2, 0));
  const double u = cx - c0, w = cy - r0;
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    const int dc = k & 1, dr = k >> 1;
    const double weight = (dc ? u : 1 - u) * (dr ? w : 1 - w);
    if (weight == 0) continue;
    const float v = r.at(c0 + dc, r0 + dr);
    if (std::isnan(v)) return no_value;
    sum += weight * v;
  }
  return sum;
}

} // namespace torva::dem
