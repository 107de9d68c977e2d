// A streaming reader for LAS point clouds, versions 1.0 to 1.4, point data
// record formats 0 to 10, and for LAZ files of LAS 1.4 points of format 6
// (the header's compression bit says which), decoded one chunk at a time. The header is checked
// against the file before a single point is handed out, so a cut or inconsistent file is refused up
// front rather than half-way through a drawing.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "las/header.hpp"
#include "las/units.hpp"

namespace torva::laz {
class reader;
}

namespace torva::las {

// Anything wrong with the input file: the message names the fault, not the file.
struct las_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What the file says about its horizontal coordinates.
enum class crs_kind { unknown, geographic, projected };

struct las_info {
  int version_major = 0, version_minor = 0;
  int format = 0;                 // point data record format, 0..10
  unsigned record_length = 0;     // bytes per point record, extra bytes included
  unsigned header_size = 0;       // bytes
  std::uint64_t point_offset = 0; // bytes from the start of the file to the first point
  std::uint64_t count = 0;        // point records
  std::array<double, 3> scale{}, offset{};
  std::array<double, 3> min{}, max{}; // bounds as the header states them (not trusted)
  crs_kind crs = crs_kind::unknown;
  std::string crs_source; // "WKT" or "GeoKeys" when crs is known
  crs_units units;        // what that record says of its length units
  // The records themselves, for tools that compare systems or need their units.
  std::string crs_wkt;                    // the WKT text, empty without one
  std::vector<std::uint16_t> crs_geokeys; // the GeoKeyDirectoryTag's shorts, empty without one
  // A LAZ file whose writer stopped before its chunk table: the points are
  // those of its whole chunks, and this says so, for a warning on standard
  // error (without the file's name). Empty for a finished file.
  std::string unfinished;
};

struct las_point {
  double x, y, z;       // scaled and offset: file units
  double scan_angle;    // degrees, negative to the left of the flight direction
  std::uint16_t source; // point source ID: the flight line, in files that hold several
};

class las_reader {
public:
  // Opens and checks the file; throws las_error with a readable reason.
  explicit las_reader(const std::filesystem::path &path);
  ~las_reader();
  las_reader(const las_reader &) = delete;
  las_reader &operator=(const las_reader &) = delete;

  const las_info &info() const { return info_; }

  // Starts again at the first point record.
  void rewind();
  // Replaces `out` with the next points in file order, at most a few
  // megabytes' worth; returns false (and leaves `out` empty) after the last.
  bool next(std::vector<las_point> &out);

private:
  void read_header(std::uint64_t file_size);
  void read_vlrs();
  void read_evlrs(std::uint64_t file_size);
  // Takes the CRS kind from a LASF_Projection record: 2112 (WKT) or 34735 (GeoKeys).
  void note_crs(unsigned id, const std::vector<unsigned char> &data);

  std::FILE *file_ = nullptr;
  las_info info_;
  std::uint32_t vlr_count_ = 0;
  std::uint64_t evlr_start_ = 0;
  std::uint32_t evlr_count_ = 0;
  std::uint64_t delivered_ = 0;
  std::vector<unsigned char> buf_;
  // LAZ: the chunks' reader; the records of the chunk being handed out.
  bool compressed_ = false;
  std::string path_; // the name the decoder's messages give
  std::unique_ptr<torva::laz::reader> laz_;
  std::vector<std::uint8_t> records_;
  std::size_t records_at_ = 0;
  void open_laz(const std::filesystem::path &path, std::uint64_t size);
  // The records of the next at most n points, from the file or the chunk.
  const unsigned char *records(std::size_t &n);
};

// What a WKT string describes at its top level (a compound CRS by its
// horizontal part): geographic, projected or unknown.
crs_kind crs_from_wkt(const std::string &wkt);

} // namespace torva::las
