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
                             const geoid_grid *grid, const beam_model *beam)
    : set_(set), traj_(traj), grid_(grid), beam_(beam),
      table_(std::make_unique<angle_table>(set.isign, set.lcal ? beam : nullptr)) {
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

angle_table::angle_table(std::int32_t isign, const beam_model *beam)
    : isign_(isign), beam_(beam), angles_(std::make_unique<angle_slot[]>(std::size_t{1} << bits)) {
  for (std::size_t k = 0; k < (std::size_t{1} << bits); ++k)
    angles_[k].key.store(empty, std::memory_order_relaxed);
  if (!beam) return;
  facets_ = std::make_unique<facet_slot[]>(std::size_t{1} << bits);
  for (std::size_t k = 0; k < (std::size_t{1} << bits); ++k)
    facets_[k].key.store(empty, std::memory_order_relaxed);
}

void angle_table::compute(entry &e, double gon) const {
  // The same expressions as in measure(), for the same bits.
  const double scan_rad = gon * isign_ * gon_to_rad;
  const double nadir_rad = scan_rad - half_pi;
  e.sin_a = std::sin(scan_rad);
  e.cos_a = std::cos(scan_rad);
  e.sin_a1 = std::sin(nadir_rad);
  e.cos_a1 = std::cos(nadir_rad);
  e.tan_a1 = std::tan(nadir_rad);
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

const beam_rotation &angle_memo::fill(angle_table::facet_slot *way, std::uint64_t key, double gon,
                                      int facet) {
  const angle_table::entry &t = at(gon);
  if (key < angle_table::busy)
    for (int w = 0; w < 2; ++w) {
      std::uint64_t seen = angle_table::empty;
      if (angle_table::claim(way[w].key, seen)) {
        way[w].facet = facet;
        t_->beam_->prepare(t.cos_a, t.sin_a, facet, way[w].rot);
        way[w].key.store(key, std::memory_order_release);
        return way[w].rot;
      }
      if (seen == key && way[w].facet == facet) return way[w].rot;
    }
  t_->beam_->prepare(t.cos_a, t.sin_a, facet, own_rot_);
  return own_rot_;
}

measurement_use georeferencer::measure(const scan_record &scan, double epoch, std::int32_t i,
                                       std::int32_t &cursor, angle_memo &memo,
                                       measurement_result &res, surface_point &p) const {
  const int m = i - 1;
  const double range = scan.range[m];
  if (range < range_gate) return measurement_use::range_gate;
  const double t_hours =
      measurement_time(epoch, scan.scansec, scan.tscan, scan.toff[m], set_.dtsec);

  const aircraft_state ac = trajectory_at(traj_, t_hours, cursor);
  if (ac.lat < set_.latmin || ac.lat > set_.latmax || ac.lon < set_.lonmin || ac.lon > set_.lonmax)
    return measurement_use::window;
  const double airh = ac.h;
  const double pitch = ac.pitch + set_.dpitch;
  const double roll = ac.roll + set_.droll;
  const double heading = ac.heading + set_.dhead;

  const double scan_rad = scan.angle[m] * set_.isign * gon_to_rad;
  const double nadir_rad = scan_rad - half_pi;
  const angle_table::entry &trig = memo.at(scan.angle[m]);

  double lat, lon, h;
  if (set_.lgeom) {
    const double sin_heading = std::sin(heading * deg_to_rad),
                 cos_heading = std::cos(heading * deg_to_rad);
    const double sin_pitch = std::sin(pitch * deg_to_rad), cos_pitch = std::cos(pitch * deg_to_rad);
    const double sin_roll = std::sin(roll * deg_to_rad), cos_roll = std::cos(roll * deg_to_rad);

    double body[3] = {set_.dx, set_.dy - range * trig.sin_a1, set_.dz + range * trig.cos_a1};
    if (set_.lcal) {
      double q_down, q_back, q_right;
      const int facet = beam_->facet(scan.scannum);
      beam_->beam(range, memo.rotation(scan.angle[m], facet), facet, q_down, q_back, q_right);
      for (int k = 0; k < 3; ++k) res.plain[k] = body[k];
      body[0] = set_.dx - q_back;
      body[1] = set_.dy + q_right;
      body[2] = set_.dz + q_down;
      for (int k = 0; k < 3; ++k) res.cal[k] = body[k];
      res.nadir_deg = nadir_rad * rad_to_deg;
      res.scan_deg = scan_rad * rad_to_deg;
    }
    const double body_forward = body[0], body_right = body[1], body_down = body[2];
    const double north =
        cos_heading * cos_pitch * body_forward +
        (cos_heading * sin_pitch * sin_roll - sin_heading * cos_roll) * body_right +
        (cos_heading * sin_pitch * cos_roll + sin_heading * sin_roll) * body_down;
    const double east = sin_heading * cos_pitch * body_forward +
                        (sin_heading * sin_pitch * sin_roll + cos_heading * cos_roll) * body_right +
                        (sin_heading * sin_pitch * cos_roll - cos_heading * sin_roll) * body_down;
    const double down = -sin_pitch * body_forward + cos_pitch * sin_roll * body_right +
                        cos_pitch * cos_roll * body_down;
    if (set_.conversion == geodesy::wgs84) {
      // The aircraft's latitude lies between two epochs', a step of a few
      // metres from the first as a rule.
      const auto k = static_cast<std::size_t>(ac.k);
      const double dlat_rad = k < lats_.size() ? (ac.lat - traj_.lat[k]) * wgs84::rad_per_deg : 1.0;
      const offset_terms terms =
          std::fabs(dlat_rad) <= 1.0 / 65536 ? lats_[k].near(dlat_rad) : offset_terms_at(ac.lat);
      const geodetic_point g = offset_on_wgs84(ac.lat, ac.lon, airh, terms, north, east, down);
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
    const double ground_speed = 1000.0 * ac.speed;
    const double pitch_rad = pitch * deg_to_rad, across_rad = roll * deg_to_rad + nadir_rad;
    // Taken together so that each pair costs one sincos.
    const double sin_pitch = std::sin(pitch_rad), cos_pitch = std::cos(pitch_rad);
    const double sin_across = std::sin(across_rad), cos_across = std::cos(across_rad);
    if (ground_speed != 0.0 && std::isfinite(ground_speed)) {
      lat = t_hours + range * sin_pitch / ground_speed;
      lon = -range * sin_across / ground_speed;
    } else {
      // No ground speed, no offset in flight time.
      lat = t_hours;
      lon = 0.0;
    }
    h = airh - range * cos_pitch * cos_across - set_.dz;
    if (grid_) h = h - geoid_at(*grid_, ac.lat, ac.lon);
  }

  const double across_hm = trig.tan_a1 * (airh - h) * 0.01;
  const double pcorr =
      across_hm * across_hm *
      (((set_.pcorr4 * across_hm + set_.pcorr3) * across_hm + set_.pcorr2) * across_hm +
       set_.pcorr1);
  res.dist = across_hm * 100.0;
  res.h_geoid = h;
  h = h - pcorr;

  p.thr = t_hours;
  p.lat = lat;
  p.lon = lon;
  p.h = h;
  p.airh = airh;
  p.nadir_angle = nadir_rad;
  res.tan_nadir = trig.tan_a1;
  p.range = range;
  p.pcorr = pcorr;
  p.ampl = scan.ampl[m];
  p.i = i;
  p.flags = scan.gpsflags;
  p.navg = 1;
  return measurement_use::used;
}

} // namespace torva
