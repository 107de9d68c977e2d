// Drawing the quick-look with cairo and writing it as PNG.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "look/grid.hpp"
#include "look/look.hpp"

namespace torva::look {

// One angle bin of the swath panel.
struct swath_bin {
  double angle;          // bin centre, degrees
  double q1, median, q3; // heights, m
};

struct picture_data {
  std::string title, subtitle;
  const raster *map = nullptr;
  bool grid_north = false;       // projected coordinates: the arrow shows grid north
  double exaggeration = 1;       // vertical exaggeration of the hill shading
  double z_metres = 1;           // metres per height unit (the cells are in metres)
  std::string height_unit = "m"; // the heights' unit, for labels
  double low = 0, high = 1;      // heights at the ends of the colour map, m
  std::vector<swath_bin> swath;
  double angle_left = 0, angle_right = 0; // swath panel's angle axis, degrees
  double tilt = 0, tilt_at_zero = 0;      // fitted line through the medians: m/degree, m
  std::string swath_note;                 // shown in place of the panel when swath is empty
};

// Draws the picture and writes it to `out` through a temporary file in the
// same folder, renamed into place only once complete; with an empty `out`
// it is drawn and not written (the fuzz harness).
look_layout paint(const picture_data &d, const std::filesystem::path &out);

} // namespace torva::look
