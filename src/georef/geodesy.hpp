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

// What the series of offset_on_wgs84() take of the position's latitude:
// the terms of its point and, since the conversion's small corrections
// depend on the latitude alone, those corrections' coefficients, so that a
// point costs no more than the offset's own terms.
struct offset_terms {
  double s, c, nc, m; // sin φ, cos φ, N·cos φ, M, as in latitude_terms
  double g2, g3;      // e²·a·G″(0)/2, e²·a·G‴(0)/6 (G as below)
  double hnq;         // N·(sin²φ + (1 − e²)·cos²φ)/2
  double eps1, eps2;  // Q(τ)/w² − 1 = (eps1 + eps2·τ)·τ
  double aw8;         // a·w/8
};

inline offset_terms offset_terms_at(const latitude_terms &t) {
  using namespace wgs84;
  const double s = t.s, c = t.c, k = t.k, k2 = k * k;
  const double sc = s * c, c2 = c * c, s2 = s * s;
  const double a0 = c2 * c2 - b2 * s2 * s2;
  const double q1 = -2.0 * e2 * sc, q2 = s2 + b2 * c2; // Q = w² + q1·τ + q2·τ²
  offset_terms o;
  o.s = s;
  o.c = c;
  o.nc = t.nc;
  o.m = t.m;
  o.g2 = e2 * a * 0.5 * ((-3.0 * sc - 1.5 * a0 * q1 * k2) * k);
  o.g3 = e2 * a * (1.0 / 6) *
         ((6.0 * sc * q1 - 3.0 * a0 * q2 * k2 + 3.75 * a0 * q1 * q1 * k2 * k2) * k2 * k);
  o.hnq = 0.5 * a * k * q2;
  o.eps1 = q1 * k2;
  o.eps2 = q2 * k2;
  o.aw8 = 0.125 * a * t.w;
  return o;
}

inline offset_terms offset_terms_at(double lat) {
  return offset_terms_at(latitude_terms_at(lat));
}

// The terms of one latitude with what their Taylor series need, so that
// those of a latitude d (radians) away, |d| ≤ 2⁻¹⁶, follow as short sums
// of independent products rather than as a chain: the first thing the
// conversion needs, the position's distance from the polar axis, is then
// ready after a few operations.
struct latitude_series {
  offset_terms at;
  double hs, hc;     // −sin φ / 2, −cos φ / 2
  double dnc, hddnc; // (N·cos φ)' = −M·sin φ, half its derivative
  double dm;         // M' = 3·M·e²·sin φ·cos φ / w²
  double dg2, dhnq;  // g2', hnq'

  explicit latitude_series(double lat) {
    const latitude_terms t = latitude_terms_at(lat);
    at = offset_terms_at(t);
    const double s = t.s, c = t.c, m = t.m;
    hs = -0.5 * s;
    hc = -0.5 * c;
    dm = 3.0 * m * wgs84::e2 * s * c * (t.k * t.k);
    dnc = -m * s;
    hddnc = -0.5 * (dm * s + m * c);
    {
      // g2 = e²·a/2 · (−3·s·c·k − 1.5·A·q1·k³), A = c⁴ − (1 − e²)·s⁴,
      // q1 = −2·e²·s·c, k' = e²·s·c·k³
      using namespace wgs84;
      const double k = t.k, k3 = k * k * k, sc = s * c, cs2 = (c - s) * (c + s);
      const double a0 = c * c * c * c - b2 * s * s * s * s, q1 = -2.0 * e2 * sc;
      const double da0 = -4.0 * sc * (c * c + b2 * s * s), dq1 = -2.0 * e2 * cs2;
      const double dk = e2 * sc * k3;
      dg2 = e2 * a * 0.5 *
            (-3.0 * (cs2 * k + sc * dk) -
             1.5 * ((da0 * q1 + a0 * dq1) * k3 + a0 * q1 * 3.0 * (k * k) * dk));
    }
    dhnq = wgs84::a * wgs84::e2 * s * c * t.k *
           (1.0 + 0.5 * (t.k * t.k) * (s * s + wgs84::b2 * c * c));
  }

