// Point streams that a LAZ codec could get wrong: format 6 records with
// extra bytes, made field by field from a point's index, so that a test
// can make any number of them and say what each holds.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace torva::testing {

struct point6 {
  std::int32_t x = 0, y = 0, z = 0;
  std::uint16_t intensity = 0;
  std::uint8_t returns = 0x11; // return number | number of returns << 4
  std::uint8_t flags = 0;      // classification flags, channel << 4, scan direction, edge
  std::uint8_t classification = 0, user_data = 0;
  std::int16_t scan_angle = 0;
  std::uint16_t source = 0;
  std::uint64_t gps = 0; // the bits of the time
};

// A fixed pseudo-random sequence, the same on every run.
class sequence {
public:
  explicit sequence(std::uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  std::uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }

private:
  std::uint64_t s_;
};

inline std::uint64_t bits(double t) {
  return std::bit_cast<std::uint64_t>(t);
}

// The records of n points of a stream, each with extra bytes.
enum class stream {
  constant,     // every field the same, none zero
  jumps,        // coordinates that jump by ±2^31 and to the ends of their range
  combinations, // every return, flag, channel and classification byte
  gps_times,    // times in several interleaved sequences, repeated, -0, NaN, huge jumps
  extremes,     // scan angles, intensities and point sources at their ends
  channels,     // points of four scanner channels interleaved, each its own track
  random,       // every bit of every field at random
  survey,       // a scanner's regular sweep, as a survey gives it
};

inline const char *stream_name(stream s) {
  switch (s) {
  case stream::constant:
    return "constant";
  case stream::jumps:
    return "jumps";
  case stream::combinations:
    return "combinations";
  case stream::gps_times:
    return "gps_times";
  case stream::extremes:
    return "extremes";
  case stream::channels:
    return "channels";
  case stream::random:
    return "random";
  case stream::survey:
    return "survey";
  }
  return "?";
}

inline point6 stream_point(stream s, std::size_t k, sequence &rnd) {
  point6 p;
  const auto i = static_cast<std::int64_t>(k);
  constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  switch (s) {
  case stream::constant:
    p = {123456, -654321, 4242, 5000, 0x21, 0x35, 2, 7, -1234, 77, bits(271828.5)};
    break;
  case stream::jumps: {
    const std::int32_t ends[] = {lo, hi, 0, -1, lo, 1, hi, lo + 1, hi - 1};
    p.x = ends[k % 9];
    p.y = static_cast<std::int32_t>(static_cast<std::uint32_t>(k) * 0x80000000U);
    p.z = k % 2 ? hi : lo;
    p.gps = bits(1000.0 + static_cast<double>(k / 3));
    break;
  }
  case stream::combinations:
    p.x = static_cast<std::int32_t>(i * 3);
    p.y = static_cast<std::int32_t>(i * 5);
    p.z = static_cast<std::int32_t>(i % 97);
    p.returns = static_cast<std::uint8_t>(k);
    p.flags = static_cast<std::uint8_t>(k >> 8);
    p.classification = static_cast<std::uint8_t>(k * 7 + (k >> 8));
    p.user_data = static_cast<std::uint8_t>(k * 13 + (k >> 9));
    p.gps = bits(5e5 + static_cast<double>(k / 3) * 1e-5);
    break;
  case stream::gps_times: {
    const double bases[] = {1e9, -3e8, 0.0, 4.5e15, 12.0};
    const std::size_t seq = (k / 7) % 5;
    double t = bases[seq] + static_cast<double>(k) * 0.25;
    if (k % 11 == 3) t = -0.0;
    if (k % 11 == 4) t = 0.0;
    if (k % 13 == 5) t = std::numeric_limits<double>::quiet_NaN();
    if (k % 17 == 6) t = static_cast<double>(k) * static_cast<double>(k % 600) * 1e-3;
    if (k % 19 == 7) t = -static_cast<double>(k) * 1e300;
    p.gps = k % 23 == 8 ? rnd.next() : bits(t);
    if (k % 5 == 2) p.returns = 0x22; // a second return, often at the same time
    p.x = static_cast<std::int32_t>(i);
    break;
  }
  case stream::extremes: {
    const std::int16_t angles[] = {-32768, 32767, 0, -1, 1, -32767, 15000};
    const std::uint16_t values[] = {0, 65535, 1, 65534, 32768, 32767};
    p.scan_angle = angles[k % 7];
    p.intensity = values[k % 6];
    p.source = values[(k / 2) % 6];
    p.z = static_cast<std::int32_t>(i * 1000);
    p.gps = bits(static_cast<double>(k % 4));
    break;
  }
  case stream::channels: {
    const std::uint32_t c = static_cast<std::uint32_t>((k * 7 + k / 5) % 4);
    p.flags = static_cast<std::uint8_t>(c << 4 | (k % 3 == 0 ? 0x40 : 0));
    p.x = static_cast<std::int32_t>(c * 1000000 + i * 10);
    p.y = static_cast<std::int32_t>(c * 2000000 - i * 3);
    p.z = static_cast<std::int32_t>(c * 100 + i % 50);
    p.intensity = static_cast<std::uint16_t>(c * 1000 + k % 300);
    p.returns = static_cast<std::uint8_t>((1 + k % 3) | 3 << 4);
    p.source = static_cast<std::uint16_t>(c + 10);
    p.gps = bits(3e5 + static_cast<double>(k / 2) * 1e-5 + c);
    break;
  }
  case stream::random: {
    const std::uint64_t a = rnd.next(), b = rnd.next(), c = rnd.next();
    p.x = static_cast<std::int32_t>(a);
    p.y = static_cast<std::int32_t>(a >> 32);
    p.z = static_cast<std::int32_t>(b);
    p.intensity = static_cast<std::uint16_t>(b >> 32);
    p.returns = static_cast<std::uint8_t>(b >> 48);
    p.flags = static_cast<std::uint8_t>(b >> 56);
    p.classification = static_cast<std::uint8_t>(c);
    p.user_data = static_cast<std::uint8_t>(c >> 8);
    p.scan_angle = static_cast<std::int16_t>(c >> 16);
    p.source = static_cast<std::uint16_t>(c >> 32);
    p.gps = rnd.next();
    break;
  }
  case stream::survey: {
    const double a = static_cast<double>(k % 1000) / 1000.0 - 0.5;
    const double line = static_cast<double>(k / 1000);
    p.x = static_cast<std::int32_t>(std::lround(600000000.0 + a * 4e5));
    p.y = static_cast<std::int32_t>(std::lround(610000000.0 + line * 150.0 + a * 10.0));
    p.z = static_cast<std::int32_t>(std::lround(120000.0 + 5000.0 * std::sin(a * 9.0 + line)));
    p.intensity = static_cast<std::uint16_t>((100 + (k * 37) % 120) * 257);
    p.scan_angle = static_cast<std::int16_t>(std::lround(a * 60.0 / 0.006));
    p.gps = bits(4.5e8 + static_cast<double>(k) * 5e-5);
    break;
  }
  }
  return p;
}

