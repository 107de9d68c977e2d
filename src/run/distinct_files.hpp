// Outputs that would overwrite an input or another output.
#pragma once

#include <string>
#include <vector>

namespace torva {

struct named_file {
  const char *role; // "trajectory file", "points file", ...
  std::string path;
  // For standard input or output, the descriptor the role names, in place
  // of a path: it takes part only when it is a regular file, as a terminal,
  // a pipe or a device shared with an output loses nothing. -1 for a path.
  int fd = -1;
};

// Stops, naming both files, when an output is the same file as an input or
// as an earlier output; to be called before any output is created. Files
// that exist are compared by device and inode, so that a link or another
// spelling of the path is found too; a file that does not exist yet is the
// same only as another missing one with the same absolute path.
void check_distinct_files(const std::vector<named_file> &inputs,
                          const std::vector<named_file> &outputs);

} // namespace torva
