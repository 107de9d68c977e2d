#pragma once

#include <cstdint>

namespace torva {

// One georeferenced point, as handed from the georeferencing to the output.
struct surface_point {
  double thr = 0.0; // hours
  double lat = 0.0; // degrees, or along-track flight time (h) in profile mode
  double lon = 0.0; // degrees, or across-track flight time (h) in profile mode
  double h = 0.0;   // after the geoid and the polynomial correction
  double airh = 0.0;
  double nadir_angle = 0.0; // radians
  double range = 0.0;
  double pcorr = 0.0;
  std::int32_t ampl = 0;
  std::int32_t i = 0;
  std::uint8_t flags = 0;
  std::int32_t navg = 1;
};

} // namespace torva
