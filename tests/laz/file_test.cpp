// LAZ files: LAS files of adversarial points compressed and decompressed
// back to the same bytes, read by an independent decoder (laz-perf, the
// LASzip decoder from npm, run with node), and damaged files refused with
// a line that says what is wrong.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "laz/las_file.hpp"
#include "laz/laz_file.hpp"
#include "laz/streams.hpp"
#include "support/las_readback.hpp"
#include "support/run_dir.hpp"
#include "text/stop.hpp"

namespace torva::testing {
namespace {

std::uint64_t get_le(const std::string &b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + k]);
  return v;
}

template <class F> std::string stop_line(F &&f) {
  try {
    f();
  } catch (const run_stop &s) {
    return s.line;
  }
  return "";
}

// Every point of a LAZ file through the project's decoder; the stop line
// if it refuses.
std::string decode_all(const std::string &laz, std::string *las = nullptr) {
  return stop_line([&] {
    laz::reader r(laz, "damaged.laz");
    std::string out = r.las_prefix();
    std::vector<std::uint8_t> records;
    while (r.next(records) > 0) out.append(records.begin(), records.end());
    if (las) *las = out;
  });
}

// What laz-perf makes of a LAZ file against the LAS file it came from:
// its lines ("count", "format", "length", "equal"), or the error.
std::map<std::string, std::string> laz_perf(const std::string &laz, const std::string &las) {
  int status = 0;
  const std::string out = run_command(node_program() + " " + shell_quoted(TORVA_LAZ_READER) + " " +
                                          shell_quoted(laz) + " " + shell_quoted(las) + " 2>&1",
                                      &status);
  std::map<std::string, std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t sp = line.find(' ');
    lines[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
  }
  if (status != 0) lines["error"] = out;
  return lines;
}

struct file_case {
  stream s;
  std::size_t extra_bytes, n;
};

void PrintTo(const file_case &c, std::ostream *os) {
  *os << c.n << " " << stream_name(c.s) << " points with " << c.extra_bytes << " extra bytes";
}

class LazFile : public ::testing::TestWithParam<file_case> {};

// LAS to LAZ and back gives the LAS file byte for byte; the LAZ file is the
// LAS file with the compression bit, the LASzip record and the chunk table;
// laz-perf reads every record of it equal to the LAS file's.
TEST_P(LazFile, RoundTripsAndReadsElsewhere) {
  const file_case c = GetParam();
  run_dir dir;
  const std::string las = las_file(stream_records(c.s, c.n, c.extra_bytes), c.extra_bytes);
  dir.write("in.las", las);
  ASSERT_EQ(stop_line([&] { laz::compress_file(dir.path("in.las"), dir.path("out.laz")); }), "");
  ASSERT_EQ(stop_line([&] { laz::decompress_file(dir.path("out.laz"), dir.path("back.las")); }),
            "");
  const std::string laz = dir.read("out.laz");
  EXPECT_TRUE(dir.read("back.las") == las) << "the LAS file made from the LAZ file differs";

  const std::string record = laz::laszip_record(c.extra_bytes);
  const std::size_t las_offset = get_le(las, 96, 4);
  ASSERT_GT(laz.size(), las_offset + record.size() + 8);
  EXPECT_EQ(static_cast<unsigned char>(laz[104]), 134);
  EXPECT_EQ(get_le(laz, 100, 4), get_le(las, 100, 4) + 1);
  EXPECT_EQ(get_le(laz, 96, 4), las_offset + record.size());
  EXPECT_EQ(laz.substr(las_offset, record.size()), record)
      << "the LASzip record follows the others";
  EXPECT_EQ(laz.substr(0, 96), las.substr(0, 96));
  EXPECT_EQ(laz.substr(105, 375 - 105), las.substr(105, 375 - 105));
  const std::uint64_t table = get_le(laz, las_offset + record.size(), 8);
  ASSERT_LE(table + 8, laz.size());
  EXPECT_EQ(get_le(laz, table + 4, 4), (c.n + 49999) / 50000) << "chunks in the table";

  if (node_program().empty()) GTEST_SKIP() << "no node: laz-perf not run";
  const auto lp = laz_perf(dir.path("out.laz"), dir.path("in.las"));
  ASSERT_EQ(lp.count("error"), 0U) << lp.at("error");
  EXPECT_EQ(lp.at("count"), std::to_string(c.n));
  EXPECT_EQ(lp.at("format"), "6");
  EXPECT_EQ(lp.at("length"), std::to_string(30 + c.extra_bytes));
  EXPECT_EQ(lp.at("equal"), std::to_string(c.n)) << (lp.count("differs") ? lp.at("differs") : "");
}

