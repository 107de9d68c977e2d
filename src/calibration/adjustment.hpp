// The adjustment: point-to-plane least squares with the boresight angles
// (and, asked for, a range offset) as the only unknowns besides each tie
// cell's plane, the planes eliminated per cell; Gauss-Newton with
// derivatives by central differences through the program's own kernel,
// Huber weights iteratively reweighted.
#pragma once

#include <memory>
#include <vector>

#include "calibration/calibrate.hpp"
#include "calibration/flight.hpp"
#include "calibration/ties.hpp"

namespace torva::calibration {

// Adjusts the parameters on the tie measurements and fills res: the
// controls, the tie points' sensitivity to each parameter and whether the
// pattern determines it, the estimates, sigmas and correlations, the
// iterations, the measurements rejected as gross errors, the RMS before and
// after. Refuses an adjustment that does not converge within
// opt.max_iterations, or one with too few measurements for its unknowns.
// Changes the flights' georeferencing settings as it goes.
void adjust(std::vector<std::unique_ptr<flight>> &fl, std::vector<tie> &ties,
            std::vector<observation> &obs, const local_frame &frame, const options &opt,
            result &res);

} // namespace torva::calibration
