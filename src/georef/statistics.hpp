// The ranges of the main measured and computed quantities of a run.
#pragma once

namespace torva {

// Six minimum/maximum pairs, each updated with strict comparisons. Folding
// parts of a run into their own statistics and merging them in order gives
// exactly the statistics of the whole run taken in one pass.
struct run_statistics {
  double range_min = 9999.0, range_max = -9999.0;
  double airh_min = 9999.0, airh_max = -9999.0;
  double pcorr_min = 9999.0, pcorr_max = -9999.0;
  double lat_out_min = 9999.0, lat_out_max = -9999.0;
  double lon_out_min = 9999.0, lon_out_max = -9999.0;
  double h_min = 9999.0, h_max = -9999.0;

  // The statistics of a later part of the run.
  void merge(const run_statistics &o);
};

inline void update_min_max(double v, double &lo, double &hi) {
  if (v < lo) lo = v;
  if (v > hi) hi = v;
}

inline void run_statistics::merge(const run_statistics &o) {
  auto min_of = [](double v, double &lo) {
    if (v < lo) lo = v;
  };
  auto max_of = [](double v, double &hi) {
    if (v > hi) hi = v;
  };
  min_of(o.range_min, range_min);
  max_of(o.range_max, range_max);
  min_of(o.airh_min, airh_min);
  max_of(o.airh_max, airh_max);
  min_of(o.pcorr_min, pcorr_min);
  max_of(o.pcorr_max, pcorr_max);
  min_of(o.lat_out_min, lat_out_min);
  max_of(o.lat_out_max, lat_out_max);
  min_of(o.lon_out_min, lon_out_min);
  max_of(o.lon_out_max, lon_out_max);
  min_of(o.h_min, h_min);
  max_of(o.h_max, h_max);
}

} // namespace torva
