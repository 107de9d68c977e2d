#pragma once

#include "run/run_control.hpp"
#include "text/record_reader.hpp"

namespace torva {

// Reads the 13 control lines into ctx; an unreadable value or input that
// ends early stops the run.
void read_control_input(text::line_source &in, run_control &ctx);

} // namespace torva
