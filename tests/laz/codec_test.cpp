// The LAZ codec against itself: the range coder, its models and the integer
// coder on streams that reach their corners, and whole chunks of adversarial
// points decoded back to the very records.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "laz/arithmetic.hpp"
#include "laz/chunk.hpp"
#include "laz/streams.hpp"

namespace torva::testing {
namespace {

using laz::bit_model;
using laz::decoder;
using laz::encoder;
using laz::integer_coder;
using laz::symbol_model;

// One coded item: a bit, a symbol of a model, or raw bits.
struct item {
  int kind;            // 0 bit, 1 symbol, 2 raw bits, 3 short, 4 int
  std::uint32_t value; // the bit, symbol or bits
  std::uint32_t width; // the model's symbols, or the number of raw bits
};

// Items whose values lean on a few symbols, as the codec's do, so that the
// models adapt, halve their counts and the interval carries.
std::vector<item> items(std::uint32_t symbols, std::size_t n, std::uint64_t seed) {
  sequence rnd(seed);
  std::vector<item> v;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint64_t r = rnd.next();
    const int kind = static_cast<int>(r % 10 < 4 ? 1 : r % 10 < 7 ? 0 : r % 10 - 5);
    const std::uint32_t skew = static_cast<std::uint32_t>(r >> 40) % 8 == 0 ? 1 : 0;
    switch (kind) {
    case 0:
      v.push_back({0, static_cast<std::uint32_t>((r >> 8) % 8 == 0), 0});
      break;
    case 1: {
      const std::uint32_t s = skew ? static_cast<std::uint32_t>(r >> 16) % symbols
                                   : static_cast<std::uint32_t>(r >> 16) % 3 % symbols;
      v.push_back({1, s, symbols});
      break;
    }
    case 2: {
      const std::uint32_t w = 1 + static_cast<std::uint32_t>(r >> 20) % 32;
      const auto value = static_cast<std::uint32_t>(r >> 24);
      v.push_back({2, w == 32 ? value : value & ((1U << w) - 1), w});
      break;
    }
    case 3:
      v.push_back({3, static_cast<std::uint32_t>(r >> 30) & 0xFFFF, 16});
      break;
    default:
      v.push_back({4, static_cast<std::uint32_t>(r >> 17), 32});
      break;
    }
  }
  return v;
}

class RangeCoder : public ::testing::TestWithParam<std::uint32_t> {};

// Every item decodes as it was coded, from exactly the bytes written: a
// decoder that read past them would be reading what follows in the file.
TEST_P(RangeCoder, DecodesWhatItCoded) {
  const std::uint32_t symbols = GetParam();
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{200000}}) {
    const std::vector<item> v = items(symbols, n, symbols * 31 + n);
    std::vector<std::uint8_t> bytes;
    encoder e;
    e.init(bytes);
    bit_model eb;
    symbol_model es(symbols);
    for (const item &i : v) {
      if (i.kind == 0) e.encode_bit(eb, i.value);
      if (i.kind == 1) e.encode_symbol(es, i.value);
      if (i.kind == 2) e.write_bits(i.width, i.value);
      if (i.kind == 3) e.write_short(i.value);
      if (i.kind == 4) e.write_int(i.value);
    }
    e.done();
    decoder d;
    d.init(bytes.data(), bytes.size());
    bit_model db;
    symbol_model ds(symbols);
    std::size_t wrong = 0;
    for (const item &i : v) {
      std::uint32_t got = 0;
      if (i.kind == 0) got = d.decode_bit(db);
      if (i.kind == 1) got = d.decode_symbol(ds);
      if (i.kind == 2) got = d.read_bits(i.width);
      if (i.kind == 3) got = d.read_short();
      if (i.kind == 4) got = d.read_int();
      wrong += got != i.value;
    }
    EXPECT_EQ(wrong, 0U) << n << " items of " << symbols << " symbols";
    EXPECT_FALSE(d.overrun()) << n << " items of " << symbols << " symbols";
    // Read to its last byte: the decoders of chunks refuse a layer read to
    // any other length.
    EXPECT_EQ(d.consumed(), bytes.size()) << n << " items of " << symbols << " symbols";
    // Cut short, the same stream is read past its end, or meets what no
    // encoder writes among the zeros read in place of the rest.
    if (bytes.size() > 4) {
      decoder cut;
      cut.init(bytes.data(), bytes.size() / 2);
      bit_model cb;
      symbol_model cs(symbols);
      bool refused = false;
      try {
        for (const item &i : v) {
          if (i.kind == 0) cut.decode_bit(cb);
          if (i.kind == 1) cut.decode_symbol(cs);
          if (i.kind == 2) cut.read_bits(i.width);
          if (i.kind == 3) cut.read_short();
          if (i.kind == 4) cut.read_int();
        }
      } catch (const laz::damaged &) {
        refused = true;
      }
      EXPECT_TRUE(refused || cut.overrun())
          << n << " items of " << symbols << " symbols, cut in half";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, RangeCoder,
                         ::testing::Values(2U, 3U, 13U, 64U, 256U, 515U, 2048U));

// Values at the ends of the integer coder's range: differences of every
// size up to the whole 32 bits, either way, wrapping where they must.
TEST(IntegerCoder, CodesEveryDifferenceSize) {
  struct coder_case {
    std::uint32_t bits, contexts;
  };
  for (const coder_case cc : {coder_case{32, 2}, coder_case{32, 9}, coder_case{16, 4},
                              coder_case{16, 1}, coder_case{8, 3}}) {
    const std::int64_t lo = cc.bits == 32 ? std::numeric_limits<std::int32_t>::min() : 0;
    const std::int64_t hi =
        cc.bits == 32 ? std::numeric_limits<std::int32_t>::max() : (std::int64_t{1} << cc.bits) - 1;
    std::vector<std::int64_t> values = {lo, hi, 0, 1, -1, lo + 1, hi - 1};
    for (std::uint32_t k = 0; k < cc.bits; ++k) {
      const std::int64_t p = std::int64_t{1} << k;
      for (std::int64_t v : {p, p - 1, p + 1, -p, -p + 1, -p - 1})
        if (v >= lo && v <= hi) values.push_back(v);
    }
    std::vector<std::int32_t> pred, real;
    std::vector<std::uint32_t> context;
    for (std::size_t a = 0; a < values.size(); ++a)
      for (std::size_t b = 0; b < values.size(); b += 3) {
        pred.push_back(static_cast<std::int32_t>(values[a]));
        real.push_back(static_cast<std::int32_t>(values[b]));
        context.push_back(static_cast<std::uint32_t>(a + b) % cc.contexts);
      }
    std::vector<std::uint8_t> bytes;
    encoder e;
    e.init(bytes);
    integer_coder ic(cc.bits, cc.contexts);
    ic.init();
    std::vector<std::uint32_t> ks;
    for (std::size_t k = 0; k < pred.size(); ++k) {
      ic.compress(e, pred[k], real[k], context[k]);
      ks.push_back(ic.k());
    }
    e.done();
    decoder d;
    d.init(bytes.data(), bytes.size());
    integer_coder id(cc.bits, cc.contexts);
    id.init();
    std::size_t wrong = 0, wrong_k = 0;
    for (std::size_t k = 0; k < pred.size(); ++k) {
      const std::int32_t got = id.decompress(d, pred[k], context[k]);
      const std::uint32_t mask = cc.bits == 32 ? 0xFFFFFFFFU : (1U << cc.bits) - 1;
      wrong +=
          (static_cast<std::uint32_t>(got) & mask) != (static_cast<std::uint32_t>(real[k]) & mask);
      wrong_k += id.k() != ks[k];
    }
    EXPECT_EQ(wrong, 0U) << cc.bits << " bits, " << pred.size() << " values";
    EXPECT_EQ(wrong_k, 0U) << cc.bits << " bits: the decoder's k differs from the encoder's";
    EXPECT_FALSE(d.overrun());
  }
}

// Streams that no encoder writes are refused where the decoder meets
// them, never handed over as some other value: raw bits beyond the count
// asked for (the top of the interval, which the rounding leaves unused), a
// first value as long as the interval, a difference outside the coder's
// range (the two largest k reach beyond it).
TEST(RangeCoder, RefusesWhatNoEncoderWrites) {
  // A stream of an integer coder of `bits` bits, one context, made by hand
  // with the models it starts with: the difference class k, its high bits
  // and any raw low bits.
  const auto corrector_stream = [](std::uint32_t bits, std::uint32_t k, std::uint32_t u) {
    std::vector<std::uint8_t> out;
    encoder e;
    e.init(out);
    symbol_model k_model(bits + 1), high(1U << (k < 8 ? k : 8));
    e.encode_symbol(k_model, k);
    e.encode_symbol(high, k <= 8 ? u : u >> (k - 8));
    if (k > 8) e.write_bits(k - 8, u & ((1U << (k - 8)) - 1));
    e.done();
    return out;
  };
  struct refusal {
    const char *what;
    std::vector<std::uint8_t> bytes;
    std::function<void(decoder &)> read;
    const char *message; // "" for a stream that decodes
  };
  const std::vector<std::uint8_t> top = {0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0};
  const auto decompress = [](std::uint32_t bits, std::int32_t want) {
    return [bits, want](decoder &d) {
      integer_coder ic(bits, 1);
      ic.init();
      EXPECT_EQ(ic.decompress(d, 0, 0), want);
    };
  };
  const refusal cases[] = {
      {"16 raw bits from the top", top, [](decoder &d) { d.read_short(); }, "more raw bits"},
      {"5 raw bits from the top", top, [](decoder &d) { d.read_bits(5); }, "more raw bits"},
      {"24 raw bits from the top", top, [](decoder &d) { d.read_bits(24); }, "more raw bits"},
      {"a first value as long as the interval",
       {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0},
       [](decoder &) {},
       "begins with a value no encoder writes"},
      {"16 bits: k 16, the lowest difference", corrector_stream(16, 16, 32767),
       decompress(16, 32768), ""},
      {"16 bits: k 16 beyond the range", corrector_stream(16, 16, 0), decompress(16, 1),
       "a difference outside the range"},
      {"16 bits: k 15 beyond the range", corrector_stream(16, 15, 32767), decompress(16, 32768),
       "a difference outside the range"},
      {"32 bits: k 31 beyond the range", corrector_stream(32, 31, 0x7FFFFFFF),
       decompress(32, std::numeric_limits<std::int32_t>::min()), "a difference outside the range"},
      {"32 bits: k 31 at its end", corrector_stream(32, 31, 0x7FFFFFFE),
       decompress(32, std::numeric_limits<std::int32_t>::max()), ""},
  };
  for (const refusal &c : cases) {
    SCOPED_TRACE(c.what);
    std::string line;
    try {
      decoder d;
      d.init(c.bytes.data(), c.bytes.size());
      c.read(d);
    } catch (const laz::damaged &e) {
      line = e.what();
    }
    if (*c.message)
      EXPECT_NE(line.find(c.message), std::string::npos) << line;
    else
      EXPECT_EQ(line, "");
  }
}

// ---------------------------------------------------------------------------

struct chunk_case {
  stream s;
  std::size_t extra_bytes;
};

void PrintTo(const chunk_case &c, std::ostream *os) {
  *os << stream_name(c.s) << " with " << c.extra_bytes << " extra bytes";
}

class ChunkRoundTrip : public ::testing::TestWithParam<chunk_case> {};

// A chunk decodes to the records it was made of, for chunks of one point
// up to a full one, with the same coder objects reused from chunk to chunk
// (each chunk must start its models afresh).
TEST_P(ChunkRoundTrip, DecodesTheVeryRecords) {
  const chunk_case c = GetParam();
  const std::size_t length = 30 + c.extra_bytes;
  laz::chunk_encoder enc(c.extra_bytes);
  laz::chunk_decoder dec(c.extra_bytes);
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1000},
                        std::size_t{65536}, std::size_t{1}}) {
    const std::vector<std::uint8_t> records = stream_records(c.s, n, c.extra_bytes);
    std::vector<std::uint8_t> chunk = {0xEE}; // chunks are appended to what is there
    enc.encode(records.data(), n, chunk);
    ASSERT_EQ(chunk[0], 0xEE);
    std::vector<std::uint8_t> back(n * length);
    const std::size_t used = dec.decode(chunk.data() + 1, chunk.size() - 1, n, back.data());
    EXPECT_EQ(used, chunk.size() - 1) << n << " points";
    std::size_t first_wrong = n;
    for (std::size_t k = 0; k < n && first_wrong == n; ++k)
      if (std::memcmp(back.data() + k * length, records.data() + k * length, length) != 0)
        first_wrong = k;
    EXPECT_EQ(first_wrong, n) << "of " << n << " points, the first wrong";
    // The same chunk made again is the same bytes.
    std::vector<std::uint8_t> again = {0xEE};
    enc.encode(records.data(), n, again);
    EXPECT_TRUE(again == chunk) << n << " points";
  }
}

