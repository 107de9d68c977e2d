#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "reference/geoid.hpp"
#include "support/run_dir.hpp"
#include "text/stop.hpp"

namespace torva {
namespace {

using torva::testing::run_dir;

struct loaded {
  geoid_grid grid;
  std::string console;
  std::optional<std::string> stopped; // the stop line, when loading stopped
};

void load(loaded &out, const run_dir &dir, const std::string &text) {
  dir.write("geoid.txt", text);
  output_file console;
  console.capture("standard output");
  try {
    read_geoid(out.grid, dir.path("geoid.txt"), console);
  } catch (const run_stop &s) {
    out.stopped = s.line;
  }
  out.console = console.captured();
}

// nlat rows of nlon values, all 1.
std::string ones(int nlat, int nlon) {
  std::string row;
  for (int c = 0; c < nlon; ++c) row += " 1";
  row += "\n";
  std::string s;
  s.reserve(row.size() * static_cast<std::size_t>(nlat));
  for (int r = 0; r < nlat; ++r) s += row;
  return s;
}

std::string read_ok(int nlat, int nlon) {
  char buf[80];
  std::snprintf(buf, sizeof buf, " - geoid file read OK -%12d %12d \n", nlat, nlon);
  return buf;
}

TEST(GeoidLoad, GridSizeFromTheHeader) {
  struct row {
    const char *header;
    int nlat, nlon;
  };
  const row rows[] = {
      {"50 60 5 15 0.1 0.1", 101, 101},       {"50 60.04 5 15 0.1 0.1", 101, 101},
      {"50 60.06 5 15.06 0.1 0.1", 102, 102}, {"0 1 0 2 1 1", 2, 3},
      {"-10 -9.96 0 1 0.01 0.5", 5, 3},       {"0 499 0 499 1 1", 500, 500},
  };
  for (const auto &r : rows) {
    run_dir dir;
    loaded l;
    load(l, dir, std::string(r.header) + "\n" + ones(r.nlat, r.nlon));
    ASSERT_FALSE(l.stopped) << r.header << ": " << *l.stopped;
    EXPECT_EQ(l.grid.nlat, r.nlat) << r.header;
    EXPECT_EQ(l.grid.nlon, r.nlon) << r.header;
    EXPECT_EQ(l.console, read_ok(r.nlat, r.nlon)) << r.header;
  }
}

TEST(GeoidLoad, RefusesTooLargeAGridBeforeReadingIt) {
  struct row {
    const char *header;
    const char *count_line;
  };
  const row rows[] = {
      {"0 500 0 499 1 1", "       250500       250000 \n"},
      {"0 499 0 500 1 1", "       250500       250000 \n"},
      {"0 1000 0 1000 1 1", "      1002001       250000 \n"},
      {"0 1e12 0 1 1e-3 1", "   2147483647       250000 \n"},
  };
  for (const auto &r : rows) {
    run_dir dir;
    loaded l;
    load(l, dir, std::string(r.header) + "\n"); // no rows: none is read
    EXPECT_EQ(l.console, r.count_line) << r.header;
    EXPECT_EQ(l.stopped.value_or(""), " *** geoid grid too large, sorry") << r.header;
  }
}

TEST(GeoidLoad, RefusesHeadersThatCannotBeInterpolated) {
  struct row {
    const char *header;
    const char *cause;
  };
  const row rows[] = {
      {"0 1 0 1 0 1", "latitude spacing not positive"},
      {"0 -1 0 1 -1 1", "latitude spacing not positive"},
      {"0 -1000 0 1000 -0.001 0.001", "latitude spacing not positive"}, // no size line
      {"0 1 0 1 1 -0.5", "longitude spacing not positive"},
      {"0 1 0 1 1 0", "longitude spacing not positive"},
      {"5 5 0 1 1 1", "fewer than 2 rows"},
      {"6 5 0 1 1 1", "fewer than 2 rows"},
      {"0 1 3 3 1 1", "fewer than 2 columns"},
      {"0 1 0 400 1 1000", "fewer than 2 columns"},
  };
  for (const auto &r : rows) {
    run_dir dir;
    loaded l;
    load(l, dir, std::string(r.header) + "\n" + ones(2, 2));
    ASSERT_TRUE(l.stopped) << r.header;
    EXPECT_EQ(l.stopped->rfind(" *** ", 0), 0u) << *l.stopped;
    EXPECT_NE(l.stopped->find(r.cause), std::string::npos) << *l.stopped;
    EXPECT_NE(l.stopped->find("\"" + dir.path("geoid.txt") + "\""), std::string::npos)
        << *l.stopped;
    EXPECT_EQ(l.console, "") << r.header;
  }
}

TEST(GeoidLoad, StoresRowsNorthToSouthFromFreeFormRecords) {
  const std::vector<float> south_first = {11, 12, 21, 22, 31, 32};
  const char *const files[] = {
      "0 2 0 1 1 1\n31 32\n21 22\n11 12\n",
      "0 2 0 1 1 1 99 98\n31 32\n21 22\n11 12\n",         // header line extras ignored
      "0 2\n\n0 1\n1 1\n31 32\n21 22\n11 12\n",           // header over lines
      "0 2 0 1 1 1\n31\n32\n21,22\n\n11\n   \n12\n",      // rows over lines
      "0 2 0 1 1 1\n31 32 33 34\n21 22 7\n11 12 5 5 5\n", // row extras ignored
      "0 2 0 1 1 1\n31 32\n21 22\n11 12\nnot read\n",     // after the last row
      "0 2 0 1 1 1\r\n31 , 32\r\n21,22\r\n11 12",         // CR LF, no last line end
  };
  for (const char *f : files) {
    run_dir dir;
    loaded l;
    load(l, dir, f);
    ASSERT_FALSE(l.stopped) << f << *l.stopped;
    EXPECT_EQ(l.grid.values, south_first) << f;
    EXPECT_EQ(l.console, read_ok(3, 2)) << f;
  }
}

TEST(GeoidLoad, StopsOnAnIncompleteOrUnreadableFile) {
  const char *const files[] = {
      "",
      "0 2 0 1 1\n",                       // end of file in the header
      "0 2 0 1 1 1 31 32 21 22 11 12\n",   // rows on the header line are not rows
      "0 2 0 1 1 1\n31 32\n21 22\n11\n",   // end of file in the last row
      "0 2 0 1 1 1\n31 32\n21 x\n11 12\n", // not a number
  };
  for (const char *f : files) {
    run_dir dir;
    loaded l;
    load(l, dir, f);
    ASSERT_TRUE(l.stopped) << f;
    EXPECT_EQ(l.stopped->rfind(" *** ", 0), 0u) << *l.stopped;
    EXPECT_NE(l.stopped->find(dir.path("geoid.txt")), std::string::npos) << *l.stopped;
    EXPECT_EQ(l.console, "") << f;
  }
}

TEST(GeoidLoad, ReadsValuesStraightToSinglePrecision) {
  run_dir dir;
  loaded l;
  // The first value lies just above the midpoint between 1 and the next
  // float; through double it would land on the midpoint and round to 1.
  // The second rounds to 10000 in single precision: no missing marker.
  load(l, dir, "0 1 0 1 1 1\n1.0000000596046447753906251 9999.99999\n0 0\n");
  ASSERT_FALSE(l.stopped) << *l.stopped;
  EXPECT_EQ(l.grid.values[2], std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(l.grid.values[3], 10000.0f);
  EXPECT_EQ(geoid_at(l.grid, 1.0, 1.0), 10000.0);
}

TEST(GeoidQuery, MapsLatitudeAndLongitudeOntoTheGrid) {
  run_dir dir;
  loaded l;
  // Rows 50, 50.5, 51 north; columns 5, 6, 7 east.
  load(l, dir, "50 51 5 7 0.5 1\n31 32 33\n21 22 23\n11 12 13\n");
  ASSERT_FALSE(l.stopped) << *l.stopped;
  struct row {
    double lat, lon, expect;
  };
  const row rows[] = {
      {50.0, 5.0, 11},    {51.0, 5.0, 31},    {50.5, 6.0, 22}, {51.0, 7.0, 33},
      {50.25, 5.5, 16.5}, {50.75, 6.5, 27.5}, {49.0, 8.0, 13}, {52.0, 6.5, 32.5},
  };
  for (const auto &r : rows)
    EXPECT_EQ(geoid_at(l.grid, r.lat, r.lon), r.expect) << r.lat << " " << r.lon;
}

// Three rows of four columns, row 1 first, powers of two so that every
// weighted sum below is exact.
std::vector<float> base_grid() {
  return {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048};
}

TEST(GeoidQuery, BilinInterpolatesAndClampsAtTheEdges) {
  struct change {
    int r, c;
    float v;
  };
  struct row {
    const char *name;
    double x, y;
    std::vector<change> changes;
    double expect;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const row rows[] = {
      {"node", 2, 3, {}, 64},
      {"cell centre", 1.5, 1.5, {}, 12.75},
      {"inside a cell", 1.25, 2.5, {}, 14.25},
      // Edge rows and columns take dx or dy = 1: the zero-weight neighbour's
      // marker still counts.
      {"northern edge row", 3, 2, {}, 512},
      {"northern edge row, inner neighbour missing", 3, 2, {{2, 2, 9999.0f}}, 9999},
      {"eastern edge column", 2, 4, {}, 128},
      {"eastern edge column, inner neighbour missing", 2, 4, {{2, 3, 9999.0f}}, 9999},
      {"north-east corner", 3, 4, {}, 2048},
      // Outside, each coordinate moves onto its nearest edge.
      {"south of the grid", 0.5, 3.25, {}, 5},
      {"south of the grid, row 2 missing", 0.5, 3.25, {{2, 3, 9999.0f}}, 9999},
      {"beyond the south-west corner", -5, -5, {}, 1},
      {"beyond the north-east corner", 10, 10, {}, 2048},
      {"north and west", 10, -1, {}, 256},
      {"south, between columns", -5, 2.5, {}, 3},
      {"not a number", nan, nan, {}, 1},
      // Missing markers: any value whose integer part is 9999.
      {"9999.0 missing", 1.5, 1.5, {{2, 2, 9999.0f}}, 9999},
      {"9999.5 missing", 1.5, 1.5, {{1, 1, 9999.5f}}, 9999},
      {"9999.99 missing", 1.5, 1.5, {{1, 2, 9999.99f}}, 9999},
      {"10000.0 ordinary", 1.5, 1.5, {{2, 2, 10000.0f}}, 2504.75},
      {"-9999.0 ordinary", 1.5, 1.5, {{2, 2, -9999.0f}}, -2495},
      // At a node only the node's own marker counts.
      {"node, neighbours missing", 2, 3, {{3, 3, 9999.0f}, {2, 4, 9999.0f}, {3, 4, 9999.0f}}, 64},
      {"node missing", 2, 3, {{2, 3, 9999.0f}}, 9999},
      {"node missing as 9999.5", 2, 3, {{2, 3, 9999.5f}}, 9999},
      {"just north-east of a node", 2.00009999, 3.00009999, {{3, 4, 9999.0f}}, 64},
      // 1.0001 lies 0.00009999999999999 above row 1: beyond the
      // single-precision 0.0001, so it is interpolated.
      {"beyond the single-precision threshold", 1.0001, 3, {{2, 3, 9999.0f}}, 9999},
      {"close in x only", 2.00009999, 3.5, {{2, 4, 9999.0f}}, 9999},
      // Just south of a node: interpolated, with the southern row's marker.
      {"just south of a node", 2 - 0x1p-20, 3, {}, 64 - 0x1p-14 + 0x1p-18},
      {"just south of a node, southern node missing", 2 - 0x1p-20, 3, {{1, 3, 9999.0f}}, 9999},
  };
  for (const auto &r : rows) {
    std::vector<float> v = base_grid();
    for (const auto &c : r.changes) v[static_cast<std::size_t>((c.r - 1) * 4 + c.c - 1)] = c.v;
    EXPECT_EQ(bilin(r.x, r.y, v.data(), 3, 4), r.expect) << r.name;
  }
}

TEST(GeoidQuery, IfracIsTheFloor) {
  constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  struct row {
    double x;
    std::int32_t expect;
  };
  const row rows[] = {
      {2.7, 2},
      {5.0, 5},
      {0.3, 0},
      {0.0, 0},
      {-0.0, 0},
      {-0.3, -1},
      {-2.5, -3},
      {-1e-300, -1},
      {-1.0, -1},
      {-3.0, -3},
      {1e300, highest},
      {-1e300, lowest},
      {std::numeric_limits<double>::quiet_NaN(), lowest},
  };
  for (const auto &r : rows) EXPECT_EQ(ifrac(r.x), r.expect) << r.x;
}

} // namespace
} // namespace torva
