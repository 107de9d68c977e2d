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

namespace detail {

// The conversion with the library's functions and two more of Newton's
// steps in full, for what the series of offset_on_wgs84() do not cover:
// offsets of tens of kilometres, a point at or across a pole.
inline geodetic_point offset_on_wgs84_general(double lat, double lon, double s0, double c0,
                                              double w0, double nu, double x, double z,
                                              double east) {
  using namespace wgs84;
  const double p = std::sqrt(x * x + east * east);
  const double f0 = p * s0 - z * c0 - e2 * nu * c0 * s0;
  const double c02 = c0 * c0, s02 = s0 * s0;
  const double d0 = p * c0 + z * s0 - e2 * nu * (c02 * c02 - b2 * s02 * s02) / (w0 * w0);
  double t = -f0 / d0;
  for (int step = 0; step < 2; ++step) {
    const double c1 = c0 - t * s0, s1 = s0 + t * c0;
    const double f1 = p * s1 - z * c1 - e2 * a * c1 * s1 / std::sqrt(c1 * c1 + b2 * s1 * s1);
    t = t - f1 / d0;
  }
  const double c = c0 - t * s0, s = s0 + t * c0;
  const double ht = (p * c + z * s - a * std::sqrt(c * c + b2 * s * s)) / std::sqrt(c * c + s * s);
  return {lat + std::atan(t) * deg_per_rad, lon + std::atan2(east, x) * deg_per_rad, ht};
}

} // namespace detail

// The point north, east and down (m) of the position (lat, lon in degrees,
// h in metres above the ellipsoid), the offset taken along the axes of the
// position's local level frame. The longitude is the position's plus the
// difference, so a point across ±180 keeps running past it, as the flat
// conversion's does.
//
// The point is placed in the position's meridian frame (x from the polar
// axis towards the position, east, z along the polar axis), so that the
// longitude is no more than the angle of the point east of that meridian,
// tan Δλ = east / x. The latitude is found as an angle from the position's
// by Newton's method on τ = tan(φ − φ₀) in the homogeneous form
//   F(τ) = p·s − z·c − e²·a·G(τ) = 0,  G = c·s / √(c² + (1 − e²)·s²),
//   (c, s) = (cos φ₀ − τ·sin φ₀, sin φ₀ + τ·cos φ₀) ∝ (cos φ, sin φ),
// p the point's distance from the axis, which has no trouble at the poles.
// The first step from τ = 0 leaves an error of about e²·τ²; the second
// keeps the derivative at 0 and takes F where the first step landed from
// its Taylor series, F(τ₁) = −e²·a·(G''(0)·τ₁²/2 + G'''(0)·τ₁³/6) (the
// rest of F is linear in τ, and F(0) + F'(0)·τ₁ = 0), leaving less than
// 10⁻¹³ rad for offsets up to 12 km. Every small quantity's arc tangent or
// square root is likewise its series, exact in double precision there and
// short: the work per point is a chain of dependent operations, and its
// length is what it costs. Offsets beyond go the general way.
//
// s0 and c0 are the sine and cosine of the position's latitude, w0 is
// √(1 − e²·s0²) (a over the prime vertical's radius N there) and k its
// reciprocal.
inline geodetic_point offset_on_wgs84(double lat, double lon, double h, double s0, double c0,
                                      double w0, double k, double north, double east, double down) {
  using namespace wgs84;
  const double nu = a * k; // N
  const double up = h - down;
  const double x = (nu + up) * c0 - north * s0;
  const double z = (nu * b2 + up) * s0 + north * c0;
  if (!(std::fabs(east) <= x * (1.0 / 128)))
    return detail::offset_on_wgs84_general(lat, lon, s0, c0, w0, nu, x, z, east);
  const double q = east / x, q2 = q * q;
  const double p = x + x * q2 * (0.5 + q2 * (-0.125 + q2 * 0.0625)); // x·√(1 + q²)

  // G and its derivatives at τ = 0 depend on the position's latitude only.
  const double k2 = k * k;
  const double sc = s0 * c0, c02 = c0 * c0, s02 = s0 * s0;
  const double a0 = c02 * c02 - b2 * s02 * s02;
  const double q1 = -2.0 * e2 * sc, q2h = s02 + b2 * c02; // Q = w0² + q1·τ + q2h·τ²
  const double g2 = (-3.0 * sc - 1.5 * a0 * q1 * k2) * k;
  const double g3 = (6.0 * sc * q1 - 3.0 * a0 * q2h * k2 + 3.75 * a0 * q1 * q1 * k2 * k2) * k2 * k;
  const double f0 = p * s0 - z * c0 - e2 * nu * sc;
  const double pc0 = p * c0 + z * s0; // p·c + z·s at τ = 0
  const double inv_d0 = 1.0 / (pc0 - e2 * nu * a0 * k2);
  const double t1 = -f0 * inv_d0;
  if (!(std::fabs(t1) <= 1.0 / 512))
    return detail::offset_on_wgs84_general(lat, lon, s0, c0, w0, nu, x, z, east);
  const double t1s = t1 * t1;
  const double t = t1 + e2 * a * (g2 * 0.5 + g3 * (1.0 / 6) * t1) * t1s * inv_d0;

  // h = (p·c + z·s − a·√Q(τ)) / √(c² + s²), with c² + s² = 1 + τ² and
  // p·c + z·s = (p·c0 + z·s0) + τ·(z·c0 − p·s0), the last bracket −(F(0) + e²·N·s0·c0).
  const double ts = t * t;
  const double eps = (q1 + q2h * t) * t * k2; // Q(τ)/w0² − 1
  const double aw0 = a * w0;
  const double ht =
      ((pc0 - aw0) - t * (f0 + e2 * nu * sc) - aw0 * eps * (0.5 + eps * (-0.125 + eps * 0.0625))) *
      (1.0 + ts * (-0.5 + ts * 0.375));
  const double dlat = t + t * ts * (-1.0 / 3 + ts * 0.2);
  const double dlon = q + q * q2 * ((-1.0 / 3 + q2 * 0.2) + q2 * q2 * (-1.0 / 7));
  return {lat + dlat * deg_per_rad, lon + dlon * deg_per_rad, ht};
}

