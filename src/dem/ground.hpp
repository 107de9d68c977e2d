// Ground classification of airborne laser points by the Simple Morphological
// Filter (SMRF) of Pingel, Clarke and McBride (2013): "An improved simple
// morphological filter for the terrain classification of airborne LIDAR
// data", ISPRS Journal of Photogrammetry and Remote Sensing 77, 21-30.
//
// 1. A minimum surface: the lowest point of each cell of `cell` metres.
// 2. Low outliers out of it: a cell deeper than `low_noise_depth` below the
//    closing of its neighbourhood (disk of one cell) is a pit no ground
//    makes; it takes the lowest of its points above that depth instead.
// 3. Empty cells filled from around them (inpainting), then opened by disks
//    of radius 1, 2, … cells up to `window` metres: a cell that an opening
//    lowers by more than `slope` × the disk's radius in metres, against the
//    opening before it, holds an object (a building, a tree).
// 4. A provisional bare-earth surface: the minimum surface without the
//    objects' cells, its holes bridged (bridge_voids) and inpainted.
// 5. Each point: ground (2) within `threshold` + `scalar` × the surface's
//    slope of the surface (bilinear between cell centres) above or below it;
//    further below, low noise (7): the surface lies on the lowest points, so
//    what is that far beneath it is a blunder; further above, non-ground
//    (1), or high noise (18) when it stands more than `high_noise_gap` above
//    every other point within `high_noise_radius` metres.
//
// Steps 1, 3, 4 and the ground test of 5 are the paper's; the noise rules
// are this library's. The defaults are those SMRF is commonly run with
// (PDAL's filters.smrf has the same).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "dem/raster.hpp"

namespace torva::dem {

struct ground_params {
  double cell = 1.0;              // m, side of the minimum surface's cells
  double slope = 0.15;            // rise over run the terrain may have; objects rise faster
  double window = 18.0;           // m, radius of the largest opening: wider objects stay ground
  double threshold = 0.5;         // m, height band about the surface taken as ground ...
  double scalar = 1.25;           // ... widened by this times the surface's slope there
  double low_noise_depth = 0.5;   // m, depth of a one-cell pit taken for a low outlier
  double high_noise_gap = 5.0;    // m, how far an isolated point stands above the rest
  double high_noise_radius = 3.0; // m, the neighbourhood that isolation is judged in
  // Working cells at most, each about 50 bytes (and 4 bytes a point): a
  // larger area is classified in tiles.
  std::size_t max_cells = std::size_t{1} << 24;
};

// Why the parameters cannot be used ("" when they can).
std::string check(const ground_params &p);

// The border, in metres, that a tile of points needs around it so that its
// points are classified as they would be in the whole: the widest opening
// and the surface's bridging reach beyond the tile's edge.
double ground_margin(const ground_params &p);

struct ground_counts {
  std::size_t ground = 0, non_ground = 0, low_noise = 0, high_noise = 0;
};

// Classes of the points into `classes` (as many as points): 2, 1, 7 or 18.
// Refuses (refusal) bad parameters, a coordinate that is not finite and an
// area of more than max_cells cells. No point: nothing to do.
ground_counts classify_ground(std::span<const point> points, std::span<std::uint8_t> classes,
                              const ground_params &p = {});

} // namespace torva::dem
