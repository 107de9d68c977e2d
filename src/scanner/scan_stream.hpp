// Scan records after the header: time base, measurement decoding, repairs of
// the scan counter and the time tags, and the per-scan console lines.
#pragma once

#include <cstdint>

#include "run/run_context.hpp"
#include "scanner/byte_reader.hpp"
#include "scanner/header.hpp"
#include "text/output.hpp"

namespace torva {

constexpr int iscandim = 1000;

struct scan_record {
  std::int16_t syncseq = 0;
  std::uint16_t scancount = 0;
  std::uint8_t gpsflags = 0;
  std::int32_t scansec = 0;   // repaired
  std::int32_t scantimer = 0; // with the timer carry
  double tscan = 0.0;         // timerunit × scantimer, seconds
  double scantime = 0.0;      // hours
  std::int32_t scannum = 0;
  int n = 0;
  double range[iscandim];
  double angle[iscandim];
  double toff[iscandim];
  std::int32_t ampl[iscandim];
};

struct scan_stream {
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
};

// Checks the header for the stream, settles the time base and writes its
// notices; stops on a header the stream cannot decode.
void start_scan_stream(scan_stream &s, const scanner_header &h, const run_context &ctx,
                       output_file &console);

// Reads scan ctx.iscan; false at the end of the data, with cut_at and
// cut_bytes set when the file ended inside the record.
bool read_scan(scan_stream &s, byte_reader &in, const run_context &ctx, scan_record &scan,
               output_file &console);

// True for a scan before t1, which is then skipped (tprev follows it).
bool before_window(const scan_record &scan, run_context &ctx, output_file &console);

} // namespace torva
