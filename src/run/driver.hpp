// The whole run, from the control input to the summary.
#pragma once

#include <memory>
#include <string_view>

#include "run/options.hpp"
#include "run/plan.hpp"
#include "run/report.hpp"
#include "run/run_control.hpp"
#include "scanner/byte_reader.hpp"
#include "text/output.hpp"
#include "text/record_reader.hpp"
#include "writers/factory.hpp"

namespace torva {

// Every file of a run besides the console and the control input: the
// inputs, and the writers with their files.
struct run_files {
  byte_reader scanner;
  text::line_source gps;
  run_writers writers;
  regression_sums sums; // what the regression takes of the points
};

// Opens the scanner file, resolves the run's plan (checking the output type
// and the regression degree) into record.plan, opens the remaining inputs,
// checks the plan's files and makes the writers with their files, in that
// order.
const run_plan &open_run_files(const run_control &control, run_files &files, output_file &console,
                               run_record &record, standard_streams streams = {});

// Banner, notices and parameter echo.
void print_banner(const run_plan &plan, output_file &console);

// The run in its fixed order. Returns the exit status: 0 for a complete
// run, 1 after a stop, whose line ends the console output. Notes that are
// no part of the console (a scanner file cut inside a record) go to errors.
int run(text::line_source &control, output_file &console, output_file &errors,
        const run_options &opts = {});

// The run on descriptors as the program has them: the control input on in,
// the console on out, notes on err. Memory that runs out before the run has
// its buffers still ends with the stop line and status 1.
int run_on_descriptors(int in, int out, int err, const run_options &opts = {});

// Writes a stop line and its line end straight to out, or to err when out
// takes nothing, without a buffer or memory of its own; returns 1, the exit
// status of a stop.
int unbuffered_stop(int out, int err, std::string_view line);

} // namespace torva
