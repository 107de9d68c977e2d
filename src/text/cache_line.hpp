// State written by one thread of a run while other threads read data beside
// it goes on cache lines of its own: otherwise every write takes the line away
// from the readers (false sharing). Lines are 64 bytes on x86, and the
// prefetcher fetches them in pairs.
#pragma once

#include <cstddef>

namespace torva {

inline constexpr std::size_t own_cache_lines = 128;

} // namespace torva
