// What the command line adds to a run. None of it changes the control
// dialogue, and only the geodesy changes the points (and with them the
// centre and test files and the console's figures).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "georef/crs.hpp"
#include "georef/geodesy.hpp"

namespace torva {

struct run_options {
  unsigned threads = 1;                  // 1: everything on the calling thread
  std::string las;                       // LAS file to write as well; empty for none
  std::string crs;                       // "" (geographic), "utm" or a code such as "EPSG:32632"
  datum_options datum;                   // the trajectory's frame, for the LAS file
  std::uint16_t source_id = 0;           // LAS point source ID
  geodesy conversion = geodesy::classic; // of the points' offsets from the aircraft
  // Trajectory epochs a window may hold; 0 keeps the classic 48,799.
  std::int32_t max_epochs = 0;
  std::string report;                 // the run report (JSON) to write; empty for none
  std::vector<std::string> arguments; // the command line as given, for the report
};

} // namespace torva
