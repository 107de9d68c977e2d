#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "text/bytes.hpp"

namespace torva::text {
namespace {

// What a put writes into a buffer of guard bytes: the bytes from its start
// up to its width, and whether the bytes after them are still the guard.
struct written {
  std::string bytes;
  bool guard_kept;
};

written put_into(std::size_t width, const std::function<void(char *)> &put) {
  std::string buf(width + 8, '\xA5');
  put(buf.data());
  return {buf.substr(0, width), buf.substr(width) == std::string(8, '\xA5')};
}

TEST(Bytes, LittleEndianFieldsWhateverTheMachine) {
  struct case_ {
    const char *name;
    std::size_t width;
    std::function<void(char *)> put;
    std::string expected;
  };
  const case_ cases[] = {
      {"u16", 2, [](char *p) { put_u16(p, 0x1234); }, std::string("\x34\x12", 2)},
      {"u32", 4, [](char *p) { put_u32(p, 0xA1B2C3D4u); }, "\xD4\xC3\xB2\xA1"},
      // Two's complement, the sign in the last byte.
      {"i32 negative", 4, [](char *p) { put_i32(p, -2); }, "\xFE\xFF\xFF\xFF"},
      {"i32 lowest", 4, [](char *p) { put_i32(p, std::numeric_limits<std::int32_t>::min()); },
       std::string("\x00\x00\x00\x80", 4)},
      {"u64", 8, [](char *p) { put_u64(p, 0x0102030405060708ull); },
       "\x08\x07\x06\x05\x04\x03\x02\x01"},
      // IEEE 754 bit patterns: 1.0f is 0x3F800000, -2.0 is 0xC000000000000000.
      {"f32", 4, [](char *p) { put_f32(p, 1.0f); }, std::string("\x00\x00\x80\x3F", 4)},
      {"f64", 8, [](char *p) { put_f64(p, -2.0); }, std::string("\0\0\0\0\0\0\0\xC0", 8)},
  };
  for (const auto &c : cases) {
    const written w = put_into(c.width, c.put);
    EXPECT_EQ(w.bytes, c.expected) << c.name;
    EXPECT_TRUE(w.guard_kept) << c.name << ": wrote past its field";
  }
}

TEST(Bytes, TextFieldsAreCutOrPaddedWithZeros) {
  struct case_ {
    std::string text;
    std::string expected; // a field of 6 bytes
  };
  const case_ cases[] = {
      {"", std::string(6, '\0')},
      {"TORVA", std::string("TORVA\0", 6)},
      {"TORVA!", "TORVA!"},
      {"TORVA 1.1", "TORVA "}, // the characters that fit, no terminator
  };
  for (const auto &c : cases) {
    const written w = put_into(6, [&](char *p) { put_field(p, 6, c.text); });
    EXPECT_EQ(w.bytes, c.expected) << '"' << c.text << '"';
    EXPECT_TRUE(w.guard_kept) << '"' << c.text << '"';
  }
}

TEST(Bytes, CharactersReturnTheirEnd) {
  std::string buf(16, '.');
  char *end = put_chars(buf.data(), " ** time gap");
  end = put_blank(end);
  end = put_chars(end, "");
  EXPECT_EQ(end - buf.data(), 13);
  EXPECT_EQ(buf, " ** time gap ...");
}

} // namespace
} // namespace torva::text
