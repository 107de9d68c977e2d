// Least-squares fit of the surface height relative to the geoid as a
// polynomial in the across-track distance, through packed normal equations.
#pragma once

#include <cstdint>

#include "text/output.hpp"

namespace torva {

struct surface_point;

// The upper triangle of Σ rowᵀ·row, packed column by column from position 1.
struct regression_sums {
  std::int32_t npar = 0;
  double a[67] = {}; // a[0] unused
};

// Design row (1, x, x², …, x^(n−1), obs) into row[1..n+1].
void setov(double x, double obs, int n, double *row);

// Cholesky reduction and back substitution of the packed augmented system
// a[1..]; the solution b_k ends at position n(n+1)/2 + k.
void chol(double *a, int n, std::int32_t &nsing, output_file &console);

// Adds a point within ±3 m of the geoid; counts it in nreg.
void accumulate_regression(regression_sums &sums, const surface_point &p, std::int32_t &nreg);

// Solves and writes the warning and result lines.
void report_regression(regression_sums &sums, output_file &console);

} // namespace torva
