// Doubles to the 32-bit integers of binary records, rounded half away from
// zero; the same rounding for every output format that stores integers.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torva::text {

// The binary points record field: rounded half away from zero, the low 32
// bits kept, INT32_MIN for a value that is not finite.
inline std::int32_t binary_field(double v) {
  if (std::fabs(v) < 2147483648.0) {
    // In range, without the library calls: rounding half away from zero on
    // the truncated value, whose remainder v − i is exact. The halves come
    // as often as not, so no branch on them.
    const auto i = static_cast<std::int64_t>(v);
    const double rest = v - static_cast<double>(i);
    const std::int64_t r = i + (rest >= 0.5) - (rest <= -0.5);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(r)));
  }
  if (!std::isfinite(v)) return std::numeric_limits<std::int32_t>::min();
  double m = std::fmod(std::round(v), 4294967296.0);
  if (m < 0.0) m += 4294967296.0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(m));
}

// v rounded half away from zero, as std::round, when the result fits 32
// bits; INT32_MIN otherwise (NaN too), which callers that meet it must tell
// from a true INT32_MIN. Adding the largest double below one half and
// truncating rounds exactly so: the sum reaches the next integer only from
// a half or more, and rounds to it from nowhere else. Branch-free, for
// fields written once a point.
#if defined(__SSE2__)
// Both lanes at once, into the low half; the truncating conversion gives
// INT32_MIN itself for what does not fit.
inline __m128i round_to_i32_or_lowest(__m128d v) {
  const __m128d half =
      _mm_or_pd(_mm_and_pd(v, _mm_set1_pd(-0.0)), _mm_set1_pd(0.49999999999999994));
  return _mm_cvttpd_epi32(_mm_add_pd(v, half));
}
inline std::int32_t round_to_i32_or_lowest(double v) {
  return _mm_cvtsi128_si32(round_to_i32_or_lowest(_mm_set_sd(v)));
}
#else
inline std::int32_t round_to_i32_or_lowest(double v) {
  const double r = v + std::copysign(0.49999999999999994, v);
  if (r > -2147483649.0 && r < 2147483648.0) return static_cast<std::int32_t>(r);
  return std::numeric_limits<std::int32_t>::min();
}
#endif

} // namespace torva::text
