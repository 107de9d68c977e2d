// torva-geoid run as a user runs it: its grids against PROJ's own cct at
// every node, whole torva runs with its grid against PROJ applied to the
// points afterwards, and its refusals.
#include "geoid/grid.hpp"
#include "torva_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "geotiff.hpp"
#include "support/run_dir.hpp"
#include "support/text_points.hpp"
#include "tool_run.hpp"

namespace torva::geoid::testing {
namespace {

using torva::testing::split_lines;

std::size_t token_count(const std::string &line) {
  std::istringstream in(line);
  std::size_t n = 0;
  for (std::string t; in >> t;) ++n;
  return n;
}

// The model fixture: 5 x 4 nodes from 8.5 to 9.5 east, 61.5 to 61.125 north,
// values that curve in both directions so that interpolation shows.
geotiff_model small_model() {
  geotiff_model m{8.5, 61.5, 0.25, 0.125, 5, 4, {}, "-32767"};
  for (int r = 0; r < m.height; ++r)
    for (int c = 0; c < m.width; ++c)
      m.values.push_back(30.0f + 1.5f * r + 0.25f * c + 0.1f * r * c * c);
  return m;
}

struct node_case {
  const char *what;
  std::string model;     // as given to torva-geoid
  std::string cct_grids; // as given to cct
  std::vector<std::string> args;
  bool some_missing;
};

TEST(GeoidTool, NodeValuesEqualCctVerticalGridShiftAtEveryNode) {
  run_dir dir;
  write_geotiff(dir.path("small.tif"), small_model());
  const node_case cases[] = {
      {"egm96 by name, a flight's area",
       "egm96_15.gtx",
       "egm96_15.gtx",
       {"--area", "60.8,61.3,8.7,9.6", "--spacing", "0.05"},
       false},
      {"egm96 in the southern and western hemispheres",
       "egm96_15.gtx",
       "egm96_15.gtx",
       {"--area", "-33.61,-33.22,-70.93,-70.31", "--spacing", "0.07,0.03"},
       false},
      {"egm96 at its own spacing",
       "egm96_15.gtx",
       "egm96_15.gtx",
       {"--area", "45,47.5,5,11"},
       false},
      {"egm96 up to the north pole",
       "egm96_15.gtx",
       "egm96_15.gtx",
       {"--area", "89,90,0,10", "--spacing", "0.25"},
       false},
      {"egm96 with longitudes past 180",
       "egm96_15.gtx",
       "egm96_15.gtx",
       {"--area", "-17.4,-16.6,179.6,180.4", "--spacing", "0.1"},
       false},
      {"a GeoTIFF model file, partly outside the area",
       "small.tif",
       dir.path("small.tif"),
       {"--area", "61,61.6,8.3,9.7", "--spacing", "0.0625,0.125"},
       true},
  };
  for (const node_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"--model", c.model, "-o", "grid.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const result r = run_geoid(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("outside the model") != std::string::npos, c.some_missing) << r.err;

    // torva reads it, and it is laid out as torva's grids are: the header,
    // then one row a line.
    const loaded_grid g = load_with_torva(dir.path("grid.txt"));
    ASSERT_FALSE(g.stopped) << *g.stopped;
    const auto lines = split_lines(dir.read("grid.txt"));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(g.grid.nlat) + 1);
    EXPECT_EQ(token_count(lines[0]), 6u);
    for (std::size_t k = 1; k < lines.size(); ++k)
      ASSERT_EQ(token_count(lines[k]), static_cast<std::size_t>(g.grid.nlon)) << "row " << k;

    // Every node, north to south as the rows are written, where torva puts it.
    std::vector<double> lat, lon, z;
    std::vector<float> value;
    for (int r = g.grid.nlat; r >= 1; --r)
      for (int c = 1; c <= g.grid.nlon; ++c) {
        lat.push_back(g.grid.lat_south + (r - 1) * g.grid.dlat);
        lon.push_back(g.grid.lon_west + (c - 1) * g.grid.dlon);
        z.push_back(0);
        value.push_back(g.grid.values[static_cast<std::size_t>(r - 1) * g.grid.nlon + (c - 1)]);
      }
    const auto h = cct_heights(dir, {"+proj=vgridshift", "+grids=" + c.cct_grids, "+multiplier=1"},
                               lon, lat, z);
    ASSERT_EQ(h.size(), value.size());
    int missing = 0;
    for (std::size_t k = 0; k < h.size(); ++k) {
      SCOPED_TRACE("node at latitude " + format_double(lat[k]) + ", longitude " +
                   format_double(lon[k]));
      if (!h[k]) {
        EXPECT_EQ(value[k], 9999.0f) << "cct has no value here";
        ++missing;
        continue;
      }
      // The node holds PROJ's value rounded once to single precision.
      const float v = value[k];
      const double half_ulp = (std::nextafter(v, 1e9f) - v) / 2;
      EXPECT_LE(std::fabs(v - *h[k]), half_ulp + 1e-9) << v << " against cct's " << *h[k];
    }
    EXPECT_EQ(missing > 0, c.some_missing);
  }
}

struct binary_point {
  std::int32_t thr, lat, lon, h;
};

std::vector<binary_point> read_binary(const std::string &b) {
  EXPECT_EQ(b.size() % 18, 0u);
  auto i32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + k]);
    return static_cast<std::int32_t>(v);
  };
  std::vector<binary_point> out;
  for (std::size_t at = 0; at + 18 <= b.size(); at += 18)
    out.push_back({i32(at), i32(at + 4), i32(at + 8), i32(at + 12)});
  return out;
}

