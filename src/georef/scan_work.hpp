// The per-scan work that turns measurements into output points on any
// thread: the kernel, the averaging, the statistics and the samples of the
// diagnostic files. What becomes of the points is the writers' (writers/).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "georef/georeference.hpp"
#include "georef/statistics.hpp"
#include "georef/surface_point.hpp"
#include "text/byte_buffer.hpp"

namespace torva {

// What the ordered stage needs of an output point besides the point.
struct point_order {
  double t_last = 0.0;  // time of the measurement that completed it
  double x = 0.0;       // its regression abscissa (hm across track)
  bool regress = false; // within ±3 m of the geoid, for the regression
};

// What the per-scan work takes from the control input.
struct scan_output_settings {
  std::int32_t naver = 1; // measurements averaged into one point (1 or less: none)
  bool lout = true;       // a points file is written
  bool lregr = false;     // the regression is on
  bool test_cal = false;  // calibration samples to "test.out"
};

// The scans a run georeferences: those of the time window t1..t2 (hours)
// and, with thinning, of those only every nthin-th record (1, nthin + 1,
// ...). The records keep coming until one is later than the window.
struct scan_selection {
  double t1 = 0.0, t2 = 0.0;
  std::int32_t nthin = 1; // 1 or less: every record

  enum class verdict { early, taken, thinned, late };
  // Record k (from 1) taken at scantime.
  verdict judge(std::int32_t k, double scantime) const {
    if (scantime < t1) return verdict::early;
    if (scantime > t2) return verdict::late;
    if (nthin > 1 && k % nthin != 1) return verdict::thinned;
    return verdict::taken;
  }
};

// Averaging of consecutive measurements of one scan: every naver-th
// measurement closes a point of the measurements before it.
class point_averager {
public:
  explicit point_averager(std::int32_t naver) : naver_(naver) {}
  void begin_scan() {
    count_ = 0;
    for (double &s : sums_) s = 0.0;
  }
  // True when p (in place) is now a point to output.
  bool add(surface_point &p);

private:
  std::int32_t naver_;
  std::int32_t count_ = 0;
  double sums_[7] = {}; // thr, lat, lon, airh, h, nadir angle, ampl
};

// The per-scan work, on any thread; each reads only its arguments and
// writes only its outputs.
//
// What every measurement of one scan reads, and where its samples and
// statistics go.
struct scan_context {
  const georeferencer &geo;
  const scan_output_settings &set;
  const scan_record &scan;
  double epoch;                       // the scan's (hours)
  std::int32_t iscan;                 // the scan's number in the run (from 1)
  angle_memo &memo;                   // this thread's
  byte_buffer &test_cal, &test_pcorr; // samples for "test.out", "test_pcorr.out"
  run_statistics &stats;
};

// Measurement i of the scan through the kernel into p, with its samples
// and its statistics; false when unused. The trajectory query moves cursor.
bool measure_and_sample(const scan_context &ctx, std::int32_t i, std::int32_t &cursor,
                        measurement_result &r, surface_point &p);
// A used measurement's point p (tan_nadir: the tangent of its nadir angle)
// through the averaging, in place, with the output statistics; true when p
// is now a point to output, and then ord is what the ordered stage needs
// of it.
bool complete_point(point_averager &avg, const scan_output_settings &set, double tan_nadir,
                    surface_point &p, run_statistics &stats, point_order &ord);
// The whole scan (cursor: the trajectory cursor at its start): appends its
// output points to points and what the ordered stage needs of them to
// orders.
void georeference_scan(const scan_context &ctx, std::int32_t cursor,
                       std::vector<surface_point> &points, std::vector<point_order> &orders);

} // namespace torva
