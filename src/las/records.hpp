// The variable-length records of a LAS file (between the header and the
// points) and its extended ones (LAS 1.4, after the points): their heads,
// the coordinate system records (LASF_Projection) and the Extra Bytes
// record (LASF_Spec 4) that says what follows a point's standard fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace torva::las {

inline constexpr std::size_t vlr_header_size = 54, evlr_header_size = 60;

// What a record's head says: who wrote it (the user ID), which record it
// is and how many bytes follow the head.
struct record_head {
  std::string user;
  std::uint16_t id = 0;
  std::uint64_t length = 0;
};
record_head parse_vlr_head(const unsigned char *bytes);  // vlr_header_size bytes
record_head parse_evlr_head(const unsigned char *bytes); // evlr_header_size bytes

// A variable-length record, head and payload; a payload past 65,535 bytes
// (what the head's length holds) stops the run.
std::string vlr_bytes(std::string_view user, std::uint16_t id, std::string_view description,
                      std::string_view payload);

// The coordinate system records: OGC WKT (whose text ends with a zero byte)
// and the GeoTIFF keys (GeoKeyDirectoryTag).
inline constexpr std::string_view projection_user = "LASF_Projection";
inline constexpr std::uint16_t wkt_record = 2112, geokeys_record = 34735;
inline bool is_crs_record(const record_head &r) {
  return r.user == projection_user && (r.id == wkt_record || r.id == geokeys_record);
}
std::string wkt_vlr(const std::string &wkt);

// One field of the Extra Bytes record: its data type (3 unsigned short,
// 9 float, ...), name and description.
struct extra_field {
  std::uint8_t type;
  const char *name, *description;
};
inline constexpr std::size_t extra_bytes_descriptor = 192;
std::string extra_bytes_vlr(const extra_field *fields, std::size_t n);

} // namespace torva::las
