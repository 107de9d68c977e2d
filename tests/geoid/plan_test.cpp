// torva-geoid's parts in-process: the values it writes, the grid it lays
// over an area, its arguments and the area of a trajectory.
#include "geoid/grid.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_dir.hpp"
#include "text/record_reader.hpp"
#include "tool_run.hpp"

namespace torva::geoid {
namespace {

using torva::testing::run_dir;

TEST(GeoidValues, EveryWrittenValueReadsBackToTheSameSinglePrecisionValue) {
  // A sample of every binade a geoid height can take, both signs, read back
  // as torva reads a grid value.
  const std::uint32_t lo = std::bit_cast<std::uint32_t>(1e-6f);
  const std::uint32_t hi = std::bit_cast<std::uint32_t>(999.0f);
  long checked = 0;
  for (std::uint32_t bits = lo; bits <= hi; bits += 173) {
    for (float v : {std::bit_cast<float>(bits), -std::bit_cast<float>(bits)}) {
      const std::string s = format_value(v);
      float back = 0;
      ASSERT_TRUE(torva::text::parse_real(s, back)) << s;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(v))
          << "'" << s << "' reads back as a different float";
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000000);
  // Short forms where they exist: a grid stays readable.
  EXPECT_EQ(format_value(43.5f), "43.5");
  EXPECT_EQ(format_value(-29.533849716f), "-29.53385");
  EXPECT_EQ(format_value(0.0f), "0");
}

struct plan_case {
  const char *what;
  area a;
  struct {
    double dlat, dlon, lat0, lon0;
  } spacing;
  area edges; // expected
  int nlat, nlon;
};

TEST(GeoidPlan, EdgesOnWholeSpacingsAroundTheArea) {
  const plan_case cases[] = {
      {"edges move out to the next node",
       {60.93, 61.27, 8.72, 9.58},
       {0.05, 0.05, 0, 0},
       {60.9, 61.3, 8.7, 9.6},
       9,
       19},
      {"edges already on a node stay",
       {61, 61.2, 9, 9.4},
       {0.05, 0.05, 0, 0},
       {61, 61.2, 9, 9.4},
       5,
       9},
      {"southern and western hemispheres",
       {-33.61, -33.22, -70.93, -70.31},
       {0.05, 0.05, 0, 0},
       {-33.65, -33.2, -70.95, -70.3},
       10,
       14},
      {"a single point still gets a cell",
       {61.1, 61.1, 9.1, 9.1},
       {0.25, 0.25, -90, -180},
       {61, 61.25, 9, 9.25},
       2,
       2},
      {"lattice of a model with a half-cell origin",
       {60.1, 60.3, 8.05, 8.2},
       {0.25, 0.25, 0.125, 0.125},
       {59.875, 60.375, 7.875, 8.375},
       3,
       3},
      {"own latitude and longitude spacings",
       {60.93, 61.27, 8.72, 9.58},
       {0.1, 0.2, 0, 0},
       {60.9, 61.3, 8.6, 9.6},
       5,
       6},
      {"longitudes running on past 180",
       {-17.4, -16.6, 179.6, 180.4},
       {0.25, 0.25, -90, -180},
       {-17.5, -16.5, 179.5, 180.5},
       5,
       5},
      {"no row past the north pole", {89.9, 90, 0, 1}, {0.7, 0.7, 0, 0}, {89.3, 90, 0, 1.4}, 2, 3},
      {"no row past the south pole",
       {-90, -89.95, 0, 1},
       {0.7, 0.7, 0, 0},
       {-90, -89.3, 0, 1.4},
       2,
       3},
      {"the pole itself", {90, 90, 10, 10}, {0.25, 0.25, -90, -180}, {89.75, 90, 10, 10.25}, 2, 2},
  };
  for (const plan_case &c : cases) {
    SCOPED_TRACE(c.what);
    const layout g = plan(c.a, c.spacing.dlat, c.spacing.dlon, c.spacing.lat0, c.spacing.lon0);
    EXPECT_DOUBLE_EQ(g.south, c.edges.south);
    EXPECT_DOUBLE_EQ(g.north, c.edges.north);
    EXPECT_DOUBLE_EQ(g.west, c.edges.west);
    EXPECT_DOUBLE_EQ(g.east, c.edges.east);
    EXPECT_EQ(g.nlat, c.nlat);
    EXPECT_EQ(g.nlon, c.nlon);
    // The header prints as the round numbers the edges are.
    EXPECT_EQ(format_double(g.south), format_double(c.edges.south));
    EXPECT_EQ(format_double(g.east), format_double(c.edges.east));
    // The last node is the far edge, and the grid covers the area.
    EXPECT_NEAR(g.south + (g.nlat - 1) * g.dlat, g.north, 1e-9);
    EXPECT_NEAR(g.west + (g.nlon - 1) * g.dlon, g.east, 1e-9);
    EXPECT_LE(g.south, c.a.south);
    EXPECT_GE(g.north, c.a.north);
    EXPECT_LE(g.west, c.a.west);
    EXPECT_GE(g.east, c.a.east);
  }
  // Pole to pole, a spacing must divide 180 or a row would lie past a pole.
  EXPECT_THROW(plan({-90, 90, 0, 1}, 0.7, 0.7), usage_error);
  EXPECT_EQ(plan({-90, 90, 0, 1}, 0.75, 0.75).nlat, 241);
}

TEST(GeoidPlan, AutomaticSpacingIsTheModelsOwnWidenedOnlyToFitTheNodeLimit) {
  const model::lattice egm{0.25, 0.25, -90, -180};
  struct row {
    const char *what;
    area a;
    std::optional<model::lattice> native;
    double dlat, dlon;
  };
  const row rows[] = {
      {"a flight: the model's spacing", {60.8, 61.3, 8.7, 9.6}, egm, 0.25, 0.25},
      // At 0.5 the globe has 361 x 721 = 260281 nodes.
      {"the globe: the finest multiple that fits", {-90, 90, -180, 180}, egm, 0.75, 0.75},
      {"a model without a reported lattice: one arc minute",
       {60.8, 61.3, 8.7, 9.6},
       std::nullopt,
       1.0 / 60,
       1.0 / 60},
      // 601 x 1201 nodes at one minute, 301 x 601 at two.
      {"unknown lattice over a wide area: whole arc minutes",
       {50, 60, 0, 20},
       std::nullopt,
       2.0 / 60,
       2.0 / 60},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    const layout g = automatic_layout(r.a, r.native);
    EXPECT_NEAR(g.dlat, r.dlat, 1e-11);
    EXPECT_NEAR(g.dlon, r.dlon, 1e-11);
    EXPECT_LE(g.nodes(), max_nodes);
    EXPECT_LE(g.south, r.a.south);
    EXPECT_GE(g.east, r.a.east);
  }
}

struct refusal {
  std::vector<std::string> args;
  const char *message;
};

TEST(GeoidOptions, BadArgumentsAreRefusedWithTheReason) {
  const std::string m = "--model", e = "egm96_15.gtx";
  const refusal cases[] = {
      {{"--area", "60,61,8,9"}, "--model is required"},
      {{m, e}, "give either --area or --trajectory"},
      {{m, e, "--area", "60,61,8,9", "--trajectory", "t.txt"}, "give either --area or"},
      {{m, e, "--area", "60,61,8"}, "expected LATS,LATN,LONW,LONE (4 values)"},
      {{m, e, "--area", "60,61,8,nine"}, "not a number: 'nine'"},
      {{m, e, "--area", "60,61,8,nan"}, "not a finite number"},
      {{m, e, "--area", "61,60,8,9"}, "south edge 61 lies north of its north edge 60"},
      {{m, e, "--area", "60,61,179.5,-179.5"}, "crosses the antimeridian"},
      {{m, e, "--area", "89.5,90.5,0,10"}, "reaches past the north pole"},
      {{m, e, "--area", "-91,-89,0,10"}, "reaches past the south pole"},
      {{m, e, "--area", "60,61,-200,170"}, "more than the globe"},
      {{m, e, "--area", "60,61,8,9", "--spacing", "0"}, "0 is not a spacing"},
      {{m, e, "--area", "60,61,8,9", "--spacing", "-0.1"}, "-0.1 is not a spacing"},
      {{m, e, "--area", "60,61,8,9", "--spacing", "0.1,0.1,0.1"}, "one or two values"},
      {{m, e, "--area", "60,61,8,9", "--margin", "0.1"}, "--margin goes with --trajectory"},
      {{m, e, "--trajectory", "t.txt", "--margin", "-1"}, "negative margin"},
      {{m, e, "--area", "60,61,8,9", "-o"}, "-o needs a value"},
      {{m, e, "--area", "60,61,8,9", "--spacing", "0.1", "--spacing", "0.2"}, "given twice"},
      {{m, e, "--area", "60,61,8,9", "--verbose"}, "unknown option '--verbose'"},
      {{m, "", "--area", "60,61,8,9"}, "--model: empty name"},
  };
  run_dir dir;
  for (const refusal &c : cases) {
    std::string joined;
    for (const auto &a : c.args) joined += a + ' ';
    SCOPED_TRACE(joined);
    const testing::result r = testing::run_geoid(dir, c.args);
    EXPECT_EQ(r.status, 2) << "accepted";
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const testing::result help = testing::run_geoid(dir, {"--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out.rfind("usage: torva-geoid", 0), 0u) << help.out;
  // Every value reaches the grid: the margin around the epochs and the
  // spacing of its header, written to the file named and nothing else.
  dir.write("t.txt", "9.5 60.90 8.80 700.0\n9.6 61.20 9.40 702.0\n");
  const testing::result ok =
      testing::run_geoid(dir, {m, e, "--trajectory", "t.txt", "--spacing", "0.05,0.1", "-o",
                               "g.txt", "--margin", "0.2"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "");
  std::istringstream header(dir.read("g.txt"));
  double south = 0, north = 0, west = 0, east = 0, dlat = 0, dlon = 0;
  ASSERT_TRUE(header >> south >> north >> west >> east >> dlat >> dlon);
  EXPECT_EQ(dlat, 0.05);
  EXPECT_EQ(dlon, 0.1);
  EXPECT_LE(south, 60.9 - 0.2 + 1e-9);
  EXPECT_GT(south, 60.9 - 0.2 - 0.05 - 1e-9);
  EXPECT_GE(north, 61.2 + 0.2 - 1e-9);
  EXPECT_LT(north, 61.2 + 0.2 + 0.05 + 1e-9);
}

TEST(GeoidTrajectory, AreaIsTheEpochsExtentWithTheMarginOnTheGround) {
  run_dir dir;
  // Seven values a line (with attitude) and four, as torva reads either.
  dir.write("seven.txt", "9.5 60.90 8.80 700.0 1.0 2.0 45.0\n"
                         "9.6 61.20 9.40 702.0 1.0 2.0 45.0\n"
                         "9.7 61.00 9.10 701.0 1.0 2.0 45.0\n");
  dir.write("four.txt", "9.5,60.90,8.80,700.0\n9.6 61.20 9.40 702.0\n9.7 61.00 9.10 701.0\n");
  for (const char *name : {"seven.txt", "four.txt"}) {
    SCOPED_TRACE(name);
    const area a = trajectory_area(dir.path(name), 0.1);
    EXPECT_DOUBLE_EQ(a.south, 60.8);
    EXPECT_DOUBLE_EQ(a.north, 61.3);
    // East and west the margin covers the same ground: 0.1 / cos(61.3°).
    const double lon_margin = 0.1 / std::cos(61.3 * 3.14159265358979323846 / 180);
    EXPECT_NEAR(a.west, 8.8 - lon_margin, 1e-12);
    EXPECT_NEAR(a.east, 9.4 + lon_margin, 1e-12);
    EXPECT_GT(lon_margin, 0.2);
  }
  const area none = trajectory_area(dir.path("four.txt"), 0);
  EXPECT_DOUBLE_EQ(none.west, 8.8);
  EXPECT_DOUBLE_EQ(none.east, 9.4);
}

TEST(GeoidTrajectory, FlightsTheGridCannotCoverAndUnreadableFilesAreRefused) {
  run_dir dir;
  struct row {
    const char *what, *text;
    bool usage; // a refusal of the request (exit 2) rather than of the file (exit 1)
    const char *message;
  };
  const row rows[] = {
      {"longitudes jumping at the antimeridian",
       "1.0 -17.0 179.9990 700\n1.1 -17.0 179.9999 700\n1.2 -17.0 -179.9992 700\n", true,
       "crosses the antimeridian between lines 2 and 3"},
      {"within the margin of the north pole", "1.0 89.95 10.0 700\n1.1 89.96 20.0 700\n", true,
       "of the north pole"},
      {"within the margin of the south pole", "1.0 -89.95 10.0 700\n", true, "of the south pole"},
      {"a latitude that is none", "1.0 61.0 9.0 700\n1.1 610.0 9.0 700\n", false,
       "line 2: latitude 610 lies outside -90 to 90"},
      {"a value that is no number", "1.0 61.0 9.0 700\n1.1 61.0 9.O 700\n", false,
       "line 2: cannot read \"9.O\" as a number"},
      {"no epoch", "\n", false, "holds no epoch"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    dir.write("traj.txt", r.text);
    try {
      trajectory_area(dir.path("traj.txt"), 0.1);
      ADD_FAILURE() << "accepted";
    } catch (const usage_error &e) {
      EXPECT_TRUE(r.usage) << e.what();
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    } catch (const run_error &e) {
      EXPECT_FALSE(r.usage) << e.what();
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
  }
  // Longitudes that run on past 180 are one flight: covered as written.
  dir.write("traj.txt", "1.0 -17.0 179.98 700\n1.1 -17.0 180.03 700\n");
  const area a = trajectory_area(dir.path("traj.txt"), 0);
  EXPECT_DOUBLE_EQ(a.west, 179.98);
  EXPECT_DOUBLE_EQ(a.east, 180.03);
  EXPECT_THROW(trajectory_area(dir.path("missing.txt"), 0.1), usage_error);
}

} // namespace
} // namespace torva::geoid
