// The LAS 1.4 file beside the points file: the same points, as point data
// record format 6, in geographic WGS 84 or a projected system, with the
// laser range, the measurement number and, when the run averages, the
// number of measurements averaged as extra bytes.
//
// The file is created with the other run files and started once the run
// knows the flight's first position and the scanner header's day; the
// header's counts and bounds are written when the run ends or stops.
//
// A file named *.laz is the same file compressed (LAZ): the ordered writer
// sets each chunk of 50,000 records aside as it fills, the pipeline's
// threads compress the chunks through help(), and the ordered writer
// appends them in order; the chunk table follows the last one, a stop
// part-way included. A few chunks wait at most: when all are waiting, the
// ordered writer compresses one itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "georef/crs.hpp"
#include "las/header.hpp"
#include "laz/chunk.hpp"
#include "text/byte_buffer.hpp"
#include "text/calendar.hpp"
#include "text/output.hpp"
#include "writers/point_writer.hpp"

namespace torva {

// Stops the run when the LAS file could not hold what this run writes: the
// profile mode has flight times for coordinates, and without a points file
// there are no points.
void check_las_run(bool geographic, bool points_file);

// What the run knows before its first scan.
struct las_setup {
  std::string crs;             // run_options::crs: "", "utm" or a projected system
  std::uint16_t source_id = 0; // run_options::source_id
  std::string geoid_file;      // the geoid grid applied to the heights; "" for none
  datum_options datum;         // the trajectory's frame and the trust in datum changes
  // The scanner header's day: GPS times become Adjusted Standard GPS Time;
  // without it, seconds of the day.
  std::optional<calendar_date> gps_date;
  double first_lat = 0.0, first_lon = 0.0; // the trajectory's first epoch in the window
  std::optional<calendar_date> created;    // the header's creation day; today (UTC) if empty
  bool averaged = false;                   // the points carry the number of measurements averaged
};

// What the run's options and plan ask of the file, known before it is
// created.
struct las_options {
  std::string crs;             // run_options::crs: "", "utm" or a projected system
  std::uint16_t source_id = 0; // run_options::source_id
  std::string geoid_file;      // the geoid grid applied to the heights; "" for none
  datum_options datum;         // run_options::datum
  bool averaged = false;       // the points carry the number of measurements averaged
};

// Bytes per point: 30 of format 6, then the range (4), the measurement
// number (2) and, when averaged, the number of measurements averaged (2).
constexpr std::size_t las_record_length(bool averaged) {
  return averaged ? 38 : 36;
}

// How points become records: settled by start(), shared read-only by the
// encoders.
struct las_format {
  std::string file;       // for messages
  std::string file_named; // "LAS file" or "LAZ file" and the name, quoted
  las_crs crs;            // projected: X and Y (and Z from a frame) go through PROJ
  double scale[3] = {}, offset[3] = {};
  double per_unit[3] = {}; // 1 / scale, exactly for the geographic case
  double time_base = 0.0;  // seconds added to the point's seconds of the day
  bool adjusted_gps_time = false;
  std::uint16_t source_id = 0;
  bool averaged = false;                                // records end with the count
  std::size_t record_length = las_record_length(false); // bytes per point
};

class las_writer final : public point_writer {
public:
  static constexpr std::size_t header_size = las::header_size_of(4);

  // Creates or replaces the file; stops the run when it cannot be created
  // or cannot be gone back to (a pipe), since the header comes last.
  explicit las_writer(const std::string &path);
  // The same, to be started by the run with options.
  las_writer(const std::string &path, las_options options);
  ~las_writer() override; // abandons a file that was not finished

  // Settles the coordinate system, scale, offset and time base, writes the
  // header and records, and writes one line to notes saying which GPS time
  // the file holds. Once, before make_encoder(); stops on failure.
  void start(const las_setup &setup, std::ostream &notes);
  // The same with the options given when it was made, the line of notes
  // to errors.
  void start(const run_start &run, output_file &errors) override;

  std::unique_ptr<point_encoder> make_encoder() const override;
  void write(const encoded_points &points) override;
  bool help() override;
  bool wants_help() const override;
  void finish() override;
  void abandon() noexcept override;

  const las_format &format() const { return *format_; }
  std::uint64_t points_written() const { return committed_ + pending_; }
  // The points the file's header counts once it is finished or abandoned.
  std::uint64_t points_in_file() const { return committed_; }
  bool compressed() const { return laz_; }

private:
  void drain();
  // The pending points are in the file.
  void commit();
  void write_at(std::uint64_t offset, const char *data, std::size_t n);
  std::string header_bytes() const;
  // LAZ: the header and records as the compressed file has them; the
  // whole chunks of the records in chunk_ set aside; the chunks set aside
  // appended until at most `waiting` are left; the last, short chunk; then
  // the chunk table and, once the header is final, its offset.
  struct chunk_queue;
  std::string compressed_header() const;
  void queue_chunks();
  void settle(std::size_t waiting);
  void write_last_chunk();
  void write_chunk_table();
  void write_chunk_table_offset();

  las_options options_;
  std::string path_, named_; // the file, and as messages name it
  int fd_ = -1;
  bool regular_ = false, started_ = false, done_ = false;
  std::uint64_t dev_ = 0, ino_ = 0; // the file created, when regular
  std::shared_ptr<const las_format> format_;
  calendar_date created_;
  std::uint64_t data_offset_ = 0;
  std::uint32_t vlr_count_ = 0;
  byte_buffer buffer_;
  // Points already in the file and those still in the buffer, with their
  // bounds: after a failed write the header describes the former only.
  std::uint64_t committed_ = 0, pending_ = 0;
  point_extent committed_bounds_, pending_bounds_;

  bool laz_ = false;
  std::string records_;             // the variable length records of the LAS file
  std::uint64_t laz_end_ = 0;       // where the next chunk goes
  std::uint64_t laz_data_ = 0;      // the chunk table's offset is written here
  std::vector<std::uint8_t> chunk_; // records not yet a whole chunk
  std::vector<std::uint64_t> chunk_sizes_;
  std::unique_ptr<chunk_queue> queue_;
};

} // namespace torva