  // The terms of the latitude d from this one. The series stop at d²
  // (d³·N/6 is some nanometres at 2⁻¹⁶). Of the corrections' coefficients
  // g2 and hnq change enough over d to matter (10⁻¹³ rad and a micrometre
  // at 2⁻¹⁶ and an offset of 12 km) and follow their first derivatives;
  // the others' change moves a point by some nanometres at most.
  offset_terms near(double d) const {
    const double d2 = d * d;
    offset_terms t = at;
    t.s = (at.s + at.c * d) + hs * d2;
    t.c = (at.c - at.s * d) + hc * d2;
    t.nc = (at.nc + dnc * d) + hddnc * d2;
    t.m = at.m + dm * d;
    t.g2 = at.g2 + dg2 * d;
    t.hnq = at.hnq + dhnq * d;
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
// F'(0)·τ₁ = 0), leaving less than 10⁻¹³ rad for offsets up to 12 km
// along and 8 km across.
// Every small quantity's arc tangent or square root is likewise its series,
// exact in double precision there and short: the work per point is a chain
// of dependent operations, and its length is what it costs. Offsets beyond
// go the general way.
inline geodetic_point offset_on_wgs84(double lat, double lon, double h, const offset_terms &t0,
                                      double north, double east, double down) {
  using namespace wgs84;
  const double s0 = t0.s, c0 = t0.c;
  const double up = h - down;
  const double x = t0.nc + up * c0 - north * s0;
  if (!(std::fabs(east) <= std::fmin(x * (1.0 / 128), 8192.0)))
    return detail::offset_on_wgs84_general(lat, lon, h, latitude_terms_at(lat), x, north, east,
                                           down);
  // Both divisions start at once: the first step's denominator is taken as
  // (M + up)·(1 + e), e = (p − x)·cos φ₀ / (M + up) < 10⁻⁶ for an offset
  // across of 8 km, so that τ₁ = (north − (p − x)·sin φ₀) / ((M + up)·(1 + e))
  // = n − P, n = north / (M + up), P = (p − x)·B·(1 − e), B = (sin φ₀ +
  // n·cos φ₀) / (M + up), exact to e²·(p − x)·B, some 10⁻¹⁸ rad. The second
  // step's correction C(τ₁) = (g2 + g3·τ₁)·τ₁²/((M + up)·(1 + e)) is taken
  // at n and carried to τ₁ by its derivative (what is left, C''·P², is some
  // 10⁻¹⁴ m), so that most of the work waits for neither p − x nor e.
  const double r = 1.0 / (t0.m + up);
  const double q = east / x, q2 = q * q;
  const double n = north * r, b = (s0 + c0 * n) * r;
  const double cn = (t0.g2 + t0.g3 * n) * (n * n) * r;              // C(n)·(1 + e)
  const double dcn = 1.0 + (2.0 * t0.g2 + 3.0 * t0.g3 * n) * n * r; // 1 + C'(n)·(1 + e)
  // p − x = pm1 + pm2, pm2 no more than q²/4 of pm1: e and the product
  // with it need pm1 alone (10⁻¹⁸ rad), and P waits for pm2 one step only.
  const double eq = east * q;
  const double pm1 = eq * 0.5, pm2 = eq * q2 * (-0.125 + q2 * 0.0625);
  const double pmx = pm1 + pm2;
  const double e = pm1 * (c0 * r);
  const double pb = (pm1 * b) * (1.0 - e) + pm2 * b; // P
  const double t1 = n - pb;
  if (!(std::fabs(t1) <= 1.0 / 512))
    return detail::offset_on_wgs84_general(lat, lon, h, latitude_terms_at(lat), x, north, east,
                                           down);
  const double t = (n + cn * (1.0 - e)) - pb * dcn;

  // h = (p·c + z·s − a·√Q(τ)) / √(c² + s²), with c² + s² = 1 + τ² and
  // p·c + z·s = (p·c0 + z·s0) + τ·(z·c0 − p·s0): the first bracket is
  // a·w0 + up + (p − x)·cos φ₀, the second −(F(0) + e²·N·s0·c0). Of
  // a·√Q = a·w0·√(1 + ε), ε = (q1·τ + q2·τ²)/w0², the part in τ cancels
  // e²·N·s0·c0·τ exactly and leaves N·q2·τ²/2 and the series from ε² on
  // (to ε³, a nanometre at most), so that no two terms of metres are
  // subtracted.
  const double f0 = s0 * pmx - north;
  const double ts = t * t;
  const double eps = (t0.eps1 + t0.eps2 * t) * t;
  const double ht =
      (((up + c0 * pmx) - t * f0) - t0.hnq * ts + t0.aw8 * (eps * eps) * (1.0 - eps * 0.5)) *
      (1.0 + ts * (-0.5 + ts * 0.375));
  // The arc tangents' first terms go on at once, their series after.
  const double tdeg = t * deg_per_rad, qdeg = q * deg_per_rad;
  return {(lat + tdeg) + tdeg * (ts * (-1.0 / 3 + ts * 0.2)),
          (lon + qdeg) + qdeg * (q2 * ((-1.0 / 3 + q2 * 0.2) + q2 * q2 * (-1.0 / 7))), ht};
}

inline geodetic_point offset_on_wgs84(double lat, double lon, double h, double north, double east,
                                      double down) {
  return offset_on_wgs84(lat, lon, h, offset_terms_at(lat), north, east, down);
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
