// An INS trajectory to the trajectory file torva reads: one line per epoch,
// time (decimal hours), latitude, longitude (degrees), height (m), pitch,
// roll, heading (degrees), streamed epoch by epoch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/calendar.hpp"
#include "traj/gps_time.hpp"
#include "traj/ins_source.hpp"

namespace torva::traj {

// Decimals written. torva reads each value as a double and interpolates
// linearly between epochs, so a value's rounding reaches a point at most
// as it is (the weights of two epochs sum to one), and a time's rounding as
// the motion over that time:
//   time      1e-11 h: at most 18 ns off, 2 µm at 100 m/s, 2e-7 deg at 10 deg/s
//   lat, lon  1e-10 deg: at most 5.6 µm on the ground
//   height    1e-5 m: at most 5 µm
//   attitude  1e-9 deg: at most 9 nm at 1 km range
// All of it lies far below the millimetre and 1e-7 degree the points are
// written to.
inline constexpr int time_decimals = 11, position_decimals = 10, height_decimals = 5,
                     attitude_decimals = 9;
// Room for one line: the widths below and the line end.
inline constexpr std::size_t max_line_bytes = 120;

// The true heading in (-180, 180] degrees: the platform heading counts from
// the wander frame's x axis, which stands the wander angle anticlockwise
// (west) of true north, so true heading = platform heading - wander angle.
double true_heading(double platform, double wander);

// The line of an epoch at thr hours, with its line end; returns its end.
char *put_epoch_line(char *p, double thr, const ins_epoch &e);

class output_sink {
public:
  virtual ~output_sink() = default;
  virtual void write(std::string_view bytes) = 0;
};

struct conversion {
  calendar_date day;                             // hours count from its midnight
  time_scale scale = time_scale::gps;            // the clock of the control's times
  int leap = 0;                                  // GPS - UTC, seconds, taken off on UTC
  std::optional<std::pair<double, double>> keep; // hours kept, both ends included; none: all
};

// Minimum and maximum of one quantity.
struct extent {
  double lo = 0.0, hi = 0.0;
  void add(double v, bool first) {
    if (first || v < lo) lo = v;
    if (first || v > hi) hi = v;
  }
};

struct gap {
  double from = 0.0, to = 0.0; // hours of the epochs on either side
};

struct epoch_figures {
  std::uint64_t epochs = 0;
  double first = 0.0, last = 0.0; // hours
  extent lat, lon, h, roll, pitch, heading, wander;
  // Spacings in seconds: the nominal one is the median of the first
  // thousand; a gap is a spacing beyond one and a half times it.
  double nominal = 0.0;
  extent spacing;
  std::uint64_t repeats = 0; // epochs at the time of the one before
  std::uint64_t gaps = 0;
  double missing = 0.0; // seconds, beyond the nominal spacing, over all gaps
  gap longest;
  std::vector<gap> first_gaps; // the first few
};

struct conversion_result {
  std::uint64_t records = 0;                // read from the file
  double file_first = 0.0, file_last = 0.0; // hours of its first and last epoch
  std::int64_t first_week = 0, last_week = 0;
  double first_sow = 0.0, last_sow = 0.0;
  epoch_figures written;
};

// Epochs written lie within three days of the flight's day: beyond, the
// day given is not the flight's (and the time would not fit its column).
inline constexpr double earliest_hours = -72.0, latest_hours = 96.0;

// Reads every epoch of in, in order (each checked, the time never going
// back), and writes those inside the window to out. A file with no epoch
// in the window is refused. Memory stays the same whatever the file's
// length.
conversion_result convert(ins_source &in, const conversion &c, output_sink &out);

// Hours as the report and messages show them: 8 decimals.
std::string hours_text(double h);

// The figures of the epochs written, as the report lines show them.
std::string figures_lines(const epoch_figures &f);

} // namespace torva::traj
