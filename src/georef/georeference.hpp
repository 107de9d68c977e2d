// One laser measurement to one ground point.
#pragma once

#include <cstdint>

#include "georef/output.hpp"
#include "georef/surface_point.hpp"
#include "reference/geoid.hpp"
#include "reference/trajectory.hpp"
#include "run/run_context.hpp"
#include "scanner/calibration.hpp"
#include "scanner/scan_stream.hpp"

namespace torva {

// Hours on the trajectory's clock: t0 + ((s + τ_meas + τ_scan) + dtsec) / 3600.
inline double measurement_time(double t0, double s, double tscan, double tmeas, double dtsec) {
  return t0 + ((s + tmeas + tscan) + dtsec) * 0.0002777777777777778;
}

class georeferencer {
public:
  // grid and cal may be null when the run uses no geoid or no calibration.
  georeferencer(run_context &ctx, trajectory &traj, const geoid_grid *grid,
                const riegl_calibration *cal, output_stage &out)
      : ctx_(ctx), traj_(traj), grid_(grid), cal_(cal), out_(out) {}

  // Measurement i (from 1) of the scan: false when the range gate or the
  // window drops it, else the point in p.
  bool georeference_measurement(const scan_record &scan, double epoch, std::int32_t i,
                                surface_point &p);

private:
  run_context &ctx_;
  trajectory &traj_;
  const geoid_grid *grid_;
  const riegl_calibration *cal_;
  output_stage &out_;
};

} // namespace torva
