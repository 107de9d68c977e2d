// What a scanner recording tells a trajectory conversion: the day of its
// start epoch and the times its scans span.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "text/calendar.hpp"

namespace torva::traj {

struct scanner_span {
  // The header's start epoch (hours) and its day; epoch 0 when the header
  // gives none (time source other than GPS or RTC, or 00:00:00): the run
  // then takes it from the control input, which this does not read.
  double epoch = 0.0;
  std::optional<calendar_date> date;
  // The scans' times, hours, as a run with lsync T and dtsec 0 has them.
  std::int64_t scans = 0;
  double first = 0.0, last = 0.0;
};

// Reads the header and every scan record of the file once; a header or a
// record the run would refuse is refused the same way (input_error).
scanner_span read_scanner_span(const std::string &path);

} // namespace torva::traj
