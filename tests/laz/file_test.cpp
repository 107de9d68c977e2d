// LAZ files: LAS files of adversarial points compressed and decompressed
// back to the same bytes, read by an independent decoder (laz-perf, the
// LASzip decoder from npm, run with node), and damaged files refused with
// a line that says what is wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "laz/las_file.hpp"
#include "laz/laz_file.hpp"
#include "laz/streams.hpp"
#include "support/las_readback.hpp"
#include "support/run_dir.hpp"
#include "support/sanitized.hpp"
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

// Records too long for 50,000 of them to make a chunk of at most 64 MiB,
// which readers refuse to decode whole, go in chunks of as many as fit: the
// file reads back, here and in laz-perf.
TEST(LazFile, LongRecordsGoInSmallerChunks) {
  struct long_case {
    std::size_t length, chunk; // record length, points a chunk
  };
  for (const long_case c :
       {long_case{1342, 50000}, long_case{1343, 49969}, long_case{4000, 16777}}) {
    SCOPED_TRACE(std::to_string(c.length) + "-byte records");
    run_dir dir;
    const std::size_t extra = c.length - 30;
    const std::string las = las_file(stream_records(stream::survey, 5, extra), extra);
    dir.write("in.las", las);
    ASSERT_EQ(stop_line([&] { laz::compress_file(dir.path("in.las"), dir.path("out.laz")); }), "");
    const std::string laz = dir.read("out.laz");
    const std::size_t laszip = get_le(las, 96, 4);
    EXPECT_EQ(get_le(laz, laszip + 54 + 12, 4), c.chunk) << "the LASzip record's chunk size";
    ASSERT_EQ(stop_line([&] { laz::decompress_file(dir.path("out.laz"), dir.path("back.las")); }),
              "");
    EXPECT_TRUE(dir.read("back.las") == las);
    if (node_program().empty()) continue;
    const auto lp = laz_perf(dir.path("out.laz"), dir.path("in.las"));
    ASSERT_EQ(lp.count("error"), 0U) << lp.at("error");
    EXPECT_EQ(lp.at("equal"), "5");
  }
}

