// The one table of header fields and record heads that the reader and the
// writers share: every field written comes back from its own place (two
// fields at one offset, or a field cut short, would not), each version's
// header is as long as it defines and holds nothing past it, and a record
// head reads back as written.
#include "las/header.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "las/fields.hpp"
#include "las/records.hpp"
#include "text/stop.hpp"

namespace {

using namespace torva::las;

// Every field a value of its own, none of them zero, none a neighbour's.
header distinct(int minor) {
  header h;
  h.source_id = 0x0102;
  h.global_encoding = 0x0304;
  h.version_major = 1;
  h.version_minor = minor;
  h.system = "system identifier, 32 bytes long";
  h.software = "generating software";
  h.creation_day = 0x0506;
  h.creation_year = 0x0708;
  h.header_size = static_cast<std::uint16_t>(header_size_of(minor));
  h.point_offset = 0x090A0B0C;
  h.vlr_count = 0x0D0E0F10;
  h.point_format = 0x86;
  h.record_length = 0x1112;
  h.legacy_count = 0x13141516;
  for (std::size_t r = 0; r < h.legacy_returns.size(); ++r)
    h.legacy_returns[r] = 0x17000000u + static_cast<std::uint32_t>(r);
  for (int a = 0; a < 3; ++a) {
    h.scale[a] = 0.001 * (a + 1);
    h.offset[a] = 1000.5 * (a + 1);
    h.max[a] = 2e6 + a;
    h.min[a] = -2e6 - a;
  }
  if (minor >= 3) h.waveform_start = 0x18191A1B1C1D1E1FULL;
  if (minor >= 4) {
    h.evlr_start = 0x2021222324252627ULL;
    h.evlr_count = 0x28292A2B;
    h.count = 0x2C2D2E2F30313233ULL;
    for (std::size_t r = 0; r < h.returns.size(); ++r) h.returns[r] = 0x3400000000000000ULL + r;
  }
  return h;
}

TEST(LasHeader, EveryFieldComesBackFromItsOwnPlace) {
  for (int minor : {0, 2, 3, 4}) {
    SCOPED_TRACE("LAS 1." + std::to_string(minor));
    const header h = distinct(minor);
    const std::string b = header_bytes(h);
    ASSERT_EQ(b.size(), header_size_of(minor));
    EXPECT_EQ(b.substr(0, 4), "LASF");
    unsigned char padded[largest_header] = {};
    std::memcpy(padded, b.data(), b.size());
    const header back = parse_header(padded);
    EXPECT_EQ(back.source_id, h.source_id);
    EXPECT_EQ(back.global_encoding, h.global_encoding);
    EXPECT_EQ(back.version_major, h.version_major);
    EXPECT_EQ(back.version_minor, h.version_minor);
    EXPECT_EQ(back.system, h.system);
    EXPECT_EQ(back.software, h.software);
    EXPECT_EQ(back.creation_day, h.creation_day);
    EXPECT_EQ(back.creation_year, h.creation_year);
    EXPECT_EQ(back.header_size, h.header_size);
    EXPECT_EQ(back.point_offset, h.point_offset);
    EXPECT_EQ(back.vlr_count, h.vlr_count);
    EXPECT_EQ(back.point_format, h.point_format);
    EXPECT_EQ(back.record_length, h.record_length);
    EXPECT_EQ(back.legacy_count, h.legacy_count);
    EXPECT_EQ(back.legacy_returns, h.legacy_returns);
    EXPECT_EQ(back.scale, h.scale);
    EXPECT_EQ(back.offset, h.offset);
    EXPECT_EQ(back.max, h.max);
    EXPECT_EQ(back.min, h.min);
    EXPECT_EQ(back.waveform_start, h.waveform_start);
    EXPECT_EQ(back.evlr_start, h.evlr_start);
    EXPECT_EQ(back.evlr_count, h.evlr_count);
    EXPECT_EQ(back.count, h.count);
    EXPECT_EQ(back.returns, h.returns);
  }
}

// A version's header holds none of a later version's fields: they would be
// read as the first point records, or as records between header and points.
TEST(LasHeader, AnEarlierVersionWritesNothingOfALaterOne) {
  for (int minor : {2, 3}) {
    SCOPED_TRACE("LAS 1." + std::to_string(minor));
    header h = distinct(4);
    h.version_minor = minor;
    EXPECT_EQ(header_bytes(h).size(), header_size_of(minor));
  }
  // The text fields take at most their 32 bytes.
  header h = distinct(4);
  h.system = std::string(40, 'x');
  const std::string b = header_bytes(h);
  EXPECT_EQ(b.substr(26, 32), std::string(32, 'x'));
  EXPECT_EQ(b.substr(58, h.software.size()), h.software);
}

TEST(LasRecords, HeadsReadBackAndAPayloadPastItsFieldIsRefused) {
  const std::string v = vlr_bytes("a user ID of 16!", 0xBEEF, "what it is", "payload");
  ASSERT_EQ(v.size(), vlr_header_size + 7);
  const auto *p = reinterpret_cast<const unsigned char *>(v.data());
  const record_head r = parse_vlr_head(p);
  EXPECT_EQ(r.user, "a user ID of 16!");
  EXPECT_EQ(r.id, 0xBEEF);
  EXPECT_EQ(r.length, 7u);
  EXPECT_EQ(get_text(p + 22, 32), "what it is");
  EXPECT_EQ(v.substr(vlr_header_size), "payload");
  EXPECT_FALSE(is_crs_record(r));

  const std::string wkt = wkt_vlr("GEOGCS[\"WGS 84\"]");
  const record_head w = parse_vlr_head(reinterpret_cast<const unsigned char *>(wkt.data()));
  EXPECT_TRUE(is_crs_record(w));
  EXPECT_EQ(w.id, wkt_record);
  EXPECT_EQ(w.length, 17u) << "the text with its closing zero byte";
  EXPECT_EQ(wkt.back(), '\0');

  // An extended record's length takes eight bytes.
  unsigned char e[evlr_header_size] = {};
  std::memcpy(e + 2, "LASF_Projection", 15);
  e[18] = 0xAF, e[19] = 0x87; // 34735
  e[27] = 1;                  // 2^56 bytes
  const record_head x = parse_evlr_head(e);
  EXPECT_TRUE(is_crs_record(x));
  EXPECT_EQ(x.id, geokeys_record);
  EXPECT_EQ(x.length, std::uint64_t{1} << 56);

  EXPECT_NO_THROW(vlr_bytes("u", 1, "d", std::string(0xFFFF, 'p')));
  EXPECT_THROW(vlr_bytes("u", 1, "d", std::string(0x10000, 'p')), torva::run_stop);
}

} // namespace