inline void put_record(const point6 &p, const std::uint8_t *extra, std::size_t extra_bytes,
                       std::uint8_t *q) {
  const auto put = [](std::uint8_t *at, std::uint64_t v, int n) {
    for (int b = 0; b < n; ++b) at[b] = static_cast<std::uint8_t>(v >> (8 * b));
  };
  put(q, static_cast<std::uint32_t>(p.x), 4);
  put(q + 4, static_cast<std::uint32_t>(p.y), 4);
  put(q + 8, static_cast<std::uint32_t>(p.z), 4);
  put(q + 12, p.intensity, 2);
  q[14] = p.returns;
  q[15] = p.flags;
  q[16] = p.classification;
  q[17] = p.user_data;
  put(q + 18, static_cast<std::uint16_t>(p.scan_angle), 2);
  put(q + 20, p.source, 2);
  put(q + 22, p.gps, 8);
  if (extra_bytes > 0) std::memcpy(q + 30, extra, extra_bytes);
}

// n records of the stream; the extra bytes of constant points are
// constant, of the others partly counting, partly random.
inline std::vector<std::uint8_t> stream_records(stream s, std::size_t n, std::size_t extra_bytes) {
  const std::size_t length = 30 + extra_bytes;
  std::vector<std::uint8_t> r(n * length);
  sequence rnd(static_cast<std::uint64_t>(s) + 17 * extra_bytes);
  std::vector<std::uint8_t> extra(extra_bytes);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t e = 0; e < extra_bytes; ++e) {
      if (s == stream::constant) {
        extra[e] = static_cast<std::uint8_t>(0xA0 + e);
      } else if (e % 2 == 0) {
        // The index's nibbles in turn, over again past the 64 bits of k.
        extra[e] = static_cast<std::uint8_t>(k >> (4 * (e % 16)));
      } else {
        extra[e] = static_cast<std::uint8_t>(rnd.next() >> 56);
      }
    }
    put_record(stream_point(s, k, rnd), extra.data(), extra_bytes, r.data() + k * length);
  }
  return r;
}

constexpr stream all_streams[] = {stream::constant,  stream::jumps,    stream::combinations,
                                  stream::gps_times, stream::extremes, stream::channels,
                                  stream::random,    stream::survey};

} // namespace torva::testing
