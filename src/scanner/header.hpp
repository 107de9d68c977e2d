// The scanner file header: layout decision, checks and header report.
#pragma once

#include <cstdint>
#include <optional>

#include "scanner/byte_reader.hpp"
#include "text/calendar.hpp"
#include "text/output.hpp"

namespace torva {

struct scanner_header {
  std::int32_t nmeas = 0;
  double rangeunit = 0.0, angleunit = 0.0, timerunit = 0.0;
  std::int16_t measid = 0;
  std::int32_t scanbytes = 0;
  std::int8_t polarangleid = 0;
  double epoch = 0.0; // hours; 0.0 when the header carries none
  // The day of the recording, when the run takes its start epoch from the
  // header and the epoch text starts with a valid "YYYY-MM-DD".
  std::optional<calendar_date> date;
  float a[3] = {}, b[3] = {}, c[3] = {}, d[3] = {};
  float e[4][3] = {}; // e[j] is the vector e(j+1)
  float eps[4] = {};
};

constexpr std::size_t q120_header_bytes = 210;

// Reads and checks the header from byte 0, writes the header report and
// leaves the stream at the first scan record; stops on a refused header.
scanner_header readhdr(byte_reader &in, output_file &console);

} // namespace torva
