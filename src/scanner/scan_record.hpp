// One scan line as a recording gives it: its time and counters, and its
// measurements in the order they were taken.
#pragma once

#include <cstdint>

namespace torva {

constexpr int iscandim = 1000; // measurements a scan can hold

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

} // namespace torva
