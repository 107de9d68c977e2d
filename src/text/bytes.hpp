// Fields of binary records and of fixed-width text, written in place. The
// writers of every output format share these; none of them allocates.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace torva::text {

// Little-endian fields, whatever the machine; on a little-endian one a
// plain copy, which the compiler makes a single store.
template <class T> void put_le(char *p, T v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    const auto u = static_cast<std::make_unsigned_t<T>>(v);
    for (std::size_t k = 0; k < sizeof v; ++k) p[k] = static_cast<char>((u >> (8 * k)) & 0xFF);
  }
}
inline void put_u16(char *p, std::uint16_t v) {
  put_le(p, v);
}
inline void put_u32(char *p, std::uint32_t v) {
  put_le(p, v);
}
inline void put_i32(char *p, std::int32_t v) {
  put_le(p, static_cast<std::uint32_t>(v));
}
inline void put_u64(char *p, std::uint64_t v) {
  put_le(p, v);
}
inline void put_f32(char *p, float v) {
  put_le(p, std::bit_cast<std::uint32_t>(v));
}
inline void put_f64(char *p, double v) {
  put_le(p, std::bit_cast<std::uint64_t>(v));
}

// A field of width bytes: the characters of s that fit, the rest zeros.
inline void put_field(char *p, std::size_t width, std::string_view s) {
  std::memset(p, 0, width);
  std::memcpy(p, s.data(), std::min(width, s.size()));
}

// The characters of s, and the end of them.
inline char *put_chars(char *p, std::string_view s) {
  for (char ch : s) *p++ = ch;
  return p;
}
inline char *put_blank(char *p) {
  *p = ' ';
  return p + 1;
}

} // namespace torva::text
