// What the quick-look builds from the points after the first pass
// (las/extent.hpp): a height raster and per-scan-angle height histograms
// on a plane in metres.
#pragma once

#include <cstdint>
#include <vector>

#include "las/extent.hpp"
#include "las/reader.hpp"

namespace torva::look {

using las::extent;
using las::keep_box;
using las::las_error;
using las::las_point;
using las::las_reader;

// File coordinates to metres east and north of the extent's centre, on a
// plane tangent there (plain scaling for degrees; projected units taken as metres).
struct frame {
  bool geographic = false;
  bool wrap = false; // longitudes across the antimeridian: negative ones move up by 360
  double x0 = 0, y0 = 0;
  double mx = 1, my = 1; // metres per file unit east and north

  double east(double x) const { return ((wrap && x < 0 ? x + 360 : x) - x0) * mx; }
  double north(double y) const { return (y - y0) * my; }
};

frame make_frame(const extent &e, bool geographic);

// Mean height per cell, north row first; NaN where no point fell.
struct raster {
  int cols = 0, rows = 0;
  double cell = 0;            // metres
  double west = 0, north = 0; // frame metres of the top left corner
  std::vector<float> z;
  float at(int c, int r) const { return z[static_cast<std::size_t>(r) * cols + c]; }
};

// Largest raster side; the cell grows to keep within it.
inline constexpr int max_side = 1600;

// Cell size from the point density: about two points a cell.
double density_cell(const extent &e, const frame &f);
// A raster over the extent with this cell; throws usage_error past `side_cap`
// cells a side when `fixed` (the user chose the cell), else coarsens the
// cell to fit.
raster plan_raster(const extent &e, const frame &f, double cell, bool fixed,
                   int side_cap = max_side);

// Heights by scan angle: one histogram per angle bin.
struct profile {
  double start = 0, width = 0; // left edge of bin 0 and bin width, degrees
  int bins = 0;                // 0: all scan angles the same, no profile
  double lo = 0, step = 0;     // height histogram: first edge and bin width, m
  int slots = 0;
  std::vector<std::uint64_t> counts; // bins * (slots + 2): below, slots, above
  std::vector<std::uint64_t> total;

  // Height below which fraction p of bin b's points lie (interpolated in its histogram).
  double quantile(int b, double p) const;
  double centre(int b) const { return start + (b + 0.5) * width; }
};

profile plan_profile(const extent &e, bool whole_degrees, int height_slots);

// Second pass: fills the raster with mean heights and the profile's
// histograms, from the points inside `keep` when given.
void second_pass(las_reader &las, const frame &f, raster &r, profile &p,
                 const keep_box *keep = nullptr);

// Fills single empty cells surrounded by data (gaps between scan lines).
void fill_holes(raster &r);

// Smallest of 1, 1.5, 2, 2.5, 3, 4, 5, 6, 8 times a power of ten at or above v (> 0).
double nice_up(double v);

} // namespace torva::look
