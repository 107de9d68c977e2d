// The legacy points file: text lines (with the count of averaged
// measurements when the run averages) or 18-byte binary records.
#pragma once

#include <memory>

#include "text/output.hpp"
#include "writers/point_writer.hpp"

namespace torva {

enum class points_format { text, binary };

// The writer of the points file open in file, which it closes when it
// finishes.
std::unique_ptr<point_writer> make_points_writer(output_file &file, points_format format,
                                                 bool with_count);

} // namespace torva
