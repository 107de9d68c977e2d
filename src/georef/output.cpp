#include "georef/output.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include "text/bytes.hpp"
#include "text/format.hpp"
#include "text/rounding.hpp"

namespace torva {

namespace {

// Amplitudes print as signed bytes: 128 to 255 become −128 to −1.
long long signed_byte(std::int32_t v) {
  return static_cast<std::int8_t>(v & 0xFF);
}

using text::put_blank;
using text::put_i32;

constexpr double centre_interval = static_cast<double>(0.0083333f); // 29.99988 s
constexpr double gap_threshold = static_cast<double>(0.0001f);      // just under 0.36 s

// Time, latitude, longitude and height, as every point line starts.
char *put_position(char *p, const surface_point &pt, int time_width, int time_decimals) {
  p = text::put_fixed(p, pt.thr, time_width, time_decimals);
  p = text::put_fixed(p, pt.lat, 10, 6);
  p = text::put_fixed(p, pt.lon, 11, 6);
  return text::put_fixed(p, pt.h, 8, 2);
}

class text_encoder final : public point_encoder {
public:
  explicit text_encoder(bool with_count) : with_count_(with_count) {}
  void encode(const surface_point *pts, std::size_t n, encoded_points &encoded) override {
    byte_buffer &out = encoded.bytes;
    char *p = out.reserve(64 * n);
    for (std::size_t k = 0; k < n; ++k) {
      const surface_point &pt = pts[k];
      p = put_position(p, pt, 9, 6);
      p = put_blank(p);
      p = text::put_int(p, signed_byte(pt.ampl), 2);
      p = text::put_int(p, pt.i, 4);
      if (with_count_) p = text::put_int(p, pt.navg, 3);
      *p++ = '\n';
    }
    out.commit(p);
  }

private:
  bool with_count_;
};

class binary_encoder final : public point_encoder {
public:
  void encode(const surface_point *pts, std::size_t n, encoded_points &encoded) override {
    byte_buffer &out = encoded.bytes;
    char *p = out.reserve(18 * n);
    for (std::size_t k = 0; k < n; ++k, p += 18) {
      const surface_point &pt = pts[k];
      put_i32(p, text::binary_field(pt.thr * 10000000.0));
      put_i32(p + 4, text::binary_field(pt.lat * 10000000.0));
      put_i32(p + 8, text::binary_field(pt.lon * 10000000.0));
      put_i32(p + 12, text::binary_field(pt.h * 1000.0));
      p[16] = static_cast<char>(pt.ampl & 0xFF);
      p[17] = static_cast<char>(pt.i & 0xFF);
    }
    out.commit(p);
  }
};

class points_writer final : public point_writer {
public:
  points_writer(output_file &file, points_format format, bool with_count)
      : file_(file), format_(format), with_count_(with_count) {}

