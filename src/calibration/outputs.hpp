// The calibration's outputs: control.calibrated.txt beside each flight's
// control, calibration.csv and calibration-overlap.csv beside the manifest.
// Every output is reserved as soon as the flights are read (a temporary
// file made beside it and removed), so that a folder that cannot be written
// or a folder in the way refuses the run at once; when the adjustment is
// done all are written, and put in place together (text/output_set.hpp).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calibration/calibrate.hpp"
#include "calibration/flight.hpp"
#include "text/output_set.hpp"

namespace torva::calibration {

// control.calibrated.txt: the flight's control with only its misalignment
// values (pitch, roll, heading) rewritten where the control reader found
// them; the angles not determined keep the text they had, and every other
// byte stays as it was.
std::string calibrated_control(const flight &f, const result &res);

class outputs {
public:
  // Reserves every output. The figures before and after belong to the run
  // that made them: without them (--no-overlap), an earlier run's
  // calibration-overlap.csv is removed with the commit, or, where the name
  // is a link, left with its header alone.
  outputs(const std::vector<std::unique_ptr<flight>> &fl, const options &opt);

  // Writes them all: the calibrated controls and calibration.csv of `res`,
  // and calibration-overlap.csv of `figures` (its rows; nullptr when this
  // run has none).
  void commit(const std::vector<std::unique_ptr<flight>> &fl, const result &res,
              const std::string *figures);

private:
  text::output_set set_;
  std::vector<std::size_t> calibrated_at_;
  std::size_t csv_at_ = 0;
  std::optional<std::size_t> overlap_at_;
  bool overlap_link_ = false;
};

} // namespace torva::calibration
