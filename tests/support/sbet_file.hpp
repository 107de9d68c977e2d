// SBET files as INS post-processing writes them, for tests: records of 17
// little-endian doubles (time in GPS seconds of the week; latitude,
// longitude in radians; height; three velocities; roll, pitch, platform
// heading, wander angle in radians; three body accelerations; three
// angular rates), without a header. Written here from the field list,
// independently of the reader under test.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace torva::testing {

struct sbet_epoch {
  double sow = 0, lat = 0, lon = 0, h = 0;             // lat, lon in degrees here
  double roll = 0, pitch = 0, heading = 0, wander = 0; // degrees; heading: the true one
  std::array<double, 3> velocity{}, acceleration{}, rate{};
};

inline constexpr double radians_per_degree = std::numbers::pi / 180.0;

// The 17 values of a record, the platform heading being the true heading
// plus the wander angle.
inline std::array<double, 17> sbet_values(const sbet_epoch &e) {
  const double r = radians_per_degree;
  return {e.sow,
          e.lat * r,
          e.lon * r,
          e.h,
          e.velocity[0],
          e.velocity[1],
          e.velocity[2],
          e.roll * r,
          e.pitch * r,
          (e.heading + e.wander) * r,
          e.wander * r,
          e.acceleration[0],
          e.acceleration[1],
          e.acceleration[2],
          e.rate[0],
          e.rate[1],
          e.rate[2]};
}

inline void put_sbet_values(std::string &out, const std::array<double, 17> &v) {
  for (double x : v) {
    const auto u = std::bit_cast<std::uint64_t>(x);
    for (int b = 0; b < 8; ++b) out += static_cast<char>((u >> (8 * b)) & 0xFF);
  }
}

inline std::string sbet_bytes(const std::vector<sbet_epoch> &epochs) {
  std::string out;
  out.reserve(epochs.size() * 136);
  for (const sbet_epoch &e : epochs) put_sbet_values(out, sbet_values(e));
  return out;
}

// GPS seconds of the week of a time on `day_of_week` (0 Sunday) at `hours`
// of that day, the week running on past Saturday into the next.
inline double week_seconds(int day_of_week, double hours) {
  double s = day_of_week * 86400.0 + hours * 3600.0;
  while (s >= 604800.0) s -= 604800.0;
  while (s < 0.0) s += 604800.0;
  return s;
}

} // namespace torva::testing
