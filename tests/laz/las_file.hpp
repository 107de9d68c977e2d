// LAS 1.4 files of point format 6 built around given records, laid out as
// torva --las lays them out (a WKT record, an extra-bytes record), for the
// LAZ tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace torva::testing {

inline void put_le(std::string &b, std::size_t at, std::uint64_t v, int n) {
  for (int k = 0; k < n; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
}

inline std::string vlr_bytes(const char *user, std::uint16_t id, const std::string &payload) {
  std::string v(54, '\0');
  std::memcpy(v.data() + 2, user, std::strlen(user));
  put_le(v, 18, id, 2);
  put_le(v, 20, payload.size(), 2);
  std::memcpy(v.data() + 22, "made by the LAZ tests", 21);
  return v + payload;
}

inline std::string las_file(const std::vector<std::uint8_t> &records, std::size_t extra_bytes) {
  const std::size_t length = 30 + extra_bytes;
  const std::size_t n = records.size() / length;
  std::string wkt = "GEOGCS[\"WGS 84\"]";
  wkt.push_back('\0');
  std::string descriptors(192, '\0');
  descriptors[2] = 1; // one field of unsigned bytes, as many as there are
  const std::string vlrs = vlr_bytes("LASF_Projection", 2112, wkt) +
                           (extra_bytes > 0 ? vlr_bytes("LASF_Spec", 4, descriptors) : "");
  std::string h(375, '\0');
  std::memcpy(h.data(), "LASF", 4);
  put_le(h, 6, 17, 2);
  h[24] = 1;
  h[25] = 4;
  std::memcpy(h.data() + 26, "LAZ tests", 9);
  put_le(h, 94, 375, 2);
  put_le(h, 96, 375 + vlrs.size(), 4);
  put_le(h, 100, extra_bytes > 0 ? 2 : 1, 4);
  h[104] = 6;
  put_le(h, 105, length, 2);
  const double scale = 1e-3;
  std::uint64_t s;
  std::memcpy(&s, &scale, 8);
  for (int a = 0; a < 3; ++a) put_le(h, 131 + 8 * a, s, 8);
  put_le(h, 247, n, 8);
  put_le(h, 255, n, 8);
  return h + vlrs + std::string(records.begin(), records.end());
}

} // namespace torva::testing
