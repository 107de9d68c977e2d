// The world a simulated survey takes place in: where the flight goes, where
// the terrain's patterns lie and where a beam meets the ground.
//
// - flat: the earth of the processing program's classic geodesy, 111,120 m
//   to the degree of latitude and 111,120 m·cos(latitude) to the degree of
//   longitude, the beam walked along in the aircraft's local level frame. A
//   run with that geodesy gives the simulated points back exactly.
// - wgs84: the WGS 84 ellipsoid. The flight follows the ellipsoid's radii of
//   curvature; each beam is a straight line from the aircraft in geocentric
//   coordinates, and its ground point is where the line's ellipsoidal height
//   meets the terrain's. Heights (trajectory, geoid, terrain) are above the
//   ellipsoid. This is the physical truth, which the flat conversion misses
//   by some 0.5 % of the offset from the aircraft.
#pragma once

#include <array>
#include <cmath>
#include <stdexcept>

namespace torva_sim {

enum class world_kind { flat, wgs84 };

using vec3 = std::array<double, 3>;

// Where a beam met the ground.
struct beam_hit {
  double range, lat, lon;
};

// Ground that jumps (a building's wall) can make the walk along the beam
// swing from one side of the jump to the other forever. The ranges it tried
// still bracket the hit, which halving then finds: on a wall, where the beam
// passes from above the roof's edge to below it.
struct bracket {
  double above = 0, below = 0; // ranges whose ends were above and below the ground
  bool has_above = false, has_below = false;

  void add(double range, double step) {
    if (step > 0) {
      if (!has_above || range > above) above = range;
      has_above = true;
    } else {
      if (!has_below || range < below) below = range;
      has_below = true;
    }
  }
  template <class At> beam_hit bisect(const At &at) {
    if (!has_above || !has_below || above >= below)
      throw std::runtime_error("beam does not meet the ground");
    double plat = 0, plon = 0;
    for (int it = 0; it < 200 && below - above > 1e-7; ++it) {
      const double mid = 0.5 * (above + below);
      if (at(mid, plat, plon) > 0)
        above = mid;
      else
        below = mid;
    }
    at(below, plat, plon);
    return {below, plat, plon};
  }
};

class world {
public:
  world(world_kind kind, double lat0, double lon0);

  world_kind kind() const { return kind_; }

  // Metres north and east of the survey's origin, on which the terrain's
  // and the reflectance's patterns are laid out.
  std::array<double, 2> local(double lat, double lon) const;

  // One step of the flight: `north` and `east` metres over the ground from
  // (lat, lon), which are moved.
  void move(double &lat, double &lon, double north, double east) const;

  // The beam from the aircraft at (lat, lon, h): the lever arm `arm` and the
  // unit direction `beam`, both in the aircraft's north, east, down frame,
  // meets the ground, whose height at a position ground(lat, lon) gives,
  // at the returned range. guess: a range to start from (0: none).
  template <class Ground>
  beam_hit cast(double lat, double lon, double h, const vec3 &arm, const vec3 &beam, double guess,
                const Ground &ground) const;

  // Where the beam of cast() is at `range`: its position (plat, plon) and
  // the height returned, by the same geometry as cast() walks it.
  double along(double lat, double lon, double h, const vec3 &arm, const vec3 &beam, double range,
               double &plat, double &plon) const;

private:
  // The processing program's own constants of the flat conversion. The
  // flat world must use the very same ones, or its ground points would
  // drift from the program's by the difference.
  static constexpr double deg_rad = 0.01745329252;
  static constexpr double lat_per_m = 8.999280057595392e-06;
  static constexpr double m_per_deg = 111120.0;
  static constexpr double pi_180 = 0.017453292519943295;

  // Geocentric coordinates of a geodetic position, and back.
  static vec3 to_ecef(double lat, double lon, double h);
  // Latitude and height by plain iteration from lat_start (degrees), the
  // longitude kept within half a turn of lon_near.
  static void from_ecef(const vec3 &x, double lat_start, double lon_near, double &lat, double &lon,
                        double &h);

  world_kind kind_;
  double lat0_, lon0_, coslat0_;
  double m0_ = 0, n0_ = 0; // radii of curvature at the origin (wgs84)
};

template <class Ground>
beam_hit world::cast(double lat, double lon, double h, const vec3 &arm, const vec3 &beam,
                     double guess, const Ground &ground) const {
  double r = guess > 0 ? guess : (h - ground(lat, lon)) / beam[2];
  if (kind_ == world_kind::flat) {
    const double kx = 1.0 / (std::cos(lat * deg_rad) * m_per_deg);
    // Walk along the beam until its end meets the ground; the ground is
    // gentle, so each step removes most of the remaining height difference.
    auto at = [&](double range, double &plat, double &plon) {
      plat = lat + (arm[0] + range * beam[0]) * lat_per_m;
      plon = lon + (arm[1] + range * beam[1]) * kx;
      return ((h - (arm[2] + range * beam[2])) - ground(plat, plon)) / beam[2];
    };
    bracket b;
    for (int it = 0;; ++it) {
      double plat = 0, plon = 0;
      const double step = at(r, plat, plon);
      b.add(r, step);
      r += step;
      if (std::fabs(step) < 1e-7) return {r, plat, plon};
      if (it == 100) return b.bisect(at);
    }
  }
  // The same walk along the straight beam in geocentric coordinates, the
  // height of its end taken on the ellipsoid.
  const double sf = std::sin(lat * pi_180), cf = std::cos(lat * pi_180);
  const double sl = std::sin(lon * pi_180), cl = std::cos(lon * pi_180);
  auto rotate = [&](const vec3 &v) {
    // north, east, down to geocentric axes
    return vec3{-sf * cl * v[0] - sl * v[1] - cf * cl * v[2],
                -sf * sl * v[0] + cl * v[1] - cf * sl * v[2], cf * v[0] - sf * v[2]};
  };
  const vec3 a = to_ecef(lat, lon, h), l = rotate(arm), u = rotate(beam);
  double slat = lat;
  auto at = [&](double range, double &plat, double &plon) {
    const vec3 p = {a[0] + l[0] + range * u[0], a[1] + l[1] + range * u[1],
                    a[2] + l[2] + range * u[2]};
    double ph = h;
    from_ecef(p, slat, lon, plat, plon, ph);
    slat = plat;
    return (ph - ground(plat, plon)) / beam[2];
  };
  bracket b;
  for (int it = 0;; ++it) {
    double plat = 0, plon = 0;
    const double step = at(r, plat, plon);
    b.add(r, step);
    r += step;
    if (std::fabs(step) < 1e-7) return {r, plat, plon};
    if (it == 100) return b.bisect(at);
  }
}

} // namespace torva_sim
