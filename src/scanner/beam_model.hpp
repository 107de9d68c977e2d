// The instrument's calibration as the kernel sees it: which mirror facet a
// scan was taken with, what the scan angle and the facet alone make of the
// beam (prepared once per angle and facet, and kept), and the calibrated
// beam vector for a range. A scanner model is one implementation, chosen
// when a run is put together; the kernel names none.
#pragma once

#include <cstdint>

namespace torva {

// What a beam model takes from the scan angle and the facet alone: the
// rotation reflected in the facet (9 doubles, column by column) and the
// rotated facet normal.
struct beam_rotation {
  double m4[9];
  double nr[3];
};

class beam_model {
public:
  virtual ~beam_model() = default;
  // The mirror facet (from 0) scan scannum was taken with.
  virtual int facet(std::int32_t scannum) const = 0;
  // rot for the scan angle θ (cos θ and sin θ as std::cos and std::sin
  // return them) on a facet.
  virtual void prepare(double cos_theta, double sin_theta, int facet, beam_rotation &rot) const = 0;
  // The calibrated scanner-frame vector of range r (m) with rot prepared
  // for its angle and facet: down, back, right.
  virtual void beam(double r, const beam_rotation &rot, int facet, double &down, double &back,
                    double &right) const = 0;

protected:
  beam_model() = default;
  beam_model(const beam_model &) = default;
  beam_model &operator=(const beam_model &) = default;
};

} // namespace torva
