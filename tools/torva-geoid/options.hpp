// torva-geoid's command line.
#pragma once

#include <string>
#include <vector>

#include "geoid/grid.hpp"

namespace geoid_tool {

// Parses the arguments (without the program name); throws
// torva::geoid::usage_error. Sets *help when --help was given.
torva::geoid::options parse_options(const std::vector<std::string> &args, bool *help = nullptr);
std::string usage();

} // namespace geoid_tool
