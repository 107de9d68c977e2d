// The options of `torva [options] < control.txt`.
#pragma once

#include <optional>

#include "run/options.hpp"

namespace torva {

// Reads argv into opts. Returns the exit status when the program ends here:
// 0 after --help or --version, 2 for an unknown option or a bad value, with
// the message already written; nullopt when the run goes ahead.
std::optional<int> parse_command_line(int argc, const char *const *argv, run_options &opts);

} // namespace torva
