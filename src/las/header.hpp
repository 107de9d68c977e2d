// The public header block of a LAS file, versions 1.0 to 1.4: its fields,
// read from and written to the one table of offsets that the reader
// (reader.hpp) and the writers (torva's LAS and LAZ file, the calibration's
// strips) share. Nothing here judges the values: the reader checks them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace torva::las {

// Header size each minor version defines: 227 bytes up to LAS 1.2, 235 for
// 1.3 (the waveform record's start), 375 for 1.4.
constexpr unsigned header_size_of(int minor) {
  return minor >= 4 ? 375 : minor == 3 ? 235 : 227;
}
inline constexpr std::size_t largest_header = 375;

// Point record sizes without extra bytes, by format.
inline constexpr std::array<unsigned, 11> las_record_min = {20, 28, 26, 34, 57, 63,
                                                            30, 36, 38, 59, 67};

// Global encoding bits.
inline constexpr std::uint16_t adjusted_gps_time = 1, wkt_crs = 16;

struct header {
  std::uint16_t source_id = 0;
  std::uint16_t global_encoding = 0;
  int version_major = 1, version_minor = 4;
  std::string system, software; // at most 32 bytes each
  std::uint16_t creation_day = 0, creation_year = 0;
  std::uint16_t header_size = 0; // bytes, as the field says
  std::uint32_t point_offset = 0;
  std::uint32_t vlr_count = 0;
  std::uint8_t point_format = 0; // the byte as stored: LAZ sets its top bits
  std::uint16_t record_length = 0;
  std::uint32_t legacy_count = 0;
  std::array<std::uint32_t, 5> legacy_returns{};
  std::array<double, 3> scale{}, offset{};
  std::array<double, 3> max{}, min{};
  std::uint64_t waveform_start = 0; // LAS 1.3 and later
  std::uint64_t evlr_start = 0;     // LAS 1.4
  std::uint32_t evlr_count = 0;
  std::uint64_t count = 0;
  std::array<std::uint64_t, 15> returns{};
};

// The header_size_of(h.version_minor) bytes of the header: "LASF", the
// fields of that version, zeros in the rest (the project ID, the unused).
std::string header_bytes(const header &h);

// The fields of the first largest_header bytes of a file, those it lacks
// read as zeros; the signature is not looked at.
header parse_header(const unsigned char *bytes);

} // namespace torva::las
