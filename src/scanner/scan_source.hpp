// The recorded scans as the run reads them: a scanner's recording format
// behind one interface, chosen when the run is put together. Opening a
// source reads and reports its header and settles its time base; the scan
// loop then takes the scans one by one through next().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "scanner/beam_model.hpp"
#include "scanner/byte_reader.hpp"
#include "scanner/scan_record.hpp"
#include "scanner/scan_stream.hpp"
#include "text/calendar.hpp"
#include "text/output.hpp"

namespace torva {

// Where the recording's start epoch came from: the control's hr0, imin0 and
// sec0 when the header has no GPS synchronisation, else the header's GPS
// epoch, its synchronisation used (lsync T) or not.
enum class epoch_source { control, header_unsynchronised, header_synchronised };

class scan_source {
public:
  virtual ~scan_source() = default;
  // The recording's start epoch (hours).
  virtual double epoch() const = 0;
  virtual epoch_source epoch_from() const = 0;
  // The day of the recording, when the header gives it.
  virtual std::optional<calendar_date> date() const = 0;
  // The instrument's calibration for the kernel.
  virtual std::unique_ptr<beam_model> beam() const = 0;
  // Reads scan k (1 for the first record) into scan; false at the end of
  // the data.
  virtual bool next(std::int32_t k, scan_record &scan) = 0;
  // The console lines about the record last read, or being read when
  // next() stopped, each ending in a line end; empty for most records.
  virtual std::string record_notes(const scan_record &scan) const = 0;
  // Bytes read so far, for the progress display.
  virtual std::uint64_t offset() const = 0;
  // The errors line when the recording ended inside record k; empty when
  // it ended at a record's start.
  virtual std::string cut_notice(std::int32_t k) const = 0;

protected:
  scan_source() = default;
  scan_source(const scan_source &) = default;
  scan_source &operator=(const scan_source &) = default;
};

// The run's source of scans, read from in: the one place that names a
// recording format, so a new one is a folder of its own and a line here.
// Reads and reports the header and settles the time base, as each source's
// constructor does; in must outlive the source.
std::unique_ptr<scan_source> open_scan_source(byte_reader &in, const stream_settings &set,
                                              output_file &console);

} // namespace torva
