// LAZ files around the chunks: what a LAS 1.4 file of point data format 6
// (with extra bytes) becomes when its points are compressed, and back.
//
// The LAZ file is the LAS file with three changes: the point format has its
// compression bit (6 becomes 134), a "laszip encoded" record follows the
// other variable length records (the point data moving up by its size), and
// the point data is the offset of the chunk table (8 bytes), the chunks of
// 50,000 points (the last one shorter; fewer points a chunk for records so
// long that 50,000 would not fit in 64 MiB), then the chunk table with the
// size of each chunk. Extended variable length records follow the chunk
// table, as they follow the points of the LAS file.
//
// Until the chunk table is written, the offset before the chunks holds its
// own position, as the format's writers leave it: a file whose writer was
// killed says so, and its whole chunks can still be read.
//
// Writers: compressed_prefix() for the header and records, a chunk_encoder
// per worker for the chunks, chunk_table() at the end. Readers: laz::reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "laz/chunk.hpp"

namespace torva::laz {

constexpr std::size_t chunk_points = 50000;
constexpr std::size_t las_header_size = 375;
// A chunk is decoded whole: its records must fit in memory comfortably.
constexpr std::uint64_t chunk_bytes_max = std::uint64_t{64} << 20;
// The most of a file's header and records read at once: far beyond what
// any writer puts there.
constexpr std::uint64_t prefix_max = std::uint64_t{16} << 20;

// The points of a chunk for records of this length: chunk_points, or as
// many as fit in chunk_bytes_max.
std::size_t chunk_points_for(std::size_t record_length);

// The header fields of a LAS 1.4 file that the compression touches.
struct las_layout {
  std::uint16_t header_size = 0;
  std::uint32_t data_offset = 0, vlr_count = 0;
  std::uint8_t format = 0; // as in the file, compression bit included
  std::uint16_t record_length = 0;
  std::uint64_t point_count = 0;
  std::uint64_t evlr_start = 0; // the extended variable length records
  std::uint32_t evlr_count = 0;
  std::size_t extra_bytes() const { return record_length - point14_size; }
};

// Reads the header at the start of bytes (at least las_header_size of them)
// and checks that it describes a LAS 1.4 file of point format 6, compressed
// or not as asked; stops naming the file otherwise.
las_layout read_layout(std::string_view bytes, const std::string &file, bool compressed);

// The "laszip encoded" record, its 54-byte header included, for records of
// format 6 with this many extra bytes, in chunks of this many points.
std::string laszip_record(std::size_t extra_bytes, std::size_t points = chunk_points);

// The header and records of the LAZ file made from those of a LAS file (its
// first data_offset bytes), chunks of chunk_points_for() its records; stops
// on what a reader would refuse.
std::string compressed_prefix(std::string_view las_prefix, const std::string &file);

// The chunk table that ends the point data, for chunks of these sizes.
std::string chunk_table(const std::vector<std::uint64_t> &chunk_sizes);

// Reads a LAZ file chunk by chunk, the file held in memory or read in parts
// as they are needed: the header and records, the chunk table, then one
// chunk at a time, so that memory stays that of one chunk whatever the
// file's size. Every count in the file is checked against the bytes that
// hold it before anything is allocated for it; damage stops naming the
// file and the chunk.
class reader {
public:
  // Fills n bytes at out from the file's bytes at offset at, which the
  // reader keeps within the file's size; stops when it cannot.
  using read_function = std::function<void(std::uint64_t at, std::size_t n, std::uint8_t *out)>;

  reader(std::string_view file, std::string name);
  reader(std::uint64_t size, read_function read, std::string name);

  // The header and records of the uncompressed file (its extended records'
  // offset where they will be in it).
  const std::string &las_prefix() const { return las_prefix_; }
  const las_layout &layout() const { return layout_; }
  std::size_t chunks() const { return sizes_.size(); }
  // The points the chunks hold: the header's count, or what the whole
  // chunks of an unfinished file hold.
  std::uint64_t points() const { return points_; }
  // For a file whose writer stopped before the chunk table, what is read of
  // it (for a warning); empty for a finished file. The header of such a
  // file counts what its writer had in mind, or nothing; las_prefix() has
  // it as it is, and no extended records.
  const std::string &unfinished() const { return unfinished_; }
  // Where the point data ends (the chunk table's start for a finished
  // file); extended records begin at or after it.
  std::uint64_t points_end() const { return points_end_; }
  // The extended variable length records: from this offset to the end of
  // the file; 0 when there are none (or the file is unfinished).
  std::uint64_t evlr_offset() const { return evlr_offset_; }

  // Decodes the next chunk into out (resized to its records); the number of
  // points, 0 after the last chunk.
  std::size_t next(std::vector<std::uint8_t> &out);
  // Back to the first chunk.
  void rewind();

private:
  [[noreturn]] void refuse(const std::string &why) const;
  void read_chunk_table(std::uint64_t table, std::uint64_t end, const std::string &what);
  void find_whole_chunks(std::uint64_t end, const std::string &what);

  read_function read_;
  std::string name_;
  las_layout layout_;
  std::string las_prefix_;
  std::uint32_t chunk_size_ = 0;
  std::uint64_t points_ = 0, points_end_ = 0, evlr_offset_ = 0;
  std::string unfinished_;
  std::vector<std::uint64_t> sizes_;
  std::size_t chunk_ = 0;
  std::uint64_t data_ = 0;          // the first chunk's offset
  std::uint64_t at_ = 0, left_ = 0; // the next chunk's offset, points still due
  std::vector<std::uint8_t> compressed_;
  std::unique_ptr<chunk_decoder> decoder_;
};

// Whole files, for the tool and the tests: a LAS 1.4 file of format 6 to
// LAZ, and back. Both stop on anything they cannot convert exactly, and on
// an output that is their input itself (by device and inode, through any
// link), before the output is touched. The output is written as
// text::replace_file() writes: into a temporary file beside the name,
// renamed over it once complete (through links, which stay links); a
// device or a pipe is written in place and never removed. A LAZ file goes
// back to its start at the end, so it cannot be written to a pipe.
void compress_file(const std::string &las, const std::string &laz);
// The LAS file of a LAZ file. One whose writer stopped before its chunk
// table gives the points of its whole chunks, with a header that counts
// them and their bounds; the line returned (empty otherwise) says so, for
// standard error.
std::string decompress_file(const std::string &laz, const std::string &las);

} // namespace torva::laz
