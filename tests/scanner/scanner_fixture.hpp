// Small helpers shared by the scanner tests: a scanner file in a scratch
// folder, a captured console, and the stop line of a refused step.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scanner/byte_reader.hpp"
#include "scanner/header.hpp"
#include "scanner/scan_stream.hpp"
#include "support/run_dir.hpp"
#include "text/output.hpp"
#include "text/stop.hpp"

namespace torva::testing {

// The console line of the stop f() raises, or "(no stop)".
template <class F> std::string stop_line(F &&f) {
  try {
    f();
  } catch (const run_stop &s) {
    return s.line;
  }
  return "(no stop)";
}

// The 47 bytes of a short (Q140) header.
struct q140_fields {
  std::int32_t hdrbytes = 47;
  std::int16_t scanbytes = 51, measbytes = 10, nmeas = 4;
  float rangeunit = 0.01f, angleunit = 0.0025f, timerunit = 1.0e-6f;
  std::int8_t angleid = 4;

  bytes encode() const {
    bytes b;
    b.u32(static_cast<std::uint32_t>(hdrbytes))
        .u16(static_cast<std::uint16_t>(scanbytes))
        .zeros(4)
        .u16(static_cast<std::uint16_t>(measbytes))
        .u16(static_cast<std::uint16_t>(nmeas))
        .zeros(20)
        .f32(rangeunit)
        .f32(angleunit)
        .f32(timerunit)
        .u8(static_cast<std::uint8_t>(angleid));
    return b;
  }
};

// A scanner file on disk, opened for reading, with the console captured.
class scanner_file_fixture {
public:
  scanner_file_fixture() { out.capture("standard output"); }

  void open(const bytes &b) {
    dir.write("scan.dat", b);
    in.open(path());
  }
  std::string path() const { return dir.path("scan.dat"); }

  // Everything written to the console so far; clear() forgets it.
  const std::string &console() { return out.captured(); }
  void clear() { out.captured().clear(); }

  run_dir dir;
  output_file out;
  byte_reader in;
};

// A header and records written, the header read and the stream started:
// what the driver has done before its first scan.
class stream_fixture : public scanner_file_fixture {
public:
  stream_fixture() {
    ctx.lsync = true;
    ctx.lcal = true;
  }

  void start(const header_fields &hf, const std::vector<record_fields> &records,
             const bytes &tail = {}) {
    bytes b = hf.encode();
    for (const auto &r : records) r.encode(b);
    b.data.insert(b.data.end(), tail.data.begin(), tail.data.end());
    open(b);
    header = readhdr(in, out);
    clear();
    start_scan_stream(s, header, ctx, out);
  }

  // The next scan, numbered and reported as the run's reading stage does.
  bool next() {
    scan->syncseq = static_cast<std::int16_t>(s.scanbytes);
    bool more;
    try {
      more = read_scan(s, in, iscan, *scan);
    } catch (const run_stop &) {
      out.write(syncseq_lines(s, *scan));
      throw;
    }
    out.write(syncseq_lines(s, *scan));
    if (!more) return false;
    out.write(scan_lines(iscan, *scan));
    ++iscan;
    return true;
  }

  stream_settings ctx;
  std::int32_t iscan = 1;
  scanner_header header;
  scan_stream s;
  std::unique_ptr<scan_record> scan = std::make_unique<scan_record>();
};

// Records with given counters, seconds and timers and no measurements
// beyond what the header asks for (all zero).
inline std::vector<record_fields> records(int nmeas, const std::vector<std::uint16_t> &counts,
                                          const std::vector<std::uint32_t> &secs,
                                          const std::vector<std::uint32_t> &timers) {
  std::vector<record_fields> out(counts.size());
  for (std::size_t k = 0; k < counts.size(); ++k) {
    out[k].scancount = counts[k];
    out[k].scansec = secs[k];
    out[k].scantimer = timers[k];
    out[k].meas.resize(static_cast<std::size_t>(nmeas > 0 ? nmeas : 0));
  }
  return out;
}

} // namespace torva::testing
