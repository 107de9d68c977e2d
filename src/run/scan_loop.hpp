// The scan loop: a reading stage (records, time base, window, thinning),
// the georeferencing of batches of scans, and one ordered writer stage.
// Every output, console lines included, comes out in the order and with the
// bytes of a run on one thread, whatever the number of threads; a stop in
// any stage ends the run where the one-thread run would have stopped.
#pragma once

#include <vector>

#include "georef/scan_work.hpp"
#include "run/plan.hpp"
#include "run/progress.hpp"
#include "run/run_control.hpp"
#include "scanner/scan_source.hpp"
#include "text/output.hpp"
#include "writers/ordered_writer.hpp"
#include "writers/point_writer.hpp"

namespace torva {

struct scan_loop_io {
  scan_source &source;
  const georeferencer &geo;
  output_file &console;
  std::vector<point_writer *> writers;   // each gets every output point, encoded in parallel
  std::vector<ordered_writer *> ordered; // each gets every scan's points in order
  progress_meter *progress = nullptr;    // told of every scan read; may be null
};

// Runs the loop from the first scan record to the end of the data or the
// first scan after t2; fills totals (scans read, points and statistics). The
// plan's thread count is the number of threads to run on, the calling
// thread among them; 1 runs everything on the calling thread alone.
void run_scan_loop(const run_plan &plan, scan_loop_io &io, run_totals &totals);

} // namespace torva
