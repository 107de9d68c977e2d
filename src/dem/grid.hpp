// Gridding classified points into a terrain model (DTM), a surface model
// (DSM) and a point count, tile by tile, in memory bounded by the area's
// tiles, never by the points.
//
// The grid: square cells of `resolution` metres, north up, its west and
// north edges on multiples of the resolution, cut into tiles of `tile`
// cells a side (the last ones cut at the edge). Per cell:
// - DTM: the mean height of the ground points (class 2) in it, moved from
//   their mean position to the cell's centre along the slope of the cells
//   around it (a plane fitted to the means of the 3 × 3 cells at their mean
//   positions, when at least 4 hold ground points spread in every
//   direction; else the mean as it is); a cell without ground points
//   is bridged from the cells around it (bridge_voids: linear between
//   opposite cells, exact on a plane) when the void is at most dtm_max_gap
//   across in some direction; wider voids, and the outside of the data,
//   stay empty (nodata).
// - DSM: the highest point of any class but noise (7, 18); gaps between
//   points bridged up to dsm_max_gap.
// - count: the points of any class but noise.
//
// Streaming: the points are fed in passes. Each pass fills the cells of a
// block of tiles and of a margin around it (the bridging's reach), so that
// every tile comes out exactly as it would from the whole area at once,
// whatever the blocks. The blocks are as large as `memory` allows (at least
// one tile); a pass takes every point, keeps those in its block and its
// margin, and hands the block's finished tiles to a sink. Feed the same
// points, in the same order, in every pass (each pass's extent says which
// files or tiles of points it can skip).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dem/raster.hpp"

namespace torva::dem {

struct grid_params {
  double resolution = 1.0;                   // m, side of a cell
  double dtm_max_gap = 30.0;                 // m, the widest void the DTM bridges
  double dsm_max_gap = 3.0;                  // m, the widest gap the DSM bridges
  int tile = 512;                            // cells a side of a tile (and of the GeoTIFFs' blocks)
  std::uint64_t max_cells = 2'000'000'000;   // the grid's cells at most
  std::size_t memory = std::size_t{1} << 30; // bytes a pass's cells may take
};

// Why the parameters cannot be used ("" when they can).
std::string check(const grid_params &p);

// An area in the points' system, in its units (metres).
struct extent {
  double west = 0, south = 0, east = 0, north = 0;
};

class grid_layout {
public:
  // Refuses (refusal) bad parameters, an extent that is empty (no points:
  // east below west, or not finite) and a grid of more than max_cells cells,
  // naming the finest resolution that would fit.
  grid_layout(const extent &points, const grid_params &p);

  const frame &whole() const { return whole_; }
  int tile() const { return tile_; }
  int tiles_x() const { return tiles_x_; }
  int tiles_y() const { return tiles_y_; }
  frame tile_frame(int tx, int ty) const;

private:
  frame whole_;
  int tile_ = 512, tiles_x_ = 0, tiles_y_ = 0;
};

// A finished tile: NaN where the DTM or DSM has no value.
struct dem_tile {
  int tx = 0, ty = 0;
  frame f;
  std::span<const float> dtm, dsm;
  std::span<const std::uint32_t> count;
};

class tile_sink {
public:
  virtual ~tile_sink() = default;
  virtual void put(const dem_tile &t) = 0;
};

class gridder {
public:
  gridder(const grid_layout &layout, const grid_params &p);

  int passes() const { return static_cast<int>(blocks_.size()); }
  // The area whose points pass k uses: its tiles and their margin.
  extent pass_extent(int k) const;

  // A pass: begin, add every point (in any number of calls), end. The
  // classes are the points' (as many); points outside the pass's area are
  // skipped.
  void begin_pass(int k);
  void add(std::span<const point> points, std::span<const std::uint8_t> classes);
  // Finishes the pass's tiles and hands them to the sink, row by row.
  void end_pass(tile_sink &sink);

  // Points of the current pass outside the whole grid (or with coordinates
  // that are not finite): a grid made for other points.
  std::size_t outside() const { return outside_; }
  // The cells of memory a pass works on at most.
  std::size_t window_cells() const;

private:
  struct block {
    int tx0, ty0, tx1, ty1; // tiles [tx0, tx1) × [ty0, ty1)
  };
  frame window_of(const block &b) const;

  grid_layout layout_;
  grid_params p_;
  int margin_ = 0; // cells around a block
  std::vector<block> blocks_;
  int current_ = -1;
  frame window_;
  // Per cell of the window, together so that a point touches one place:
  // the ground points, the sum of their heights and of their offsets from
  // the cell's centre; the count of all but noise and the highest of them.
  struct cell {
    double sum_z = 0;
    std::uint32_t ground = 0, count = 0;
    float sum_dx = 0, sum_dy = 0, top = 0;
  };
  std::vector<cell> cells_;
  std::size_t outside_ = 0;
};

} // namespace torva::dem
