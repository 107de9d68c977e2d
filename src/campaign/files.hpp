// Reading the files of a flight and of the QA: only regular files (through
// links), never more than a bound, so that a name the user pointed at a
// device or a pipe neither hangs nor fills the memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace torva::campaign {

// Far above any report, table or picture of a campaign.
constexpr std::size_t file_limit = 256u << 20;

// The file's bytes; none when it is not a regular file or cannot be read.
// A file past `limit` bytes throws campaign_error naming it.
std::optional<std::string> read_regular_file(const std::string &path,
                                             std::size_t limit = file_limit);

// `name` as seen from `folder`: itself when absolute.
std::string path_in(const std::string &folder, const std::string &name);

} // namespace torva::campaign