// Extended variable length records follow the points of a LAS file and the
// chunk table of a LAZ file: they go over byte for byte both ways, and
// laz-perf reads the points before them.
TEST(LazFile, ExtendedRecordsFollowTheChunkTable) {
  run_dir dir;
  std::string las = las_file(stream_records(stream::survey, 60000, 6), 6);
  const std::size_t points_end = las.size();
  std::string evlr(60, '\0');
  std::memcpy(evlr.data() + 2, "LASF_Projection", 15);
  put_le(evlr, 18, 2112, 2);
  const std::string wkt = std::string("GEOGCS[\"WGS 84\"]") + '\0';
  put_le(evlr, 20, wkt.size(), 8);
  std::string other = evlr;
  std::memcpy(other.data() + 2, "TORVA tests\0\0\0\0", 15);
  put_le(other, 20, 5, 8);
  las += evlr + wkt + other + "bytes";
  put_le(las, 235, points_end, 8);
  put_le(las, 243, 2, 4);
  dir.write("in.las", las);
  ASSERT_EQ(stop_line([&] { laz::compress_file(dir.path("in.las"), dir.path("out.laz")); }), "");
  const std::string laz = dir.read("out.laz");
  const std::size_t tail = las.size() - points_end;
  ASSERT_GT(laz.size(), tail);
  EXPECT_EQ(laz.substr(laz.size() - tail), las.substr(points_end)) << "the records at the end";
  EXPECT_EQ(get_le(laz, 235, 8), laz.size() - tail) << "the header points at them";
  EXPECT_EQ(get_le(laz, 243, 4), 2U);
  const std::uint64_t table = get_le(laz, get_le(laz, 96, 4), 8);
  EXPECT_LT(table, laz.size() - tail) << "after the chunk table";
  ASSERT_EQ(stop_line([&] { laz::decompress_file(dir.path("out.laz"), dir.path("back.las")); }),
            "");
  EXPECT_TRUE(dir.read("back.las") == las) << "the LAS file made from the LAZ file differs";
  if (node_program().empty()) GTEST_SKIP() << "no node: laz-perf not run";
  const auto lp = laz_perf(dir.path("out.laz"), dir.path("in.las"));
  ASSERT_EQ(lp.count("error"), 0U) << lp.at("error");
  EXPECT_EQ(lp.at("equal"), "60000");
}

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
    {"extended_records_nowhere", [](std::string &b, const sample_laz &) { put_le(b, 243, 1, 4); },
     "its extended variable length records' offset (0) lies outside"},
    {"extended_records_in_the_chunks",
     [](std::string &b, const sample_laz &s) {
       put_le(b, 243, 1, 4);
       put_le(b, 235, s.table - 100, 8);
     },
     "its chunk table's offset"},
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
      // Sizes of the header are checked against the file before anything
      // of their size is read or allocated.
      {"offset4g.las",
       [&] {
         std::string b = las;
         put_le(b, 96, 0xFFFFFFF0U, 4);
         return b;
       }(),
       "ends before its point data (at 4294967280 of " + std::to_string(las.size()) + " bytes)"},
      // Records that a LAZ reader would not read are not compressed.
      {"records17m.las",
       [&] {
         std::string b = las.substr(0, 375) + std::string(17 << 20, '\0') + las.substr(375);
         put_le(b, 96, get_le(las, 96, 4) + (17 << 20), 4);
         return b;
       }(),
       "bytes, more than the 16 MiB that LAZ readers read"},
  };
  for (const refusal &r : cases) {
    dir.write(r.name, r.content);
    const std::string line =
        stop_line([&] { laz::compress_file(dir.path(r.name), dir.path("out.laz")); });
    EXPECT_NE(line.find(r.message), std::string::npos) << r.name << ": " << line;
    EXPECT_FALSE(dir.exists("out.laz")) << r.name;
  }
}

// What a name is, without following it.
std::string kind_of(const std::string &path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "none";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISCHR(st.st_mode)) return "char";
  if (S_ISFIFO(st.st_mode)) return "pipe";
  return "other";
}

std::vector<std::string> names_in(const run_dir &dir) {
  std::vector<std::string> n;
  for (const auto &e : std::filesystem::directory_iterator(dir.path("")))
    n.push_back(e.path().filename().string());
  std::sort(n.begin(), n.end());
  return n;
}

