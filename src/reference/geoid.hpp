// Optional geoid grid and its bilinear interpolation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/output.hpp"

namespace torva {

struct geoid_grid {
  static constexpr std::int32_t max_nodes = 250000;
  double lat_south = 0.0, lat_north = 0.0, lon_west = 0.0, lon_east = 0.0;
  double dlat = 0.0, dlon = 0.0;
  std::int32_t nlat = 0, nlon = 0;
  // Row r (1 = south), column c (1 = west) at (r − 1)·nlon + c − 1.
  std::vector<float> values;
};

// Loads the grid file (rows stored north to south) and writes its line.
void read_geoid(geoid_grid &grid, const std::string &path, output_file &console);

// Floor of x as a 32-bit integer (saturating, NaN below everything).
std::int32_t ifrac(double x);

// Bilinear interpolation at fractional row x and column y (from 1), edges
// clamped; 9999.0 where a node used carries the missing marker.
double bilin(double x, double y, const float *values, std::int32_t rows, std::int32_t columns);

double geoid_at(const geoid_grid &grid, double lat, double lon);

} // namespace torva