std::vector<chunk_case> chunk_cases() {
  std::vector<chunk_case> v;
  for (stream s : all_streams)
    for (std::size_t e : {std::size_t{0}, std::size_t{1}, std::size_t{6}, std::size_t{8}})
      v.push_back({s, e});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Streams, ChunkRoundTrip, ::testing::ValuesIn(chunk_cases()),
                         [](const auto &info) {
                           return std::string(stream_name(info.param.s)) + "_" +
                                  std::to_string(info.param.extra_bytes);
                         });

// Layers whose values never change in a chunk take no bytes: constant
// points cost little more than the first one, written whole.
TEST(Chunk, ConstantFieldsTakeNoLayerBytes) {
  const std::size_t n = 50000;
  const std::vector<std::uint8_t> records = stream_records(stream::constant, n, 6);
  std::vector<std::uint8_t> chunk;
  laz::chunk_encoder(6).encode(records.data(), n, chunk);
  // First point, count, 15 sizes; of the layers only coordinates and Z.
  const std::size_t head = 36 + 4 + 4 * 15;
  ASSERT_GT(chunk.size(), head);
  for (std::size_t layer = 2; layer < 15; ++layer) {
    const std::uint8_t *s = chunk.data() + 40 + 4 * layer;
    EXPECT_EQ(s[0] | s[1] << 8 | s[2] << 16 | s[3] << 24, 0) << "layer " << layer;
  }
  EXPECT_LT(chunk.size() - head, 1000U); // of 1.8 MB of records
}

