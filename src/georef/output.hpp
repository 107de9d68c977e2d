// The output side of the run: the legacy points writers, the per-scan work
// that turns measurements into output points (averaging, diagnostic samples,
// statistics) on any thread, and the ordered stage that carries state from
// point to point (centre points, time gaps, the regression sums, counts).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "georef/georeference.hpp"
#include "georef/point_writer.hpp"
#include "georef/statistics.hpp"
#include "georef/surface_point.hpp"
#include "regression/regression.hpp"
#include "text/byte_buffer.hpp"
#include "text/cache_line.hpp"
#include "text/output.hpp"

namespace torva {

// The legacy points file: text lines (with the count of averaged
// measurements when with_count) or 18-byte binary records.
enum class points_format { text, binary };
std::unique_ptr<point_writer> make_points_writer(output_file &file, points_format format,
                                                 bool with_count);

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
// Measurement i of scan iscan through the kernel into p, with its samples
// for "test.out" and "test_pcorr.out" and its statistics; false when unused.
bool measure_and_sample(const georeferencer &geo, const scan_output_settings &set,
                        const scan_record &scan, double epoch, std::int32_t iscan, std::int32_t i,
                        std::int32_t &cursor, angle_memo &memo, measurement_result &r,
                        surface_point &p, byte_buffer &test_cal, byte_buffer &test_pcorr,
                        run_statistics &stats);
// A used measurement's point p (tan_nadir: the tangent of its nadir angle)
// through the averaging, in place, with the output statistics; true when p
// is now a point to output, and then ord is what the ordered stage needs
// of it.
bool complete_point(point_averager &avg, const scan_output_settings &set, double tan_nadir,
                    surface_point &p, run_statistics &stats, point_order &ord);
// The whole scan (cursor: the trajectory cursor at its start): appends its
// output points to points and what the ordered stage needs of them to
// orders.
void georeference_scan(const georeferencer &geo, const scan_output_settings &set,
                       const scan_record &scan, double epoch, std::int32_t iscan,
                       std::int32_t cursor, angle_memo &memo, std::vector<surface_point> &points,
                       std::vector<point_order> &orders, byte_buffer &test_cal,
                       byte_buffer &test_pcorr, run_statistics &stats);

// The ordered stage: every output point in measurement order, one thread.
class alignas(own_cache_lines) output_stage {
public:
  // regression is null when the regression is off.
  output_stage(output_file &console, output_file &centre, regression_sums *regression)
      : console_(console), centre_(centre), regression_(regression) {}

  // A scan before t1: the time-gap check continues from its time.
  void skip_to(double scantime) { tprev_ = scantime; }
  // Point of scan iscan (counter scannum): centre point, count, regression
  // and time gap.
  void take(const surface_point &p, const point_order &o, std::int32_t iscan, std::int32_t scannum);
  // The same for n points of the scan in turn.
  void take(const surface_point *p, const point_order *o, std::size_t n, std::int32_t iscan,
            std::int32_t scannum);

  std::int32_t npts() const { return npts_; }
  std::int32_t nreg() const { return nreg_; }
  double tprev() const { return tprev_; }
  double angprev() const { return angprev_; }
  double tcentre() const { return tcentre_; }

private:
  void write_centre(const surface_point &p, std::int32_t iscan, std::int32_t scannum);
  // take() but for the regression.
  void pass(const surface_point &p, const point_order &o, std::int32_t iscan, std::int32_t scannum);

  output_file &console_;
  output_file &centre_;
  regression_sums *regression_;
  std::int32_t npts_ = 0, nreg_ = 0;
  double tprev_ = 0.0, angprev_ = 999.0, tcentre_ = 0.0;
};

// The heading of the console's centre lines, with its line ends.
std::string_view centre_heading_lines();

} // namespace torva
