// What the command line adds to a run. None of it changes the control
// dialogue, the console or the points, centre and test files.
#pragma once

#include <cstdint>
#include <string>

namespace torva {

struct run_options {
  unsigned threads = 1;        // 1: everything on the calling thread
  std::string las;             // LAS file to write as well; empty for none
  std::string crs;             // "" (geographic), "utm" or a code such as "EPSG:32632"
  std::uint16_t source_id = 0; // LAS point source ID
};

} // namespace torva
