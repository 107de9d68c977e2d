#include "scanner/calibration.hpp"

#include <cmath>

#include "text/stop.hpp"

namespace torva {

namespace {
// Position of row i, column k (both from 0) in a matrix stored by columns.
constexpr int at(int i, int k) {
  return 3 * k + i;
}

// The quotient of the beam angle beta, as the instrument's firmware rounds it.
double beta_sine(const scanner_header &h) {
  double b1 = h.b[0], b2 = h.b[1];
  float root = static_cast<float>(std::sqrt(1.0 - b2 * b2));
  return static_cast<float>(b1 / static_cast<double>(root));
}
// The library's sine and cosine, without the calls for a zero, whose sine
// is itself and cosine 1 in any library that follows IEEE 754 (C's Annex F):
// instruments without beam angles have alpha/r and beta/r zero at every
// measurement.
struct sine_cosine {
  double sine, cosine;
};
sine_cosine sine_cosine_of(double x) {
  if (x == 0.0) return {x, 1.0};
  return {std::sin(x), std::cos(x)};
}
} // namespace

void matrix_mult(const double *a, const double *b, double *c) {
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i)
      c[at(i, k)] =
          a[at(i, 0)] * b[at(0, k)] + a[at(i, 1)] * b[at(1, k)] + a[at(i, 2)] * b[at(2, k)];
}

void matrix_mult_tr(const double *a, const double *b, double *c) {
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i)
      c[at(i, k)] =
          a[at(i, 0)] * b[at(k, 0)] + a[at(i, 1)] * b[at(k, 1)] + a[at(i, 2)] * b[at(k, 2)];
}

void matrix_vect(const double *a, const double *x, double *y) {
  for (int i = 0; i < 3; ++i) y[i] = a[at(i, 0)] * x[0] + a[at(i, 1)] * x[1] + a[at(i, 2)] * x[2];
}

void check_calibration(const scanner_header &h) {
  if (!(std::fabs(static_cast<double>(h.b[1])) < 1.0))
    stop("*** calibration parameter b2 out of range, |b2| >= 1: check scanner header");
  if (!(std::fabs(beta_sine(h)) <= 1.0))
    stop("*** calibration parameters b1, b2 out of range, |b1/sqrt(1-b2**2)| > 1: check scanner "
         "header");
}

riegl_calibration prepare_calibration(const scanner_header &h) {
  riegl_calibration cal;
  cal.alpha = std::asin(static_cast<double>(h.b[1]));
  cal.beta = std::asin(beta_sine(h));
  for (int i = 0; i < 3; ++i) {
    cal.a[i] = h.a[i];
    cal.c[i] = h.c[i];
    cal.d[i] = h.d[i];
  }
  for (int j = 0; j < 4; ++j) {
    double *n = cal.n[j];
    for (int i = 0; i < 3; ++i) n[i] = h.e[j][i];
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 3; ++i)
        cal.m[j][at(i, k)] = i == k ? 1.0 - n[i] * (n[i] + n[i]) : -(n[i] + n[i]) * n[k];
    cal.eps2[j] = 2.0 * static_cast<double>(h.eps[j]);
  }
  return cal;
}

void riegl_cal(const riegl_calibration &cal, double r, double theta, std::int32_t scannum,
               double &q1, double &q2, double &q3) {
  riegl_cal(cal, r, std::cos(theta), std::sin(theta), scannum, q1, q2, q3);
}

void riegl_cal(const riegl_calibration &cal, double r, double cs, double sn, std::int32_t scannum,
               double &q1, double &q2, double &q3) {
  const int j = riegl_facet(scannum);
  riegl_rotation rot;
  prepare_rotation(cal, cs, sn, j, rot);
  riegl_cal(cal, r, rot, j, q1, q2, q3);
}

int riegl_facet(std::int32_t scannum) {
  int j = scannum % 4;
  if (j <= 0) j += 4; // also for a negative scan number
  return j - 1;
}

void prepare_rotation(const riegl_calibration &cal, double cs, double sn, int j,
                      riegl_rotation &out) {
  const double c1 = cal.c[0], c2 = cal.c[1], c3 = cal.c[2];
  const double p12 = c1 * c2, p13 = c1 * c3, p23 = c2 * c3;
  double rot[9];
  rot[at(0, 0)] = c1 * c1 + (1.0 - c1 * c1) * cs;
  rot[at(0, 1)] = p12 - p12 * cs - c3 * sn;
  rot[at(0, 2)] = p13 - p13 * cs + c2 * sn;
  rot[at(1, 0)] = p12 - p12 * cs + c3 * sn;
  rot[at(1, 1)] = c2 * c2 + (1.0 - c2 * c2) * cs;
  rot[at(1, 2)] = p23 - p23 * cs - c1 * sn;
  rot[at(2, 0)] = p13 - p13 * cs - c2 * sn;
  rot[at(2, 1)] = p23 - p23 * cs + c1 * sn;
  rot[at(2, 2)] = c3 * c3 + (1.0 - c3 * c3) * cs;

  double m3[9];
  matrix_mult(rot, cal.m[j], m3);
  matrix_mult_tr(m3, cal.m[j], out.m4);
  matrix_vect(rot, cal.n[j], out.nr);
}

void riegl_cal(const riegl_calibration &cal, double r, const riegl_rotation &rot, int j, double &q1,
               double &q2, double &q3) {
  if (r <= 0.0) stop("*** r le zero in riegl_cal ***");
  const double ar = cal.alpha / r, br = cal.beta / r;
  const sine_cosine a = sine_cosine_of(ar), b = sine_cosine_of(br);
  const double u[3] = {a.cosine * b.sine, -a.sine, a.cosine * b.cosine};

  const double v[3] = {u[0] * r + cal.a[0], u[1] * r + cal.a[1], u[2] * r + cal.a[2]};
  double w[3];
  matrix_vect(rot.m4, v, w);
  q1 = (cal.eps2[j] * rot.nr[0] + w[0]) + cal.d[0];
  q2 = (cal.eps2[j] * rot.nr[1] + w[1]) + cal.d[1];
  q3 = (cal.eps2[j] * rot.nr[2] + w[2]) + cal.d[2];
}

} // namespace torva
