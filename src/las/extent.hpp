// The first pass over a file's points: where they lie, how much ground
// they cover, the heights nearly all of them lie between, and the box
// outside which a point is a stray one (a point a thousand kilometres off
// would shrink a picture to a dot, or grow a grid to hold it).
#pragma once

#include <cstdint>
#include <optional>

#include "las/reader.hpp"

namespace torva::las {

// Points farther out than this box (file units) are left out.
struct keep_box {
  double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
  bool east = false; // x tested with negative values moved up by 360 (across the antimeridian)
  bool holds(double x, double y) const {
    const double xe = east && x < 0 ? x + 360 : x;
    return xe >= xlo && xe <= xhi && y >= ylo && y <= yhi;
  }
};

// What the first pass learns about the points.
struct extent {
  std::uint64_t n = 0;       // points kept
  std::uint64_t outside = 0; // points left out by the keep_box
  double xmin = 0, xmax = 0, ymin = 0, ymax = 0, zmin = 0, zmax = 0;
  double xmin_east = 0, xmax_east = 0; // x with negative values moved up by 360
  double amin = 0, amax = 0;           // scan angles, degrees
  double occupied = 0;                 // area holding points, square file units
  double zlo = 0, zhi = 0;             // heights that nearly all points lie between
  // X (and X with negative values moved up by 360) and Y that nearly all
  // points lie between: the 0.1st and 99.9th percentiles of a sample.
  double xlo = 0, xhi = 0, xlo_east = 0, xhi_east = 0, ylo = 0, yhi = 0;
};

// Coordinates past this size (file units, after the header's scale and
// offset) are refused: no survey has them, and the sums and differences a
// drawing takes of them must stay finite numbers, heights also as floats.
inline constexpr double coordinate_limit = 1e12;

// Reads every point from the first. Throws las_error at the first point
// whose coordinates are not finite or past coordinate_limit. With `keep`,
// points outside it are counted in `outside` and left out of everything
// else. The sample behind the percentiles is drawn the same way on every
// machine.
extent first_pass(las_reader &las, const keep_box *keep = nullptr);

// The box outside which points are strays: the middle 99.8 % of the points
// in X and in Y, widened on every side by the larger of its two sides.
// Nothing when every point lies inside it, so that a cloud without strays
// is taken whole.
std::optional<keep_box> outlier_box(const extent &e);

} // namespace torva::las