std::vector<file_case> file_cases() {
  std::vector<file_case> v;
  for (stream s : all_streams) v.push_back({s, 6, 70000});
  for (std::size_t n : {0, 1, 2, 49999, 50000, 50001, 100001}) v.push_back({stream::survey, 8, n});
  v.push_back({stream::combinations, 0, 65536});
  v.push_back({stream::channels, 1, 50001});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Streams, LazFile, ::testing::ValuesIn(file_cases()), [](const auto &info) {
  return std::string(stream_name(info.param.s)) + "_" + std::to_string(info.param.extra_bytes) +
         "_" + std::to_string(info.param.n);
});

// ---------------------------------------------------------------------------

// A LAZ file of two chunks (the second short), its layout known.
struct sample_laz {
  sample_laz() {
    run_dir dir;
    dir.write("in.las", las_file(stream_records(stream::survey, 60000, 6), 6));
    laz::compress_file(dir.path("in.las"), dir.path("out.laz"));
    bytes = dir.read("out.laz");
    laszip = get_le(bytes, 96, 4) - laz::laszip_record(6).size();
    data = get_le(bytes, 96, 4);
    table = get_le(bytes, data, 8);
  }
  std::string bytes;
  std::size_t laszip, data, table;
};

const sample_laz &sample() {
  static const sample_laz s;
  return s;
}

struct damage_case {
  const char *name;
  void (*damage)(std::string &b, const sample_laz &s);
  const char *message; // what the stop line holds
};

void PrintTo(const damage_case &c, std::ostream *os) {
  *os << c.name;
}

class DamagedLaz : public ::testing::TestWithParam<damage_case> {};

TEST_P(DamagedLaz, RefusedWithWhatIsWrong) {
  const damage_case c = GetParam();
  std::string b = sample().bytes;
  ASSERT_EQ(decode_all(b), "");
  c.damage(b, sample());
  const std::string line = decode_all(b);
  EXPECT_EQ(line.rfind(" *** LAZ file \"damaged.laz\"", 0), 0U) << line;
  EXPECT_NE(line.find(c.message), std::string::npos) << line;
}

const damage_case damage_cases[] = {
    {"not_compressed", [](std::string &b, const sample_laz &) { b[104] = 6; },
     "is not a LAZ file of point format 6 (its format byte is 6)"},
    {"format_7", [](std::string &b, const sample_laz &) { b[104] = static_cast<char>(135); },
     "(its format byte is 135)"},
    {"cut_in_header", [](std::string &b, const sample_laz &) { b.resize(200); },
     "ends within its header (200 bytes)"},
    {"no_laszip_record", [](std::string &b, const sample_laz &s) { b[s.laszip + 2] = 'L'; },
     "has no LASzip record"},
    {"pointwise_compressor", [](std::string &b, const sample_laz &s) { b[s.laszip + 54] = 2; },
     "is compressed with LASzip compressor 2 and coder 0"},
    {"variable_chunks",
     [](std::string &b, const sample_laz &s) { put_le(b, s.laszip + 54 + 12, 0xFFFFFFFFU, 4); },
     "chunks of varying size are not read"},
    {"other_chunk_size",
     [](std::string &b, const sample_laz &s) { put_le(b, s.laszip + 54 + 12, 40000, 4); },
     "chunk 1 of 2: the chunk holds 50000 points where 40000 are due"},
    {"huge_chunks",
     [](std::string &b, const sample_laz &s) { put_le(b, s.laszip + 54 + 12, 0xFFFFFFF0U, 4); },
     "are larger than 64 MiB"},
    {"rgb_item",
     [](std::string &b, const sample_laz &s) { put_le(b, s.laszip + 54 + 34 + 6, 11, 2); },
     "its LASzip items are not the LAS 1.4 point and its 6 extra bytes"},
    {"more_points", [](std::string &b, const sample_laz &) { put_le(b, 247, 60001, 8); },
     "chunk 2 of 2: the chunk holds 10000 points where 10001 are due"},
    {"a_chunk_more", [](std::string &b, const sample_laz &) { put_le(b, 247, 100001, 8); },
     "its chunk table lists 2 chunks where its 100001 points make 3"},
    {"billions_of_points",
     [](std::string &b, const sample_laz &) { put_le(b, 247, 1ULL << 40, 8); },
     "chunks where its 1099511627776 points make 21990233"},
    {"no_chunk_table", [](std::string &b, const sample_laz &s) { put_le(b, s.data, ~0ULL, 8); },
     "its chunk table's offset (-1) lies outside the file"},
    {"chunk_table_moved",
     [](std::string &b, const sample_laz &s) { put_le(b, s.data, s.table - 1, 8); },
     "its chunk table lists 512 chunks where its 60000 points make 2"},
    {"chunk_table_cut", [](std::string &b, const sample_laz &s) { b.resize(s.table + 9); },
     "its chunk table is cut short"},
    {"chunk_count_changed",
     [](std::string &b, const sample_laz &s) { put_le(b, s.data + 8 + 36, 49999, 4); },
     "chunk 1 of 2: the chunk holds 49999 points where 50000 are due"},
    {"layer_size_grown",
     [](std::string &b, const sample_laz &s) {
       put_le(b, s.data + 8 + 36 + 4, get_le(b, s.data + 8 + 36 + 4, 4) + 1000000, 4);
     },
     "chunk 1 of 2: the chunk's layers run past its end"},
    {"layer_size_shrunk",
     [](std::string &b, const sample_laz &s) {
       put_le(b, s.data + 8 + 36 + 4, get_le(b, s.data + 8 + 36 + 4, 4) - 100, 4);
     },
     "chunk 1 of 2: "},
    {"layers_cut",
     [](std::string &b, const sample_laz &s) {
       // The coordinates layer cut to 8 bytes: the rest of the chunk is
       // still there, so only the decoder can tell.
       const std::size_t size = s.data + 8 + 36 + 4;
       put_le(b, size + 4, get_le(b, size, 4) - 8 + get_le(b, size + 4, 4), 4);
       put_le(b, size, 8, 4);
     },
     "chunk 1 of 2: the chunk's coordinates and returns layer ends before its points"},
    {"extended_records", [](std::string &b, const sample_laz &) { put_le(b, 243, 1, 4); },
     "has extended variable length records"},
};

