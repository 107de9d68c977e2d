// Change against a reference model: new minus old on the new model's grid.
// Each cell of the new model takes the old model's surface at its centre
// (bilinear between the old cell centres, so the old grid may differ in
// cell and origin); where either has no value the difference has none.
#pragma once

#include <cstddef>
#include <string>

#include "dem/geotiff.hpp"

namespace torva::dem {

struct change_stats {
  std::size_t cells = 0;    // cells with a difference
  std::size_t new_only = 0; // cells of the new model the old one does not cover
  double mean = no_value, sd = no_value, rmse = no_value, min = no_value, max = no_value;
  double p98_abs = no_value; // the 98th percentile of |difference| (to the millimetre)
  double gain = 0, loss = 0; // m³: the volume above (new higher) and below (lower)
  double range = 0;          // ± m the picture's colours span
};

struct change_params {
  double range = 0; // ± m for the colours; 0: the 98th percentile, rounded up to 1, 2, 2.5 or 5
  int picture_side = 1600; // the picture's map at most this many pixels a side
};

// Writes the difference as a COG (difference_tif) and its picture with a
// legend in metres (picture_png, none when empty), streaming the new model
// tile by tile. Refuses models in different systems and bad parameters.
change_stats write_change(const raster_file &new_model, const raster_file &old_model,
                          const std::string &difference_tif, const std::string &picture_png,
                          const change_params &p = {});

// The statistics as text lines for a console.
std::string change_table(const change_stats &s);

} // namespace torva::dem
