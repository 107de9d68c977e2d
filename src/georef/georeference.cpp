#include "georef/georeference.hpp"

#include <cmath>

namespace torva {

namespace {
constexpr double deg_to_rad = 0.01745329252;
constexpr double gon_to_rad = 0.015707963268;
constexpr double half_pi = 1.5707963268;
constexpr double rad_to_deg = 57.29577951289617;
constexpr double lat_per_metre = 8.999280057595392e-06;
constexpr double metres_per_degree = 111120.0;
constexpr double range_gate = 1.5;
} // namespace

bool georeferencer::georeference_measurement(const scan_record &scan, double epoch, std::int32_t i,
                                             surface_point &p) {
  const int m = i - 1;
  const double r = scan.range[m];
  if (r < range_gate) return false;
  const double thr = measurement_time(epoch, scan.scansec, scan.tscan, scan.toff[m], ctx_.dtsec);

  const aircraft_state ac = trajectory_at(traj_, thr);
  if (ac.lat < ctx_.latmin || ac.lat > ctx_.latmax || ac.lon < ctx_.lonmin || ac.lon > ctx_.lonmax)
    return false;
  run_statistics &st = ctx_.stats;
  update_min_max(ac.h, st.airh_min, st.airh_max);
  update_min_max(r, st.range_min, st.range_max);
  const double airh = ac.h;
  const double pitch = ac.pitch + ctx_.dpitch;
  const double roll = ac.roll + ctx_.droll;
  const double heading = ac.heading + ctx_.dhead;

  const double a = scan.angle[m] * ctx_.isign * gon_to_rad;
  const double a1 = a - half_pi;

  double lat, lon, h;
  if (ctx_.lgeom) {
    const double sp = std::sin(heading * deg_to_rad), cp = std::cos(heading * deg_to_rad);
    const double st_ = std::sin(pitch * deg_to_rad), ct = std::cos(pitch * deg_to_rad);
    const double sf = std::sin(roll * deg_to_rad), cf = std::cos(roll * deg_to_rad);
    const double clat = std::cos(ac.lat * deg_to_rad);

    double body[3] = {ctx_.dx, ctx_.dy - r * std::sin(a1), ctx_.dz + r * std::cos(a1)};
    if (ctx_.lcal) {
      double q1, q2, q3;
      riegl_cal(*cal_, r, a, scan.scannum, q1, q2, q3);
      const double plain[3] = {body[0], body[1], body[2]};
      body[0] = ctx_.dx - q2;
      body[1] = ctx_.dy + q3;
      body[2] = ctx_.dz + q1;
      out_.write_test_calibration(i, a1 * rad_to_deg, a * rad_to_deg, body, plain);
    }
    const double fw = body[0], rt = body[1], dn = body[2];
    const double north =
        cp * ct * fw + (cp * st_ * sf - sp * cf) * rt + (cp * st_ * cf + sp * sf) * dn;
    const double east =
        sp * ct * fw + (sp * st_ * sf + cp * cf) * rt + (sp * st_ * cf - cp * sf) * dn;
    const double down = -st_ * fw + ct * sf * rt + ct * cf * dn;
    lat = ac.lat + north * lat_per_metre;
    lon = ac.lon + east / (clat * metres_per_degree);
    h = airh - down;
    if (grid_) h = h - geoid_at(*grid_, lat, lon);
  } else {
    const double v = 1000.0 * ac.speed;
    const double tp = pitch * deg_to_rad, tr = roll * deg_to_rad + a1;
    // Taken together so that each pair costs one sincos.
    const double stp = std::sin(tp), ctp = std::cos(tp);
    const double str = std::sin(tr), ctr = std::cos(tr);
    if (v != 0.0 && std::isfinite(v)) {
      lat = thr + r * stp / v;
      lon = -r * str / v;
    } else {
      // No ground speed, no offset in flight time.
      lat = thr;
      lon = 0.0;
    }
    h = airh - r * ctp * ctr - ctx_.dz;
    if (grid_) h = h - geoid_at(*grid_, ac.lat, ac.lon);
  }

  const double x = std::tan(a1) * (airh - h) * 0.01;
  const double pcorr =
      x * x * (((ctx_.pcorr4 * x + ctx_.pcorr3) * x + ctx_.pcorr2) * x + ctx_.pcorr1);
  out_.write_test_pcorr(x * 100.0, h, pcorr);
  update_min_max(pcorr, st.pcorr_min, st.pcorr_max);
  h = h - pcorr;

  p.thr = thr;
  p.lat = lat;
  p.lon = lon;
  p.h = h;
  p.airh = airh;
  p.nadir_angle = a1;
  p.range = r;
  p.pcorr = pcorr;
  p.ampl = scan.ampl[m];
  p.i = i;
  p.flags = scan.gpsflags;
  p.navg = 1;
  return true;
}

} // namespace torva
