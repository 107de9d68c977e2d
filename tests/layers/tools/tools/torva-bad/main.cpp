// clang-format off
// Every include a tool may not have, between some it may. Never compiled:
// input to cmake/check_tool_includes.cmake.
#include "own.hpp"
#include "las/reader.hpp"
#include "text/stop.hpp"
#include "../torva-other/other.hpp"
#include "tools/torva-other/other.hpp"
# include <torva-other/other.hpp>
#include "other.hpp"
#include <other.hpp>
#include "text/../las/reader.hpp"
  #include <las/reader.hpp>
#include "sub/missing.hpp"
#include <cstdio>
int main() { return 0; }
