// Where a point offset from the aircraft lies on the WGS 84 ellipsoid: the
// rigorous counterpart of the flat conversion with 111,120 m to the degree.
#pragma once

#include <cmath>

namespace torva {

// How a point's offset from the aircraft becomes latitude, longitude and
// height: the flat conversion that results have always been made with, or
// the ellipsoid.
enum class geodesy { classic, wgs84 };

namespace wgs84 {
constexpr double a = 6378137.0;            // semi-major axis (m)
constexpr double f = 1.0 / 298.257223563;  // flattening
constexpr double e2 = f * (2.0 - f);       // first eccentricity squared
constexpr double b2 = 1.0 - e2;            // (b / a)²
constexpr double pi = 3.141592653589793;   // the double nearest π
constexpr double rad_per_deg = pi / 180.0; // the double nearest π/180
constexpr double deg_per_rad = 180.0 / pi; // the double nearest 180/π
} // namespace wgs84

struct geodetic_point {
  double lat, lon, h; // degrees, degrees, metres above the ellipsoid
};

// The point north, east and down (m) of the position (lat, lon in degrees,
// h in metres above the ellipsoid), the offset taken along the axes of the
// position's local level frame. The longitude is the position's plus the
// difference, so a point across ±180 keeps running past it, as the flat
// conversion's does.
//
// The point is placed in the position's meridian frame (one axis towards
// the position from the polar axis, one east, one along the polar axis), so
// that the longitude needs no more than the angle of the point east of that
// meridian. Its latitude is found as an angle from the position's:
// Newton's method on τ = tan(φ − φ₀), with the derivative held at τ = 0,
// in the homogeneous form
//   F(c, s) = p·s − z·c − e²·a·c·s / √(c² + (1 − e²)·s²) = 0,
//   (c, s) = (cos φ₀ − τ·sin φ₀, sin φ₀ + τ·cos φ₀) ∝ (cos φ, sin φ),
// which has no trouble at the poles. Its error shrinks as
// e²·(φ − φ₀)² at the first step, and the second step, held derivative
// and all, leaves less than 10⁻¹³ rad for offsets up to 5 km: both steps
// are always taken, so that the work per point is the same everywhere.
inline geodetic_point offset_on_wgs84(double lat, double lon, double h, double north, double east,
                                      double down) {
  using namespace wgs84;
  const double phi = lat * rad_per_deg;
  const double s0 = std::sin(phi), c0 = std::cos(phi);
  const double w0 = std::sqrt(1.0 - e2 * s0 * s0); // a / N at the position
  const double nu = a / w0;                        // N: the prime vertical's radius
  const double up = h - down;
  const double x = (nu + up) * c0 - north * s0;
  const double z = (nu * b2 + up) * s0 + north * c0;
  const double p = std::sqrt(x * x + east * east);

  // F at τ = 0 and its derivative there; c0·s0/√(c0² + b2·s0²) is c0·s0/w0.
  const double f0 = p * s0 - z * c0 - e2 * nu * c0 * s0;
  const double c02 = c0 * c0, s02 = s0 * s0;
  const double d0 = p * c0 + z * s0 - e2 * nu * (c02 * c02 - b2 * s02 * s02) / (w0 * w0);
  const double t1 = -f0 / d0;
  const double c1 = c0 - t1 * s0, s1 = s0 + t1 * c0;
  const double f1 = p * s1 - z * c1 - e2 * a * c1 * s1 / std::sqrt(c1 * c1 + b2 * s1 * s1);
  const double t = t1 - f1 / d0;

  const double c = c0 - t * s0, s = s0 + t * c0;
  const double ht = (p * c + z * s - a * std::sqrt(c * c + b2 * s * s)) / std::sqrt(c * c + s * s);
  return {lat + std::atan(t) * deg_per_rad, lon + std::atan2(east, x) * deg_per_rad, ht};
}

} // namespace torva
