#include "regression/regression.hpp"

#include <cmath>

#include "text/format.hpp"

namespace torva {

namespace {
constexpr double singular_pivot = 1.0e9;
constexpr int max_par = 10;
} // namespace

void setov(double x, double obs, int n, double *row) {
  row[1] = 1.0;
  row[2] = x;
  for (int k = 3; k <= n; ++k) row[k] = row[k - 1] * x;
  row[n + 1] = obs;
}

void chol(double *a, int n, std::int32_t &nsing, output_file &console) {
  nsing = 0;
  for (int j = 1; j <= n + 1; ++j) {
    const int cj = (j - 1) * j / 2;
    for (int k = 1; k <= j && k <= n; ++k) {
      const int ck = (k - 1) * k / 2;
      double sum = 0.0;
      for (int m = 1; m < k; ++m) sum += a[ck + m] * a[cj + m];
      const double s = a[cj + k] - sum;
      if (k < j) {
        double d = a[k * (k + 1) / 2];
        if (d == 0.0) {
          console.line(" *** Cholesky reduction zero-division");
          d = singular_pivot;
        }
        a[cj + k] = s / d;
      } else if (s > 0.0) {
        a[cj + k] = std::sqrt(s);
      } else {
        ++nsing;
        a[cj + k] = singular_pivot;
      }
    }
  }
  int p = n * (n + 1) / 2 + n;
  for (int i = n; i >= 1; --i) {
    double d = a[i * (i + 1) / 2];
    if (d == 0.0) {
      console.line(" *** Cholesky subsitution zero-division");
      d = singular_pivot;
    }
    a[p] = a[p] / d;
    for (int m = 1; m <= i - 1; ++m) a[p - m] = a[p - m] - a[i * (i + 1) / 2 - m] * a[p];
    --p;
  }
}

namespace {

// The packed update. Called with a constant n it unrolls into straight-line
// code that sums in the same order.
[[gnu::always_inline]] inline void accumulate_packed(double *a, int n, double x, double h) {
  double row[max_par + 2];
  setov(x, h, n, row);
  int pos = 1;
  for (int j = 1; j <= n + 1; ++j)
    for (int k = 1; k <= j; ++k) a[pos++] += row[j] * row[k];
}

} // namespace

void accumulate_regression(regression_sums &sums, double x, double h, std::int32_t &nreg) {
  switch (sums.npar) {
  case 2:
    accumulate_packed(sums.a, 2, x, h);
    break;
  case 3:
    accumulate_packed(sums.a, 3, x, h);
    break;
  case 4:
    accumulate_packed(sums.a, 4, x, h);
    break;
  case 5:
    accumulate_packed(sums.a, 5, x, h);
    break;
  case 6:
    accumulate_packed(sums.a, 6, x, h);
    break;
  default:
    accumulate_packed(sums.a, sums.npar, x, h);
  }
  ++nreg;
}

void report_regression(regression_sums &sums, output_file &console) {
  const int n = sums.npar;
  std::int32_t nsing = 0;
  chol(sums.a, n, nsing, console);
  if (nsing != 0)
    console.line(
        text::line(" *** warning: detrending ").integer(nsing, 2).text(" singularities").str());
  double b[max_par + 1] = {};
  for (int k = 1; k <= n; ++k) b[k] = sums.a[n * (n + 1) / 2 + k];
  const double slope = -(57.29577951289617 * b[2] * 0.01);
  console.line(text::line(" bias:")
                   .fixed(b[1], 7, 2)
                   .text(" m, slope (roll0):")
                   .fixed(slope, 6, 2)
                   .text(" degrees")
                   .str());
  text::line coeffs(" polynomial coefficients :");
  for (int k = 3; k <= max_par; ++k) coeffs.fixed(b[k], 9, 4);
  console.line(coeffs.str());
}

} // namespace torva
