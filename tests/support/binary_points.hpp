// The binary points file read back: 18-byte little-endian records of time
// (1e-7 h), latitude, longitude (1e-7 degree), height (mm), amplitude and
// measurement number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torva::testing {

struct binary_point {
  std::int32_t thr, lat, lon, h;
  std::uint8_t ampl, i;
};

inline std::int32_t int32_le(const std::string &b, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<std::uint8_t>(b[at + k]);
  return static_cast<std::int32_t>(v);
}

inline std::vector<binary_point> read_binary_points(const std::string &b) {
  EXPECT_EQ(b.size() % 18, 0u);
  std::vector<binary_point> out;
  for (std::size_t at = 0; at + 18 <= b.size(); at += 18)
    out.push_back({int32_le(b, at), int32_le(b, at + 4), int32_le(b, at + 8), int32_le(b, at + 12),
                   static_cast<std::uint8_t>(b[at + 16]), static_cast<std::uint8_t>(b[at + 17])});
  return out;
}

} // namespace torva::testing
