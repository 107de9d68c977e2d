#include "georef/georeference.hpp"

#include <cmath>
#include <limits>

#include "georef/geodesy.hpp"

namespace torva {

namespace {
constexpr double deg_to_rad = 0.01745329252;
constexpr double gon_to_rad = 0.015707963268;
constexpr double half_pi = 1.5707963268;
constexpr double rad_to_deg = 57.29577951289617;
constexpr double lat_per_metre = 8.999280057595392e-06;
constexpr double metres_per_degree = 111120.0;
} // namespace

georeferencer::georeferencer(const georef_settings &set, const trajectory &traj,
                             const geoid_grid *grid, const riegl_calibration *cal)
    : set_(set), traj_(traj), grid_(grid), cal_(cal),
      table_(std::make_unique<angle_table>(set.isign, set.lcal ? cal : nullptr)) {
  if (!set.lgeom || set.conversion != geodesy::wgs84) return;
  lats_.reserve(traj.lat.size());
  for (const double lat : traj.lat) lats_.emplace_back(lat);
}

std::int32_t georeferencer::cursor_after(const scan_record &scan, double epoch,
                                         std::int32_t cursor) const {
  // The cursor moves forward to the first interval that ends at or after
  // the time asked for, so after any sequence of queries it stands where
  // the latest time alone takes it (a time that is not a number moves it
  // nowhere).
  bool queried = false;
  double latest = -std::numeric_limits<double>::infinity();
  for (int m = 0; m < scan.n; ++m)
    if (!(scan.range[m] < range_gate)) {
      const double t = measurement_time(epoch, scan.scansec, scan.tscan, scan.toff[m], set_.dtsec);
      queried = true;
      if (t > latest) latest = t;
    }
  return queried ? advance_cursor(traj_, latest, cursor) : cursor;
}

angle_table::angle_table(std::int32_t isign, const riegl_calibration *cal)
    : isign_(isign), cal_(cal), angles_(std::make_unique<angle_slot[]>(std::size_t{1} << bits)) {
  for (std::size_t k = 0; k < (std::size_t{1} << bits); ++k)
    angles_[k].key.store(empty, std::memory_order_relaxed);
  if (!cal) return;
  facets_ = std::make_unique<facet_slot[]>(std::size_t{1} << bits);
  for (std::size_t k = 0; k < (std::size_t{1} << bits); ++k)
    facets_[k].key.store(empty, std::memory_order_relaxed);
}

void angle_table::compute(entry &e, double gon) const {
  // The same expressions as in measure(), for the same bits.
  const double a = gon * isign_ * gon_to_rad;
  const double a1 = a - half_pi;
  e.sin_a = std::sin(a);
  e.cos_a = std::cos(a);
  e.sin_a1 = std::sin(a1);
  e.cos_a1 = std::cos(a1);
  e.tan_a1 = std::tan(a1);
}

// A slot is claimed by turning it from empty to busy; its value is written
// before its key is published, and a thread that finds a slot taken by
// another key, or still being filled, computes the value for itself. Only
// a slot seen empty is tried for: an attempt takes the cache line from
// every other core, even when it fails, and most look-ups that get here
// find their slots taken for good.
bool angle_table::claim(std::atomic<std::uint64_t> &key, std::uint64_t &seen) {
  seen = key.load(std::memory_order_acquire);
  return seen == empty && key.compare_exchange_strong(seen, busy, std::memory_order_acquire);
}

const angle_table::entry &angle_memo::fill(angle_table::angle_slot &s, std::uint64_t key,
                                           double gon) {
  std::uint64_t seen = angle_table::empty;
  if (key < angle_table::busy && angle_table::claim(s.key, seen)) {
    t_->compute(s.value, gon);
    s.key.store(key, std::memory_order_release);
    return s.value;
  }
  if (key < angle_table::busy && seen == key) return s.value;
  t_->compute(own_, gon);
  return own_;
}

const riegl_rotation &angle_memo::fill(angle_table::facet_slot *way, std::uint64_t key, double gon,
                                       int facet) {
  const angle_table::entry &t = at(gon);
  if (key < angle_table::busy)
    for (int w = 0; w < 2; ++w) {
      std::uint64_t seen = angle_table::empty;
      if (angle_table::claim(way[w].key, seen)) {
        way[w].facet = facet;
        prepare_rotation(*t_->cal_, t.cos_a, t.sin_a, facet, way[w].rot);
        way[w].key.store(key, std::memory_order_release);
        return way[w].rot;
      }
      if (seen == key && way[w].facet == facet) return way[w].rot;
    }
  prepare_rotation(*t_->cal_, t.cos_a, t.sin_a, facet, own_rot_);
  return own_rot_;
}

measurement_use georeferencer::measure(const scan_record &scan, double epoch, std::int32_t i,
                                       std::int32_t &cursor, angle_memo &memo,
                                       measurement_result &res, surface_point &p) const {
  const int m = i - 1;
  const double r = scan.range[m];
  if (r < range_gate) return measurement_use::range_gate;
  const double thr = measurement_time(epoch, scan.scansec, scan.tscan, scan.toff[m], set_.dtsec);

  const aircraft_state ac = trajectory_at(traj_, thr, cursor);
  if (ac.lat < set_.latmin || ac.lat > set_.latmax || ac.lon < set_.lonmin || ac.lon > set_.lonmax)
    return measurement_use::window;
  const double airh = ac.h;
  const double pitch = ac.pitch + set_.dpitch;
  const double roll = ac.roll + set_.droll;
  const double heading = ac.heading + set_.dhead;

  const double a = scan.angle[m] * set_.isign * gon_to_rad;
  const double a1 = a - half_pi;
  const angle_table::entry &trig = memo.at(scan.angle[m]);

  double lat, lon, h;
  if (set_.lgeom) {
    const double sp = std::sin(heading * deg_to_rad), cp = std::cos(heading * deg_to_rad);
    const double st_ = std::sin(pitch * deg_to_rad), ct = std::cos(pitch * deg_to_rad);
    const double sf = std::sin(roll * deg_to_rad), cf = std::cos(roll * deg_to_rad);

    double body[3] = {set_.dx, set_.dy - r * trig.sin_a1, set_.dz + r * trig.cos_a1};
    if (set_.lcal) {
      double q1, q2, q3;
      const int facet = riegl_facet(scan.scannum);
      riegl_cal(*cal_, r, memo.rotation(scan.angle[m], facet), facet, q1, q2, q3);
      for (int k = 0; k < 3; ++k) res.plain[k] = body[k];
      body[0] = set_.dx - q2;
      body[1] = set_.dy + q3;
      body[2] = set_.dz + q1;
      for (int k = 0; k < 3; ++k) res.cal[k] = body[k];
      res.nadir_deg = a1 * rad_to_deg;
      res.scan_deg = a * rad_to_deg;
    }
    const double fw = body[0], rt = body[1], dn = body[2];
    const double north =
        cp * ct * fw + (cp * st_ * sf - sp * cf) * rt + (cp * st_ * cf + sp * sf) * dn;
    const double east =
        sp * ct * fw + (sp * st_ * sf + cp * cf) * rt + (sp * st_ * cf - cp * sf) * dn;
    const double down = -st_ * fw + ct * sf * rt + ct * cf * dn;
    if (set_.conversion == geodesy::wgs84) {
      // The aircraft's latitude lies between two epochs', a step of a few
      // metres from the first as a rule.
      const auto k = static_cast<std::size_t>(ac.k);
      const double d = k < lats_.size() ? (ac.lat - traj_.lat[k]) * wgs84::rad_per_deg : 1.0;
      const offset_terms t0 =
          std::fabs(d) <= 1.0 / 65536 ? lats_[k].near(d) : offset_terms_at(ac.lat);
      const geodetic_point g = offset_on_wgs84(ac.lat, ac.lon, airh, t0, north, east, down);
      lat = g.lat;
      lon = g.lon;
      h = g.h;
    } else {
      const double clat = std::cos(ac.lat * deg_to_rad);
      lat = ac.lat + north * lat_per_metre;
      lon = ac.lon + east / (clat * metres_per_degree);
      h = airh - down;
    }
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
    h = airh - r * ctp * ctr - set_.dz;
    if (grid_) h = h - geoid_at(*grid_, ac.lat, ac.lon);
  }

  const double x = trig.tan_a1 * (airh - h) * 0.01;
  const double pcorr =
      x * x * (((set_.pcorr4 * x + set_.pcorr3) * x + set_.pcorr2) * x + set_.pcorr1);
  res.dist = x * 100.0;
  res.h_geoid = h;
  h = h - pcorr;

  p.thr = thr;
  p.lat = lat;
  p.lon = lon;
  p.h = h;
  p.airh = airh;
  p.nadir_angle = a1;
  res.tan_nadir = trig.tan_a1;
  p.range = r;
  p.pcorr = pcorr;
  p.ampl = scan.ampl[m];
  p.i = i;
  p.flags = scan.gpsflags;
  p.navg = 1;
  return measurement_use::used;
}

} // namespace torva
