// The run report of --report FILE: a JSON document of what the run was
// given, what it read and wrote, its figures and how it ended, for programs
// that would otherwise read the console back. Its fields are described in
// doc/run-report.schema.json.
//
// Nothing of it is gathered per measurement: the driver notes what it has
// at each stage (the control as read, the plan, the time base, the
// totals), and the rest is asked of the writers and the file system at the
// end. The document is put in place whole or not at all, also after a stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "regression/regression.hpp"
#include "run/options.hpp"
#include "run/plan.hpp"
#include "run/run_control.hpp"
#include "scanner/scan_source.hpp"
#include "text/calendar.hpp"
#include "writers/factory.hpp"

namespace torva {

// The run's stages, in their order.
enum class run_stage {
  control, // reading the control dialogue
  setup,   // opening the inputs, checking the plan, creating the outputs
  inputs,  // geoid grid, trajectory, scanner header
  scans,   // the scan loop
  finish,  // summary, regression, closing the files
};
constexpr int run_stages = 5;

// How a run ended.
enum class run_ending { completed, stop, signal, out_of_memory, unexpected };

struct run_record {
  explicit run_record(const run_options &options);

  // The run moves on to stage s; the time spent in the one before is kept.
  void enter(run_stage s);

  const run_options &options;
  run_stage stage = run_stage::control;
  std::optional<run_control> control; // once read whole
  std::optional<run_plan> plan;       // once resolved

  // What the scanner's source settled.
  bool clock_known = false;
  epoch_source epoch_from = epoch_source::control;
  double epoch = 0.0;
  std::optional<calendar_date> date;

  std::optional<std::int32_t> trajectory_epochs; // once the trajectory is read
  run_totals totals;    // the points written so far, the rest at the loop's end
  bool counted = false; // the scan loop ended: every total is the run's
  std::optional<regression_result> regression;

  run_ending ending = run_ending::completed;
  std::string stop_line; // as the console has it

  // The report's own file: checked with the run's files, failed its own
  // check (a stop that says so, the report then written nowhere), or not
  // yet checked when the run stopped.
  enum class target { unchecked, distinct, cleared } report = target::unchecked;

  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point stage_started;
  double stage_seconds[run_stages] = {};
};

// The report's text, for a run that ended with this exit status.
std::string run_report_text(const run_record &record, const run_writers &writers, int exit_status);

// Puts the report of the ended run in place. A run that stopped before its
// files were checked has the report checked first against the files its
// control names, so that it never takes the place of one of them; a report
// whose own check stopped the run is not written at all. Returns why it is
// not in place, as a phrase for a message, or nothing (also when the stop
// line says why already).
std::string write_run_report(const run_record &record, const run_writers &writers, int exit_status,
                             standard_streams streams);

} // namespace torva
