// The geoid grid file: a header of bounds and spacings, then the rows from
// north to south; then interpolation on what was read.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness.hpp"
#include "reference/geoid.hpp"
#include "text/output.hpp"
#include "text/stop.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace torva;
  // The grid reader opens its file by name: one scratch file, rewritten.
  static const fuzz::scratch_dir dir;
  static const std::string path = dir.path("geoid.txt");
  static geoid_grid grid;

  dir.write("geoid.txt", data, size);
  const fuzz::descriptor_check descriptors;
  output_file out;
  out.capture("standard output");
  try {
    read_geoid(grid, path, out);
  } catch (const run_stop &s) {
    fuzz::check_stop_line(s.line);
    descriptors.check();
    return 0;
  }
  descriptors.check();
  fuzz::check_console(out.captured());
  for (double v :
       {grid.lat_south, grid.lat_north, grid.lon_west, grid.lon_east, grid.dlat, grid.dlon})
    if (!std::isfinite(v)) fuzz::finding("a geoid header value read as a number is not finite");
  for (float v : grid.values)
    if (!std::isfinite(v)) fuzz::finding("a geoid node read as a number is not finite");

  // Every node, every cell centre and points beyond each edge.
  for (std::int32_t r = 0; r <= grid.nlat; ++r)
    for (std::int32_t c = 0; c <= grid.nlon; ++c) {
      const double lat = grid.lat_south + (r - 0.5) * grid.dlat;
      const double lon = grid.lon_west + (c - 0.5) * grid.dlon;
      geoid_at(grid, lat, lon);
      geoid_at(grid, lat + 0.5 * grid.dlat, lon + 0.5 * grid.dlon);
    }
  geoid_at(grid, grid.lat_north + 1e9, grid.lon_east + 1e9);
  geoid_at(grid, grid.lat_south - 1e9, grid.lon_west - 1e9);
  return 0;
}
