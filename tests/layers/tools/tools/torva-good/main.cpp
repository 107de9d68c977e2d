// clang-format off
// Includes what a tool may: its own headers, the layers it links (text),
// system headers, and look-alikes in comments and strings. Never compiled:
// input to cmake/check_tool_includes.cmake.
#include "own.hpp"
  #  include "text/stop.hpp"
#include <cairo.h>
#include <cstdio>
#include <CLI/CLI.hpp>
// #include "las/reader.hpp" is a comment, not an include
const char *s = "#include \"../torva-other/other.hpp\"";
int main() { return 0; }
