// The whole run, from the control input to the summary.
#pragma once

#include <memory>

#include "georef/las_writer.hpp"
#include "run/options.hpp"
#include "run/run_control.hpp"
#include "scanner/byte_reader.hpp"
#include "text/output.hpp"
#include "text/record_reader.hpp"

namespace torva {

// Every file of a run besides the console and the control input.
struct run_files {
  byte_reader scanner;
  text::line_source gps;
  output_file points, centre, test_pcorr, test_cal;
  std::unique_ptr<las_writer> las; // with --las
};

// Opens the scanner file, checks the output type and the regression degree,
// derives the switches and opens the remaining files (the LAS file too when
// the options ask for one).
void open_run_files(run_control &ctl, run_files &files, const run_options &opts = {});

// Banner, notices and parameter echo.
void print_banner(const run_control &ctl, output_file &console);

// The run in its fixed order. Returns the exit status: 0 for a complete
// run, 1 after a stop, whose line ends the console output. Notes that are
// no part of the console (a scanner file cut inside a record) go to errors.
int run(text::line_source &control, output_file &console, output_file &errors,
        const run_options &opts = {});

} // namespace torva
