#include "las/records.hpp"

#include "las/fields.hpp"
#include "text/bytes.hpp"
#include "text/stop.hpp"

namespace torva::las {

record_head parse_vlr_head(const unsigned char *p) {
  return {get_text(p + 2, 16), get_u16(p + 18), get_u16(p + 20)};
}

record_head parse_evlr_head(const unsigned char *p) {
  return {get_text(p + 2, 16), get_u16(p + 18), get_u64(p + 20)};
}

std::string vlr_bytes(std::string_view user, std::uint16_t id, std::string_view description,
                      std::string_view payload) {
  if (payload.size() > 0xFFFF) stop("*** LAS output: a header record exceeds 65535 bytes");
  std::string v(vlr_header_size, '\0');
  text::put_field(v.data() + 2, 16, user);
  text::put_u16(v.data() + 18, id);
  text::put_u16(v.data() + 20, static_cast<std::uint16_t>(payload.size()));
  text::put_field(v.data() + 22, 32, description);
  v.append(payload);
  return v;
}

std::string wkt_vlr(const std::string &wkt) {
  return vlr_bytes(projection_user, wkt_record, "OGC WKT coordinate system",
                   std::string_view(wkt.c_str(), wkt.size() + 1));
}

std::string extra_bytes_vlr(const extra_field *fields, std::size_t n) {
  std::string p(extra_bytes_descriptor * n, '\0');
  for (std::size_t k = 0; k < n; ++k) {
    char *d = p.data() + k * extra_bytes_descriptor;
    d[2] = static_cast<char>(fields[k].type);
    text::put_field(d + 4, 32, fields[k].name);
    text::put_field(d + 160, 32, fields[k].description);
  }
  return vlr_bytes("LASF_Spec", 4, "Extra Bytes", p);
}

} // namespace torva::las