struct flight_case {
  const char *what;
  double lat, lon, heading;
  std::vector<std::string> spacing; // torva-geoid arguments
  double lonmax = 180;              // torva's position window
  double duration = 20;             // long flights cross the model's cells
  int nmeas = 50;
};

TEST(GeoidTool, TorvaWithTheGridGivesPROJsHeightsWithinTwoCentimetres) {
  const flight_case cases[] = {
      {"Norway at 0.05 degrees, 18 km", 61.0, 9.0, 60.0, {"--spacing", "0.05"}, 180, 300, 10},
      {"Andes at 0.05 degrees, 18 km", -33.4, -70.6, 200.0, {"--spacing", "0.05"}, 180, 300, 10},
      {"Norway at the model's own spacing", 61.0, 9.0, 60.0, {}},
      // The trajectory's longitudes run on past 180, and so does the window.
      {"across 180 east at 0.05 degrees", -17.0, 179.996, 90.0, {"--spacing", "0.05"}, 360},
  };
  for (const flight_case &c : cases) {
    SCOPED_TRACE(c.what);
    run_dir dir;
    torva_sim::options o;
    o.out = dir.path("");
    o.lat0 = c.lat;
    o.lon0 = c.lon;
    o.heading = c.heading;
    o.duration = c.duration;
    o.nmeas = c.nmeas;
    o.iout_type = 2; // heights in millimetres
    o.area = {-90, 90, -180, c.lonmax};
    torva_sim::survey(o).write();

    std::vector<std::string> args = {"--model",  "egm96_15.gtx", "--trajectory",
                                     "traj.txt", "-o",           "geoid.txt"};
    args.insert(args.end(), c.spacing.begin(), c.spacing.end());
    const result r = run_geoid(dir, args);
    ASSERT_EQ(r.status, 0) << r.err;

    // The same run with the grid, and without it.
    const std::string control = dir.read("control.txt");
    auto lines = split_lines(control);
    ASSERT_EQ(lines[2], "geoid.txt");
    std::string console;
    ASSERT_EQ(dir.run(control, console), 0) << console;
    const auto with = read_binary(dir.read("points.txt"));
    lines[2] = "0";
    std::string plain_control;
    for (const auto &l : lines) plain_control += l + '\n';
    ASSERT_EQ(dir.run(plain_control, console), 0) << console;
    const auto plain = read_binary(dir.read("points.txt"));
    ASSERT_EQ(with.size(), plain.size());
    ASSERT_GT(with.size(), 10000u);

    // PROJ on each point of the plain run: its height less the geoid.
    std::vector<double> lat, lon, h;
    for (const binary_point &p : plain) {
      lat.push_back(p.lat * 1e-7);
      lon.push_back(p.lon * 1e-7);
      h.push_back(p.h * 1e-3);
    }
    const auto proj = cct_heights(dir, {"+proj=vgridshift", "+grids=egm96_15.gtx"}, lon, lat, h);
    const loaded_grid g = load_with_torva(dir.path("geoid.txt"));
    ASSERT_FALSE(g.stopped);

    double worst = 0, worst_grid = 0, shift = 0;
    for (std::size_t k = 0; k < with.size(); ++k) {
      ASSERT_EQ(with[k].lat, plain[k].lat);
      ASSERT_EQ(with[k].lon, plain[k].lon);
      ASSERT_TRUE(proj[k]) << "PROJ has no geoid at point " << k;
      worst = std::max(worst, std::fabs(with[k].h * 1e-3 - *proj[k]));
      // The grid's own share, without the millimetres of the points file.
      const double n_proj = h[k] - *proj[k];
      worst_grid =
          std::max(worst_grid, std::fabs(torva::geoid_at(g.grid, lat[k], lon[k]) - n_proj));
      shift = std::max(shift, std::fabs(with[k].h - plain[k].h) * 1e-3);
    }
    EXPECT_GT(shift, 1.0) << "the geoid made no difference: the comparison shows nothing";
    EXPECT_LT(worst, 0.02);
    std::printf("[ measured ] %s: %zu points, grid %s; max |torva with grid - (torva without "
                "grid - PROJ geoid)| = %.4f m; grid interpolation alone %.1e m\n",
                c.what, with.size(), split_lines(dir.read("geoid.txt"))[0].c_str(), worst,
                worst_grid);
    ::testing::Test::RecordProperty(std::string("max_height_difference_m ") + c.what,
                                    std::to_string(worst));
  }
}

