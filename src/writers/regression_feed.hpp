// The regression's share of the points: those within ±3 m of the geoid,
// added to the sums in measurement order.
#pragma once

#include <cstdint>

#include "regression/regression.hpp"
#include "writers/ordered_writer.hpp"

namespace torva {

class regression_feed final : public ordered_writer {
public:
  explicit regression_feed(regression_sums &sums) : sums_(sums) {}

  void take(const scan_points &scan) override;
  void take(const surface_point &p, const point_order &o) {
    if (o.regress) accumulate_regression(sums_, o.x, p.h, nreg_);
  }
  void finish() override {}
  void abandon() noexcept override {}

  // Points taken into the sums.
  std::int32_t nreg() const { return nreg_; }

private:
  regression_sums &sums_;
  std::int32_t nreg_ = 0;
};

} // namespace torva
