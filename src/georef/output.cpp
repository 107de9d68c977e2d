#include "georef/output.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include "text/format.hpp"

namespace torva {

namespace {

// Amplitudes print as signed bytes: 128 to 255 become −128 to −1.
long long signed_byte(std::int32_t v) {
  return static_cast<std::int8_t>(v & 0xFF);
}

char *put_blank(char *p) {
  *p = ' ';
  return p + 1;
}

void put_le32(char *p, std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int k = 0; k < 4; ++k) p[k] = static_cast<char>((u >> (8 * k)) & 0xFF);
}

constexpr double centre_interval = static_cast<double>(0.0083333f); // 29.99988 s
constexpr double gap_threshold = static_cast<double>(0.0001f);      // just under 0.36 s

// Time, latitude, longitude and height, as every point line starts.
char *put_position(char *p, const surface_point &pt, int time_width, int time_decimals) {
  p = text::put_fixed(p, pt.thr, time_width, time_decimals);
  p = text::put_fixed(p, pt.lat, 10, 6);
  p = text::put_fixed(p, pt.lon, 11, 6);
  return text::put_fixed(p, pt.h, 8, 2);
}

} // namespace

std::int32_t binary_field(double v) {
  if (!std::isfinite(v)) return std::numeric_limits<std::int32_t>::min();
  double m = std::fmod(std::round(v), 4294967296.0);
  if (m < 0.0) m += 4294967296.0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(m));
}

void output_stage::write_centre_heading() {
  out_.console->line(" Centre of scan data every 30 sec: ");
  out_.console->line("     scan no     thr       lat        lon        h   ampl  flags");
}

void output_stage::put_test_calibration(std::int32_t i, double nadir_deg, double scan_deg,
                                        const double *cal, const double *plain) {
  char *const start = out_.test_cal->reserve(128);
  char *p = start;
  for (char ch : {'t', 'e', 's', 't', ' '}) *p++ = ch;
  p = text::put_int(p, ctx_.iscan, 6);
  p = text::put_int(p, scannum_, 6);
  p = text::put_int(p, i, 4);
  p = text::put_fixed(p, nadir_deg, 7, 1);
  p = text::put_fixed(p, scan_deg, 7, 1);
  *p++ = ' ';
  *p++ = 'r';
  for (int k = 0; k < 3; ++k) p = text::put_fixed(p, cal[k], 8, 2);
  *p++ = ' ';
  *p++ = 'u';
  for (int k = 0; k < 3; ++k) p = text::put_fixed(p, plain[k], 8, 2);
  *p++ = '\n';
  out_.test_cal->commit(p);
}

void output_stage::put_test_pcorr(double dist, double h, double pcorr) {
  char *p = out_.test_pcorr->reserve(32);
  p = text::put_fixed(p, dist, 9, 3);
  p = text::put_fixed(p, h, 9, 3);
  p = text::put_fixed(p, pcorr, 9, 3);
  *p++ = '\n';
  out_.test_pcorr->commit(p);
}

void output_stage::write_text_point(const surface_point &pt) {
  char *p = out_.points->reserve(64);
  p = put_position(p, pt, 9, 6);
  p = put_blank(p);
  p = text::put_int(p, signed_byte(pt.ampl), 2);
  p = text::put_int(p, pt.i, 4);
  if (ctx_.naver > 1) p = text::put_int(p, pt.navg, 3);
  *p++ = '\n';
  out_.points->commit(p);
}

void output_stage::write_binary_point(const surface_point &pt) {
  char *p = out_.points->reserve(18);
  put_le32(p, binary_field(pt.thr * 10000000.0));
  put_le32(p + 4, binary_field(pt.lat * 10000000.0));
  put_le32(p + 8, binary_field(pt.lon * 10000000.0));
  put_le32(p + 12, binary_field(pt.h * 1000.0));
  p[16] = static_cast<char>(pt.ampl & 0xFF);
  p[17] = static_cast<char>(pt.i & 0xFF);
  out_.points->commit(p + 18);
}

void output_stage::write_centre(const surface_point &pt) {
  if (ctx_.iscan == 1 || pt.thr - ctx_.tcentre > centre_interval) {
    char *p = out_.console->reserve(80);
    p = put_blank(p);
    p = text::put_int(p, ctx_.iscan, 6);
    p = text::put_int(p, scannum_, 6);
    p = put_position(p, pt, 11, 7);
    p = put_blank(p);
    p = text::put_int(p, signed_byte(pt.ampl), 3);
    p = put_blank(p);
    p = text::put_bin7(p, pt.flags);
    *p++ = '\n';
    out_.console->commit(p);
    // A console centre line every half minute is the run's progress report.
    out_.console->flush();
    ctx_.tcentre = pt.thr;
  }
  char *p = out_.centre->reserve(80);
  p = put_blank(p);
  p = put_position(p, pt, 11, 7);
  p = put_blank(p);
  p = text::put_int(p, signed_byte(pt.ampl), 3);
  p = text::put_fixed(p, pt.airh, 8, 2);
  p = text::put_fixed(p, pt.range, 8, 2); // the measurement's own, never averaged
  *p++ = '\n';
  out_.centre->commit(p);
}

void output_stage::output_point(surface_point p) {
  const double t_i = p.thr;
  if (ctx_.naver > 1) {
    const double values[7] = {
        p.thr, p.lat, p.lon, p.airh, p.h, p.nadir_angle, static_cast<double>(p.ampl)};
    if (p.i % ctx_.naver != 0) {
      for (int k = 0; k < 7; ++k) sums_[k] += values[k];
      ++count_;
      return;
    }
    if (count_ == 0) {
      for (double &s : sums_) s = 0.0;
      return;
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
  }

  if (ctx_.lout) {
    run_statistics &st = ctx_.stats;
    update_min_max(p.lat, st.lat_out_min, st.lat_out_max);
    update_min_max(p.lon, st.lon_out_min, st.lon_out_max);
    update_min_max(p.h, st.h_min, st.h_max);
    if (ctx_.iout_type == 2)
      write_binary_point(p);
    else
      write_text_point(p);
  }

  if (ctx_.angprev < 0.0 && p.nadir_angle >= 0.0) write_centre(p);

  ++ctx_.npts;
  ctx_.angprev = p.nadir_angle;

  if (ctx_.lregr) accumulate_regression(*regression_, p, ctx_.nreg);

  const double g = std::fabs(t_i - ctx_.tprev);
  if (g > gap_threshold && (p.i > 1 || ctx_.iscan > 1)) {
    char *q = out_.console->reserve(80);
    const char head[] = " ** time gap scan";
    for (char ch : std::string_view(head)) *q++ = ch;
    q = text::put_int(q, ctx_.iscan, 7);
    q = text::put_int(q, p.i, 4);
    q = text::put_fixed(q, t_i, 11, 7);
    for (char ch : std::string_view(", seconds")) *q++ = ch;
    q = text::put_fixed(q, g * 3600.0, 10, 3);
    *q++ = '\n';
    out_.console->commit(q);
  }
  ctx_.tprev = t_i;
}

} // namespace torva
