// What a run will do, settled once from the control record and the command
// line before any output is created, and read-only from then on. Every
// stage takes its settings from here; nothing changes the control record
// after it is read.
#pragma once

#include <cstdint>
#include <string>

#include "georef/georeference.hpp"
#include "georef/scan_work.hpp"
#include "run/options.hpp"
#include "run/run_control.hpp"
#include "scanner/scan_stream.hpp"
#include "writers/factory.hpp"

namespace torva {

struct run_plan {
  run_control control; // as read: the names keep their 36 characters for the log
  run_options options;

  // The inputs as opened: names without their trailing blanks; the geoid
  // path is empty where the control turns the grid off. The outputs' paths
  // are the writers'.
  std::string scanner_path, trajectory_path, geoid_path;
  std::string report_file; // the run report; empty for none

  std::int32_t npar = 1;   // regression parameters: the degree plus one
  bool lout = false;       // a points file is written
  bool lgeoid = false;     // heights are taken above the geoid
  bool lregr = false;      // the regression runs
  std::int32_t isign = 1;  // -1: mirrored scan angles (iout_type 3)
  bool calibrated = false; // the scanner's calibration is applied (lcal with lgeom)

  // Trajectory epochs the window may hold; 0 keeps the classic table.
  std::int32_t max_epochs = 0;

  stream_settings stream;      // the scan records' time base
  scan_selection selection;    // the scans georeferenced: time window and thinning
  georef_settings georef;      // the measurements' geometry
  scan_output_settings output; // what becomes of each point
  writer_plan writers;         // the run's files
};

// Checks the control's switch values and derives the plan; opens nothing.
// A switch out of range stops the run.
run_plan resolve(const run_control &control, const run_options &options);

// What the command line asks that the control cannot give (a LAS file of the
// profile mode, say) stops the run; checked once the inputs are open.
void check_options(const run_plan &plan);

// The descriptors of standard input and output when the run has them, -1
// otherwise: no output may be either of them.
struct standard_streams {
  int in = -1, out = -1;
};

// Stops, naming both, when an output of the plan is an input, standard
// input or output, or another output; before any output is created.
void check_files_distinct(const run_plan &plan, standard_streams streams);

// Stops when the run report could not be put in place at the end (a
// directory, a folder that takes no file); before any output is created.
void check_report_file(const run_plan &plan);

} // namespace torva
