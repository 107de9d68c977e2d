// Every consumer of a run's points and scans is a writer with one
// lifecycle: made (its file created) before the run, started once the run
// knows the scanner header's day and the flight's first position, fed in
// scan order, then finished when the run ends or abandoned when it stops.
// How a writer is fed is its kind: a point_writer has its points encoded
// in parallel (writers/point_writer.hpp), an ordered_writer takes the scans
// in order (writers/ordered_writer.hpp). writers/factory.hpp makes the
// run's list of them.
#pragma once

#include <optional>

#include "text/calendar.hpp"
#include "text/output.hpp"

namespace torva {

// What the run knows before its first scan.
struct run_start {
  // The scanner header's day, when it has one.
  std::optional<calendar_date> gps_date;
  // The trajectory's first epoch in the window, when there is one.
  bool has_first_position = false;
  double first_lat = 0.0, first_lon = 0.0;
};

class run_writer {
public:
  virtual ~run_writer() = default;
  // Once, before the first scan; notes for the user go to errors. May stop
  // the run.
  virtual void start(const run_start &, output_file & /*errors*/) {}
  // The run ended normally: everything reaches the file, which is complete.
  virtual void finish() = 0;
  // The run stopped: what was written stays, and the file describes exactly
  // that (or is removed). Must not throw.
  virtual void abandon() noexcept = 0;
};

} // namespace torva
