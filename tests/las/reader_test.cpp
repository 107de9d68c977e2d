// torva-look's LAS reader against files written field by field from the
// published layout: every point format and version round trip, the CRS
// kinds, and one refusal for each way a header can contradict its file.
#include "las/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/las_writer.hpp"
#include "support/run_dir.hpp"

namespace {

using torva::las::crs_kind;
using torva::las::las_error;
using torva::las::las_reader;
using torva::testing::las_file;
using torva::testing::las_form;
using torva::testing::las_in;
using torva::testing::run_dir;

std::vector<las_in> some_points(bool whole_angles) {
  // Negative coordinates and angles, values near the int32 limits of the
  // scale, and angles that are not whole degrees where the format holds them.
  return {{9.1234567, 61.7654321, 312.345, whole_angles ? -30.0 : -29.982, 17, 1000.5},
          {-179.9999999, -89.9999999, -12.5, 0, 65535, 2000.25},
          {179.9999999, 89.9999999, 4321.001, whole_angles ? 45.0 : 44.994, 1, 3000.125},
          {0, 0, 0, whole_angles ? -1.0 : -0.006, 0, 0}};
}

std::vector<las_in> read_all(las_reader &r) {
  std::vector<las_in> out;
  std::vector<torva::las::las_point> chunk;
  while (r.next(chunk))
    for (const auto &p : chunk) out.push_back({p.x, p.y, p.z, p.scan_angle});
  return out;
}

struct format_case {
  int minor, format;
  unsigned extra;
};

void PrintTo(const format_case &c, std::ostream *os) {
  *os << "LAS 1." << c.minor << " format " << c.format << " with " << c.extra << " extra bytes";
}

class LasFormats : public ::testing::TestWithParam<format_case> {};

// Each format puts its scan angle and its tail fields in other places; the
// writer fills every field around the coordinates with bytes that would show
// up in them if the reader took the wrong offset or record length.
TEST_P(LasFormats, PointsReadBackAsWritten) {
  const format_case c = GetParam();
  las_form form;
  form.minor = c.minor;
  form.format = c.format;
  form.extra = c.extra;
  form.offset = {9, 61, 0};
  form.padding = 7;
  form.wkt = torva::testing::wgs84_wkt;
  const bool whole = c.format <= 5;
  const auto pts = some_points(whole);
  run_dir dir;
  dir.write("a.las", las_file(form, pts));

  las_reader r(dir.path("a.las"));
  EXPECT_EQ(r.info().format, c.format);
  EXPECT_EQ(r.info().version_minor, c.minor);
  EXPECT_EQ(r.info().record_length, torva::testing::las_base_length[c.format] + c.extra);
  EXPECT_EQ(r.info().count, pts.size());
  EXPECT_EQ(r.info().crs, crs_kind::geographic);
  for (int pass = 0; pass < 2; ++pass) { // the second pass after a rewind sees the same
    r.rewind();
    const auto got = read_all(r);
    ASSERT_EQ(got.size(), pts.size());
    for (std::size_t k = 0; k < pts.size(); ++k) {
      SCOPED_TRACE("point " + std::to_string(k) + ", pass " + std::to_string(pass));
      EXPECT_NEAR(got[k].x, pts[k].x, 0.51e-7);
      EXPECT_NEAR(got[k].y, pts[k].y, 0.51e-7);
      EXPECT_NEAR(got[k].z, pts[k].z, 0.51e-3);
      // Whole degrees in formats 0-5, steps of 0.006 degrees in 6-10.
      EXPECT_NEAR(got[k].scan_angle, pts[k].scan_angle, whole ? 0.0 : 0.003);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(VersionsAndFormats, LasFormats,
                         ::testing::Values(format_case{0, 0, 0}, format_case{2, 0, 0},
                                           format_case{2, 1, 3}, format_case{2, 2, 0},
                                           format_case{2, 3, 0}, format_case{3, 4, 0},
                                           format_case{3, 5, 2}, format_case{4, 6, 0},
                                           format_case{4, 6, 8}, format_case{4, 7, 0},
                                           format_case{4, 8, 1}, format_case{4, 9, 0},
                                           format_case{4, 10, 5}, format_case{4, 1, 0}),
                         [](const auto &i) {
                           return "v1" + std::to_string(i.param.minor) + "_format" +
                                  std::to_string(i.param.format) + "_extra" +
                                  std::to_string(i.param.extra);
                         });

// More points than one read delivers: the chunks join without a gap or a repeat.
TEST(LasReader, ChunksCoverEveryPointOnce) {
  std::vector<las_in> pts;
  for (int k = 0; k < 450000; ++k) pts.push_back({k * 0.001, -k * 0.002, k % 1000 * 0.01});
  las_form form;
  form.minor = 2;
  form.format = 0;
  form.scale = {0.001, 0.001, 0.01};
  run_dir dir;
  dir.write("big.las", las_file(form, pts));
  las_reader r(dir.path("big.las"));
  std::vector<torva::las::las_point> chunk;
  std::size_t n = 0, chunks = 0;
  while (r.next(chunk)) {
    ++chunks;
    for (const auto &p : chunk) {
      ASSERT_NEAR(p.x, pts[n].x, 1e-9) << n;
      ASSERT_NEAR(p.z, pts[n].z, 1e-9) << n;
      ++n;
    }
  }
  EXPECT_EQ(n, pts.size());
  EXPECT_GT(chunks, 1u);
  EXPECT_FALSE(r.next(chunk));
  EXPECT_TRUE(chunk.empty());
}

TEST(LasReader, CrsFromWellKnownText) {
  struct wkt_case {
    const char *wkt;
    crs_kind kind;
  };
  const wkt_case cases[] = {
      {torva::testing::wgs84_wkt, crs_kind::geographic},
      {"PROJCS[\"WGS 84 / UTM zone 32N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\"]],"
       "PROJECTION[\"Transverse_Mercator\"],UNIT[\"metre\",1]]",
       crs_kind::projected},
      {"COMPD_CS[\"x\",PROJCS[\"ETRS89 / UTM 33N\",GEOGCS[\"ETRS89\"]],VERT_CS[\"NN2000\"]]",
       crs_kind::projected},
      {"COMPD_CS[\"x\",GEOGCS[\"WGS 84\"],VERT_CS[\"EGM96 height\"]]", crs_kind::geographic},
      {"PROJCRS[\"WGS 84 / UTM zone 32N\",BASEGEOGCRS[\"WGS 84\",DATUM[\"x\"]],CONVERSION[\"y\"]]",
       crs_kind::projected},
      {"GEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System 1984\"],CS[ellipsoidal,2]]",
       crs_kind::geographic},
      {"GEODCRS[\"WGS 84\",DATUM[\"x\"],CS[ellipsoidal,3]]", crs_kind::geographic},
      {"GEODCRS[\"WGS 84\",DATUM[\"x\"],CS[Cartesian,3]]", crs_kind::unknown},
      {"GEOCCS[\"WGS 84\",DATUM[\"x\"]]", crs_kind::unknown},
      {"  geogcs(\"WGS 84\",DATUM(\"x\"))", crs_kind::geographic},
      {"BOUNDCRS[SOURCECRS[PROJCRS[\"a\",BASEGEOGCRS[\"b\"]]],TARGETCRS[GEOGCRS[\"c\"]]]",
       crs_kind::projected},
      {"MYPROJCS[\"not a keyword\"]", crs_kind::unknown},
      {"", crs_kind::unknown},
  };
  for (const wkt_case &c : cases) EXPECT_EQ(torva::las::crs_from_wkt(c.wkt), c.kind) << c.wkt;
}

TEST(LasReader, CrsFromRecordsInEveryPlace) {
  struct crs_case {
    const char *name;
    las_form form;
    crs_kind kind;
    const char *source;
  };
  auto form = [](int minor, int format) {
    las_form s;
    s.minor = minor;
    s.format = format;
    return s;
  };
  std::vector<crs_case> cases;
  cases.push_back({"none", form(2, 1), crs_kind::unknown, ""});
  auto s = form(4, 6);
  s.wkt = torva::testing::wgs84_wkt;
  s.wkt_as_evlr = true;
  cases.push_back({"WKT after the points", s, crs_kind::geographic, "WKT"});
  s = form(2, 1);
  s.geokeys = {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32632};
  cases.push_back({"GeoKeys projected model", s, crs_kind::projected, "GeoKeys"});
  s.geokeys = {1, 1, 0, 2, 1024, 0, 1, 2, 2048, 0, 1, 4326};
  cases.push_back({"GeoKeys geographic model", s, crs_kind::geographic, "GeoKeys"});
  s.geokeys = {1, 1, 0, 1, 3072, 0, 1, 25833};
  cases.push_back({"GeoKeys projected code only", s, crs_kind::projected, "GeoKeys"});
  s.geokeys = {1, 1, 0, 1, 1024, 0, 1, 3};
  cases.push_back({"GeoKeys geocentric", s, crs_kind::unknown, ""});
  // A WKT record outranks GeoKeys whichever comes first.
  s = form(4, 1);
  s.geokeys = {1, 1, 0, 1, 1024, 0, 1, 1};
  s.wkt = torva::testing::wgs84_wkt;
  cases.push_back({"WKT and GeoKeys", s, crs_kind::geographic, "WKT"});

  run_dir dir;
  const std::vector<las_in> pts = {{1, 2, 3}};
  for (const crs_case &c : cases) {
    dir.write("c.las", las_file(c.form, pts));
    las_reader r(dir.path("c.las"));
    EXPECT_EQ(r.info().crs, c.kind) << c.name;
    EXPECT_EQ(r.info().crs_source, c.source) << c.name;
  }
}

// ---------------------------------------------------------------------------

void put_le(std::vector<unsigned char> &b, std::size_t at, std::uint64_t v, int n) {
  for (int k = 0; k < n; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
}

struct refusal {
  const char *name;
  std::function<void(std::vector<unsigned char> &)> mutate;
  const char *message;
};

// A LAS 1.4 file of 10 points of format 6 with one WKT VLR and one WKT EVLR
// (header 375 bytes, VLR 54 + payload, points of 30 bytes), broken one way
// at a time.
TEST(LasReader, RefusesHeadersThatContradictTheirFile) {
  las_form form;
  form.wkt = torva::testing::wgs84_wkt;
  std::vector<las_in> pts(10, las_in{9, 61, 100});
  const auto good = las_file(form, pts).data;
  form.wkt_as_evlr = true;
  const auto with_evlr = las_file(form, pts).data;
  const std::size_t points_at = 375 + 54 + std::string(form.wkt).size() + 1;
  const std::size_t evlr_at = 375 + 10 * 30; // without a VLR in front

  const std::vector<refusal> cases = {
      {"empty", [](auto &b) { b.clear(); }, "not a LAS file"},
      {"text",
       [](auto &b) {
         b.assign({'x', ',', 'y', '\n'});
       },
       "not a LAS file"},
      {"PNG", [](auto &b) { b = {0x89, 'P', 'N', 'G', 13, 10, 26, 10}; }, "not a LAS file"},
      {"cut in the header", [](auto &b) { b.resize(200); }, "header is cut short"},
      {"cut in the 1.4 header", [](auto &b) { b.resize(300); }, "header is cut short"},
      {"last byte missing", [](auto &b) { b.pop_back(); }, "cut short"},
      {"cut inside the points", [&](auto &b) { b.resize(points_at + 45); }, "cut short"},
      {"version 2.0", [](auto &b) { b[24] = 2, b[25] = 0; }, "version 2.0"},
      {"version 1.5", [](auto &b) { b[25] = 5; }, "version 1.5"},
      {"1.4 header of 1.2 size", [](auto &b) { put_le(b, 94, 227, 2); }, "header size 227"},
      {"LAZ without its LASzip record", [](auto &b) { b[104] |= 0x80; }, "no LASzip record"},
      {"LAZ of format 1", [](auto &b) { b[104] = 0x81; }, "compressed (LAZ"},
      {"LAZ of LAS 1.2", [](auto &b) { b[25] = 2, b[104] |= 0x80; }, "compressed (LAZ"},
      {"format 11", [](auto &b) { b[104] = 11; }, "format 11 is not supported"},
      {"record too short", [](auto &b) { put_le(b, 105, 29, 2); }, "too short"},
      {"points inside the header", [](auto &b) { put_le(b, 96, 300, 4); }, "inside the 375-byte"},
      {"counts disagree", [](auto &b) { put_le(b, 107, 9, 4); }, "disagree"},
      {"count near 2^64", [](auto &b) { put_le(b, 247, ~0ull - 5, 8); }, "cut short"},
      {"VLR into the points", [](auto &b) { put_le(b, 375 + 20, 4000, 2); },
       "runs into the point data"},
      {"more VLRs than room", [](auto &b) { put_le(b, 100, 3, 4); }, "runs into the point data"},
      {"zero scale", [](auto &b) { put_le(b, 131, 0, 8); }, "X scale factor"},
      {"NaN offset", [](auto &b) { put_le(b, 171, 0x7FF8000000000000ull, 8); },
       "Z scale factor or offset"},
  };
  const std::vector<refusal> evlr_cases = {
      {"EVLR inside the points", [](auto &b) { put_le(b, 235, 375 + 5 * 30, 8); },
       "inside the point data"},
      {"EVLR past the end", [](auto &b) { put_le(b, 235, 1u << 20, 8); }, "lies past its end"},
      {"EVLR cut", [&](auto &b) { b.resize(evlr_at + 70); }, "ends past its end"},
      {"two EVLRs, one there", [](auto &b) { put_le(b, 243, 2, 4); }, "lies past its end"},
  };
  run_dir dir;
  auto check = [&](const std::vector<unsigned char> &base, const refusal &c) {
    auto b = base;
    c.mutate(b);
    torva::testing::bytes file;
    file.data = b;
    dir.write("bad.las", file);
    try {
      las_reader r(dir.path("bad.las"));
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const las_error &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
    }
  };
  for (const refusal &c : cases) check(good, c);
  for (const refusal &c : evlr_cases) check(with_evlr, c);

  // The unbroken files and a count of zero are fine.
  for (const auto *b : {&good, &with_evlr}) {
    torva::testing::bytes file;
    file.data = *b;
    dir.write("ok.las", file);
    EXPECT_EQ(las_reader(dir.path("ok.las")).info().count, 10u);
  }
  dir.write("none.las", las_file(las_form{}, {}));
  EXPECT_EQ(las_reader(dir.path("none.las")).info().count, 0u);
}

TEST(LasReader, RefusesWhatIsNotAFile) {
  run_dir dir;
  EXPECT_THROW(las_reader(dir.path("missing.las")), las_error);
  std::filesystem::create_directory(dir.path("folder.las"));
  try {
    las_reader r(dir.path("folder.las"));
    ADD_FAILURE() << "a folder was accepted";
  } catch (const las_error &e) {
    EXPECT_NE(std::string(e.what()).find("directory"), std::string::npos) << e.what();
  }
}

} // namespace