// An output that is the input itself, by any name, is refused before
// anything is written: the input stays as it was.
TEST(LazConverter, NeverWritesOverItsInput) {
  struct same_case {
    const char *what;
    const char *output;
    std::function<void(const run_dir &, const std::string &)> make; // the output from the input
  };
  const same_case cases[] = {
      {"the same name", nullptr, [](const run_dir &, const std::string &) {}},
      {"a hard link", "hard",
       [](const run_dir &d, const std::string &in) {
         std::filesystem::create_hard_link(d.path(in), d.path("hard"));
       }},
      {"a symbolic link", "sym",
       [](const run_dir &d, const std::string &in) {
         std::filesystem::create_symlink(in, d.path("sym"));
       }},
      {"a link of /proc to it", "fd", nullptr},
  };
  for (bool compress : {true, false}) {
    for (const same_case &c : cases) {
      SCOPED_TRACE(std::string(compress ? "compress, " : "decompress, ") + c.what);
      run_dir dir;
      const std::string in = compress ? "in.las" : "in.laz";
      const std::string content =
          compress ? las_file(stream_records(stream::survey, 100, 6), 6) : sample().bytes;
      dir.write(in, content);
      int fd = -1;
      std::string out = c.output ? dir.path(c.output) : dir.path(in);
      if (c.make) {
        c.make(dir, in);
      } else if (c.output) {
        fd = ::open(dir.path(in).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        out = "/proc/self/fd/" + std::to_string(fd);
      }
      const std::string line = stop_line([&] {
        if (compress)
          laz::compress_file(dir.path(in), out);
        else
          laz::decompress_file(dir.path(in), out);
      });
      if (fd >= 0) ::close(fd);
      EXPECT_NE(line.find("itself: it would be written over what it is made from"),
                std::string::npos)
          << line;
      EXPECT_TRUE(dir.read(in) == content) << "the input changed";
    }
  }
}

// 110,000 points: two full chunks and a short one.
struct three_chunks {
  three_chunks() {
    records = stream_records(stream::channels, 110000, 6);
    las = las_file(records, 6);
    run_dir dir;
    dir.write("in.las", las);
    laz::compress_file(dir.path("in.las"), dir.path("out.laz"));
    laz = dir.read("out.laz");
    data = get_le(laz, 96, 4);
    std::size_t at = data + 8;
    for (int k = 0; k < 3; ++k) {
      starts.push_back(at);
      std::size_t size = 36 + 4 + 60;
      for (int i = 0; i < 15; ++i) size += get_le(laz, at + 40 + 4 * i, 4);
      at += size;
    }
    starts.push_back(at); // the chunk table
  }
  std::vector<std::uint8_t> records;
  std::string las, laz;
  std::size_t data;
  std::vector<std::size_t> starts;
};

const three_chunks &three() {
  static const three_chunks t;
  return t;
}

// The output goes where its name leads only when complete, by the rules of
// text::replace_file: an old file stays whole until then, a link stays a
// link, a device or pipe is written in place and never removed, and no
// temporary file is left.
TEST(LazConverter, OutputsAreReplacedOnlyWhenComplete) {
  const std::string &las = three().las, &laz = three().laz;
  int pipe_reader = -1;
  struct output_case {
    const char *what;
    bool compress, damaged_input; // LAS to LAZ or back; from a file refused
    std::function<void(const run_dir &)> make;
    const char *output, *message; // the output's name; "" or what the stop line holds
    std::vector<std::pair<const char *, const char *>> kinds; // name, kind afterwards
    const char *holder; // a file of the folder, and whether it then holds
    bool holds_old;     // "old" or the output
  };
  const auto old_file = [](const run_dir &d) { d.write("out", "old"); };
  const auto old_link = [](const run_dir &d) {
    d.write("t", "old");
    std::filesystem::create_symlink("t", d.path("l"));
  };
  const auto link_to = [](const char *to) {
    return [to](const run_dir &d) { std::filesystem::create_symlink(to, d.path("l")); };
  };
  const output_case cases[] = {
      // clang-format off
      {"an old file, the LAS file refused", true, true, old_file, "out", "holds",
       {{"out", "file"}}, "out", true},
      {"an old file, a chunk refused part-way", false, true, old_file, "out", "chunk 2 of 3",
       {{"out", "file"}}, "out", true},
      {"an old file replaced", true, false, old_file, "out", "", {{"out", "file"}}, "out", false},
      {"a link, a chunk refused part-way", false, true, old_link, "l", "chunk 2 of 3",
       {{"l", "link"}, {"t", "file"}}, "t", true},
      {"a link written through", true, false, old_link, "l", "", {{"l", "link"}, {"t", "file"}},
       "t", false},
      {"a link to nothing yet", false, false, link_to("new"), "l", "",
       {{"l", "link"}, {"new", "file"}}, "new", false},
      {"a link to the null device", true, false, link_to("/dev/null"), "l", "", {{"l", "link"}},
       nullptr, false},
      {"a link to a full device", false, false, link_to("/dev/full"), "l",
       "No space left on device", {{"l", "link"}}, nullptr, false},
      {"a pipe with a reader, for a LAZ file", true, false,
       [&pipe_reader](const run_dir &d) {
         ASSERT_EQ(::mkfifo(d.path("p").c_str(), 0600), 0);
         pipe_reader = ::open(d.path("p").c_str(), O_RDONLY | O_NONBLOCK);
       },
       "p", "it cannot be gone back to (a pipe)", {{"p", "pipe"}}, nullptr, false},
      // clang-format on
  };
  for (const output_case &c : cases) {
    SCOPED_TRACE(c.what);
    run_dir dir;
    std::string input = c.compress ? las : laz;
    // A LAS file longer than its points; a LAZ file whose second chunk
    // says it holds 1 point.
    if (c.damaged_input && c.compress) input += "tail";
    if (c.damaged_input && !c.compress) put_le(input, three().starts[1] + 36, 1, 4);
    dir.write("in", input);
    c.make(dir);
    std::vector<std::string> expected = names_in(dir);
    const std::string line = stop_line([&] {
      if (c.compress)
        laz::compress_file(dir.path("in"), dir.path(c.output));
      else
        laz::decompress_file(dir.path("in"), dir.path(c.output));
    });
    if (pipe_reader >= 0) ::close(std::exchange(pipe_reader, -1));
    if (*c.message)
      EXPECT_NE(line.find(c.message), std::string::npos) << line;
    else
      EXPECT_EQ(line, "");
    for (const auto &[name, k] : c.kinds) EXPECT_EQ(kind_of(dir.path(name)), k) << name;
    if (c.holder) {
      const std::string &want = c.holds_old ? std::string("old") : c.compress ? laz : las;
      EXPECT_TRUE(dir.read(c.holder) == want) << c.holder << " holds something else";
      if (std::find(expected.begin(), expected.end(), c.holder) == expected.end())
        expected.push_back(c.holder);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(dir), expected) << "a temporary file left, or a name removed";
  }
}

// A pipe with a reader takes the LAS file as it comes (a small one, which
// the pipe holds until it is read).
TEST(LazConverter, DecompressesIntoAPipe) {
  run_dir dir;
  const std::string las = las_file(stream_records(stream::survey, 2000, 6), 6);
  dir.write("in.las", las);
  laz::compress_file(dir.path("in.las"), dir.path("in.laz"));
  ASSERT_EQ(::mkfifo(dir.path("p").c_str(), 0600), 0);
  const int fd = ::open(dir.path("p").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_GE(::fcntl(fd, F_SETPIPE_SZ, 1 << 20), static_cast<int>(las.size()));
  const std::string line =
      stop_line([&] { laz::decompress_file(dir.path("in.laz"), dir.path("p")); });
  std::string got;
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(line, "");
  EXPECT_TRUE(got == las);
  EXPECT_EQ(kind_of(dir.path("p")), "pipe");
}

// ---------------------------------------------------------------------------

// A LAZ file whose writer was killed: the chunk table's offset still
// points at itself, and the file ends anywhere after the last chunk
// written. It reads as its whole chunks, with a line saying so; the LAS
// file made from it holds their points, its header counting them.
struct unfinished_case {
  const char *name;
  std::size_t chunk;    // the file is cut where this chunk (3: the table) begins,
  std::int64_t more;    // and this many bytes after (or before) that
  std::uint64_t points; // the points of the whole chunks left
};

void PrintTo(const unfinished_case &c, std::ostream *os) {
  *os << c.name;
}

class UnfinishedLaz : public ::testing::TestWithParam<unfinished_case> {};

TEST_P(UnfinishedLaz, ReadsItsWholeChunks) {
  const unfinished_case c = GetParam();
  const three_chunks &t = three();
  std::string b = t.laz.substr(0, t.starts[c.chunk] + c.more);
  put_le(b, t.data, t.data, 8); // the writer's mark
  put_le(b, 247, 0, 8);         // a header written before the first point
  put_le(b, 255, 0, 8);
  for (int a = 0; a < 6; ++a) put_le(b, 179 + 8 * a, 0, 8);

  laz::reader r(b, "killed.laz");
  EXPECT_EQ(r.points(), c.points);
  EXPECT_EQ(r.chunks(), (c.points + 49999) / 50000);
  EXPECT_NE(r.unfinished().find("LAZ file \"killed.laz\" is not finished"), std::string::npos)
      << r.unfinished();
  EXPECT_NE(r.unfinished().find(std::to_string(c.points) + " point"), std::string::npos)
      << r.unfinished();

  run_dir dir;
  dir.write("killed.laz", b);
  std::string note;
  ASSERT_EQ(
      stop_line([&] { note = laz::decompress_file(dir.path("killed.laz"), dir.path("back.las")); }),
      "");
  EXPECT_NE(note.find("is not finished"), std::string::npos) << note;
  EXPECT_NE(note.find("holds those points, and its header counts them"), std::string::npos) << note;
  const std::string back = dir.read("back.las");
  // The LAS file of the points read, its header counting them and their
  // bounds: the file compressed from the very points would decompress to it.
  const std::size_t n = static_cast<std::size_t>(c.points);
  std::string want =
      las_file(std::vector<std::uint8_t>(t.records.begin(), t.records.begin() + n * 36), 6);
  std::array<std::int64_t, 3> lo{INT64_MAX, INT64_MAX, INT64_MAX},
      hi{INT64_MIN, INT64_MIN, INT64_MIN};
  for (std::size_t k = 0; k < n; ++k)
    for (int a = 0; a < 3; ++a) {
      const auto v =
          static_cast<std::int32_t>(get_le(want, get_le(want, 96, 4) + k * 36 + 4 * a, 4));
      lo[a] = std::min<std::int64_t>(lo[a], v);
      hi[a] = std::max<std::int64_t>(hi[a], v);
    }
  for (int a = 0; a < 3 && n > 0; ++a) {
    const double bounds[2] = {hi[a] * 1e-3, lo[a] * 1e-3};
    for (int m = 0; m < 2; ++m) {
      std::uint64_t bits;
      std::memcpy(&bits, &bounds[m], 8);
      put_le(want, 179 + 16 * a + 8 * m, bits, 8);
    }
  }
  // The points of the stream are of every return number.
  for (int r = 1; r < 15; ++r) {
    std::uint64_t count = 0;
    for (std::size_t k = 0; k < n; ++k) count += (t.records[k * 36 + 14] & 0x0F) == r + 1;
    put_le(want, 255 + 8 * r, count, 8);
  }
  std::uint64_t first = 0;
  for (std::size_t k = 0; k < n; ++k) first += (t.records[k * 36 + 14] & 0x0F) == 1;
  put_le(want, 255, first, 8);
  EXPECT_EQ(back.size(), want.size());
  EXPECT_TRUE(back == want) << "the LAS file of the whole chunks differs";
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, UnfinishedLaz,
    ::testing::Values(unfinished_case{"before_any_chunk", 0, 0, 0},
                      unfinished_case{"in_the_first_chunk_s_head", 0, 50, 0},
                      unfinished_case{"in_the_first_chunk_s_layers", 0, 5000, 0},
                      unfinished_case{"after_the_first_chunk", 1, 0, 50000},
                      unfinished_case{"in_the_second_chunk", 1, 777, 50000},
                      unfinished_case{"a_byte_short_of_the_second", 2, -1, 50000},
                      unfinished_case{"after_the_second_chunk", 2, 0, 100000},
                      unfinished_case{"after_the_short_last_chunk", 3, 0, 110000},
                      unfinished_case{"with_the_table_written", 3, 20, 110000}),
    [](const auto &info) { return std::string(info.param.name); });

// The converter killed part-way (a file size limit, whose signal ends the
// process as a kill would) leaves its temporary file marked as unfinished,
// its whole chunks readable, and the name it was to have untouched.
TEST(UnfinishedLaz, ConverterKilledPartWay) {
  const three_chunks &t = three();
  run_dir dir;
  dir.write("in.las", t.las);
  const std::size_t limit = t.starts[2] + 1000; // in the third chunk
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::signal(SIGXFSZ, SIG_DFL);
    try {
      laz::compress_file(dir.path("in.las"), dir.path("out.laz"));
    } catch (...) {
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the converter was not killed";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_FALSE(dir.exists("out.laz"));
  std::string left;
  for (const std::string &n : names_in(dir))
    if (n.rfind("out.laz.", 0) == 0) left = n;
  ASSERT_NE(left, "") << "no temporary file left";
  const std::string b = dir.read(left);
  EXPECT_EQ(b.size(), limit);
  EXPECT_EQ(get_le(b, t.data, 8), t.data) << "the chunk table's offset is not the mark";
  laz::reader r(b, left);
  EXPECT_EQ(r.points(), 100000U);
  EXPECT_NE(r.unfinished(), "");
}

// ---------------------------------------------------------------------------

// A bit flipped in the layers of a chunk makes a stream that no encoder
// wrote. The decoder refuses it where it meets what no encoder writes (raw
// bits beyond those asked for, a difference outside its range, a time
// sequence switched to and not used, a field that changes without its
// layer, a layer that does not decode to its own length), or the flip
// changes nothing. A flip that decodes to other points without any of
// that is rare: it takes a layer with nothing to check, such as one of
// random values, where any bits are some points' code.
struct flip_case {
  stream s;
  double silent_at_most; // the share of flips that may decode to other points
};

void PrintTo(const flip_case &c, std::ostream *os) {
  *os << stream_name(c.s);
}

class FlippedLaz : public ::testing::TestWithParam<flip_case> {};

TEST_P(FlippedLaz, RefusedOrHarmless) {
  const flip_case c = GetParam();
  run_dir dir;
  const std::string las = las_file(stream_records(c.s, 5000, 6), 6);
  dir.write("in.las", las);
  laz::compress_file(dir.path("in.las"), dir.path("out.laz"));
  const std::string laz = dir.read("out.laz");
  const std::size_t data = get_le(laz, 96, 4), table = get_le(laz, data, 8);
  // The layers of the chunk: after its first point (stored as it is),
  // its count and its 15 layer sizes.
  const std::size_t layers = data + 8 + 36 + 4 + 60;
  ASSERT_LT(layers, table);
  const int flips = TORVA_SANITIZED ? 100 : 400;
  int refused = 0, same = 0, silent = 0;
  sequence rnd(static_cast<std::uint64_t>(c.s) + 99);
  for (int k = 0; k < flips; ++k) {
    std::string b = laz;
    const std::size_t at = layers + rnd.next() % (table - layers);
    b[at] = static_cast<char>(b[at] ^ (1 << (rnd.next() % 8)));
    std::string back;
    const std::string line = decode_all(b, &back);
    if (!line.empty()) {
      ++refused;
      EXPECT_EQ(line.rfind(" *** LAZ file \"damaged.laz\": chunk 1 of 1: ", 0), 0U) << line;
    } else if (back == las) {
      ++same;
    } else {
      ++silent;
    }
  }
  EXPECT_LE(silent, c.silent_at_most * flips)
      << refused << " refused, " << same << " decoded to the same points, " << silent
      << " to other points, of " << flips;
}

INSTANTIATE_TEST_SUITE_P(Streams, FlippedLaz,
                         ::testing::Values(flip_case{stream::survey, 0.03},
                                           flip_case{stream::gps_times, 0.02},
                                           flip_case{stream::channels, 0.02},
                                           flip_case{stream::extremes, 0.03},
                                           flip_case{stream::jumps, 0.02}),
                         [](const auto &info) { return std::string(stream_name(info.param.s)); });

} // namespace
} // namespace torva::testing