inline geodetic_point offset_on_wgs84(double lat, double lon, double h, double north, double east,
                                      double down) {
  const double phi = lat * wgs84::rad_per_deg;
  const double s0 = std::sin(phi), c0 = std::cos(phi);
  const double w0 = std::sqrt(1.0 - wgs84::e2 * s0 * s0);
  return offset_on_wgs84(lat, lon, h, s0, c0, w0, 1.0 / w0, north, east, down);
}

// The sine and cosine of lat0 + d (radians) from those of lat0, for
// |d| ≤ 2⁻¹⁰, with the series of d's to the last bit.
inline void sin_cos_near(double s0, double c0, double d, double &s, double &c) {
  const double d2 = d * d;
  const double sd = d + d * d2 * (-1.0 / 6 + d2 * (1.0 / 120));
  const double cd = 1.0 + d2 * (-0.5 + d2 * (1.0 / 24));
  s = s0 * cd + c0 * sd;
  c = c0 * cd - s0 * sd;
}

// The same, and w = √(1 − e²·s²) and k = 1/w from w0 and k0 of lat0, with
// the series of the small relative change u of w².
inline void latitude_near(double s0, double c0, double w0, double k0, double d, double &s,
                          double &c, double &w, double &k) {
  sin_cos_near(s0, c0, d, s, c);
  // w² = w0²·(1 + u), |u| ≤ 2e²·|d|/w0² < 2⁻¹⁵
  const double u = wgs84::e2 * (s0 - s) * (s0 + s) * (k0 * k0);
  w = w0 + w0 * u * (0.5 + u * (-0.125 + u * 0.0625));
  k = k0 + k0 * u * (-0.5 + u * (0.375 + u * (-0.3125)));
}

} // namespace torva
