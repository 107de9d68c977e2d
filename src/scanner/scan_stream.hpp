// Scan records after the header: time base, measurement decoding and the
// repairs of the scan counter and the time tags.
#pragma once

#include <cstdint>
#include <string>

#include "scanner/byte_reader.hpp"
#include "scanner/header.hpp"
#include "scanner/scan_record.hpp"
#include "text/cache_line.hpp"
#include "text/output.hpp"

namespace torva {

// What the stream takes from the control input.
struct stream_settings {
  double hr0 = 0.0; // start epoch when the header has none
  std::int32_t imin0 = 0;
  double sec0 = 0.0;
  double dtsec = 0.0; // seconds added to scanner times
  bool lsync = false; // use the header's GPS epoch
  bool lcal = false;  // calibration parameters applied
  bool lgeom = false; // geographic points (the calibration needs them)
};

struct alignas(own_cache_lines) scan_stream {
  double epoch = 0.0;
  bool syncused = false;
  std::int32_t angleperiod = 0;
  std::uint64_t angle_magic = 0; // ceil(2^64 / angleperiod), for the remainder
  std::int32_t tfirst = 0, nfirst = 0;
  std::int32_t scannum = 0, scannum_prev = 0, scansec_prev = 0;
  std::int32_t timer_carry = 0;
  // Where the file ended inside a record, and how many bytes of that record
  // it held; cut_bytes is 0 when the file ended at a record start.
  std::uint64_t cut_at = 0;
  std::uint64_t cut_bytes = 0;
  // From the header.
  std::int32_t nmeas = 0, scanbytes = 0;
  double rangeunit = 0.0, angleunit = 0.0, timerunit = 0.0;
  double dtsec = 0.0;
};

// Checks the header for the stream, settles the time base and writes its
// notices; stops on a header the stream cannot decode.
void start_scan_stream(scan_stream &s, const scanner_header &h, const stream_settings &set,
                       output_file &console);

// Reads scan k (1 for the first record); false at the end of the data,
// with cut_at and cut_bytes set when the file ended inside the record. The
// record's syncseq is stored as soon as it is read, so that a caller can
// report it even when the rest of the record is missing (scan.syncseq keeps
// what the caller put there when not even it could be read).
bool read_scan(scan_stream &s, byte_reader &in, std::int32_t k, scan_record &scan);

// The console lines of scan k as the run reads it, each ending in a line
// end; empty for most scans. A syncseq that does not match the header's
// record size:
std::string syncseq_lines(const scan_stream &s, const scan_record &scan);
// The first scan's epoch (k = 1) and the scan line of the first five:
std::string scan_lines(std::int32_t k, const scan_record &scan);
// A scan before t1 (every 10,000th says so):
std::string skip_lines(std::int32_t k, const scan_record &scan);

} // namespace torva
