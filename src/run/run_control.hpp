// The control record of a run: the values of the control dialogue as read.
// The run's plan derives its switches from it; the stages keep their own
// state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "georef/statistics.hpp"
#include "text/cache_line.hpp"

namespace torva {

constexpr std::size_t name_length = 36;

struct run_control {
  // Control input, lines 1 to 5: names of 36 characters, blank padded.
  std::string scanfile, gpsfile, geoidfile, scanptfile, centerfile;
  // Lines 6 to 13.
  double hr0 = 0.0;
  std::int32_t imin0 = 0;
  double sec0 = 0.0;
  double dtsec = 0.0;
  bool lsync = false;
  double t1 = 0.0, t2 = 0.0;
  double latmin = 0.0, latmax = 0.0, lonmin = 0.0, lonmax = 0.0;
  std::int32_t naver = 0, nthin = 0, iout_type = 0;
  bool latt = false, lcal = false;
  std::int32_t icalib = 0;
  bool lgeom = false;
  double dx = 0.0, dy = 0.0, dz = 0.0;
  double dpitch = 0.0, droll = 0.0, dhead = 0.0;
  double pcorr1 = 0.0, pcorr2 = 0.0, pcorr3 = 0.0, pcorr4 = 0.0;
};

// What a run counted and measured, for the summary.
struct alignas(own_cache_lines) run_totals {
  std::int32_t iscan = 1; // scan records read, plus the one that ended the run
  std::int32_t npts = 0, nreg = 0;
  std::uint64_t measurements = 0; // in the scan records read
  run_statistics stats;
};

// A name line: its first 36 characters, padded with blanks.
std::string control_name(std::string_view line);
// The name as used to open the file: trailing blanks dropped.
std::string file_path(const std::string &name);
// True for the marker "0" followed by 35 blanks.
bool is_off_marker(const std::string &name);

} // namespace torva
