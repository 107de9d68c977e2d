// Quick-look pictures of rasters, drawn with cairo and written as PNG (put
// in place by text::replace_file's rules).
#pragma once

#include <string>

#include "dem/raster.hpp"

namespace torva::dem {

// A grey hill shade of an elevation raster, one pixel a cell: Horn's slope
// and aspect, the sun from the north-west (azimuth 315°) 45° high, heights
// multiplied by z_factor; black where a cell has no value.
void write_shaded_png(const raster<float> &z, const std::string &png, double z_factor = 1.0);

// The colour of a height difference on the diverging scale of the change
// picture: blue below zero, white at zero, red above, full at ±range.
struct rgb {
  unsigned char r, g, b;
};
rgb diverging(double d, double range);
inline constexpr rgb no_value_colour{190, 190, 190};

// A picture of a difference raster (new minus old, m): each cell in the
// diverging colours, grey where there is no difference, with a title and a
// legend bar in metres from -range to +range. The map is drawn at least
// 400 pixels wide (cells enlarged) and the picture at least as wide as its
// legend.
void write_change_png(const raster<float> &diff, const std::string &png, double range,
                      const std::string &title);

} // namespace torva::dem
