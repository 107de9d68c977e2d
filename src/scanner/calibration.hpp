// RIEGL range and angle calibration of one measurement, with its 3×3
// helpers. Matrices are 9 doubles stored column by column.
#pragma once

#include <cstdint>

#include "scanner/beam_model.hpp"
#include "scanner/header.hpp"

namespace torva {

// C = A·B, C = A·Bᵀ and y = A·x, each sum taken in index order. Results must
// not share storage with the inputs.
void matrix_mult(const double *a, const double *b, double *c);
void matrix_mult_tr(const double *a, const double *b, double *c);
void matrix_vect(const double *a, const double *x, double *y);

// What depends only on the header, prepared once per run.
struct riegl_calibration {
  double alpha = 0.0, beta = 0.0; // beam angles from b
  double a[3] = {}, c[3] = {}, d[3] = {};
  double n[4][3] = {}; // e(j)
  double m[4][9] = {}; // I − 2·n·nᵀ for e(j)
  double eps2[4] = {}; // 2·eps(j)
};

// Stops when b has no arcsine for the beam angles.
void check_calibration(const scanner_header &h);
riegl_calibration prepare_calibration(const scanner_header &h);

// The calibrated scanner-frame vector of range r (m) at scan angle theta
// (rad) in scan scannum: q1 down, q2 back, q3 right.
void riegl_cal(const riegl_calibration &cal, double r, double theta, std::int32_t scannum,
               double &q1, double &q2, double &q3);
// The same with cos(theta) and sin(theta) given, as std::cos and std::sin
// return them.
void riegl_cal(const riegl_calibration &cal, double r, double cos_theta, double sin_theta,
               std::int32_t scannum, double &q1, double &q2, double &q3);

// The mirror facet (0 to 3) a scan was taken with.
int riegl_facet(std::int32_t scannum);

// What the calibration takes from the scan angle and the facet alone, so
// that it can be kept for the next measurement at the same angle: the
// rotation reflected in the facet and the rotated facet normal.
using riegl_rotation = beam_rotation;
void prepare_rotation(const riegl_calibration &cal, double cos_theta, double sin_theta, int facet,
                      riegl_rotation &rot);
// riegl_cal with the rotation prepared: the same operations, the same bits.
void riegl_cal(const riegl_calibration &cal, double r, const riegl_rotation &rot, int facet,
               double &q1, double &q2, double &q3);

// The RIEGL calibration as the kernel's beam model.
class riegl_beam_model final : public beam_model {
public:
  explicit riegl_beam_model(const riegl_calibration &cal) : cal_(cal) {}
  explicit riegl_beam_model(const scanner_header &h) : cal_(prepare_calibration(h)) {}
  const riegl_calibration &calibration() const { return cal_; }

  int facet(std::int32_t scannum) const override { return riegl_facet(scannum); }
  void prepare(double cos_theta, double sin_theta, int facet, beam_rotation &rot) const override {
    prepare_rotation(cal_, cos_theta, sin_theta, facet, rot);
  }
  void beam(double r, const beam_rotation &rot, int facet, double &down, double &back,
            double &right) const override {
    riegl_cal(cal_, r, rot, facet, down, back, right);
  }

private:
  riegl_calibration cal_;
};

} // namespace torva
