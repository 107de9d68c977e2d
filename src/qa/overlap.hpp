// Do neighbouring strips of a campaign agree where they overlap (the
// analysis of torva-overlap)? The LAS files of the strips are streamed onto one grid of cells;
// in each cell the points of each strip are fitted by a plane, rough cells
// (vegetation, walls, edges) are left out, and the planes of two strips are
// compared at the centres of the cells smooth in both. The figures are judged
// against the USGS quality levels.
//
// Memory grows with the cells the strips cover, never with their points: a
// cell keeps running sums per strip, not points.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "las/reader.hpp"

namespace torva::qa {

using las::las_error;

// An option the strips cannot honour (an unknown quality level, a cell too
// small for the area): the command line is at fault (exit status 2).
struct usage_error : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// A campaign that cannot be judged as given (one strip, strips in different
// coordinate systems, an output that cannot be written): exit status 1.
struct overlap_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Relative vertical accuracy of one USGS quality level, metres. Source: USGS
// Techniques and Methods 11-B4 (lidar base requirements), version 2.1 (2019), the relative vertical
// accuracy table (unchanged since version 1.3 of 2018).
struct quality_level {
  const char *name;
  double precision; // smooth-surface precision within a swath
  double rmsdz;     // RMSDz between swaths
  double max_diff;  // largest |dz| between swaths
};

inline constexpr std::array<quality_level, 4> quality_levels = {{
    {"QL0", 0.03, 0.04, 0.08},
    {"QL1", 0.06, 0.08, 0.16},
    {"QL2", 0.06, 0.08, 0.16},
    {"QL3", 0.12, 0.16, 0.32},
}};
inline constexpr const char *quality_source = "USGS Techniques and Methods 11-B4, v2.1 (2019)";

// The level named (case-insensitive QL0..QL3), or nullptr.
const quality_level *find_level(std::string_view name);

struct overlap_options {
  std::vector<std::filesystem::path> inputs;
  std::filesystem::path out_dir = "."; // where write_overlap() puts the files
  std::optional<double> cell;          // metres; default from the sparsest strip's density
  std::string quality = "QL2";
  std::optional<double> max_rms; // plane residual RMS of a smooth cell; default 2 × precision
  double max_slope = 10;         // degrees: steeper planes are not smooth
  int min_points = 10;           // points of a strip for a cell to count for it
  int min_cells = 10;            // compared cells for a pair to be judged
  bool picture = true;
  bool by_source = false; // strips told apart by point source ID within each file
};

// One strip (one input file).
struct strip_result {
  std::string name; // its file name, with folders where two would clash
  std::uint64_t points = 0;
  std::uint64_t cells = 0;  // cells with at least min_points of its points
  std::uint64_t smooth = 0; // of those, the smooth ones
  std::uint64_t rough = 0;  // too rough or too steep
  std::uint64_t thin = 0;   // points along a line: no plane to fit
  double precision = 0;     // pooled plane residual RMS over its smooth cells, m (NaN: none)
  // Its flight line: the points' centre and the unit vector across it,
  // pointing to the right of the flight direction (positive scan angles), in
  // grid metres east and north.
  double centre_e = 0, centre_n = 0, across_e = 0, across_n = 0;
  bool sided = false; // false: the scan angles did not tell right from left
};

// Height differences (strip b minus strip a) at the cells both share.
struct pair_result {
  int a = 0, b = 0;                                 // strip indices, a < b
  std::uint64_t overlap = 0;                        // cells with enough points of both
  std::uint64_t left_out = 0;                       // of those, not smooth in both
  std::uint64_t cells = 0;                          // compared: smooth in both
  double mean = 0, rmsdz = 0, max_abs = 0, p95 = 0; // m
  double tilt = 0;                   // m per 100 m across strip a, to its right (NaN: no spread)
  double centre_x = 0, centre_y = 0; // centre of the compared cells, file units
  bool judged = false;               // false: fewer than min_cells compared cells
  bool pass = false;                 // judged, and within both limits
  // dz by distance across strip a (m), for the picture: bin centres and means.
  std::vector<std::array<double, 2>> profile;
  double across_low = 0, across_high = 0; // range of the compared cells' distances
  double across_mean = 0;                 // their mean, where the tilt's line passes the mean dz
};

// The map of the picture: one pixel per block of cells, north row first.
struct overlap_map {
  int cols = 0, rows = 0;
  double pixel = 0;          // metres per pixel
  std::vector<float> height; // mean height, NaN where no strip has points
  std::vector<float> worst;  // largest |dz| of any pair, NaN where none was compared
};

struct overlap_result {
  std::vector<strip_result> strips;
  std::vector<pair_result> pairs; // only pairs that overlap, in strip order
  quality_level level{};
  double cell = 0;          // metres
  bool cell_chosen = false; // true when taken from the density
  double max_rms = 0, max_slope = 0;
  int min_points = 0;
  std::string coords; // what the coordinates were taken to be
  // Files with points far outside the rest, left out: the file, how many
  // and the box kept, one sentence each.
  std::vector<std::string> left_out;
  bool judged = false; // false: no pair judged and no strip at fault
  bool pass = false;
  std::string verdict; // the last line of standard output
  overlap_map map;
};

// Reads the strips and computes every figure; notes (the chosen cell, points left out) go to
// `note`. Throws las_error (with the file named), overlap_error or usage_error.
overlap_result analyse(const overlap_options &opt, std::ostream &note);

} // namespace torva::qa
