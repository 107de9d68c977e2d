// The scanner's recording format (header, scan records) as a scan source,
// with the RIEGL calibration of its header as the beam model.
#pragma once

#include "scanner/byte_reader.hpp"
#include "scanner/header.hpp"
#include "scanner/scan_source.hpp"
#include "scanner/scan_stream.hpp"
#include "text/output.hpp"

namespace torva {

class recording_source final : public scan_source {
public:
  // Reads and reports the header of in (at byte 0) and settles the time
  // base; stops on a header the run cannot use. in must outlive the source.
  recording_source(byte_reader &in, const stream_settings &set, output_file &console);

  const scanner_header &header() const { return header_; }
  // Bytes of the record the recording ended inside; 0 when it ended at a
  // record's start.
  std::uint64_t cut_bytes() const { return stream_.cut_bytes; }

  double epoch() const override { return stream_.epoch; }
  epoch_source epoch_from() const override {
    if (header_.epoch == 0.0) return epoch_source::control;
    return stream_.syncused ? epoch_source::header_synchronised
                            : epoch_source::header_unsynchronised;
  }
  std::optional<calendar_date> date() const override { return header_.date; }
  std::unique_ptr<beam_model> beam() const override;
  bool next(std::int32_t k, scan_record &scan) override;
  std::string record_notes(const scan_record &scan) const override;
  std::uint64_t offset() const override { return in_.offset(); }
  std::string cut_notice(std::int32_t k) const override;

private:
  byte_reader &in_;
  scanner_header header_;
  scan_stream stream_;
};

} // namespace torva
