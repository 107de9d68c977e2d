// The one record of a run: control input, derived switches, counters,
// running statistics and the carry-over values of the output stage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torva {

// Six minimum/maximum pairs, each updated with strict comparisons.
struct run_statistics {
  double range_min = 9999.0, range_max = -9999.0;
  double airh_min = 9999.0, airh_max = -9999.0;
  double pcorr_min = 9999.0, pcorr_max = -9999.0;
  double lat_out_min = 9999.0, lat_out_max = -9999.0;
  double lon_out_min = 9999.0, lon_out_max = -9999.0;
  double h_min = 9999.0, h_max = -9999.0;
};

inline void update_min_max(double v, double &lo, double &hi) {
  if (v < lo) lo = v;
  if (v > hi) hi = v;
}

constexpr std::size_t name_length = 36;

struct run_context {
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

  // Derived switches.
  std::int32_t npar = 0;
  bool lout = false, lgeoid = false, lregr = false;
  std::int32_t isign = 1;

  // Counters.
  std::int32_t iscan = 1, npts = 0, nreg = 0;

  run_statistics stats;

  // Carry-over values of the output stage.
  double tprev = 0.0, angprev = 999.0, tcentre = 0.0;
};

// A name line: its first 36 characters, padded with blanks.
std::string control_name(std::string_view line);
// The name as used to open the file: trailing blanks dropped.
std::string file_path(const std::string &name);
// True for the marker "0" followed by 35 blanks.
bool is_off_marker(const std::string &name);

} // namespace torva