  std::unique_ptr<point_encoder> make_encoder() const override {
    if (format_ == points_format::binary) return std::make_unique<binary_encoder>();
    return std::make_unique<text_encoder>(with_count_);
  }
  void write(const encoded_points &points) override { file_.write(points.bytes.view()); }
  void finish() override { file_.close(); }
  void abandon() noexcept override {
    try {
      file_.flush();
    } catch (...) {
    }
  }

private:
  output_file &file_;
  points_format format_;
  bool with_count_;
};

void put_test_calibration(byte_buffer &out, std::int32_t iscan, std::int32_t scannum,
                          std::int32_t i, const measurement_result &r) {
  char *p = out.reserve(128);
  p = text::put_chars(p, "test ");
  p = text::put_int(p, iscan, 6);
  p = text::put_int(p, scannum, 6);
  p = text::put_int(p, i, 4);
  p = text::put_fixed(p, r.nadir_deg, 7, 1);
  p = text::put_fixed(p, r.scan_deg, 7, 1);
  p = text::put_chars(p, " r");
  for (int k = 0; k < 3; ++k) p = text::put_fixed(p, r.cal[k], 8, 2);
  p = text::put_chars(p, " u");
  for (int k = 0; k < 3; ++k) p = text::put_fixed(p, r.plain[k], 8, 2);
  *p++ = '\n';
  out.commit(p);
}

void put_test_pcorr(byte_buffer &out, double dist, double h, double pcorr) {
  char *p = out.reserve(32);
  p = text::put_fixed(p, dist, 9, 3);
  p = text::put_fixed(p, h, 9, 3);
  p = text::put_fixed(p, pcorr, 9, 3);
  *p++ = '\n';
  out.commit(p);
}

} // namespace

std::unique_ptr<point_writer> make_points_writer(output_file &file, points_format format,
                                                 bool with_count) {
  return std::make_unique<points_writer>(file, format, with_count);
}

std::string_view centre_heading_lines() {
  return " Centre of scan data every 30 sec: \n"
         "     scan no     thr       lat        lon        h   ampl  flags\n";
}

bool point_averager::add(surface_point &p) {
  if (naver_ <= 1) return true;
  const double values[7] = {
      p.thr, p.lat, p.lon, p.airh, p.h, p.nadir_angle, static_cast<double>(p.ampl)};
  if (p.i % naver_ != 0) {
    for (int k = 0; k < 7; ++k) sums_[k] += values[k];
    ++count_;
    return false;
  }
  if (count_ == 0) {
    for (double &s : sums_) s = 0.0;
    return false;
  }
  const double n = count_;
  p.thr = sums_[0] / n;
  p.lat = sums_[1] / n;
  p.lon = sums_[2] / n;
  p.airh = sums_[3] / n;
  p.h = sums_[4] / n;
  p.nadir_angle = sums_[5] / n;
  p.ampl = static_cast<std::int32_t>(sums_[6] / n + 0.5) & 0xFF;
  p.navg = count_;
  for (int k = 0; k < 7; ++k) sums_[k] = values[k];
  count_ = 1;
  return true;
}

bool measure_and_sample(const georeferencer &geo, const scan_output_settings &set,
                        const scan_record &scan, double epoch, std::int32_t iscan, std::int32_t i,
                        std::int32_t &cursor, angle_memo &memo, measurement_result &r,
                        surface_point &p, byte_buffer &test_cal, byte_buffer &test_pcorr,
                        run_statistics &st) {
  if (geo.measure(scan, epoch, i, cursor, memo, r, p) != measurement_use::used) return false;
  update_min_max(p.airh, st.airh_min, st.airh_max);
  update_min_max(p.range, st.range_min, st.range_max);
  if (set.test_cal && iscan % 10 == 1 && i % 10 == 1)
    put_test_calibration(test_cal, iscan, scan.scannum, i, r);
  if (iscan % 500 == 1 && std::fabs(r.h_geoid) < 3.0)
    put_test_pcorr(test_pcorr, r.dist, r.h_geoid, p.pcorr);
  update_min_max(p.pcorr, st.pcorr_min, st.pcorr_max);
  return true;
}

bool complete_point(point_averager &avg, const scan_output_settings &set, double tan_nadir,
                    surface_point &p, run_statistics &st, point_order &ord) {
  const double t_last = p.thr;
  if (!avg.add(p)) return false;
  if (set.lout) {
    update_min_max(p.lat, st.lat_out_min, st.lat_out_max);
    update_min_max(p.lon, st.lon_out_min, st.lon_out_max);
    update_min_max(p.h, st.h_min, st.h_max);
  }
  ord.t_last = t_last;
  ord.regress = set.lregr && regression_takes(p.h);
  ord.x = 0.0;
  if (ord.regress) {
    // An averaged point has a nadir angle of its own; a single measurement's
    // tangent is known already.
    const double t = set.naver > 1 ? std::tan(p.nadir_angle) : tan_nadir;
    ord.x = regression_abscissa(t, p.airh, p.h);
  }
  return true;
}

void georeference_scan(const georeferencer &geo, const scan_output_settings &set,
                       const scan_record &scan, double epoch, std::int32_t iscan,
                       std::int32_t cursor, angle_memo &memo, std::vector<surface_point> &points,
                       std::vector<point_order> &orders, byte_buffer &test_cal,
                       byte_buffer &test_pcorr, run_statistics &st) {
  point_averager avg(set.naver);
  avg.begin_scan();
  measurement_result r;
  // Each point is measured straight into the slot it is handed over in, the
  // slot kept for the next measurement while it is not a point yet: copied
  // through a temporary, the just-written fields were read back before the
  // stores had landed, and that stalled every point.
  points.emplace_back();
  orders.emplace_back();
  // The memo's slots of the measurement after next are fetched while this
  // one is computed.
  const int facet = riegl_facet(scan.scannum);
  constexpr std::int32_t ahead = 2;
  for (std::int32_t i = 1; i <= scan.n; ++i) {
    if (i + ahead <= scan.n) memo.prefetch(scan.angle[i + ahead - 1], facet);
    if (!measure_and_sample(geo, set, scan, epoch, iscan, i, cursor, memo, r, points.back(),
                            test_cal, test_pcorr, st) ||
        !complete_point(avg, set, r.tan_nadir, points.back(), st, orders.back()))
      continue;
    points.emplace_back();
    orders.emplace_back();
  }
  points.pop_back();
  orders.pop_back();
}

void output_stage::write_centre(const surface_point &pt, std::int32_t iscan, std::int32_t scannum) {
  if (iscan == 1 || pt.thr - tcentre_ > centre_interval) {
    char *p = console_.reserve(80);
    p = put_blank(p);
    p = text::put_int(p, iscan, 6);
    p = text::put_int(p, scannum, 6);
    p = put_position(p, pt, 11, 7);
    p = put_blank(p);
    p = text::put_int(p, signed_byte(pt.ampl), 3);
    p = put_blank(p);
    p = text::put_bin7(p, pt.flags);
    *p++ = '\n';
    console_.commit(p);
    // A console centre line every half minute is the run's progress report.
    console_.flush();
    tcentre_ = pt.thr;
  }
  char *p = centre_.reserve(80);
  p = put_blank(p);
  p = put_position(p, pt, 11, 7);
  p = put_blank(p);
  p = text::put_int(p, signed_byte(pt.ampl), 3);
  p = text::put_fixed(p, pt.airh, 8, 2);
  p = text::put_fixed(p, pt.range, 8, 2); // the measurement's own, never averaged
  *p++ = '\n';
  centre_.commit(p);
}

void output_stage::take(const surface_point &p, const point_order &o, std::int32_t iscan,
                        std::int32_t scannum) {
  pass(p, o, iscan, scannum);
  if (regression_ && o.regress) accumulate_regression(*regression_, o.x, p.h, nreg_);
}

void output_stage::take(const surface_point *p, const point_order *o, std::size_t n,
                        std::int32_t iscan, std::int32_t scannum) {
  // The regression sums depend on nothing else here: they take the points
  // in runs, in the same order.
  constexpr std::size_t run = 256;
  double x[run], h[run];
  std::size_t m = 0;
  for (std::size_t k = 0; k < n; ++k) {
    pass(p[k], o[k], iscan, scannum);
    if (!regression_ || !o[k].regress) continue;
    x[m] = o[k].x;
    h[m] = p[k].h;
    if (++m == run) {
      accumulate_regression(*regression_, x, h, m, nreg_);
      m = 0;
    }
  }
  if (m > 0) accumulate_regression(*regression_, x, h, m, nreg_);
}

void output_stage::pass(const surface_point &p, const point_order &pt, std::int32_t iscan,
                        std::int32_t scannum) {
  if (angprev_ < 0.0 && p.nadir_angle >= 0.0) write_centre(p, iscan, scannum);

  ++npts_;
  angprev_ = p.nadir_angle;

  const double t_i = pt.t_last;
  const double g = std::fabs(t_i - tprev_);
  if (g > gap_threshold && (p.i > 1 || iscan > 1)) {
    char *q = console_.reserve(80);
    q = text::put_chars(q, " ** time gap scan");
    q = text::put_int(q, iscan, 7);
    q = text::put_int(q, p.i, 4);
    q = text::put_fixed(q, t_i, 11, 7);
    q = text::put_chars(q, ", seconds");
    q = text::put_fixed(q, g * 3600.0, 10, 3);
    *q++ = '\n';
    console_.commit(q);
  }
  tprev_ = t_i;
}

} // namespace torva
