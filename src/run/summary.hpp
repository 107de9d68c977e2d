#pragma once

#include "run/run_control.hpp"
#include "text/output.hpp"

namespace torva {

// Counts, statistics, output file names and the regression headline.
void report_summary(const run_control &ctx, const run_totals &totals, output_file &console);

} // namespace torva
