// The manifest of torva-campaign: one flight folder a line, with a name.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace torva::calibration {

struct manifest_entry {
  std::filesystem::path dir; // the flight's folder (a relative one from the manifest's)
  std::string name;
  long line = 0;
};

// The flights a manifest names, in its order. Refuses (std::runtime_error)
// a manifest that cannot be read, a line longer than the line reader's
// bound (a device such as /dev/zero, a file without line ends) or holding a
// control character, a folder in the manifest's place, a flight folder
// that does not exist or is named twice under any name (./north, a link, a
// path through another folder: its strips would tie with themselves), and
// fewer than two flights.
std::vector<manifest_entry> read_manifest(const std::filesystem::path &path);

} // namespace torva::calibration
