#include "las/header.hpp"

#include "las/fields.hpp"
#include "text/bytes.hpp"

namespace torva::las {
namespace {

// The fields' offsets in the header.
constexpr std::size_t at_source_id = 4, at_global_encoding = 6, at_version = 24, at_system = 26,
                      at_software = 58, at_day = 90, at_year = 92, at_header_size = 94,
                      at_point_offset = 96, at_vlr_count = 100, at_format = 104,
                      at_record_length = 105, at_legacy_count = 107, at_legacy_returns = 111,
                      at_scale = 131, at_offset = 155, at_bounds = 179, at_waveform = 227,
                      at_evlr_start = 235, at_evlr_count = 243, at_count = 247, at_returns = 255;

} // namespace

std::string header_bytes(const header &h) {
  using namespace text;
  std::string b(header_size_of(h.version_minor), '\0');
  char *p = b.data();
  std::memcpy(p, "LASF", 4);
  put_u16(p + at_source_id, h.source_id);
  put_u16(p + at_global_encoding, h.global_encoding);
  p[at_version] = static_cast<char>(h.version_major);
  p[at_version + 1] = static_cast<char>(h.version_minor);
  put_field(p + at_system, 32, h.system);
  put_field(p + at_software, 32, h.software);
  put_u16(p + at_day, h.creation_day);
  put_u16(p + at_year, h.creation_year);
  put_u16(p + at_header_size, h.header_size);
  put_u32(p + at_point_offset, h.point_offset);
  put_u32(p + at_vlr_count, h.vlr_count);
  p[at_format] = static_cast<char>(h.point_format);
  put_u16(p + at_record_length, h.record_length);
  put_u32(p + at_legacy_count, h.legacy_count);
  for (std::size_t r = 0; r < h.legacy_returns.size(); ++r)
    put_u32(p + at_legacy_returns + 4 * r, h.legacy_returns[r]);
  for (int a = 0; a < 3; ++a) {
    put_f64(p + at_scale + 8 * a, h.scale[a]);
    put_f64(p + at_offset + 8 * a, h.offset[a]);
    put_f64(p + at_bounds + 16 * a, h.max[a]);
    put_f64(p + at_bounds + 8 + 16 * a, h.min[a]);
  }
  if (h.version_minor < 3) return b;
  put_u64(p + at_waveform, h.waveform_start);
  if (h.version_minor < 4) return b;
  put_u64(p + at_evlr_start, h.evlr_start);
  put_u32(p + at_evlr_count, h.evlr_count);
  put_u64(p + at_count, h.count);
  for (std::size_t r = 0; r < h.returns.size(); ++r) put_u64(p + at_returns + 8 * r, h.returns[r]);
  return b;
}

header parse_header(const unsigned char *p) {
  header h;
  h.source_id = get_u16(p + at_source_id);
  h.global_encoding = get_u16(p + at_global_encoding);
  h.version_major = p[at_version];
  h.version_minor = p[at_version + 1];
  h.system = get_text(p + at_system, 32);
  h.software = get_text(p + at_software, 32);
  h.creation_day = get_u16(p + at_day);
  h.creation_year = get_u16(p + at_year);
  h.header_size = get_u16(p + at_header_size);
  h.point_offset = get_u32(p + at_point_offset);
  h.vlr_count = get_u32(p + at_vlr_count);
  h.point_format = p[at_format];
  h.record_length = get_u16(p + at_record_length);
  h.legacy_count = get_u32(p + at_legacy_count);
  for (std::size_t r = 0; r < h.legacy_returns.size(); ++r)
    h.legacy_returns[r] = get_u32(p + at_legacy_returns + 4 * r);
  for (int a = 0; a < 3; ++a) {
    h.scale[a] = get_f64(p + at_scale + 8 * a);
    h.offset[a] = get_f64(p + at_offset + 8 * a);
    h.max[a] = get_f64(p + at_bounds + 16 * a);
    h.min[a] = get_f64(p + at_bounds + 8 + 16 * a);
  }
  h.waveform_start = get_u64(p + at_waveform);
  h.evlr_start = get_u64(p + at_evlr_start);
  h.evlr_count = get_u32(p + at_evlr_count);
  h.count = get_u64(p + at_count);
  for (std::size_t r = 0; r < h.returns.size(); ++r) h.returns[r] = get_u64(p + at_returns + 8 * r);
  return h;
}

} // namespace torva::las
