// Little-endian fields of LAS files, whatever the machine, and their fixed
// text fields (the characters up to the first zero byte).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace torva::las {

inline std::uint16_t get_u16(const unsigned char *p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t get_u32(const unsigned char *p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t get_u64(const unsigned char *p) {
  return get_u32(p) | static_cast<std::uint64_t>(get_u32(p + 4)) << 32;
}
inline std::int32_t get_i32(const unsigned char *p) {
  return static_cast<std::int32_t>(get_u32(p));
}
inline double get_f64(const unsigned char *p) {
  const std::uint64_t u = get_u64(p);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

inline std::string get_text(const unsigned char *p, std::size_t n) {
  std::size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char *>(p), len);
}

} // namespace torva::las
