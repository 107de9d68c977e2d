// scanbench: writes a scanner file of about the given size (MB, default
// 1000) to a scratch path, times readhdr + start_scan_stream + read_scan
// over all its records against `cat file > /dev/null`, twice each so that
// the second figures are warm-cache ones, and deletes the file.
//
//   scanbench [megabytes] [rounds] [path]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "scanner/byte_reader.hpp"
#include "scanner/header.hpp"
#include "scanner/scan_stream.hpp"
#include "text/output.hpp"
#include "text/stop.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int nmeas = 1000;
constexpr std::size_t record_bytes = 11 + 10 * nmeas;

void put(std::vector<unsigned char> &b, std::uint32_t v, int n) {
  for (int k = 0; k < n; ++k) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
}
void put_f32(std::vector<unsigned char> &b, float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  put(b, u, 4);
}

std::vector<unsigned char> header() {
  std::vector<unsigned char> b;
  put(b, 210, 4);
  put(b, record_bytes & 0xFFFF, 2);
  put(b, 3, 1);
  put(b, 10, 1);
  put(b, 0, 2);
  put(b, 10, 2);
  put(b, nmeas, 2);
  put(b, 0, 4);
  put(b, 77, 2);
  put(b, 0, 3);
  put(b, 8, 1);
  put(b, 0, 2);
  for (char ch : std::string("Q240i-80")) b.push_back(static_cast<unsigned char>(ch));
  put_f32(b, 0.01f);
  put_f32(b, 0.0025f);
  put_f32(b, 1.0e-6f);
  put(b, 4, 1);
  put(b, 0, 10);
  for (int k = 0; k < 28; ++k) put_f32(b, 0.0f);
  std::string epoch = "2008-06-12 09:30:15";
  epoch.resize(32, ' ');
  std::string source = "GPS";
  source.resize(8, ' ');
  for (char ch : epoch + source) b.push_back(static_cast<unsigned char>(ch));
  put(b, 5, 1);
  return b;
}

bool write_file(const std::string &path, std::size_t nscan) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<unsigned char> h = header();
  bool ok = std::fwrite(h.data(), 1, h.size(), f) == h.size();
  std::vector<unsigned char> rec;
  std::uint32_t seed = 12345;
  for (std::size_t s = 0; s < nscan && ok; ++s) {
    rec.clear();
    put(rec, record_bytes & 0xFFFF, 2);
    for (int i = 0; i < nmeas; ++i) {
      seed = seed * 1664525u + 1013904223u;
      put(rec, 30000 + (seed >> 20), 3);                  // range
      put(rec, seed >> 24, 1);                            // amplitude
      put(rec, (10000 + 40 * i + (seed & 7)) % 80000, 3); // angle
      put(rec, 20 * i, 3);                                // timer
    }
    put(rec, static_cast<std::uint32_t>(s) & 0xFFFF, 2);
    put(rec, 0, 1);
    put(rec, 34215 + static_cast<std::uint32_t>(s / 50), 3);
    put(rec, static_cast<std::uint32_t>(s % 50) * 20000, 3);
    ok = std::fwrite(rec.data(), 1, rec.size(), f) == rec.size();
  }
  return std::fclose(f) == 0 && ok;
}

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// One walk over the file; the checksum keeps the decoding from being
// optimised away.
double walk(const std::string &path, std::size_t &nscans, double &checksum) {
  auto t0 = clock_type::now();
  torva::stream_settings ctx;
  ctx.lsync = true;
  torva::output_file console;
  console.capture();
  torva::byte_reader in;
  in.open(path);
  torva::scanner_header h = torva::readhdr(in, console);
  torva::scan_stream s;
  start_scan_stream(s, h, ctx, console);
  auto scan = std::make_unique<torva::scan_record>();
  nscans = 0;
  checksum = 0.0;
  for (std::int32_t k = 1;; ++k) {
    if (!torva::read_scan(s, in, k, *scan)) break;
    ++nscans;
    checksum += scan->range[scan->n - 1] + scan->angle[scan->n / 2] + scan->scantime;
  }
  return seconds_since(t0);
}

// The same file taken record by record through the reader, undecoded: what
// the walk would cost if decoding were free.
double take_only(const std::string &path, std::size_t &nscans) {
  auto t0 = clock_type::now();
  torva::byte_reader in;
  in.open(path);
  in.take(torva::q120_header_bytes);
  nscans = 0;
  while (in.take(record_bytes)) ++nscans;
  return seconds_since(t0);
}

double cat(const std::string &path) {
  auto t0 = clock_type::now();
  std::string cmd = "cat '" + path + "' > /dev/null";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "scanbench: cat failed\n");
  return seconds_since(t0);
}

} // namespace

int main(int argc, char **argv) {
  double megabytes = argc > 1 ? std::atof(argv[1]) : 1000.0;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 2;
  std::string path = argc > 3 ? argv[3] : "/tmp/scanbench-" + std::to_string(::getpid()) + ".dat";
  auto nscan = static_cast<std::size_t>(megabytes * 1.0e6 / record_bytes);

  std::printf("writing %zu scans of %zu bytes to %s\n", nscan, record_bytes, path.c_str());
  if (!write_file(path, nscan)) {
    std::fprintf(stderr, "scanbench: cannot write %s\n", path.c_str());
    std::remove(path.c_str());
    return 1;
  }
  struct stat st {};
  ::stat(path.c_str(), &st);
  const double mb = static_cast<double>(st.st_size) / 1.0e6;

  int status = 0;
  try {
    for (int round = 1; round <= rounds; ++round) {
      double tc = cat(path);
      std::size_t nt = 0;
      double tt = take_only(path, nt);
      std::size_t n = 0;
      double sum = 0.0;
      double tw = walk(path, n, sum);
      std::printf("round %d: cat %7.1f MB/s (%.3f s)  reader %7.1f MB/s (%.3f s)  decode %7.1f "
                  "MB/s (%.3f s, %zu scans, checksum %.6g)\n",
                  round, mb / tc, tc, mb / tt, tt, mb / tw, tw, n, sum);
      if (nt != n) std::printf("scan counts differ: %zu taken, %zu decoded\n", nt, n);
    }
  } catch (const torva::run_stop &s) {
    std::fprintf(stderr, "scanbench: %s\n", s.line.c_str());
    status = 1;
  }
  std::remove(path.c_str());
  return status;
}
