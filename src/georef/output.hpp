// The output stage: scan thinning, averaging, the points file in text or
// binary form, centre points, time gaps and the two diagnostic files.
#pragma once

#include <cmath>
#include <cstdint>

#include "georef/surface_point.hpp"
#include "regression/regression.hpp"
#include "run/run_context.hpp"
#include "text/output.hpp"

namespace torva {

struct output_files {
  output_file *console = nullptr;
  output_file *points = nullptr; // only when lout
  output_file *centre = nullptr;
  output_file *test_cal = nullptr;   // "test.out"
  output_file *test_pcorr = nullptr; // "test_pcorr.out"
};

// The binary points record field: rounded half away from zero, the low 32
// bits kept, INT32_MIN for a value that is not finite.
std::int32_t binary_field(double v);

class output_stage {
public:
  output_stage(run_context &ctx, const output_files &files, regression_sums *regression)
      : ctx_(ctx), out_(files), regression_(regression) {}

  bool handle_scan(std::int32_t iscan) const { return ctx_.nthin <= 1 || iscan % ctx_.nthin == 1; }
  void write_centre_heading();

  // A handled scan starts: the averaging group is empty.
  void begin_scan(std::int32_t scannum) {
    scannum_ = scannum;
    count_ = 0;
    for (double &s : sums_) s = 0.0;
  }

  // Body-frame vectors (forward, right, down) after and before calibration;
  // a line for measurements 1, 11, 21, ... of scans 1, 11, 21, ...
  void write_test_calibration(std::int32_t i, double nadir_deg, double scan_deg, const double *cal,
                              const double *plain) {
    if (ctx_.lgeom && ctx_.lcal && i % 10 == 1 && ctx_.iscan % 10 == 1)
      put_test_calibration(i, nadir_deg, scan_deg, cal, plain);
  }
  // A line for every point within 3 m of the geoid in scans 1, 501, ...
  void write_test_pcorr(double dist, double h, double pcorr) {
    if (ctx_.iscan % 500 == 1 && std::fabs(h) < 3.0) put_test_pcorr(dist, h, pcorr);
  }

  void output_point(surface_point p);

private:
  // The sampling tests are inline: they run for every measurement, the
  // writers only for the few sampled ones.
  void put_test_calibration(std::int32_t i, double nadir_deg, double scan_deg, const double *cal,
                            const double *plain);
  void put_test_pcorr(double dist, double h, double pcorr);
  void write_text_point(const surface_point &p);
  void write_binary_point(const surface_point &p);
  void write_centre(const surface_point &p);

  run_context &ctx_;
  output_files out_;
  regression_sums *regression_;
  std::int32_t scannum_ = 0;
  std::int32_t count_ = 0;
  double sums_[7] = {}; // thr, lat, lon, airh, h, nadir angle, ampl
};

} // namespace torva
