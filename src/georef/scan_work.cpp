#include "georef/scan_work.hpp"

#include <cmath>

#include "regression/regression.hpp"
#include "text/bytes.hpp"
#include "text/format.hpp"

namespace torva {

namespace {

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

bool measure_and_sample(const scan_context &ctx, std::int32_t i, std::int32_t &cursor,
                        measurement_result &r, surface_point &p) {
  if (ctx.geo.measure(ctx.scan, ctx.epoch, i, cursor, ctx.memo, r, p) != measurement_use::used)
    return false;
  run_statistics &st = ctx.stats;
  update_min_max(p.airh, st.airh_min, st.airh_max);
  update_min_max(p.range, st.range_min, st.range_max);
  if (ctx.set.test_cal && ctx.iscan % 10 == 1 && i % 10 == 1)
    put_test_calibration(ctx.test_cal, ctx.iscan, ctx.scan.scannum, i, r);
  if (ctx.iscan % 500 == 1 && std::fabs(r.h_geoid) < 3.0)
    put_test_pcorr(ctx.test_pcorr, r.dist, r.h_geoid, p.pcorr);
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

void georeference_scan(const scan_context &ctx, std::int32_t cursor,
                       std::vector<surface_point> &points, std::vector<point_order> &orders) {
  const scan_record &scan = ctx.scan;
  point_averager avg(ctx.set.naver);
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
  const int facet = ctx.geo.facet(scan.scannum);
  constexpr std::int32_t ahead = 2;
  for (std::int32_t i = 1; i <= scan.n; ++i) {
    if (i + ahead <= scan.n) ctx.memo.prefetch(scan.angle[i + ahead - 1], facet);
    if (!measure_and_sample(ctx, i, cursor, r, points.back()) ||
        !complete_point(avg, ctx.set, r.tan_nadir, points.back(), ctx.stats, orders.back()))
      continue;
    points.emplace_back();
    orders.emplace_back();
  }
  points.pop_back();
  orders.pop_back();
}

} // namespace torva