// A chunk decoded with a count other than its own, or cut anywhere, is
// refused, never read past its end.
TEST(Chunk, RefusesWhatItWasNotMadeOf) {
  const std::size_t n = 3000;
  const std::vector<std::uint8_t> records = stream_records(stream::survey, n, 6);
  std::vector<std::uint8_t> chunk;
  laz::chunk_encoder(6).encode(records.data(), n, chunk);
  laz::chunk_decoder dec(6);
  std::vector<std::uint8_t> out(n * 36 + 36);
  const auto refusal = [&](const std::vector<std::uint8_t> &c, std::size_t count) {
    try {
      dec.decode(c.data(), c.size(), count, out.data());
    } catch (const laz::damaged &d) {
      return std::string(d.what());
    }
    return std::string();
  };
  EXPECT_EQ(refusal(chunk, n), "");
  EXPECT_EQ(refusal(chunk, n + 1), "the chunk holds 3000 points where 3001 are due");
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{35}, std::size_t{60}, chunk.size() / 2, chunk.size() - 1}) {
    std::vector<std::uint8_t> c(chunk.begin(), chunk.begin() + static_cast<long>(cut));
    EXPECT_NE(refusal(c, n), "") << "cut at " << cut << " of " << chunk.size();
  }
  // A layer's bytes cut short under sizes that claim fewer bytes.
  std::vector<std::uint8_t> shorter = chunk;
  shorter[40] = static_cast<std::uint8_t>(shorter[40] - 8); // the coordinates layer's size
  EXPECT_NE(refusal(shorter, n).find("layer"), std::string::npos);
}

} // namespace
} // namespace torva::testing
