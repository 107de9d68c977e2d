#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "scanner/calibration.hpp"
#include "scanner_fixture.hpp"

namespace torva::testing {
namespace {

using vec = std::array<double, 3>;

// A 3×3 matrix written row by row, stored column by column.
std::array<double, 9> by_rows(std::initializer_list<double> rows) {
  std::array<double, 9> m{};
  int n = 0;
  for (double v : rows) {
    m[static_cast<std::size_t>(3 * (n % 3) + n / 3)] = v;
    ++n;
  }
  return m;
}

TEST(MatrixHelpers, ProductsByRowAndColumn) {
  const auto a = by_rows({1, 2, 3, 4, 5, 6, 7, 8, 10});
  const auto b = by_rows({2, 0, 1, 1, 3, 0, 0, 1, 4});
  std::array<double, 9> c{};
  matrix_mult(a.data(), b.data(), c.data());
  EXPECT_EQ(c, by_rows({4, 9, 13, 13, 21, 28, 22, 34, 47}));
  matrix_mult_tr(a.data(), b.data(), c.data());
  EXPECT_EQ(c, by_rows({5, 7, 14, 14, 19, 29, 24, 31, 48}));
  const double x[3] = {1, -1, 2};
  double y[3];
  matrix_vect(a.data(), x, y);
  EXPECT_EQ((vec{y[0], y[1], y[2]}), (vec{5, 11, 19}));
}

// Terms of 1e16 cancel or swallow the 1 depending on the order of the sums:
// taken first to last, row 1 gives 0 and row 2 gives 1.
TEST(MatrixHelpers, SumsInIndexOrder) {
  const double big = 1e16;
  const auto a = by_rows({1, big, -big, big, -big, 1, 0, 0, 0});
  const auto ones = by_rows({1, 1, 1, 1, 1, 1, 1, 1, 1});
  std::array<double, 9> c{};
  matrix_mult(a.data(), ones.data(), c.data());
  EXPECT_EQ(c, by_rows({0, 0, 0, 1, 1, 1, 0, 0, 0}));
  matrix_mult_tr(a.data(), ones.data(), c.data());
  EXPECT_EQ(c, by_rows({0, 0, 0, 1, 1, 1, 0, 0, 0}));
  const double x[3] = {1, 1, 1};
  double y[3];
  matrix_vect(a.data(), x, y);
  EXPECT_EQ((vec{y[0], y[1], y[2]}), (vec{0, 1, 0}));
}

struct cal_params {
  vec a{}, b{}, c{}, d{};
  std::array<vec, 4> e{};
  std::array<double, 4> eps{};
};

scanner_header header_with(const cal_params &p) {
  scanner_header h;
  for (int k = 0; k < 3; ++k) {
    h.a[k] = static_cast<float>(p.a[k]);
    h.b[k] = static_cast<float>(p.b[k]);
    h.c[k] = static_cast<float>(p.c[k]);
    h.d[k] = static_cast<float>(p.d[k]);
    for (int j = 0; j < 4; ++j) h.e[j][k] = static_cast<float>(p.e[j][k]);
  }
  for (int j = 0; j < 4; ++j) h.eps[j] = static_cast<float>(p.eps[j]);
  return h;
}

vec calibrate(const scanner_header &h, double r, double theta, std::int32_t scannum) {
  const riegl_calibration cal = prepare_calibration(h);
  vec q;
  riegl_cal(cal, r, theta, scannum, q[0], q[1], q[2]);
  return q;
}

void expect_near(const vec &got, const vec &want, double tol) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << "component " << k + 1;
}

// With no beam deviation the beam runs along the third axis at every range,
// and with axis (1, 0, 0) and angle 0 nothing turns it.
TEST(RieglCal, ZeroBeamDeviationAndIdentityRotation) {
  cal_params p;
  p.c = {1, 0, 0};
  const scanner_header h = header_with(p);
  for (double r : {1.5, 100.0, 2000.0}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(calibrate(h, r, 0.0, 1), (vec{0, 0, r}));
  }
}

// Without beam angles the calibration takes the sine of a zero as the zero
// itself and its cosine as 1 instead of calling the library: that must be
// exactly what this machine's library gives, signs of zero included.
TEST(RieglCal, ZeroBeamAnglesAreWhatTheLibraryGives) {
  for (volatile double z : {0.0, -0.0}) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(std::sin(z)), std::bit_cast<std::uint64_t>(double{z}));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(std::cos(z)), std::bit_cast<std::uint64_t>(1.0));
  }
}

