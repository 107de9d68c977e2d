// The interswath figures before and after the calibration: every
// measurement of the flights georeferenced once more with the controls'
// values and once with the estimate, each strip written to a temporary LAS
// file, and the pairs judged by the overlap analysis (qa/overlap.hpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "calibration/calibrate.hpp"
#include "calibration/flight.hpp"
#include "calibration/ties.hpp"
#include "qa/overlap.hpp"

namespace torva::calibration {

// The analysis of the strips at the controls' values (0) and at the
// estimate (1).
struct before_after {
  qa::overlap_result judged[2];
};

// Judges the strips before and after, at opt.cell, in a fresh folder beside
// the manifest that is removed again. False, with a line in `notes`, when
// they could not be judged (the analysis refused them, the folder could not
// be made).
bool judge_before_after(std::vector<std::unique_ptr<flight>> &fl, const options &opt,
                        const local_frame &frame, const result &res, std::string &notes,
                        before_after &out);

} // namespace torva::calibration
