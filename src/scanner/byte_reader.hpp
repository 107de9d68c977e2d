// The scanner file as a raw byte stream, read forward through one large
// buffer, with little-endian field decoding independent of the host.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "text/cache_line.hpp"
#include "text/unique_fd.hpp"

namespace torva {

class alignas(own_cache_lines) byte_reader {
public:
  byte_reader() = default;
  byte_reader(const byte_reader &) = delete;
  byte_reader &operator=(const byte_reader &) = delete;

  // Opens an existing file; stops the run when that fails.
  void open(const std::string &path);
  // Back to byte 0.
  void rewind();
  // The path given to open(), for error reports.
  const std::string &name() const { return name_; }
  // Bytes taken so far from byte 0; after a take() that found the file too
  // short, the size of the file.
  std::uint64_t offset() const { return base_ + pos_; }
  // The next n bytes (n at most one buffer), or nullptr when the file ends
  // first; the bytes stay valid until the next call.
  const unsigned char *take(std::size_t n) {
    if (end_ - pos_ >= n) {
      const unsigned char *p = buf_.get() + pos_;
      pos_ += n;
      return p;
    }
    return refill_and_take(n);
  }

  static constexpr std::size_t capacity = std::size_t{4} << 20;

private:
  const unsigned char *refill_and_take(std::size_t n);

  unique_fd fd_;
  std::string name_;
  std::unique_ptr<unsigned char[]> buf_;
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t base_ = 0; // file offset of buf_[0]
};

inline std::uint16_t le_u16(const unsigned char *p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::int16_t le_s16(const unsigned char *p) {
  return static_cast<std::int16_t>(le_u16(p));
}
inline std::int32_t le_u24(const unsigned char *p) {
  return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
}
inline std::int32_t le_s32(const unsigned char *p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (std::uint32_t{p[1]} << 8) |
                                   (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24));
}
// Eight bytes at once, for decoding several fields from one load.
inline std::uint64_t le_u64(const unsigned char *p) {
  std::uint64_t u;
  std::memcpy(&u, p, sizeof u);
  if constexpr (std::endian::native == std::endian::big) u = __builtin_bswap64(u);
  return u;
}
inline float le_f32(const unsigned char *p) {
  std::uint32_t u = static_cast<std::uint32_t>(le_s32(p));
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

} // namespace torva
