// Fields the text writers share: a point's position as every point line
// starts, and the amplitude as a signed byte.
#pragma once

#include <cstdint>

#include "georef/surface_point.hpp"
#include "text/format.hpp"

namespace torva {

// Amplitudes print as signed bytes: 128 to 255 become −128 to −1.
inline long long signed_byte(std::int32_t v) {
  return static_cast<std::int8_t>(v & 0xFF);
}

// Time, latitude, longitude and height, as every point line starts.
inline char *put_position(char *p, const surface_point &pt, int time_width, int time_decimals) {
  p = text::put_fixed(p, pt.thr, time_width, time_decimals);
  p = text::put_fixed(p, pt.lat, 10, 6);
  p = text::put_fixed(p, pt.lon, 11, 6);
  return text::put_fixed(p, pt.h, 8, 2);
}

} // namespace torva
