#include <gtest/gtest.h>

#include <limits>

#include "scanner/byte_reader.hpp"
#include "scanner_fixture.hpp"

namespace torva::testing {
namespace {

TEST(ByteReader, LittleEndianFields) {
  const unsigned char b[] = {0xFE, 0xFF, 0xFF, 0x80, 0x01, 0x02,
                             0x03, 0x04, 0x0A, 0xD7, 0x23, 0x3C};
  EXPECT_EQ(le_u16(b), 0xFFFE);
  EXPECT_EQ(le_s16(b), -2);
  EXPECT_EQ(le_u24(b), 0xFFFFFE); // not sign-extended
  EXPECT_EQ(le_u24(b + 4), 0x030201);
  EXPECT_EQ(le_s32(b), static_cast<std::int32_t>(0x80FFFFFEu));
  EXPECT_EQ(le_s32(b + 4), 0x04030201);
  EXPECT_EQ(le_u64(b), 0x0403020180FFFFFEull);
  EXPECT_EQ(le_f32(b + 8), 0.01f); // 0x3C23D70A
}

TEST(ByteReader, TakeRewindAndErrors) {
  scanner_file_fixture f;
  bytes b;
  for (int k = 0; k < 10; ++k) b.u8(static_cast<std::uint32_t>(k));
  f.open(b);
  EXPECT_EQ(f.in.name(), f.path());
  const unsigned char *p = f.in.take(4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[3], 3);
  EXPECT_EQ(f.in.offset(), 4u);
  p = f.in.take(4);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 4);
  EXPECT_EQ(f.in.take(3), nullptr); // only 2 left
  EXPECT_EQ(f.in.offset(), 10u);    // where the file ended
  f.in.rewind();
  EXPECT_EQ(f.in.offset(), 0u);
  p = f.in.take(10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[9], 9);
  EXPECT_EQ(f.in.take(1), nullptr);
  EXPECT_EQ(f.in.offset(), 10u);

  byte_reader missing;
  const std::string path = f.dir.path("no such file");
  EXPECT_EQ(
      stop_line([&] { missing.open(path); }).rfind(" *** cannot open file \"" + path + "\"", 0),
      0u);
}

// Records of 10,011 bytes run across the edges of the reader's buffer;
// every field of every measurement must come out whole.
TEST(ByteReader, RecordsAcrossBufferEdges) {
  const int nscan = static_cast<int>(byte_reader::capacity / 10011) * 2 + 3;
  stream_fixture f;
  header_fields hf;
  hf.nmeas = 1000;
  auto code = [](int k, int i, std::uint32_t mul) {
    return (static_cast<std::uint32_t>(k) * 1000u + static_cast<std::uint32_t>(i)) * mul &
           0xFFFFFFu;
  };
  std::vector<record_fields> recs(static_cast<std::size_t>(nscan));
  for (int k = 0; k < nscan; ++k) {
    auto &r = recs[static_cast<std::size_t>(k)];
    r.scancount = static_cast<std::uint16_t>(k);
    r.scansec = 1000 + static_cast<std::uint32_t>(k);
    r.scantimer = code(k, 7, 3);
    for (int i = 0; i < 1000; ++i)
      r.meas.push_back({code(k, i, 37), (static_cast<std::uint32_t>(k + i)) & 0xFFu,
                        code(k, i, 101), code(k, i, 7)});
  }
  f.start(hf, recs);
  const double ru = 0.009999999776482582, au = 0.0024999999441206455, tu = 9.999999974752427e-07;
  int wrong = 0, k = 0;
  for (; f.next(); ++k) {
    const scan_record &s = *f.scan;
    wrong += f.in.offset() != q120_header_bytes + 10011u * static_cast<std::uint64_t>(k + 1);
    wrong += s.scannum != k + 1;
    wrong += s.scantimer != static_cast<std::int32_t>(code(k, 7, 3));
    for (int i = 0; i < 1000; ++i) {
      wrong += s.range[i] != ru * code(k, i, 37);
      wrong += s.ampl[i] != ((k + i) & 0xFF);
      wrong += s.angle[i] != au * 2 * static_cast<std::int32_t>(code(k, i, 101) % 40000u);
      wrong += s.toff[i] != tu * code(k, i, 7);
    }
  }
  EXPECT_EQ(k, nscan);
  EXPECT_EQ(wrong, 0);
}

} // namespace
} // namespace torva::testing
