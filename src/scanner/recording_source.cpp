#include "scanner/recording_source.hpp"

#include "scanner/calibration.hpp"

namespace torva {

recording_source::recording_source(byte_reader &in, const stream_settings &set,
                                   output_file &console)
    : in_(in), header_(readhdr(in, console)) {
  start_scan_stream(stream_, header_, set, console);
}

std::unique_ptr<beam_model> recording_source::beam() const {
  return std::make_unique<riegl_beam_model>(header_);
}

bool recording_source::next(std::int32_t k, scan_record &scan) {
  // A stop inside the record still shows a bad syncseq first.
  scan.syncseq = static_cast<std::int16_t>(stream_.scanbytes);
  return read_scan(stream_, in_, k, scan);
}

std::string recording_source::record_notes(const scan_record &scan) const {
  if (scan.syncseq == stream_.scanbytes) return {};
  return syncseq_lines(stream_, scan);
}

std::string recording_source::cut_notice(std::int32_t k) const {
  if (stream_.cut_bytes == 0) return {};
  return "torva: scanner file \"" + in_.name() + "\" ends at byte " +
         std::to_string(stream_.cut_at) + ", " + std::to_string(stream_.cut_bytes) +
         (stream_.cut_bytes == 1 ? " byte" : " bytes") + " into scan record " + std::to_string(k) +
         "; the partial record is dropped";
}

} // namespace torva
