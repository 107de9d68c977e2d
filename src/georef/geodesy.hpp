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

// What the conversion takes of the position's latitude φ.
struct latitude_terms {
  double s, c;  // sin φ, cos φ
  double w, k;  // √(1 − e²·sin²φ) (a over the prime vertical's radius N), 1/w
  double nc, m; // N·cos φ, the meridian's radius of curvature M = a·(1 − e²)/w³
};

inline latitude_terms latitude_terms_at(double lat) {
  using namespace wgs84;
  latitude_terms t;
  t.s = std::sin(lat * rad_per_deg);
  t.c = std::cos(lat * rad_per_deg);
  t.w = std::sqrt(1.0 - e2 * t.s * t.s);
  t.k = 1.0 / t.w;
  t.nc = a * t.c * t.k;
  t.m = a * b2 * (t.k * t.k * t.k);
  return t;
}

// The terms of one latitude with what their Taylor series need, so that
// those of a latitude d (radians) away, |d| ≤ 2⁻¹⁶, follow as short sums
// of independent products rather than as a chain: the first thing the
// conversion needs, the position's distance from the polar axis, is then
// ready after a few operations.
struct latitude_series {
  latitude_terms at;
  double hs, hc;     // −sin φ / 2, −cos φ / 2
  double dnc, hddnc; // (N·cos φ)' = −M·sin φ, half its derivative
  double dm;         // M' = 3·M·e²·sin φ·cos φ / w²
  double kk;         // k²

  explicit latitude_series(double lat) : at(latitude_terms_at(lat)) {
    const double s = at.s, c = at.c, m = at.m;
    hs = -0.5 * s;
    hc = -0.5 * c;
    kk = at.k * at.k;
    dm = 3.0 * m * wgs84::e2 * s * c * kk;
    dnc = -m * s;
    hddnc = -0.5 * (dm * s + m * c);
  }

  // The terms of the latitude d from this one. The series stop at d²
  // (d³·N/6 is some nanometres at 2⁻¹⁶), and w, k follow from the small
  // relative change u of w², |u| ≤ 2e²·|d|/w².
  latitude_terms near(double d) const {
    const double d2 = d * d;
    latitude_terms t;
    t.s = (at.s + at.c * d) + hs * d2;
    t.c = (at.c - at.s * d) + hc * d2;
    t.nc = (at.nc + dnc * d) + hddnc * d2;
    t.m = at.m + dm * d;
    const double u = wgs84::e2 * (at.s - t.s) * (at.s + t.s) * kk;
    t.w = at.w + at.w * u * (0.5 + u * (-0.125));
    t.k = at.k + at.k * u * (-0.5 + u * 0.375);
    return t;
  }
};

namespace detail {

// The conversion with the library's functions and two more of Newton's
// steps in full, for what the series of offset_on_wgs84() do not cover:
// offsets of tens of kilometres, a point at or across a pole.
inline geodetic_point offset_on_wgs84_general(double lat, double lon, double h,
                                              const latitude_terms &t0, double x, double north,
                                              double east, double down) {
  using namespace wgs84;
  const double s0 = t0.s, c0 = t0.c, w0 = t0.w, nu = a * t0.k;
  const double z = (nu * b2 + (h - down)) * s0 + north * c0;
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
// With x = (N + up)·cos φ₀ − north·sin φ₀ and z = (N·(1 − e²) + up)·sin φ₀
// + north·cos φ₀, F(0) and F'(0) reduce to
//   F(0) = (p − x)·sin φ₀ − north,  F'(0) = M + up + (p − x)·cos φ₀,
// so z is not needed and the first step is no more than a correction of
// the flat one, north / (M + up), for the point's distance off the meridian
// p − x = x·(√(1 + q²) − 1), q = east / x. The first step from τ = 0 leaves
// an error of about e²·τ²; the second keeps the derivative at 0 and takes F
// where the first step landed from its Taylor series, F(τ₁) = −e²·a·
// (G''(0)·τ₁²/2 + G'''(0)·τ₁³/6) (the rest of F is linear in τ, and F(0) +
// F'(0)·τ₁ = 0), leaving less than 10⁻¹³ rad for offsets up to 12 km.
// Every small quantity's arc tangent or square root is likewise its series,
// exact in double precision there and short: the work per point is a chain
// of dependent operations, and its length is what it costs. Offsets beyond
// go the general way.
inline geodetic_point offset_on_wgs84(double lat, double lon, double h, const latitude_terms &t0,
                                      double north, double east, double down) {
  using namespace wgs84;
  const double s0 = t0.s, c0 = t0.c, w0 = t0.w, k = t0.k;
  const double up = h - down;
  const double x = t0.nc + up * c0 - north * s0;
  if (!(std::fabs(east) <= x * (1.0 / 128)))
    return detail::offset_on_wgs84_general(lat, lon, h, t0, x, north, east, down);
  const double q = east / x, q2 = q * q;
  const double pmx = east * q * (0.5 + q2 * (-0.125 + q2 * 0.0625)); // p − x

  // G and its derivatives at τ = 0 depend on the position's latitude only.
  const double nu = a * k;
  const double k2 = k * k;
  const double sc = s0 * c0, c02 = c0 * c0, s02 = s0 * s0;
  const double a0 = c02 * c02 - b2 * s02 * s02;
  const double q1 = -2.0 * e2 * sc, q2h = s02 + b2 * c02; // Q = w0² + q1·τ + q2h·τ²
  const double g2 = (-3.0 * sc - 1.5 * a0 * q1 * k2) * k;
  const double g3 = (6.0 * sc * q1 - 3.0 * a0 * q2h * k2 + 3.75 * a0 * q1 * q1 * k2 * k2) * k2 * k;
  const double f0 = s0 * pmx - north;
  const double inv_d0 = 1.0 / ((t0.m + up) + c0 * pmx);
  const double t1 = -f0 * inv_d0;
  if (!(std::fabs(t1) <= 1.0 / 512))
    return detail::offset_on_wgs84_general(lat, lon, h, t0, x, north, east, down);
  const double t1s = t1 * t1;
  const double t = t1 + e2 * a * (g2 * 0.5 + g3 * (1.0 / 6) * t1) * t1s * inv_d0;

  // h = (p·c + z·s − a·√Q(τ)) / √(c² + s²), with c² + s² = 1 + τ² and
  // p·c + z·s = (p·c0 + z·s0) + τ·(z·c0 − p·s0): the first bracket is
  // a·w0 + up + (p − x)·cos φ₀, the second −(F(0) + e²·N·s0·c0).
  const double ts = t * t;
  const double eps = (q1 + q2h * t) * t * k2; // Q(τ)/w0² − 1
  const double aw0 = a * w0;
  const double ht = ((up + c0 * pmx) - t * (f0 + e2 * nu * sc) -
                     aw0 * eps * (0.5 + eps * (-0.125 + eps * 0.0625))) *
                    (1.0 + ts * (-0.5 + ts * 0.375));
  const double dlat = t + t * ts * (-1.0 / 3 + ts * 0.2);
  const double dlon = q + q * q2 * ((-1.0 / 3 + q2 * 0.2) + q2 * q2 * (-1.0 / 7));
  return {lat + dlat * deg_per_rad, lon + dlon * deg_per_rad, ht};
}

inline geodetic_point offset_on_wgs84(double lat, double lon, double h, double north, double east,
                                      double down) {
  return offset_on_wgs84(lat, lon, h, latitude_terms_at(lat), north, east, down);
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
