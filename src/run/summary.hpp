#pragma once

#include "run/run_context.hpp"
#include "text/output.hpp"

namespace torva {

// Counts, statistics, output file names and the regression headline.
void report_summary(const run_context &ctx, output_file &console);

} // namespace torva