// All parameters zero: R = cos θ · I, so only r·cos θ on the third axis.
TEST(RieglCal, AllParametersZero) {
  const scanner_header h = header_with(cal_params{});
  for (double theta : {0.0, 0.3, -1.2, 2.5}) {
    SCOPED_TRACE(theta);
    expect_near(calibrate(h, 150.0, theta, 3), {0, 0, 150.0 * std::cos(theta)}, 1e-12);
  }
}

// The beam angles come from b through single-precision intermediates and
// shrink with the range.
vec beam(const scanner_header &h, double r) {
  const double b1 = h.b[0], b2 = h.b[1];
  const double alpha = std::asin(b2);
  const float root = static_cast<float>(std::sqrt(1.0 - b2 * b2));
  const double q = static_cast<float>(b1 / static_cast<double>(root));
  const double beta = std::asin(q);
  return {std::cos(alpha / r) * std::sin(beta / r), -std::sin(alpha / r),
          std::cos(alpha / r) * std::cos(beta / r)};
}

TEST(RieglCal, BeamDirectionFromB) {
  cal_params p;
  p.b = {0.31, 0.01147, 0};
  p.c = {1, 0, 0};
  p.a = {0.5, -0.25, 0.125};
  p.d = {-1, 2, 3};
  const scanner_header h = header_with(p);
  for (double r : {2.0, 40.0}) {
    SCOPED_TRACE(r);
    const vec u = beam(h, r);
    const vec q = calibrate(h, r, 0.0, 2);
    expect_near(q, {u[0] * r + 0.5 - 1, u[1] * r - 0.25 + 2, u[2] * r + 0.125 + 3}, 1e-12);
    // a positive b2 tilts the beam towards the negative second axis
    EXPECT_LT(q[1], -0.25 + 2);
  }
  // both single-precision roundings are visible at this tolerance: with
  // either left out the result moves by more than 1e-10 m at r = 2
  const double b1 = h.b[0], b2 = h.b[1];
  const double root = std::sqrt(1.0 - b2 * b2);
  const double rounded_q = static_cast<float>(b1 / static_cast<double>(static_cast<float>(root)));
  const double unrounded_root_q = static_cast<float>(b1 / root);
  for (double other : {b1 / root, unrounded_root_q})
    ASSERT_GT(std::fabs(std::sin(std::asin(other) / 2) - std::sin(std::asin(rounded_q) / 2)) * 2,
              1e-10);
}

// Rotation about the unit axis c by θ, written as Rodrigues' formula.
vec rotate(const vec &c, double theta, const vec &x) {
  const double cs = std::cos(theta), sn = std::sin(theta);
  const vec cross = {c[1] * x[2] - c[2] * x[1], c[2] * x[0] - c[0] * x[2],
                     c[0] * x[1] - c[1] * x[0]};
  const double dot = c[0] * x[0] + c[1] * x[1] + c[2] * x[2];
  vec out;
  for (int k = 0; k < 3; ++k) out[k] = x[k] * cs + cross[k] * sn + c[k] * dot * (1 - cs);
  return out;
}

// With e(j) of length 1 the reflection cancels: q = R·(r·u + a) +
// 2·eps(j)·R·e(j) + d, checked here against Rodrigues' rotation.
TEST(RieglCal, UnitReflectionVectors) {
  cal_params p;
  p.a = {0.1, -0.2, 0.3};
  p.b = {0.01, -0.02, 0};
  p.d = {-0.05, 0.04, 0.03};
  p.e = {vec{1, 0, 0}, vec{0, -1, 0}, vec{0, 0, 1}, vec{0, 1, 0}};
  p.eps = {0.015, -0.02, 0.035, 0.5};
  const double len = std::sqrt(1.0 + 4.0 + 9.0);
  p.c = {1 / len, 2 / len, 3 / len};
  const scanner_header h = header_with(p);
  // the axis as the header holds it, in single precision
  const vec c = {h.c[0], h.c[1], h.c[2]};
  const double r = 120.0;
  for (double theta : {0.7, -0.4, 2.0}) {
    for (std::int32_t scannum = 1; scannum <= 4; ++scannum) {
      SCOPED_TRACE(std::to_string(theta) + " scan " + std::to_string(scannum));
      const int j = scannum - 1;
      const vec u = beam(h, r);
      const vec v = {r * u[0] + h.a[0], r * u[1] + h.a[1], r * u[2] + h.a[2]};
      const vec rv = rotate(c, theta, v);
      const vec e = {h.e[j][0], h.e[j][1], h.e[j][2]};
      const vec re = rotate(c, theta, e);
      const double eps2 = 2.0 * h.eps[j];
      expect_near(calibrate(h, r, theta, scannum),
                  {rv[0] + eps2 * re[0] + h.d[0], rv[1] + eps2 * re[1] + h.d[1],
                   rv[2] + eps2 * re[2] + h.d[2]},
                  1e-9);
    }
  }
}

