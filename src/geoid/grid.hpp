// The geoid grid file that torva reads, made for a flight's area from a
// geoid model that PROJ can read (geoid/model.hpp), the work of torva-geoid:
// the grid laid over the area and its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "geoid/model.hpp"

namespace torva::geoid {

// Degrees; west and east may run past 180 for a flight whose longitudes do.
struct area {
  double south = 0, north = 0, west = 0, east = 0;
};

struct options {
  std::string model;
  std::optional<area> box; // --area
  std::string trajectory;  // --trajectory
  std::optional<double> margin;
  std::optional<std::pair<double, double>> spacing; // latitude, longitude
  std::string out;                                  // empty: standard output
};

// Margin around a trajectory when none is given: wider than the swath of any
// flight torva is used for (11 km north and south, the same ground distance
// east and west).
inline constexpr double default_margin = 0.1;

// Checks an area as torva's grid can hold it; throws usage_error.
void check_area(const area &a);

// The extent of the trajectory's epochs plus the margin (degrees of
// latitude; the longitude margin covers the same ground distance). Reads
// the epochs as torva does: time, latitude, longitude, height at the start
// of each line, anything after them ignored.
area trajectory_area(const std::string &path, double margin);

// The header as torva reads it, and the node counts torva derives from it.
struct layout {
  double south = 0, north = 0, west = 0, east = 0, dlat = 0, dlon = 0;
  std::int32_t nlat = 0, nlon = 0;
  long long nodes() const { return static_cast<long long>(nlat) * nlon; }
};

// torva's limit on the nodes of a grid.
inline constexpr long long max_nodes = 250000;

// The grid at this spacing that covers the area: edges on whole multiples of
// the spacing counted from the origin (so nodes fall on the model's own
// nodes when the spacing is a multiple of the model's), at least two rows
// and columns, never past a pole.
layout plan(const area &a, double dlat, double dlon, double lat0 = 0, double lon0 = 0);

// The spacing used when none is given: the model's own (so torva's bilinear
// interpolation between the nodes reproduces PROJ's), widened by whole
// multiples until the grid over the area fits torva's node limit.
layout automatic_layout(const area &a, const std::optional<model::lattice> &native);

// Shortest text that reads back to exactly this single-precision value.
std::string format_value(float v);
// Shortest text that reads back to exactly this double.
std::string format_double(double v);

// Evaluates the model at every node and returns the grid file's text: the
// header, then one row a line from north to south, west to east; nodes the
// model does not cover hold the missing marker 9999 (counted in *missing).
std::string grid_text(const layout &g, const model &m, long *missing = nullptr);

// The whole program after parsing: returns the grid text to write and a
// one-line report of what was made.
std::string make_grid(const options &o, std::string &report);

} // namespace torva::geoid
