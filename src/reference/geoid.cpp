#include "reference/geoid.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "text/format.hpp"
#include "text/record_reader.hpp"
#include "text/stop.hpp"

namespace torva {

namespace {

// Grid size from the span and the spacing, as the grid files are written.
// A count beyond the 32-bit range is held at its top: the size check refuses
// such a grid, and it must not pass for one with too few rows.
std::int32_t grid_count(double span, double step) {
  double n = span / step + 1.5;
  if (!(n >= 0.0)) return -1;
  if (n >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(n);
}

// Any value whose integer part is 9999, said without trunc().
bool missing(double v) {
  return v >= 9999.0 && v < 10000.0;
}

} // namespace

void read_geoid(geoid_grid &grid, const std::string &path, output_file &console) {
  text::line_source file;
  file.open(path);
  text::record_reader rec(file);
  const std::string quoted = "\"" + path + "\"";
  double hdr[6];
  rec.begin();
  if (!rec.reals(hdr, 6)) stop("*** input error in " + quoted + ": end of file in the header");
  grid.lat_south = hdr[0];
  grid.lat_north = hdr[1];
  grid.lon_west = hdr[2];
  grid.lon_east = hdr[3];
  grid.dlat = hdr[4];
  grid.dlon = hdr[5];

  // bilin needs two rows and two columns on a positive spacing.
  if (!(grid.dlat > 0.0)) stop("*** geoid grid latitude spacing not positive in " + quoted);
  if (!(grid.dlon > 0.0)) stop("*** geoid grid longitude spacing not positive in " + quoted);
  grid.nlat = grid_count(grid.lat_north - grid.lat_south, grid.dlat);
  grid.nlon = grid_count(grid.lon_east - grid.lon_west, grid.dlon);
  if (grid.nlat < 2) stop("*** geoid grid has fewer than 2 rows in " + quoted);
  if (grid.nlon < 2) stop("*** geoid grid has fewer than 2 columns in " + quoted);

  const long long nodes = static_cast<long long>(grid.nlat) * grid.nlon;
  if (nodes > geoid_grid::max_nodes) {
    // The count is a 32-bit item of the line; a larger one shows its top.
    const long long shown = std::min<long long>(nodes, std::numeric_limits<std::int32_t>::max());
    console.line(text::line::free_form()
                     .i32(static_cast<std::int32_t>(shown))
                     .i32(geoid_grid::max_nodes)
                     .str());
    stop("*** geoid grid too large, sorry");
  }

  grid.values.assign(static_cast<std::size_t>(nodes), 0.0f);
  for (std::int32_t k = 1; k <= grid.nlat; ++k) {
    float *row = grid.values.data() + static_cast<std::size_t>(grid.nlat - k) * grid.nlon;
    rec.begin();
    for (std::int32_t c = 0; c < grid.nlon; ++c) {
      if (!rec.real(row[c]))
        stop("*** input error in " + quoted + ": end of file in grid row " + std::to_string(k) +
             " of " + std::to_string(grid.nlat));
    }
  }
  console.line(
      text::line::free_form().text("- geoid file read OK -").i32(grid.nlat).i32(grid.nlon).str());
}

std::int32_t ifrac(double x) {
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (!(x >= lo)) return std::numeric_limits<std::int32_t>::min();
  if (x >= hi) return std::numeric_limits<std::int32_t>::max();
  auto i = static_cast<std::int32_t>(x);
  if (x < 0.0 && static_cast<double>(i) != x) --i;
  return i;
}

double bilin(double x, double y, const float *values, std::int32_t rows, std::int32_t columns) {
  std::int32_t i = ifrac(x), j = ifrac(y);
  double dx = x - i, dy = y - j;
  if (i < 1) {
    i = 1;
    dx = 0.0;
  } else if (i >= rows) {
    i = rows - 1;
    dx = 1.0;
  }
  if (j < 1) {
    j = 1;
    dy = 0.0;
  } else if (j >= columns) {
    j = columns - 1;
    dy = 1.0;
  }
  auto node = [&](std::int32_t r, std::int32_t c) {
    return static_cast<double>(values[static_cast<std::size_t>(r - 1) * columns + (c - 1)]);
  };
  const double sw = node(i, j), nw = node(i + 1, j), se = node(i, j + 1), ne = node(i + 1, j + 1);
  constexpr double node_tolerance = 0.0001f;
  if (dx <= node_tolerance && dy <= node_tolerance) return missing(sw) ? 9999.0 : sw;
  if (missing(sw) || missing(nw) || missing(se) || missing(ne)) return 9999.0;
  return (1.0 - dx) * (1.0 - dy) * sw + dx * (1.0 - dy) * nw + (1.0 - dx) * dy * se + dx * dy * ne;
}

double geoid_at(const geoid_grid &grid, double lat, double lon) {
  double x = (lat - grid.lat_south) / grid.dlat + 1.0;
  double y = (lon - grid.lon_west) / grid.dlon + 1.0;
  return bilin(x, y, grid.values.data(), grid.nlat, grid.nlon);
}

} // namespace torva
