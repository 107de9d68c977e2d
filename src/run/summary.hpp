#pragma once

#include "run/plan.hpp"
#include "run/run_control.hpp"
#include "text/output.hpp"

namespace torva {

// Counts, statistics, output file names and the regression headline.
void report_summary(const run_plan &plan, const run_totals &totals, output_file &console);

} // namespace torva
