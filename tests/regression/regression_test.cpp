#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "georef/surface_point.hpp"
#include "regression/regression.hpp"
#include "text/output.hpp"

namespace torva {
namespace {

struct console_capture {
  output_file file;
  console_capture() { file.capture("standard output"); }
  const std::string &str() { return file.captured(); }
};

// A point 100 m below the aircraft whose across-track distance is x hm.
surface_point at(double x, double h) {
  surface_point p;
  p.h = h;
  p.airh = h + 100.0;
  p.nadir_angle = std::atan(x);
  return p;
}

// A point as the output stage hands it over: only inside the band, at the
// abscissa of its nadir angle and height above ground.
void accumulate(regression_sums &sums, const surface_point &p, std::int32_t &nreg) {
  if (regression_takes(p.h))
    accumulate_regression(sums, regression_abscissa(std::tan(p.nadir_angle), p.airh, p.h), p.h,
                          nreg);
}

const std::string zeros8 =
    "   0.0000   0.0000   0.0000   0.0000   0.0000   0.0000   0.0000   0.0000";

TEST(Setov, PowersThenTheObservation) {
  double row[8] = {};
  setov(2.0, 7.5, 4, row);
  EXPECT_EQ((std::vector<double>(row + 1, row + 6)), (std::vector<double>{1, 2, 4, 8, 7.5}));
  setov(3.0, -1.0, 2, row);
  EXPECT_EQ((std::vector<double>(row + 1, row + 4)), (std::vector<double>{1, 3, -1}));
  setov(3.0, -1.0, 1, row); // the observation overwrites x
  EXPECT_EQ((std::vector<double>(row + 1, row + 3)), (std::vector<double>{1, -1}));
}

TEST(Chol, SolvesAHandFactoredSystem) {
  // U = [2 1 1; 0 3 2; 0 0 4], A = UᵀU, b = (1, −1, 2), right-hand side A·b.
  double a[11] = {0, 4, 2, 10, 2, 7, 21, 6, 6, 37, 99};
  output_file console;
  console.capture();
  std::int32_t nsing = -1;
  chol(a, 3, nsing, console);
  EXPECT_EQ(nsing, 0);
  EXPECT_EQ((std::vector<double>(a + 1, a + 11)),
            (std::vector<double>{2, 1, 3, 1, 2, 4, 1, -1, 2, 99}));
  EXPECT_EQ(console.captured(), "");
}

TEST(Chol, SingularPivotIsCountedAndNeutralised) {
  // [1 1; 1 1]·b = (2, 2): the second pivot is 0, replaced by 1e9, so b2 = 0
  // and b1 = 2.
  double a[7] = {0, 1, 1, 1, 2, 2, 0};
  output_file console;
  console.capture();
  std::int32_t nsing = 0;
  chol(a, 2, nsing, console);
  EXPECT_EQ(nsing, 1);
  EXPECT_EQ(a[3], 1.0e9);
  EXPECT_EQ(a[4], 2.0);
  EXPECT_EQ(a[5], 0.0);

  // A negative or NaN pivot counts as singular too.
  double b[7] = {0, -4, 0, 1, 1, 1, 0};
  chol(b, 2, nsing, console);
  EXPECT_EQ(nsing, 1);
  EXPECT_EQ(b[1], 1.0e9);
  double c[7] = {0, std::nan(""), 0, 1, 1, 1, 0};
  chol(c, 2, nsing, console);
  EXPECT_EQ(nsing, 1);
  EXPECT_EQ(console.captured(), "");
}

TEST(AccumulateRegression, PacksTheUpperTriangleColumnByColumn) {
  regression_sums sums;
  sums.npar = 3;
  std::int32_t nreg = 0;
  accumulate(sums, at(2.0, 1.5), nreg);
  const double expected[] = {1, 2, 4, 4, 8, 16, 1.5, 3, 6, 2.25};
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(sums.a[k + 1], expected[k], 1e-12) << k + 1;
  EXPECT_EQ(sums.a[11], 0.0);
  EXPECT_EQ(nreg, 1);
}

// Points taken in runs give every sum the very bits of points taken one at
// a time, for every number of parameters, including runs that start on
// sums already holding points.
TEST(AccumulateRegression, RunsSumExactlyAsSinglePoints) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> xs(-7.0, 7.0), hs(-3.0, 3.0);
  std::vector<double> x(1000), h(1000);
  for (std::size_t k = 0; k < x.size(); ++k) {
    x[k] = xs(rng);
    h[k] = hs(rng);
  }
  for (int npar = 2; npar <= 7; ++npar) {
    regression_sums one, runs;
    one.npar = runs.npar = npar;
    std::int32_t n_one = 0, n_runs = 0;
    for (std::size_t k = 0; k < x.size(); ++k) accumulate_regression(one, x[k], h[k], n_one);
    std::size_t k = 0;
    for (std::size_t len : {1, 2, 3, 256, 0, 738}) {
      accumulate_regression(runs, x.data() + k, h.data() + k, len, n_runs);
      k += len;
    }
    ASSERT_EQ(k, x.size());
    EXPECT_EQ(n_runs, n_one);
    for (int p = 0; p < 67; ++p)
      EXPECT_EQ(runs.a[p], one.a[p]) << "npar " << npar << " a[" << p << "]";
  }
}

TEST(AccumulateRegression, AcrossTrackDistanceFromTheFinalHeight) {
  regression_sums sums;
  sums.npar = 2;
  std::int32_t nreg = 0;
  surface_point p;
  p.nadir_angle = std::atan(0.5);
  p.airh = 300.0;
  p.h = -2.0; // x = 0.5 · 302 · 0.01
  accumulate(sums, p, nreg);
  EXPECT_NEAR(sums.a[2], 1.51, 1e-12);
}

TEST(AccumulateRegression, UsesOnlyPointsStrictlyWithinThreeMetres) {
  const struct {
    double h;
    bool used;
  } cases[] = {{3.0, false}, {-3.0, false}, {2.9999999999999996, true}, {-2.9999999999999996, true},
               {0.0, true},  {1e9, false},  {std::nan(""), false}};
  for (const auto &c : cases) {
    regression_sums sums;
    sums.npar = 2;
    std::int32_t nreg = 0;
    accumulate(sums, at(0.5, c.h), nreg);
    EXPECT_EQ(nreg, c.used ? 1 : 0) << c.h;
    EXPECT_EQ(sums.a[1], c.used ? 1.0 : 0.0) << c.h;
  }
}

TEST(ReportRegression, ExactLineGivesBiasAndRollSlope) {
  regression_sums sums;
  sums.npar = 2;
  std::int32_t nreg = 0;
  for (double x : {-2.0, -1.0, 1.0, 3.0}) accumulate(sums, at(x, 0.5 + 0.02 * x), nreg);
  // Off the line and out of the ±3 m band: they must not count.
  for (double h : {3.0, -3.0, 7.0}) accumulate(sums, at(1.0, h), nreg);
  EXPECT_EQ(nreg, 4);
  console_capture console;
  report_regression(sums, console.file);
  EXPECT_EQ(console.str(), " bias:   0.50 m, slope (roll0): -0.01 degrees\n"
                           " polynomial coefficients :" +
                               zeros8 + "\n");
}

TEST(ReportRegression, FifthDegreeFitShowsFourCoefficients) {
  regression_sums sums;
  sums.npar = 6;
  std::int32_t nreg = 0;
  for (int k = -6; k <= 6; ++k) {
    const double x = 0.25 * k;
    const double h = 0.25 - 0.5 * x + 0.05 * x * x - 0.02 * x * x * x + 0.01 * x * x * x * x +
                     0.003 * x * x * x * x * x;
    accumulate(sums, at(x, h), nreg);
  }
  console_capture console;
  const regression_result r = report_regression(sums, console.file);
  // The values behind the lines: the polynomial the heights were made of.
  const double truth[] = {0.25, -0.5, 0.05, -0.02, 0.01, 0.003};
  ASSERT_EQ(r.b.size(), 6u);
  for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(r.b[k], truth[k], 1e-9) << k;
  EXPECT_EQ(r.slope, -(57.29577951289617 * r.b[1] * 0.01));
  EXPECT_EQ(r.nsing, 0);
  // slope −(57.29577951289617 · −0.5 · 0.01) = 0.2865 degrees
  EXPECT_EQ(console.str(), " bias:   0.25 m, slope (roll0):  0.29 degrees\n"
                           " polynomial coefficients :   0.0500  -0.0200   0.0100   0.0030"
                           "   0.0000   0.0000   0.0000   0.0000\n");
}

TEST(ReportRegression, NoPointGivesTheSingularityWarningAndZeros) {
  for (std::int32_t n : {2, 6}) {
    regression_sums sums;
    sums.npar = n;
    console_capture console;
    const regression_result r = report_regression(sums, console.file);
    EXPECT_EQ(r.nsing, n);
    EXPECT_EQ(r.b, std::vector<double>(static_cast<std::size_t>(n), 0.0));
    EXPECT_EQ(console.str(), " *** warning: detrending " + std::string(n < 10 ? " " : "") +
                                 std::to_string(n) +
                                 " singularities\n"
                                 " bias:   0.00 m, slope (roll0):  0.00 degrees\n"
                                 " polynomial coefficients :" +
                                 zeros8 + "\n");
  }
}

TEST(ReportRegression, ValuesTooWideForTheirFieldsAreStars) {
  regression_sums sums;
  sums.npar = 3;
  std::int32_t nreg = 0;
  // Heights −2, 0 and 2 m at x = −0.001, 0 and 0.001 hm: 2000 m per
  // hectometre is a roll slope of −1145.9 degrees, too wide for six columns.
  for (double x : {-0.001, 0.0, 0.001}) accumulate(sums, at(x, 2000.0 * x), nreg);
  console_capture console;
  report_regression(sums, console.file);
  const std::string &text = console.str();
  EXPECT_NE(text.find(" m, slope (roll0):****** degrees\n"), std::string::npos) << text;
}

} // namespace
} // namespace torva
