#include "writers/centre_points.hpp"

#include <cmath>

#include "text/bytes.hpp"
#include "text/format.hpp"
#include "writers/point_fields.hpp"

namespace torva {

namespace {

constexpr double centre_interval = static_cast<double>(0.0083333f); // 29.99988 s
constexpr double gap_threshold = static_cast<double>(0.0001f);      // just under 0.36 s

} // namespace

std::string_view centre_heading_lines() {
  return " Centre of scan data every 30 sec: \n"
         "     scan no     thr       lat        lon        h   ampl  flags\n";
}

void centre_points::write_centre(const surface_point &pt, std::int32_t iscan,
                                 std::int32_t scannum) {
  if (iscan == 1 || pt.thr - tcentre_ > centre_interval) {
    char *p = console_.reserve(80);
    p = text::put_blank(p);
    p = text::put_int(p, iscan, 6);
    p = text::put_int(p, scannum, 6);
    p = put_position(p, pt, 11, 7);
    p = text::put_blank(p);
    p = text::put_int(p, signed_byte(pt.ampl), 3);
    p = text::put_blank(p);
    p = text::put_bin7(p, pt.flags);
    *p++ = '\n';
    console_.commit(p);
    // A console centre line every half minute is the run's progress report.
    console_.flush();
    tcentre_ = pt.thr;
  }
  char *p = centre_.reserve(80);
  p = text::put_blank(p);
  p = put_position(p, pt, 11, 7);
  p = text::put_blank(p);
  p = text::put_int(p, signed_byte(pt.ampl), 3);
  p = text::put_fixed(p, pt.airh, 8, 2);
  p = text::put_fixed(p, pt.range, 8, 2); // the measurement's own, never averaged
  *p++ = '\n';
  centre_.commit(p);
  ++centres_;
}

void centre_points::take(const scan_points &scan) {
  for (std::size_t k = 0; k < scan.n; ++k)
    take(scan.points[k], scan.orders[k], scan.iscan, scan.scannum);
}

void centre_points::take(const surface_point &p, const point_order &o, std::int32_t iscan,
                         std::int32_t scannum) {
  if (angprev_ < 0.0 && p.nadir_angle >= 0.0) write_centre(p, iscan, scannum);

  ++npts_;
  angprev_ = p.nadir_angle;

  const double t_i = o.t_last;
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

void centre_points::abandon() noexcept {
  try {
    centre_.flush();
  } catch (...) {
  }
}

} // namespace torva
