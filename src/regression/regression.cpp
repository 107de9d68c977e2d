#include "regression/regression.hpp"

#include <cmath>
#include <type_traits>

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

// Calls f with the number of parameters as a compile-time constant for
// those the control input allows, so that the sums unroll; with 0 for any
// other.
template <class F> void with_npar(int npar, F &&f) {
  switch (npar) {
  case 2:
    return f(std::integral_constant<int, 2>{});
  case 3:
    return f(std::integral_constant<int, 3>{});
  case 4:
    return f(std::integral_constant<int, 4>{});
  case 5:
    return f(std::integral_constant<int, 5>{});
  case 6:
    return f(std::integral_constant<int, 6>{});
  default:
    return f(std::integral_constant<int, 0>{});
  }
}

} // namespace

void accumulate_regression(regression_sums &sums, double x, double h, std::int32_t &nreg) {
  with_npar(sums.npar, [&](auto npar) {
    if constexpr (npar == 0)
      accumulate_packed(sums.a, sums.npar, x, h);
    else
      accumulate_packed(sums.a, npar, x, h);
  });
  ++nreg;
}

namespace {

// Many points with the sums held locally, two to a vector: column j of the
// triangle is row[j] times the pairs (row[1], row[2]), (row[3], row[4]), …
// up to row[j]. Every lane is an IEEE product and sum of its own, so each
// sum gets exactly the additions of the scalar code, point after point; a
// lane past the triangle's diagonal is never read back.
template <int N> void accumulate_run(double *a, const double *x, const double *h, std::size_t n) {
  using pair = double __attribute__((vector_size(16)));
  constexpr int rows = N + 1;
  constexpr int pairs = (rows + 1) / 2;
  constexpr auto pos = [](int j, int k) { return (j - 1) * j / 2 + k; };
  pair acc[rows][pairs];
  for (int j = 1; j <= rows; ++j)
    for (int q = 0; 2 * q < j; ++q) {
      const int k = 2 * q + 1;
      acc[j - 1][q] = pair{a[pos(j, k)], k + 1 <= j ? a[pos(j, k + 1)] : 0.0};
    }
  for (std::size_t p = 0; p < n; ++p) {
    double row[2 * pairs + 2];
    setov(x[p], h[p], N, row);
    if (rows % 2 == 1) row[rows + 1] = 0.0;
    pair v[pairs];
#pragma GCC unroll 8
    for (int q = 0; q < pairs; ++q) v[q] = pair{row[2 * q + 1], row[2 * q + 2]};
#pragma GCC unroll 16
    for (int j = 1; j <= rows; ++j) {
      const pair b = pair{row[j], row[j]};
#pragma GCC unroll 8
      for (int q = 0; 2 * q < j; ++q) acc[j - 1][q] += b * v[q];
    }
  }
  for (int j = 1; j <= rows; ++j)
    for (int q = 0; 2 * q < j; ++q) {
      const int k = 2 * q + 1;
      a[pos(j, k)] = acc[j - 1][q][0];
      if (k + 1 <= j) a[pos(j, k + 1)] = acc[j - 1][q][1];
    }
}

} // namespace

void accumulate_regression(regression_sums &sums, const double *x, const double *h, std::size_t n,
                           std::int32_t &nreg) {
  with_npar(sums.npar, [&](auto npar) {
    if constexpr (npar == 0)
      for (std::size_t p = 0; p < n; ++p) accumulate_packed(sums.a, sums.npar, x[p], h[p]);
    else
      accumulate_run<npar>(sums.a, x, h, n);
  });
  nreg += static_cast<std::int32_t>(n);
}

regression_result report_regression(regression_sums &sums, output_file &console) {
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
  return {std::vector<double>(b + 1, b + 1 + (n > 0 ? n : 0)), slope, nsing};
}

} // namespace torva
