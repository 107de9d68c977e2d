// How the calibration refuses flights: the reason, for standard error and
// exit status 1.
#pragma once

#include <string>

#include "text/stop.hpp"

namespace torva::calibration {

[[noreturn]] void refuse(const std::string &why);

// s without blanks, tabs and carriage returns at either end.
std::string trim(const std::string &s);

// The reason in a reader's stop line: the line trimmed, its "*** " dropped.
std::string stop_reason(const run_stop &s);

} // namespace torva::calibration
