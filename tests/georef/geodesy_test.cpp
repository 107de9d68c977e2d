// The rigorous conversion of an offset from the aircraft, against PROJ's
// topocentric and geocentric conversions on WGS 84, and what the flat
// conversion of the classic geodesy is off by.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <proj.h>

#include "georef/geodesy.hpp"
#include "georef/rig.hpp"
#include "reference/geoid.hpp"

namespace torva::testing {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double classic_m_per_deg = 111120.0;

double rad(double deg) {
  return deg * pi / 180.0;
}

// Geocentric coordinates of a geodetic position: the one formula of this
// business with no approximation in it.
std::array<double, 3> ecef(double lat, double lon, double h) {
  const double s = std::sin(rad(lat)), c = std::cos(rad(lat));
  const double n = wgs84::a / std::sqrt(1.0 - wgs84::e2 * s * s);
  return {(n + h) * c * std::cos(rad(lon)), (n + h) * c * std::sin(rad(lon)),
          (n * (1.0 - wgs84::e2) + h) * s};
}

double distance(const geodetic_point &p, const geodetic_point &q) {
  const auto a = ecef(p.lat, p.lon, p.h), b = ecef(q.lat, q.lon, q.h);
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Radii of curvature at a latitude: of the meridian (M) and of the prime
// vertical (N).
double meridian_radius(double lat) {
  const double s = std::sin(rad(lat));
  const double w = std::sqrt(1.0 - wgs84::e2 * s * s);
  return wgs84::a * (1.0 - wgs84::e2) / (w * w * w);
}
double normal_radius(double lat) {
  const double s = std::sin(rad(lat));
  return wgs84::a / std::sqrt(1.0 - wgs84::e2 * s * s);
}

// PROJ's own way from a local east, north, up offset to the geodetic point:
// topocentric to geocentric, geocentric to geodetic.
class proj_offset {
public:
  proj_offset(double lat, double lon, double h) : ctx_(proj_context_create()) {
    char def[256];
    std::snprintf(def, sizeof def,
                  "+proj=pipeline +step +inv +proj=topocentric +ellps=WGS84 +lat_0=%.17g "
                  "+lon_0=%.17g +h_0=%.17g +step +inv +proj=cart +ellps=WGS84",
                  lat, lon, h);
    pj_ = proj_create(ctx_, def);
  }
  ~proj_offset() {
    if (pj_) proj_destroy(pj_);
    proj_context_destroy(ctx_);
  }
  proj_offset(const proj_offset &) = delete;
  proj_offset &operator=(const proj_offset &) = delete;

  bool ok() const { return pj_ != nullptr; }
  geodetic_point operator()(double north, double east, double down) const {
    const PJ_COORD c = proj_trans(pj_, PJ_FWD, proj_coord(east, north, -down, 0.0));
    return {proj_todeg(c.lpzt.phi), proj_todeg(c.lpzt.lam), c.lpzt.z};
  }

private:
  PJ_CONTEXT *ctx_;
  PJ *pj_ = nullptr;
};

struct position {
  const char *name;
  double lat, lon, h;
};

// Equator, middle and high latitudes, both hemispheres, near each pole (at
// 89.99° a 5 km offset to the north passes over the pole), both sides of
// the antimeridian, aircraft from below the ellipsoid to 10 km.
const position positions[] = {
    {"equator", 0.0, 0.0, 300.0},
    {"mid latitude", 45.0, 10.0, 1000.0},
    {"Norway", 61.0, 9.0, 340.0},
    {"below the ellipsoid", 31.5, 35.4, -100.0},
    {"high latitude", 75.0, -120.0, 10000.0},
    {"south", -33.9, 151.2, 2500.0},
    {"near the north pole", 89.9, 30.0, 2000.0},
    {"over the north pole", 89.99, -60.0, 500.0},
    {"near the south pole", -89.95, 170.0, 3000.0},
    {"west of the antimeridian", -17.0, 179.999, 800.0},
    {"east of the antimeridian", 52.0, -179.998, 5000.0},
};

// Offsets of 0 to 5 km in eight directions (and 20 km, beyond the series
// of the usual offsets), with drops from 100 m up (a
// point above the aircraft) to 10 km below it.
std::vector<std::array<double, 3>> offsets() {
  std::vector<std::array<double, 3>> v;
  for (double d : {0.0, 0.5, 173.0, 577.0, 1500.0, 5000.0, 20000.0})
    for (int k = 0; k < 8; ++k)
      for (double down : {-100.0, 0.0, 300.0, 1000.0, 10000.0}) {
        const double az = rad(45.0 * k + 10.0);
        v.push_back({d * std::cos(az), d * std::sin(az), down});
      }
  return v;
}

TEST(Wgs84Offset, AgreesWithProjToATenthOfAMillimetre) {
  double worst = 0.0;
  for (const position &pos : positions) {
    SCOPED_TRACE(pos.name);
    const proj_offset proj(pos.lat, pos.lon, pos.h);
    ASSERT_TRUE(proj.ok());
    for (const auto &o : offsets()) {
      SCOPED_TRACE("north " + std::to_string(o[0]) + " east " + std::to_string(o[1]) + " down " +
                   std::to_string(o[2]));
      const geodetic_point ours = offset_on_wgs84(pos.lat, pos.lon, pos.h, o[0], o[1], o[2]);
      const geodetic_point theirs = proj(o[0], o[1], o[2]);
      const double d = distance(ours, theirs);
      EXPECT_LT(d, 1e-4);
      worst = std::max(worst, d);
      EXPECT_NEAR(ours.h, theirs.h, 1e-4);
      // The longitude goes on from the aircraft's, past ±180 if need be,
      // and stays within half a turn of it.
      EXPECT_LE(std::fabs(ours.lon - pos.lon), 180.0);
      const double wrapped = std::remainder(ours.lon - theirs.lon, 360.0);
      if (std::fabs(theirs.lat) < 89.9) {
        EXPECT_NEAR(wrapped, 0.0, 1e-9);
      }
    }
  }
  std::printf("largest distance from PROJ's point: %.3g m\n", worst);
}

// The sine and cosine of a latitude a little off one whose sine and cosine
// are known agree with the library's to an ulp or two, up to the 2⁻¹⁰ rad
// they are taken for, either way and on both sides of the equator; so do
// √(1 − e²·sin²) and its reciprocal.
TEST(Wgs84Offset, SineAndCosineNearAKnownLatitude) {
  for (double lat : {0.0, 1e-9, 30.0, 61.0, -45.5, 89.999, -89.0})
    for (double d : {0.0, 1e-12, -3e-7, 2.5e-6, -1e-4, 7e-4, 1.0 / 1024, -1.0 / 1024}) {
      SCOPED_TRACE("latitude " + std::to_string(lat) + ", plus " + std::to_string(d));
      const double phi = rad(lat);
      const double w0 = std::sqrt(1.0 - wgs84::e2 * std::sin(phi) * std::sin(phi));
      double s, c, w, k;
      latitude_near(std::sin(phi), std::cos(phi), w0, 1.0 / w0, d, s, c, w, k);
      EXPECT_NEAR(s, std::sin(phi + d), 4e-16);
      EXPECT_NEAR(c, std::cos(phi + d), 4e-16);
      const double sd = std::sin(phi + d);
      EXPECT_NEAR(w, std::sqrt(1.0 - wgs84::e2 * sd * sd), 4e-16);
      EXPECT_NEAR(k, 1.0 / std::sqrt(1.0 - wgs84::e2 * sd * sd), 4e-16);
    }
}

// The terms of a latitude up to 2⁻¹⁶ rad from one whose terms are known,
// from their short series, agree with the library's to the last bits for
// the sine and cosine, to nanometres for N·cos φ and to a fraction of a
// millimetre for M (whose error moves the point by that much times the
// offset over the earth's radius); the coefficients of the corrections
// agree with those made afresh at that latitude to what moves a point of an
// offset of 12 km (τ = 2⁻⁹) by some nanometres at most.
TEST(Wgs84Offset, TermsNearAKnownLatitude) {
  constexpr double tau = 1.0 / 512;
  for (double lat : {0.0, 1e-9, 30.0, 61.0, -45.5, 89.999, -89.0})
    for (double d : {0.0, 1e-12, -3e-7, 2.5e-6, -1e-5, 1.0 / 65536, -1.0 / 65536}) {
      SCOPED_TRACE("latitude " + std::to_string(lat) + ", plus " + std::to_string(d));
      const offset_terms t = latitude_series(lat).near(d);
      const double phi = lat * wgs84::rad_per_deg + d;
      const double s = std::sin(phi), c = std::cos(phi);
      const double w = std::sqrt(1.0 - wgs84::e2 * s * s);
      EXPECT_NEAR(t.s, s, 1e-15);
      EXPECT_NEAR(t.c, c, 1e-15);
      EXPECT_NEAR(t.nc, wgs84::a * c / w, 1e-8);
      EXPECT_NEAR(t.m, wgs84::a * (1.0 - wgs84::e2) / (w * w * w), 1e-4);
      const offset_terms fresh = offset_terms_at(latitude_terms_at(lat + d * wgs84::deg_per_rad));
      // Each coefficient times the power of τ it goes with is metres on the
      // ground.
      const double t2 = tau * tau;
      EXPECT_NEAR(t.g2 * t2, fresh.g2 * t2, 1e-8);
      EXPECT_NEAR(t.g3 * t2 * tau, fresh.g3 * t2 * tau, 1e-8);
      EXPECT_NEAR(t.hnq * t2, fresh.hnq * t2, 1e-8);
      const double ours = (t.eps1 + t.eps2 * tau) * tau;
      const double theirs = (fresh.eps1 + fresh.eps2 * tau) * tau;
      EXPECT_NEAR(t.aw8 * ours * ours, fresh.aw8 * theirs * theirs, 1e-8);
    }
}

// An aircraft between two epochs, its latitude's terms taken from the
// nearer epoch's as the kernel takes them, still places the points within a
// tenth of a millimetre of PROJ's.
TEST(Wgs84Offset, FromTheTermsOfANearbyEpochAgreesWithProj) {
  for (const position &pos : positions)
    for (double d : {-1.0 / 65536, 4e-7, 1.0 / 65536}) {
      const double lat = pos.lat + d * wgs84::deg_per_rad;
      SCOPED_TRACE(std::string(pos.name) + ", aircraft " + std::to_string(lat));
      const offset_terms t = latitude_series(pos.lat).near((lat - pos.lat) * wgs84::rad_per_deg);
      const proj_offset proj(lat, pos.lon, pos.h);
      ASSERT_TRUE(proj.ok());
      for (const auto &o : offsets()) {
        SCOPED_TRACE("north " + std::to_string(o[0]) + " east " + std::to_string(o[1]) + " down " +
                     std::to_string(o[2]));
        const geodetic_point ours = offset_on_wgs84(lat, pos.lon, pos.h, t, o[0], o[1], o[2]);
        const geodetic_point theirs = proj(o[0], o[1], o[2]);
        EXPECT_LT(distance(ours, theirs), 1e-4);
        EXPECT_NEAR(ours.h, theirs.h, 1e-4);
      }
    }
}

// With no offset the point is the aircraft itself, to the last bits.
TEST(Wgs84Offset, NoOffsetIsTheAircraft) {
  for (const position &pos : positions) {
    SCOPED_TRACE(pos.name);
    const geodetic_point p = offset_on_wgs84(pos.lat, pos.lon, pos.h, 0.0, 0.0, 0.0);
    EXPECT_NEAR(p.lat, pos.lat, 1e-13);
    EXPECT_NEAR(p.lon, pos.lon, 1e-12);
    EXPECT_NEAR(p.h, pos.h, 1e-8);
  }
}

// The flat conversion of the classic geodesy, as the kernel makes it.
geodetic_point classic_point(double lat, double lon, double h, double north, double east,
                             double down) {
  return {lat + north / classic_m_per_deg,
          lon + east / (std::cos(lat * 0.01745329252) * classic_m_per_deg), h - down};
}

// What the flat conversion costs a survey, flown at height H over ground on
// the ellipsoid with a half swath of 30°: the largest error of a point at
// the edge of the swath over all directions, horizontally and in height,
// against PROJ. To first order the flat conversion puts a horizontal offset
// d at d·R'/R_c on the ground, where R_c = 111,120 m·180/π and R' is the
// meridian's radius of curvature M northwards and the prime vertical's N
// eastwards, while on the ellipsoid it lands at d: the beam's drop runs
// towards the centre of curvature. And the ground bends away below the
// aircraft's level by d²/(2R) for the radius R of the direction, which the
// flat conversion does not see. The measured errors must be those, up to
// the terms of second order (of d²·tan φ/R: the meridians converging), and
// are printed as the table the README shows.
TEST(ClassicGeodesy, ErrorIsWhatTheRadiiOfCurvaturePredict) {
  struct row {
    double lat, height;
  } rows[] = {{0.0, 300.0}, {45.0, 300.0}, {61.0, 300.0}, {61.0, 1000.0}, {75.0, 1000.0}};
  const double rc = classic_m_per_deg * 180.0 / pi;
  std::printf("| latitude | flying height, half swath | largest across-track offset | "
              "horizontal error | height error |\n|---|---|---|---|---|\n");
  for (const row &r : rows) {
    SCOPED_TRACE("latitude " + std::to_string(r.lat) + ", height " + std::to_string(r.height));
    const double lon = 9.0;
    const double d = r.height * std::tan(rad(30.0));
    const proj_offset proj(r.lat, lon, r.height);
    ASSERT_TRUE(proj.ok());
    const double m = meridian_radius(r.lat), n = normal_radius(r.lat);
    double worst_h = 0.0, worst_v = 0.0, predicted_v = 0.0;
    for (int k = 0; k < 360; ++k) {
      const double az = rad(k);
      const double north = d * std::cos(az), east = d * std::sin(az);
      const geodetic_point c = classic_point(r.lat, lon, r.height, north, east, r.height);
      const geodetic_point t = proj(north, east, r.height);
      // Ground metres of the difference, on the ellipsoid's radii at the point.
      const double dn = rad(c.lat - t.lat) * meridian_radius(t.lat);
      const double de = rad(c.lon - t.lon) * normal_radius(t.lat) * std::cos(rad(t.lat));
      const double horizontal = std::hypot(dn, de);
      const double vertical = c.h - t.h;
      const double pn = north * (m / rc - 1.0), pe = east * (n / rc - 1.0);
      const double second_order = d * d * (1.0 + std::tan(rad(r.lat))) / m;
      EXPECT_NEAR(horizontal, std::hypot(pn, pe), second_order + 0.001) << "azimuth " << k;
      const double radius =
          1.0 / (std::cos(az) * std::cos(az) / m + std::sin(az) * std::sin(az) / n);
      const double pv = -d * d / (2.0 * radius);
      EXPECT_NEAR(vertical, pv, 0.02 * std::fabs(pv) + 0.0002) << "azimuth " << k;
      worst_h = std::max(worst_h, horizontal);
      if (vertical < worst_v) worst_v = vertical, predicted_v = pv;
    }
    const double worst_scale = std::max(std::fabs(m / rc - 1.0), std::fabs(n / rc - 1.0));
    EXPECT_NEAR(worst_h, worst_scale * d, 0.01 * worst_scale * d);
    EXPECT_NEAR(worst_v, predicted_v, 0.02 * std::fabs(predicted_v) + 0.0002);
    std::printf("| %.0f° | %.0f m, 30° | %.0f m | %.2f m (%.2f %%) | %.0f mm |\n", r.lat, r.height,
                d, worst_h, 100.0 * worst_h / d, 1000.0 * worst_v);
  }
}

// The kernel with the wgs84 geodesy takes the very offset the classic one
// converts flat (the attitude, misalignment and lever arm applied alike) and
// places it on the ellipsoid as PROJ does; the geoid is then taken at the
// point where it lands.
TEST(Wgs84Geodesy, KernelPlacesTheClassicOffsetOnTheEllipsoid) {
  struct shot {
    const char *name;
    flight f;
    double dx, dy, dz, dpitch, droll, dhead;
    double range, nadir_deg;
  } shots[] = {
      {"level, a little left", {60.0, 10.0, 500.0, 0, 0, 0}, 0, 0, 0, 0, 0, 0, 480.0, 3.0},
      {"attitude, wide", {60.0, 10.0, 1200.0, 2.5, -4.0, 63.0}, 0, 0, 0, 0, 0, 0, 1500.0, 38.0},
      {"lever arm and misalignment",
       {60.5, 10.5, 800.0, -1.0, 3.0, -120.0},
       0.4,
       -0.2,
       1.1,
       0.05,
       -0.12,
       0.3,
       900.0,
       -25.0},
      {"long range to the right",
       {59.5, 9.5, 3000.0, 0.0, 1.0, 200.0},
       0,
       0,
       0,
       0,
       0,
       0,
       4800.0,
       -50.0},
  };
  const geoid_grid grid = [] {
    geoid_grid g;
    g.lat_south = 59.0;
    g.lat_north = 61.0;
    g.lon_west = 9.0;
    g.lon_east = 11.0;
    g.dlat = 2.0;
    g.dlon = 2.0;
    g.nlat = 2;
    g.nlon = 2;
    g.values = {40.0f, 44.0f, 38.0f, 47.0f};
    return g;
  }();
  for (const shot &s : shots) {
    for (const geoid_grid *gr : {static_cast<const geoid_grid *>(nullptr), &grid}) {
      SCOPED_TRACE(std::string(s.name) + (gr ? ", with a geoid" : ""));
      rig g;
      g.fly(s.f);
      g.ctx.dx = s.dx;
      g.ctx.dy = s.dy;
      g.ctx.dz = s.dz;
      g.ctx.dpitch = s.dpitch;
      g.ctx.droll = s.droll;
      g.ctx.dhead = s.dhead;
      surface_point flat, round;
      ASSERT_TRUE(g.shoot(s.range, gon_for_nadir(s.nadir_deg), flat));
      g.conversion = geodesy::wgs84;
      ASSERT_TRUE(g.shoot(s.range, gon_for_nadir(s.nadir_deg), round, gr));
      const double north = (flat.lat - s.f.lat) * classic_m_per_deg;
      const double east =
          (flat.lon - s.f.lon) * std::cos(s.f.lat * 0.01745329252) * classic_m_per_deg;
      const double down = s.f.h - flat.h;
      const geodetic_point t = proj_offset(s.f.lat, s.f.lon, s.f.h)(north, east, down);
      const double geoid = gr ? geoid_at(*gr, t.lat, t.lon) : 0.0;
      EXPECT_LT(distance({round.lat, round.lon, round.h + geoid}, t), 1e-4);
      EXPECT_EQ(round.airh, s.f.h);
      EXPECT_EQ(round.range, s.range);
      // The flat conversion is off by 0.2 % or more of these offsets.
      EXPECT_GT(distance({flat.lat, flat.lon, flat.h}, t), 0.002 * std::hypot(north, east));
    }
  }
}

} // namespace
} // namespace torva::testing
