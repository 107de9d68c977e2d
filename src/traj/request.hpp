// One conversion as the command line asks for it: the inputs, the day and
// clock of the run's times, the window, the output; settled against the
// inputs, carried out, and reported.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/calendar.hpp"
#include "traj/gps_time.hpp"
#include "traj/text_source.hpp"

namespace torva::traj {

enum class input_format { sbet, text };

struct request {
  std::string input, output;
  input_format format = input_format::sbet;
  std::string columns;                     // text: the names; empty: the header line
  angle_unit angles = angle_unit::degrees; // text: columns without a unit of their own
  std::optional<calendar_date> date;       // the flight's day; or the scanner header's
  std::string scanner;                     // scanner file, "" for none
  time_scale scale = time_scale::gps;      // the clock of the control's times
  std::optional<int> leap;                 // GPS - UTC stated; default: the table's
  std::optional<double> from, to;          // window, hours
  std::optional<double> margin;            // seconds on either side of the window
};

// Default margins: torva's own second beyond t1 and t2, and half a minute
// around the scans, which covers a dtsec of up to that (the 18 s between
// GPS time and UTC among them).
inline constexpr double window_margin = 1.0, scanner_margin = 30.0;

// Converts and returns the report for standard error. Throws usage_error
// for a request that cannot be served as asked and input_error for an input
// that cannot be used or an output that cannot be written; the output is
// then left as it was.
std::string run_conversion(const request &r);

// Decimal hours ("9.5", "-0.25") or a time of day "hh:mm[:ss[.s]]" (hours
// may pass 24 for a flight past midnight); none for anything else.
std::optional<double> parse_hours(std::string_view s);

} // namespace torva::traj
