#include "scanner/scan_source.hpp"

#include "scanner/recording_source.hpp"

namespace torva {

std::unique_ptr<scan_source> open_scan_source(byte_reader &in, const stream_settings &set,
                                              output_file &console) {
  return std::make_unique<recording_source>(in, set, console);
}

} // namespace torva
