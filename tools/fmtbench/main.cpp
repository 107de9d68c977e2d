// Micro-benchmark of the number formatting that every point line goes
// through: the fields of a text points line (time, latitude, longitude,
// height, amplitude, measurement number) written into a buffer, against
// std::to_chars writing the same digits, over values spread as a flight
// spreads them. Prints nanoseconds per field.
//
//   fmtbench [LINES]
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "text/format.hpp"

namespace {

struct point_fields {
  double thr, lat, lon, h;
  int ampl, i;
};

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

} // namespace

int main(int argc, char **argv) {
  const long lines = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000000;
  if (lines <= 0) {
    std::fprintf(stderr, "usage: fmtbench [LINES]\n");
    return 2;
  }
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> t(9.0, 12.0), lat(60.0, 61.0), lon(-20.0, 20.0),
      h(-5.0, 2500.0);
  std::vector<point_fields> pts(4096);
  for (auto &p : pts)
    p = {t(rng),
         lat(rng),
         lon(rng),
         h(rng),
         static_cast<int>(rng() % 256),
         static_cast<int>(rng() % 1000) + 1};

  std::vector<char> buf(64 * pts.size());
  std::uint64_t check = 0;
  auto t0 = clock_type::now();
  for (long n = 0; n < lines;) {
    char *p = buf.data();
    for (const auto &f : pts) {
      p = torva::text::put_fixed(p, f.thr, 9, 6);
      p = torva::text::put_fixed(p, f.lat, 10, 6);
      p = torva::text::put_fixed(p, f.lon, 11, 6);
      p = torva::text::put_fixed(p, f.h, 8, 2);
      p = torva::text::put_int(p, f.ampl, 4);
      p = torva::text::put_int(p, f.i, 4);
      *p++ = '\n';
      if (++n == lines) break;
    }
    check += static_cast<std::uint64_t>(p - buf.data()) + static_cast<unsigned char>(buf[7]);
  }
  const double ours = seconds_since(t0);

  t0 = clock_type::now();
  for (long n = 0; n < lines;) {
    char *p = buf.data();
    char *const end = buf.data() + buf.size();
    for (const auto &f : pts) {
      p = std::to_chars(p, end, f.thr, std::chars_format::fixed, 6).ptr;
      p = std::to_chars(p, end, f.lat, std::chars_format::fixed, 6).ptr;
      p = std::to_chars(p, end, f.lon, std::chars_format::fixed, 6).ptr;
      p = std::to_chars(p, end, f.h, std::chars_format::fixed, 2).ptr;
      p = std::to_chars(p, end, f.ampl).ptr;
      p = std::to_chars(p, end, f.i).ptr;
      *p++ = '\n';
      if (++n == lines) break;
    }
    check += static_cast<std::uint64_t>(p - buf.data()) + static_cast<unsigned char>(buf[7]);
  }
  const double library = seconds_since(t0);

  const double fields = 6.0 * static_cast<double>(lines);
  std::printf("formatting %ld point lines (6 fields each)\n", lines);
  std::printf("  torva put_fixed/put_int  %6.1f ns/field  %6.1f M lines/s\n", ours / fields * 1e9,
              static_cast<double>(lines) / ours / 1e6);
  std::printf("  std::to_chars (unpadded) %6.1f ns/field  %6.1f M lines/s\n",
              library / fields * 1e9, static_cast<double>(lines) / library / 1e6);
  std::fprintf(stderr, "(checksum %llu)\n", static_cast<unsigned long long>(check));
  return 0;
}
