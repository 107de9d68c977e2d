// The quick-look of a LAS point cloud (torva-look): a hill-shaded height
// map with a colour bar, a scale bar and the north direction, above a panel
// of the median height against the scan angle across the swath (where a
// roll misalignment shows as a tilt).
//
// The points are streamed twice (extent, then raster), so memory stays
// bounded by the raster and histogram caps whatever the file's size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "las/reader.hpp"
#include "las/units.hpp"
#include "picture/text.hpp"

namespace torva::look {

using las::crs_kind;
using las::las_error;
using las::las_info;
using las::length_unit;
using picture::rect;
using picture::text_box;

// An option the data cannot honour (a --cell too fine for the area): the
// command line is at fault (exit status 2).
struct usage_error : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Anything else that stops a drawing: the output cannot be written, ...
struct look_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct look_options {
  std::filesystem::path input, output;
  std::optional<double> cell;          // raster cell, metres; default from the point density
  std::optional<double> exaggeration;  // vertical exaggeration of the hill shading; default auto
  crs_kind coords = crs_kind::unknown; // unknown: what the file says, or what its bounds allow
  std::string title;                   // the picture's title; default the file's name
  // Largest raster side and the height classes of the profile's
  // histograms (not options of the command line: the fuzz harness keeps
  // both small, so that an execution stays cheap).
  int side_cap = 1600;
  int height_slots = 2048;
};

// Where the picture's parts lie and what their axes mean.
struct look_layout {
  int width = 0, height = 0;
  rect map; // the height map, north up
  double metres_per_pixel = 0;
  rect colour_bar; // its bottom edge shows bar_low, its top edge bar_high
  double bar_low = 0, bar_high = 0;
  rect swath;                               // plot area of the swath panel; empty without one
  double angle_left = 0, angle_right = 0;   // scan angle at its left and right edges, degrees
  double height_bottom = 0, height_top = 0; // height at its bottom and top edges (height unit)
  std::vector<text_box> texts;              // every label, as drawn
};

struct look_result {
  las_info info;
  std::uint64_t points = 0;   // drawn
  std::uint64_t outliers = 0; // left out, far from the rest
  std::string outlier_note;   // for standard error when there are any
  bool geographic = false;
  std::string coords_note; // how the coordinate kind was decided
  length_unit across;      // of X and Y when projected (metres per unit)
  length_unit up;          // of the heights
  double cell = 0;         // metres
  int cols = 0, rows = 0;
  double exaggeration = 1;
  bool profile = false; // false when the file's scan angles are all the same
  double tilt = 0;      // straight-line fit of the medians, height unit per degree of scan angle
  look_layout layout;
};

// Reads opt.input and writes the picture to opt.output (through a temporary
// file beside it, renamed at the end, so a refused input leaves nothing
// behind); an empty opt.output draws the picture without writing it. Throws las_error for a bad
// input, usage_error for an option the data cannot honour, picture::picture_error for a picture
// that cannot be written, look_error for anything else.
look_result draw_look(const look_options &opt);

} // namespace torva::look