INSTANTIATE_TEST_SUITE_P(Damage, DamagedLaz, ::testing::ValuesIn(damage_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Damage anywhere: a file cut at any length is refused; bytes changed at
// random are refused or decoded, never read out of bounds (the sanitizer
// builds run this too).
TEST(DamagedLaz, AnyCutOrChangedByteIsSafe) {
  const sample_laz &s = sample();
  std::size_t refused = 0, cuts = 0;
  for (std::size_t cut = 0; cut < s.bytes.size(); cut += 1 + cut / 5) {
    const std::string line = decode_all(s.bytes.substr(0, cut));
    EXPECT_EQ(line.rfind(" *** LAZ file \"damaged.laz\"", 0), 0U)
        << "cut at " << cut << ": " << line;
    ++cuts;
    refused += !line.empty();
  }
  EXPECT_EQ(refused, cuts);
  sequence rnd(5);
  for (int k = 0; k < 120; ++k) {
    std::string b = s.bytes;
    for (int flips = 0; flips < 1 + k % 4; ++flips) {
      const std::size_t at = rnd.next() % b.size();
      b[at] = static_cast<char>(b[at] ^ (1 << (rnd.next() % 8)));
    }
    const std::string line = decode_all(b);
    if (!line.empty()) {
      EXPECT_EQ(line.rfind(" *** LAZ file \"damaged.laz\"", 0), 0U) << line;
    }
  }
}

// The converter's own refusals: no LAZ file is left behind.
TEST(LazConverter, RefusesWhatItCannotConvertExactly) {
  run_dir dir;
  const std::string las = las_file(stream_records(stream::survey, 10, 6), 6);
  struct refusal {
    std::string name, content, message;
  };
  const refusal cases[] = {
      {"short.las", las.substr(0, las.size() - 5), "holds"},
      {"longer.las", las + "tail", "holds"},
      {"laz.las", sample().bytes, "is not an uncompressed LAS file of point format 6"},
      {"v12.las", las.substr(0, 25) + '\2' + las.substr(26), "is LAS 1.2, not 1.4"},
  };
  for (const refusal &r : cases) {
    dir.write(r.name, r.content);
    const std::string line =
        stop_line([&] { laz::compress_file(dir.path(r.name), dir.path("out.laz")); });
    EXPECT_NE(line.find(r.message), std::string::npos) << r.name << ": " << line;
    EXPECT_FALSE(dir.exists("out.laz")) << r.name;
  }
}

} // namespace
} // namespace torva::testing
