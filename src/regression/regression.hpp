// Least-squares fit of the surface height relative to the geoid as a
// polynomial in the across-track distance, through packed normal equations.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/cache_line.hpp"
#include "text/output.hpp"

namespace torva {

// The upper triangle of Σ rowᵀ·row, packed column by column from position 1.
struct alignas(own_cache_lines) regression_sums {
  std::int32_t npar = 0;
  double a[67] = {}; // a[0] unused
};

// Design row (1, x, x², …, x^(n−1), obs) into row[1..n+1].
void setov(double x, double obs, int n, double *row);

// Cholesky reduction and back substitution of the packed augmented system
// a[1..]; the solution b_k ends at position n(n+1)/2 + k.
void chol(double *a, int n, std::int32_t &nsing, output_file &console);

// The across-track abscissa (hm) of a point whose nadir angle has the
// tangent tan_nadir, with the aircraft at airh above a surface at h (m).
inline double regression_abscissa(double tan_nadir, double airh, double h) {
  return tan_nadir * (airh - h) * 0.01;
}

// Only points within ±3 m of the geoid take part.
inline bool regression_takes(double h) {
  return std::fabs(h) < 3.0;
}

// Adds a point at abscissa x with height h (one the regression takes, which the
// caller checks) to the sums; counts it in nreg.
void accumulate_regression(regression_sums &sums, double x, double h, std::int32_t &nreg);
// The same for n points in turn, each sum taken in the same order.
void accumulate_regression(regression_sums &sums, const double *x, const double *h, std::size_t n,
                           std::int32_t &nreg);

// The solution as the result lines give it.
struct regression_result {
  std::vector<double> b; // b[k − 1] multiplies x^(k−1), x in hm, for k = 1 .. npar; b[0] the bias
  double slope = 0.0;    // the roll slope in degrees: −(180/π)·b[1]·0.01
  std::int32_t nsing = 0; // singular pivots, each taken as zero
};

// Solves and writes the warning and result lines.
regression_result report_regression(regression_sums &sums, output_file &console);

} // namespace torva