TEST(GeoidTool, SpacingOffTheModelsLatticeIsWarnedOf) {
  run_dir dir;
  struct row {
    std::vector<std::string> spacing;
    bool warned;
  };
  // egm96_15.gtx has a node every 0.25 degrees.
  const row rows[] = {
      {{}, false},
      {{"--spacing", "0.05"}, false},
      {{"--spacing", "0.125,0.25"}, false},
      {{"--spacing", "0.07"}, true}, // 2.4 cm off PROJ in the Andes, measured
      {{"--spacing", "0.5"}, true},
      {{"--spacing", "0.05,0.1"}, true},
  };
  for (const row &c : rows) {
    std::vector<std::string> args = {"--model", "egm96_15.gtx", "--area",
                                     "-33.6,-33.2,-70.9,-70.3"};
    args.insert(args.end(), c.spacing.begin(), c.spacing.end());
    const result r = run_geoid(dir, args);
    SCOPED_TRACE(r.err);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("is neither the model's own (0.25, 0.25) nor a whole fraction of it") !=
                  std::string::npos,
              c.warned);
  }
}

TEST(GeoidTool, NodeLimitIsTorvasLimit) {
  run_dir dir;
  // 500 x 500 nodes: exactly the limit, written and read.
  result r = run_geoid(dir, {"--model", "egm96_15.gtx", "--area", "0,4.99,0,4.99", "--spacing",
                             "0.01", "-o", "limit.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  loaded_grid g = load_with_torva(dir.path("limit.txt"));
  ASSERT_FALSE(g.stopped) << *g.stopped;
  EXPECT_EQ(g.grid.nlat, 500);
  EXPECT_EQ(g.grid.nlon, 500);

  // One row more is refused, and nothing is written.
  r = run_geoid(dir, {"--model", "egm96_15.gtx", "--area", "0,5,0,4.99", "--spacing", "0.01", "-o",
                      "over.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("501 x 500 = 250500 nodes, more than torva reads (250000)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("fits"), std::string::npos) << r.err;
  EXPECT_FALSE(dir.exists("over.txt"));

  // Without --spacing the whole globe is widened to the finest fitting
  // multiple of the model's 0.25 degrees.
  r = run_geoid(dir, {"--model", "egm96_15.gtx", "--area", "-90,90,-180,180", "-o", "globe.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  g = load_with_torva(dir.path("globe.txt"));
  ASSERT_FALSE(g.stopped) << *g.stopped;
  EXPECT_EQ(g.grid.dlat, 0.75);
  EXPECT_EQ(g.grid.nlat, 241);
  EXPECT_EQ(g.grid.nlon, 481);
}

TEST(GeoidTool, ModelsThatCannotBeOpenedAreRefused) {
  run_dir dir;
  dir.write("notagrid.gtx", "this is no grid\n");
  std::filesystem::create_directory(dir.path("afolder"));
  struct row {
    std::string model;
    const char *message;
  };
  const row rows[] = {
      {"/nonexistent/folder/geoid.gtx",
       "geoid model '/nonexistent/folder/geoid.gtx' does not exist"},
      {"no_such_geoid.gtx", "is neither a file nor a grid in PROJ's data folders"},
      {"notagrid.gtx", "PROJ cannot read the geoid model 'notagrid.gtx' as a vertical grid"},
      {"afolder", "geoid model 'afolder' is not a file"},
      {"a,b.gtx", "a comma or a leading @"},
  };
  for (const row &m : rows) {
    SCOPED_TRACE(m.model);
    const result r = run_geoid(dir, {"--model", m.model, "--area", "60,61,8,9", "-o", "grid.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(m.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(dir.exists("grid.txt"));
  }
}

TEST(GeoidTool, ModelValuesThatAreNoGeoidAreRefused) {
  // A no-data value the model does not declare comes through PROJ as a
  // height; written, torva would take -9999 m for the geoid.
  run_dir dir;
  geotiff_model m = small_model();
  m.nodata.clear();
  m.values[7] = -9999.0f; // row 1, column 2: 61.375 north, 9.0 east
  write_geotiff(dir.path("undeclared.tif"), m);
  const result r = run_geoid(dir, {"--model", "undeclared.tif", "--area", "61.2,61.4,8.6,9.4",
                                   "--spacing", "0.125,0.25", "-o", "grid.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the model gives -9999 m at latitude 61.375, longitude 9: no geoid height"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(dir.exists("grid.txt"));
}

TEST(GeoidTool, AreasAcrossTheAntimeridianOrAPoleAreRefused) {
  run_dir dir;
  dir.write("wrapped.txt", "1.0 -17.0 179.9990 700\n1.1 -17.0 179.9999 700\n"
                           "1.2 -17.0 -179.9992 700\n1.3 -17.0 -179.9983 700\n");
  dir.write("polar.txt", "1.0 89.97 10.0 700\n1.1 89.98 40.0 700\n");
  struct row {
    std::vector<std::string> args;
    const char *message;
  };
  const row rows[] = {
      {{"--area", "-17.5,-16.5,179.5,-179.5"},
       "crosses the antimeridian (west edge 179.5 east of "
       "east edge -179.5)"},
      {{"--trajectory", "wrapped.txt"},
       "the trajectory crosses the antimeridian between lines 2 "
       "and 3"},
      {{"--area", "89.5,90.5,0,10"}, "reaches past the north pole"},
      {{"--trajectory", "polar.txt"}, "of the north pole"},
  };
  for (const row &c : rows) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = {"--model", "egm96_15.gtx", "-o", "grid.txt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const result r = run_geoid(dir, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("grid.txt"));
  }
}

TEST(GeoidTool, CommandLineOutputsAndFailures) {
  run_dir dir;
  result r = run_geoid(dir, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("usage: torva-geoid --model MODEL", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");

  r = run_geoid(dir, {"--model", "egm96_15.gtx", "--area", "60,61,8,9", "--bogus"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "torva-geoid: unknown option '--bogus'\n(see torva-geoid --help)\n");
  EXPECT_EQ(r.out, "");

  // Standard output without -o, the same text with it.
  const std::vector<std::string> base = {"--model",           "egm96_15.gtx", "--area",
                                         "60.8,61.3,8.7,9.6", "--spacing",    "0.1"};
  r = run_geoid(dir, base);
  ASSERT_EQ(r.status, 0) << r.err;
  auto with_o = base;
  with_o.insert(with_o.end(), {"-o", "grid.txt"});
  ASSERT_EQ(run_geoid(dir, with_o).status, 0);
  EXPECT_EQ(r.out, dir.read("grid.txt"));
  EXPECT_EQ(split_lines(r.out)[0], "60.8 61.3 8.7 9.6 0.1 0.1");
  EXPECT_NE(r.err.find("6 x 10 nodes"), std::string::npos) << r.err;

  // A grid that cannot be written leaves nothing behind.
  auto unwritable = base;
  unwritable.insert(unwritable.end(), {"-o", "no/such/folder/grid.txt"});
  r = run_geoid(dir, unwritable);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write 'no/such/folder/grid.txt'"), std::string::npos) << r.err;

  // The output never replaces an input.
  const std::string traj = "9.5 60.9 8.8 700\n9.6 61.2 9.4 702\n";
  dir.write("traj.txt", traj);
  r = run_geoid(dir, {"--model", "egm96_15.gtx", "--trajectory", "traj.txt", "-o", "./traj.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("traj.txt"), traj);

  // A trajectory that cannot be read is a failure of the input (1), told with its line.
  dir.write("bad.txt", "9.5 60.9 8.8 700\n9.6 61.2 x 702\n");
  r = run_geoid(dir, {"--model", "egm96_15.gtx", "--trajectory", "bad.txt", "-o", "bad-grid.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("line 2: cannot read \"x\" as a number"), std::string::npos) << r.err;
  EXPECT_FALSE(dir.exists("bad-grid.txt"));

  // Only the files meant to be there: no temporary file left by any run.
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir.path("")))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bad.txt", "grid.txt", "traj.txt"}));
}

// -o names a link or a device: the grid goes where the link leads and a
// device is written in place; neither is ever replaced by a file of its own.
TEST(GeoidTool, OutputThroughLinksAndDevices) {
  const std::vector<std::string> base = {"--model", "egm96_15.gtx", "--area", "60,61,8,9"};
  struct row {
    const char *what;
    const char *link_to; // what -o out is a link to; "" for a directory named out
    int status;
    const char *err;     // the start of standard error
    const char *grid_in; // where the grid is, "" for nowhere in the folder
  } rows[] = {
      {"link to a file", "t.txt", 0, "torva-geoid: 5 x 5 nodes", "t.txt"},
      {"link to a file not there yet", "new.txt", 0, "torva-geoid: 5 x 5 nodes", "new.txt"},
      {"link to the null device", "/dev/null", 0, "torva-geoid: 5 x 5 nodes", ""},
      {"link to a full device", "/dev/full", 1,
       "torva-geoid: cannot write 'out': No space left on device\n", ""},
      {"a directory", "", 1, "torva-geoid: cannot write 'out': it is a directory\n", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    run_dir dir;
    dir.write("t.txt", "old\n");
    if (*r.link_to)
      std::filesystem::create_symlink(r.link_to, dir.path("out"));
    else
      std::filesystem::create_directory(dir.path("out"));
    auto args = base;
    args.insert(args.end(), {"-o", "out"});
    const result res = run_geoid(dir, args);
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.err.rfind(r.err, 0), 0u) << res.err;
    const auto kind = std::filesystem::symlink_status(dir.path("out")).type();
    EXPECT_EQ(kind, *r.link_to ? std::filesystem::file_type::symlink
                               : std::filesystem::file_type::directory);
    if (*r.grid_in) {
      EXPECT_EQ(split_lines(dir.read(r.grid_in))[0], "60 61 8 9 0.25 0.25");
    } else {
      EXPECT_EQ(dir.read("t.txt"), "old\n");
    }
  }
}

} // namespace
} // namespace torva::geoid::testing
