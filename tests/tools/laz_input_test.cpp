// torva-look and torva-overlap on LAZ files: what they read, draw and
// report from a LAZ file is what they do from the LAS file it was
// compressed from, and a damaged LAZ file is refused like a damaged LAS one.
#include "las/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "laz/laz_file.hpp"
#include "support/las_writer.hpp"
#include "support/run_dir.hpp"
#include "support/run_tool.hpp"
#include "text/stop.hpp"

namespace {

using torva::las::las_error;
using torva::las::las_reader;
using torva::testing::las_file;
using torva::testing::las_form;
using torva::testing::las_in;
using torva::testing::run_dir;
using torva::testing::run_tool;
using torva::testing::tool_run;

// Compresses a LAS file of dir with the project's converter.
void compress(const run_dir &dir, const std::string &las, const std::string &laz) {
  try {
    torva::laz::compress_file(dir.path(las), dir.path(laz));
  } catch (const torva::run_stop &s) {
    FAIL() << s.line;
  }
}

std::string read_text(const std::filesystem::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A strip of ground: a gently tilted plane with a ripple, swept by scan
// angles across its width, in metres of UTM zone 32.
std::vector<las_in> strip(double west, double east, double step, std::uint16_t source) {
  std::vector<las_in> pts;
  for (double x = west + step / 2; x < east; x += step)
    for (double y = step / 2; y < 160; y += step)
      pts.push_back({500000 + x, 6650000 + y, 200 + 0.03 * x - 0.02 * y + 0.05 * std::sin(x * y),
                     (x - 0.5 * (west + east)) / (east - west) * 40, 0, x * y, source});
  return pts;
}

las_form utm_form(unsigned extra) {
  las_form f;
  f.extra = extra;
  f.scale = {1.0 / 1024, 1.0 / 1024, 1.0 / 8192};
  f.offset = {500000, 6650000, 0};
  f.geokeys = {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32632};
  return f;
}

struct file_case {
  const char *name;
  las_form form;
  std::vector<las_in> points;
};

std::vector<file_case> file_cases() {
  las_form geographic;
  geographic.wkt = torva::testing::wgs84_wkt;
  std::vector<las_in> spread;
  for (int k = 0; k < 50000; ++k)
    spread.push_back({-179.9 + k * 0.0071, 89.9 - k * 0.0035, -20 + (k % 977) * 3.7,
                      (k % 301) * 0.6 - 90, static_cast<std::uint16_t>(k), k * 0.25,
                      static_cast<std::uint16_t>(k % 7)});
  // The CRS in an extended record after the points: after the chunk table
  // once compressed.
  las_form after_points = geographic;
  after_points.wkt_as_evlr = true;
  return {
      {"one_point", geographic, {{9.1234567, 61.7654321, 312.345, -29.982, 17, 1000.5, 3}}},
      {"one_whole_chunk", geographic, spread},
      {"strips_with_extra_bytes", utm_form(6), strip(0, 150, 0.4, 9)},
      {"wkt_after_the_points", after_points, strip(0, 150, 0.4, 9)},
  };
}

void PrintTo(const file_case &c, std::ostream *os) {
  *os << c.name;
}

class LazInput : public ::testing::TestWithParam<file_case> {};

std::vector<torva::las::las_point> all_points(las_reader &r) {
  std::vector<torva::las::las_point> all, chunk;
  while (r.next(chunk)) all.insert(all.end(), chunk.begin(), chunk.end());
  return all;
}

// The reader gives the same header and the same points, in the same order,
// from either file, twice over (the tools read their files twice).
TEST_P(LazInput, ReadsAsTheLasFile) {
  const file_case &c = GetParam();
  run_dir dir;
  dir.write("in.las", las_file(c.form, c.points));
  compress(dir, "in.las", "in.laz");
  las_reader las(dir.path("in.las")), laz(dir.path("in.laz"));
  const torva::las::las_info &a = las.info(), &b = laz.info();
  EXPECT_EQ(b.count, c.points.size());
  EXPECT_EQ(b.count, a.count);
  EXPECT_EQ(b.format, a.format);
  EXPECT_EQ(b.record_length, a.record_length);
  EXPECT_EQ(b.scale, a.scale);
  EXPECT_EQ(b.offset, a.offset);
  EXPECT_EQ(b.min, a.min);
  EXPECT_EQ(b.max, a.max);
  EXPECT_EQ(b.crs, a.crs);
  EXPECT_EQ(b.crs_source, a.crs_source);
  EXPECT_EQ(b.crs_wkt, a.crs_wkt);
  EXPECT_EQ(b.crs_geokeys, a.crs_geokeys);
  const auto want = all_points(las);
  ASSERT_EQ(want.size(), c.points.size());
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first read" : "after rewind");
    const auto got = all_points(laz);
    ASSERT_EQ(got.size(), want.size());
    std::size_t differ = 0, first = 0;
    for (std::size_t k = 0; k < got.size(); ++k) {
      const bool same = got[k].x == want[k].x && got[k].y == want[k].y && got[k].z == want[k].z &&
                        got[k].scan_angle == want[k].scan_angle && got[k].source == want[k].source;
      if (!same && differ++ == 0) first = k;
    }
    EXPECT_EQ(differ, 0u) << "first at point " << first;
    laz.rewind();
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LazInput, ::testing::ValuesIn(file_cases()),
                         [](const auto &i) { return std::string(i.param.name); });

// The picture and the lines of torva-look are those of the LAS file. The
// LAZ file goes by the LAS file's name in another folder, so that the
// names drawn are the same: the header, not the name, says it is LAZ.
TEST(LazInputLook, DrawsAsTheLasFile) {
  run_dir dir;
  std::filesystem::create_directories(dir.path("las"));
  std::filesystem::create_directories(dir.path("laz"));
  dir.write("las/strip.las", las_file(utm_form(4), strip(0, 120, 0.5, 1)));
  compress(dir, "las/strip.las", "laz/strip.las");
  std::string outputs[2], png[2];
  for (int k = 0; k < 2; ++k) {
    const tool_run r =
        run_tool(TORVA_LOOK_EXE, {dir.path(k == 0 ? "las/strip.las" : "laz/strip.las"), "-o",
                                  dir.path("look.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    outputs[k] = r.out + r.err;
    png[k] = read_text(dir.path("look.png"));
    std::filesystem::remove(dir.path("look.png"));
  }
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_GT(png[0].size(), 1000u);
  EXPECT_TRUE(png[1] == png[0]) << "the pictures differ";
}

// Two overlapping strips as LAZ files: the same figures, table and picture
// as from the LAS files.
TEST(LazInputOverlap, ReportsAsTheLasFiles) {
  run_dir dir;
  std::filesystem::create_directories(dir.path("las"));
  std::filesystem::create_directories(dir.path("laz"));
  dir.write("las/a.las", las_file(utm_form(0), strip(0, 120, 0.5, 1)));
  dir.write("las/b.las", las_file(utm_form(2), strip(60, 180, 0.5, 2)));
  compress(dir, "las/a.las", "laz/a.las");
  compress(dir, "las/b.las", "laz/b.las");
  std::string outputs[2], csv[2], png[2];
  for (int k = 0; k < 2; ++k) {
    const std::string folder = k == 0 ? "las/" : "laz/";
    const tool_run r =
        run_tool(TORVA_OVERLAP_EXE, {dir.path(folder + "a.las"), dir.path(folder + "b.las"),
                                     "--cell", "2", "-o", dir.path("qa")});
    ASSERT_EQ(r.status, 0) << r.err;
    outputs[k] = r.out + r.err;
    csv[k] = read_text(dir.path("qa/overlap.csv"));
    png[k] = read_text(dir.path("qa/overlap.png"));
    std::filesystem::remove_all(dir.path("qa"));
  }
  EXPECT_NE(outputs[0].find("verdict"), std::string::npos) << outputs[0];
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_NE(csv[0].find("a.las,b.las,"), std::string::npos) << csv[0];
  EXPECT_EQ(csv[1], csv[0]);
  EXPECT_GT(png[0].size(), 1000u);
  EXPECT_TRUE(png[1] == png[0]) << "the pictures differ";
}

void put_le(std::vector<unsigned char> &b, std::size_t at, std::uint64_t v, int n) {
  for (int k = 0; k < n; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
}
std::uint64_t get_le(const std::vector<unsigned char> &b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = v << 8 | b[at + k];
  return v;
}

// Reads the whole file; a refusal comes as las_error, anything else fails.
std::string refusal_of(const run_dir &dir, const std::vector<unsigned char> &bytes) {
  torva::testing::bytes file;
  file.data = bytes;
  dir.write("bad.laz", file);
  try {
    las_reader r(dir.path("bad.laz"));
    std::vector<torva::las::las_point> chunk;
    while (r.next(chunk)) {
    }
  } catch (const las_error &e) {
    return e.what();
  }
  return "";
}

// Damage is refused with its reason and without the file's name (the tools
// give it), before anything of its size is allocated; a file cut anywhere
// is refused, since its chunk table comes last.
TEST(LazInputDamage, RefusedCleanly) {
  run_dir dir;
  dir.write("in.las", las_file(utm_form(2), strip(0, 100, 0.5, 1)));
  compress(dir, "in.las", "in.laz");
  const std::string text = read_text(dir.path("in.laz"));
  const std::vector<unsigned char> good(text.begin(), text.end());
  const std::size_t data = get_le(good, 96, 4), table = get_le(good, data, 8);
  ASSERT_EQ(refusal_of(dir, good), "");
  // The LASzip record ends the records: 54 bytes of header, 34 of its own,
  // 6 for each of the two items.
  const std::size_t laszip = data - (54 + 34 + 2 * 6);
  ASSERT_EQ(text.substr(laszip + 2, 14), "laszip encoded");

  struct damage {
    const char *name;
    std::function<void(std::vector<unsigned char> &)> change;
    const char *message;
  };
  const std::vector<damage> cases = {
      {"chunk table offset past the end", [&](auto &b) { put_le(b, data, b.size() + 9, 8); },
       "lies outside the file"},
      {"chunk table offset zero", [&](auto &b) { put_le(b, data, 0, 8); }, "lies outside the file"},
      {"chunk table version", [&](auto &b) { b[table] = 1; }, "version 1"},
      {"chunk count huge", [&](auto &b) { put_le(b, table + 4, 0xFFFFFFFF, 4); },
       "chunk table lists"},
      {"point count huge",
       [&](auto &b) {
         put_le(b, 107, 0, 4); // the legacy count
         put_le(b, 247, std::uint64_t{1} << 62, 8);
       },
       "chunk table lists"},
      {"chunk size huge", [&](auto &b) { put_le(b, laszip + 54 + 12, 0x7FFFFFFF, 4); },
       "larger than 64 MiB"},
      {"LASzip record renamed", [&](auto &b) { b[laszip + 2] = 'X'; }, "no LASzip record"},
      {"format 7", [&](auto &b) { b[104] = 0x87; }, "compressed (LAZ"},
  };
  for (const damage &c : cases) {
    auto b = good;
    c.change(b);
    const std::string why = refusal_of(dir, b);
    EXPECT_NE(why.find(c.message), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(why.find("bad.laz"), std::string::npos) << c.name << ": " << why;
  }
  for (std::size_t cut = 1; cut < good.size(); cut += 997) {
    const std::vector<unsigned char> b(good.begin(),
                                       good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_NE(refusal_of(dir, b), "") << "cut to " << cut << " bytes";
  }
}

// A LAZ file whose writer was killed (the chunk table's offset still points
// at itself, the file ends inside a chunk): the tools read the points of
// its whole chunks, as from the LAS file of those points, and say on
// standard error that it is not finished.
TEST(LazInputUnfinished, ReadsTheWholeChunksWithAWarning) {
  run_dir dir;
  const std::vector<las_in> points = strip(0, 100, 0.3, 4); // 3 chunks and a bit
  ASSERT_GT(points.size(), 150000u);
  dir.write("in.las", las_file(utm_form(2), points));
  compress(dir, "in.las", "in.laz");
  const std::string text = read_text(dir.path("in.laz"));
  std::vector<unsigned char> b(text.begin(), text.end());
  const std::size_t data = get_le(b, 96, 4);
  // The third chunk begins after the first two: cut 100 bytes into it.
  std::size_t at = data + 8;
  for (int k = 0; k < 2; ++k) {
    std::size_t size = 32 + 4 + 4 * 11;
    for (int i = 0; i < 11; ++i) size += get_le(b, at + 36 + 4 * i, 4);
    at += size;
  }
  b.resize(at + 100);
  put_le(b, data, data, 8);
  put_le(b, 247, 0, 8); // the header as written before the first point
  torva::testing::bytes file;
  file.data = b;
  dir.write("killed.laz", file);

  las_reader las(dir.path("in.las")), laz(dir.path("killed.laz"));
  EXPECT_EQ(las.info().unfinished, "");
  const std::string &note = laz.info().unfinished;
  EXPECT_NE(note.find("the LAZ file is not finished"), std::string::npos) << note;
  EXPECT_NE(note.find("100000 points"), std::string::npos) << note;
  EXPECT_EQ(note.find("killed.laz"), std::string::npos) << note;
  ASSERT_EQ(laz.info().count, 100000u);
  const auto want = all_points(las), got = all_points(laz);
  ASSERT_EQ(got.size(), 100000u);
  std::size_t differ = 0;
  for (std::size_t k = 0; k < got.size(); ++k)
    differ += !(got[k].x == want[k].x && got[k].y == want[k].y && got[k].z == want[k].z);
  EXPECT_EQ(differ, 0u);

  const tool_run look =
      run_tool(TORVA_LOOK_EXE, {dir.path("killed.laz"), "-o", dir.path("look.png")});
  EXPECT_EQ(look.status, 0) << look.err;
  EXPECT_NE(look.err.find("killed.laz: warning: the LAZ file is not finished"), std::string::npos)
      << look.err;
  EXPECT_NE(look.out.find("100000 points"), std::string::npos) << look.out;

  const tool_run qa = run_tool(TORVA_OVERLAP_EXE, {dir.path("in.las"), dir.path("killed.laz"),
                                                   "--cell", "2", "-o", dir.path("qa")});
  EXPECT_EQ(qa.status, 0) << qa.err;
  EXPECT_NE(qa.err.find("killed.laz: warning: the LAZ file is not finished"), std::string::npos)
      << qa.err;
}

} // namespace
