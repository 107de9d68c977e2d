// Writers that take the run's scans one after the other, in scan order, on
// whichever thread holds the writing turn: what runs from point to point
// (centre points, time gaps, the regression) and the diagnostic files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "georef/scan_work.hpp"
#include "georef/surface_point.hpp"
#include "writers/writer.hpp"

namespace torva {

// The output points of one scan, with what the ordered writers need of
// each besides the point.
struct scan_points {
  const surface_point *points = nullptr;
  const point_order *orders = nullptr;
  std::size_t n = 0;
  std::int32_t iscan = 0, scannum = 0;
};

class ordered_writer : public run_writer {
public:
  // The diagnostic samples of a batch of scans, the calibration samples
  // for "test.out" and the polynomial correction samples for
  // "test_pcorr.out".
  virtual void take_samples(std::string_view /*test_cal*/, std::string_view /*test_pcorr*/) {}
  // Scans before the window's start came before the next scan, the last of
  // them at scantime.
  virtual void skip_to(double /*scantime*/) {}
  // The points of the next scan.
  virtual void take(const scan_points & /*scan*/) {}
};

} // namespace torva
