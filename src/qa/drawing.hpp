// The swath-separation picture (overlap.png): the overlap cells coloured by
// |dz| against the quality level, everything else in grey hill shade, north
// up, and one small panel per pair of dz across the first strip of the pair.
#pragma once

#include <filesystem>
#include <string>

#include "qa/overlap.hpp"

namespace torva::qa {

// Where the map lies in the picture, in pixels from its top left: map pixel
// (c, r) of overlap_map covers x from map_x + c * scale, y from map_y + r * scale.
struct overlap_layout {
  int width = 0, height = 0;
  double map_x = 0, map_y = 0, scale = 0;
};

// Draws overlap.png to `out` through a temporary file beside it.
overlap_layout paint_overlap(const overlap_result &r, const std::filesystem::path &out);
// Draws it into `png` (the bytes of a PNG file); `out` names it in messages.
overlap_layout draw_overlap(const overlap_result &r, const std::filesystem::path &out,
                            std::string &png);

} // namespace torva::qa