// A reflection vector shorter than 1 does not cancel: I − 2·n·nᵀ is applied
// twice.
TEST(RieglCal, ReflectionVectorNotOfUnitLength) {
  cal_params p;
  p.c = {1, 0, 0};
  p.e[0] = {0, 0, 0.5};
  p.eps[0] = 1.0;
  const scanner_header h = header_with(p);
  // M = diag(1, 1, 0.5): w = (0, 0, r/4), plus 2·1·0.5
  EXPECT_EQ(calibrate(h, 100.0, 0.0, 1), (vec{0, 0, 1 + 25.0}));
}

// The parameter sets come in a cycle of four following the relative scan
// number.
TEST(RieglCal, CycleOfFourScans) {
  cal_params p;
  p.c = {1, 0, 0};
  p.e = {vec{1, 0, 0}, vec{0, 1, 0}, vec{0, 0, 1}, vec{0, -1, 0}};
  p.eps = {0.125, 0.25, 0.5, 1.0};
  const scanner_header h = header_with(p);
  const vec by_set[4] = {{0.25, 0, 10}, {0, 0.5, 10}, {0, 0, 11}, {0, -2, 10}};
  struct row {
    std::int32_t scannum;
    int set;
  } rows[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 0}, {6, 1}, {7, 2}, {8, 3}, {0, 3}, {65537, 0}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.scannum);
    EXPECT_EQ(calibrate(h, 10.0, 0.0, r.scannum), by_set[r.set]);
  }
}

// Through the kernel's interface the RIEGL model gives the bits of
// riegl_cal itself, each component in its place, with the facet of the
// four-scan cycle.
TEST(RieglBeamModel, GivesTheCalibrationsBitsThroughTheInterface) {
  cal_params p;
  p.a = {0.01, -0.02, 0.03};
  p.b = {0.002, -0.001, 0.0};
  p.c = {0.1, 0.98, 0.05};
  p.d = {0.4, -0.3, 0.2};
  p.e = {vec{0.01, 1, 0}, vec{0.02, 1, -0.02}, vec{0.03, 1, -0.04}, vec{0.04, 1, -0.06}};
  p.eps = {0.001, 0.002, 0.003, 0.004};
  const scanner_header h = header_with(p);
  const riegl_beam_model riegl(h);
  const beam_model &model = riegl;
  const struct {
    double r, theta;
    std::int32_t scannum;
  } rows[] = {{1.5, 0.0, 1}, {100.0, 0.3, 2}, {750.0, -1.1, 3}, {2000.0, 2.5, 4}, {33.3, 0.7, 0}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.scannum);
    const int facet = model.facet(row.scannum);
    EXPECT_EQ(facet, riegl_facet(row.scannum));
    beam_rotation rot;
    model.prepare(std::cos(row.theta), std::sin(row.theta), facet, rot);
    vec got;
    model.beam(row.r, rot, facet, got[0], got[1], got[2]);
    const vec want = calibrate(h, row.r, row.theta, row.scannum);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(want[k]))
          << "component " << k + 1;
  }
}

TEST(RieglCal, RangeNotPositiveStops) {
  const riegl_calibration cal = prepare_calibration(header_with(cal_params{}));
  for (double r : {0.0, -1.0}) {
    double q1, q2, q3;
    EXPECT_EQ(stop_line([&] { riegl_cal(cal, r, 0.1, 1, q1, q2, q3); }),
              " *** r le zero in riegl_cal ***");
  }
}

TEST(RieglCal, BeamParametersWithoutArcsine) {
  struct row {
    float b1, b2;
    const char *stop; // start of the stop line, "" for none
  } rows[] = {
      {0, 0.99999f, ""},
      {0, 1, " *** calibration parameter b2"},
      {0, -1, " *** calibration parameter b2"},
      {0, 1.5f, " *** calibration parameter b2"},
      {0, std::nanf(""), " *** calibration parameter b2"},
      {0.9f, 0.5f, " *** calibration parameters b1, b2"},
      {1, 0, ""},
      {-1, 0, ""},
      {-1.0000001f, 0, " *** calibration parameters b1, b2"},
      {std::nanf(""), 0, " *** calibration parameters b1, b2"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.b1) + " " + std::to_string(r.b2));
    scanner_header h;
    h.b[0] = r.b1;
    h.b[1] = r.b2;
    const std::string line = stop_line([&] { check_calibration(h); });
    if (*r.stop)
      EXPECT_EQ(line.rfind(r.stop, 0), 0u) << line;
    else
      EXPECT_EQ(line, "(no stop)");
  }
}

} // namespace
} // namespace torva::testing
