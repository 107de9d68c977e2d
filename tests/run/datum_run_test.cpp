// Whole runs with the trajectory in a frame of its own, or a LAS system
// whose datum PROJ reaches only roughly: what standard error is told, what
// is refused and when, and that the console and the other files never
// change with it.
#include "torva_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <proj.h>
#include <sstream>
#include <string>
#include <vector>

#include "georef/crs.hpp"
#include "support/las_readback.hpp"
#include "support/run_dir.hpp"
#include "support/text_points.hpp"

namespace torva::testing {
namespace {

// A simulated flight of 2 s in a scratch folder, run in-process.
struct survey {
  explicit survey(std::vector<std::string> args) {
    args.insert(args.end(),
                {"--duration", "2", "--nmeas", "20", "--seed", "4", "--out", dir.path("")});
    torva_sim::survey(torva_sim::parse_options(args)).write();
    control = dir.read(torva_sim::control_file);
  }

  // Runs with the options, control lines (from 1) replaced; standard error
  // in notes.
  int run(const run_options &opts, const std::map<int, std::string> &lines = {}) {
    std::vector<std::string> c = split_lines(control);
    for (const auto &[n, text] : lines) c.at(static_cast<std::size_t>(n - 1)) = text;
    std::string joined;
    for (const std::string &l : c) joined += l + '\n';
    return dir.run(joined, console, &notes, opts);
  }

  // Every file of the folder, by name.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> all;
    for (const auto &e : std::filesystem::directory_iterator(dir.path("")))
      all[e.path().filename().string()] = dir.read(e.path().filename().string());
    return all;
  }

  run_dir dir;
  std::string control, console, notes;
};

run_options las(const std::string &crs, const std::string &frame = "",
                double epoch = std::nan("")) {
  run_options o;
  o.las = "p.las";
  o.crs = crs;
  o.datum.frame = frame;
  o.datum.epoch = epoch;
  return o;
}

std::size_t lines_in(const std::string &s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

// WGS 84 to ETRS89 is PROJ's null transformation of a metre: standard
// error says so in one line, and the console and every other file stay as
// a run into WGS 84's own UTM zone leaves them. --strict-datum stops such
// a run when its LAS file starts, which leaves no LAS file.
TEST(DatumRun, ARoughTransformationIsToldOnStandardErrorOnly) {
  survey s({});
  ASSERT_EQ(s.run(las("EPSG:32632")), 0) << s.console;
  const std::string console = s.console, quiet = s.notes;
  auto files = s.files();
  ASSERT_EQ(s.run(las("EPSG:25832")), 0) << s.console;
  EXPECT_EQ(s.console, console);
  EXPECT_EQ(lines_in(s.notes), lines_in(quiet) + 1) << s.notes;
  const std::string warning =
      "LAS file \"p.las\": at the flight's first point PROJ takes WGS 84 to ETRS89 / UTM zone 32N "
      "through \"Inverse of ETRS89 to WGS 84 (1) + UTM zone 32N\", accurate to 1 m, more than the "
      "0.1 m of --max-datum-error; --trajectory-frame names the trajectory's frame and epoch, "
      "--strict-datum refuses such a run\n";
  EXPECT_EQ(s.notes, warning + quiet);
  for (const auto &[name, content] : s.files())
    if (name != "p.las") {
      EXPECT_EQ(content, files[name]) << name;
    }

  run_options lenient = las("EPSG:25832");
  lenient.datum.max_error = 1.0;
  ASSERT_EQ(s.run(lenient), 0) << s.console;
  EXPECT_EQ(s.notes, quiet);

  run_options strict = las("EPSG:25832");
  strict.datum.strict = true;
  EXPECT_EQ(s.run(strict), 1);
  EXPECT_NE(s.console.find("\n *** --strict-datum: at the flight's first point PROJ takes WGS 84 "
                           "to ETRS89 / UTM zone 32N through \"Inverse of ETRS89 to WGS 84 (1) + "
                           "UTM zone 32N\", accurate to 1 m, more than the 0.1 m of "
                           "--max-datum-error\n"),
            std::string::npos)
      << s.console;
  EXPECT_FALSE(s.dir.exists("p.las"));
}

// ETRS89 to the old German DHDN: PROJ has the BETA2007 grid (0.9 m) for
// Germany and Helmert transformations of 1 to 3 m. Which one a flight gets
// is known only where it flies: the command line lets a limit of 1 m
// through, the run stops where only the 3 m one applies.
TEST(DatumRun, StrictnessIsJudgedWhereTheFlightIs) {
  datum_options d;
  d.frame = "EPSG:4937";
  d.strict = true;
  d.max_error = 1.0;
  EXPECT_EQ(datum_option_error("EPSG:31467", d), "");
  for (const bool in_germany : {true, false}) {
    SCOPED_TRACE(in_germany ? "in Germany" : "in the Alps south of it");
    survey s({"--lat", in_germany ? "50.0" : "46.0", "--lon", "9.0"});
    run_options o = las("EPSG:31467", "EPSG:4937");
    o.datum = d;
    const int status = s.run(o);
    if (in_germany) {
      EXPECT_EQ(status, 0) << s.console;
      EXPECT_EQ(s.notes.find("PROJ takes"), std::string::npos) << s.notes;
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(s.console.find(" *** --strict-datum: at the flight's first point PROJ takes ETRS89 "
                             "to DHDN / 3-degree Gauss-Kruger zone 3 through \"Inverse of DHDN to "
                             "ETRS89 (2) + 3-degree Gauss-Kruger zone 3\", accurate to 3 m"),
              std::string::npos)
        << s.console;
  }
}

// PROJ makes heights of the system's own from the ellipsoidal ones: a
// geoid grid in line 3 as well is refused before any file is made.
TEST(DatumRun, HeightsOfTheirOwnAndAGeoidGridAreRefusedBeforeAnyFile) {
  survey s({});
  const auto before = s.files();
  EXPECT_EQ(s.run(las("EPSG:32632+5773")), 1);
  EXPECT_EQ(s.console, " *** --crs EPSG:32632+5773 has heights of its own, which PROJ makes from "
                       "the trajectory's ellipsoidal heights, and line 3 takes a geoid grid off "
                       "them as well: set line 3 to 0, or give --crs a system without heights of "
                       "its own\n");
  EXPECT_EQ(s.notes, "");
  EXPECT_EQ(s.files(), before);
}

// Without a geoid grid, the same flight in WGS 84's UTM zone with
// ellipsoidal heights and with EGM96 heights: the same eastings and
// northings, and heights lower by the geoid's height above the
// ellipsoid, as cs2cs gives it at each point.
TEST(DatumRun, HeightsOfTheirOwnAreTheGeoidModelsOfProj) {
  TORVA_NEED_NODE();
  ASSERT_STRNE(TORVA_CS2CS, "") << "cs2cs (proj-bin) is missing: run scripts/setup";
  survey s({"--no-geoid"});
  ASSERT_EQ(s.run(las("")), 0) << s.console;
  const las_readback geographic = read_las(s.dir.path("p.las"));
  ASSERT_EQ(s.run(las("EPSG:32632")), 0) << s.console;
  const las_readback plain = read_las(s.dir.path("p.las"));
  ASSERT_EQ(s.run(las("EPSG:32632+5773")), 0) << s.console;
  const las_readback egm96 = read_las(s.dir.path("p.las"));
  ASSERT_TRUE(geographic.ok && plain.ok && egm96.ok);
  ASSERT_EQ(egm96.points.size(), plain.points.size());
  ASSERT_GT(egm96.points.size(), 100u);

  std::string input;
  const std::size_t X = plain.column("X"), Y = plain.column("Y"), Z = plain.column("Z");
  for (const auto &p : geographic.points) {
    char line[80];
    std::snprintf(line, sizeof line, "%.9f %.9f 0\n", p[Y], p[X]);
    input += line;
  }
  s.dir.write("at.txt", input);
  int status = 0;
  const std::string out =
      run_command(shell_quoted(TORVA_CS2CS) + " -f %.6f EPSG:4979 EPSG:4326+5773 < " +
                      shell_quoted(s.dir.path("at.txt")),
                  &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::vector<double> geoid; // the EGM96 height of a point on the ellipsoid: -N
  for (double lat, lon, h; lines >> lat >> lon >> h;) geoid.push_back(h);
  ASSERT_EQ(geoid.size(), egm96.points.size()) << out;
  double worst = 0.0;
  for (std::size_t k = 0; k < egm96.points.size(); ++k) {
    SCOPED_TRACE("point " + std::to_string(k + 1));
    const auto &a = plain.points[k], &b = egm96.points[k];
    EXPECT_NEAR(b[X], a[X], 0.001);
    EXPECT_NEAR(b[Y], a[Y], 0.001);
    // Both heights are rounded to the millimetre.
    EXPECT_NEAR(b[Z] - a[Z], geoid[k], 0.0011);
    worst = std::max(worst, std::fabs(b[Z] - a[Z] - geoid[k]));
  }
  RecordProperty("worst_mm_egm96_against_cs2cs", std::to_string(worst * 1000.0));
  // The geoid lies some 40 m above the ellipsoid in southern Norway.
  EXPECT_LT(geoid.front(), -30.0);
}

// Without --crs the points stay in the trajectory's frame, which the WKT
// names (in two dimensions, as WKT 1 has it); the epoch, for which it has
// no room, is told on standard error.
TEST(DatumRun, WithoutCrsThePointsStayInTheFrame) {
  TORVA_NEED_NODE();
  survey s({"--no-geoid"});
  ASSERT_EQ(s.run(las("")), 0) << s.console;
  const std::string wgs84 = s.dir.read("p.las"), quiet = s.notes;
  const las_readback w = read_las(s.dir.path("p.las"));
  ASSERT_EQ(s.run(las("", "EPSG:7912", 2026.9)), 0) << s.console;
  const std::string itrf = s.dir.read("p.las");
  EXPECT_EQ(s.notes, "LAS file \"p.las\": longitudes and latitudes in ITRF2014 at epoch 2026.9 "
                     "as the trajectory gives them; the file's WKT names the frame, and has no "
                     "room for the epoch\n" +
                         quiet);
  const las_readback a = read_las(s.dir.path("p.las"));
  ASSERT_TRUE(a.ok && w.ok) << a.error << w.error;
  PJ_CONTEXT *ctx = proj_context_create();
  PJ *named = proj_create(ctx, a.wkt.c_str());
  PJ *frame = proj_create(ctx, "EPSG:9000");
  EXPECT_TRUE(named && frame && proj_is_equivalent_to(named, frame, PJ_COMP_EQUIVALENT)) << a.wkt;
  proj_destroy(named);
  proj_destroy(frame);
  proj_context_destroy(ctx);
  // The records are those of WGS 84: the same numbers, another frame.
  const auto records = [](const std::string &file, const las_readback &r) {
    return file.substr(static_cast<std::size_t>(r.number("pointDataOffset")));
  };
  EXPECT_EQ(a.points.size(), w.points.size());
  EXPECT_EQ(records(itrf, a), records(wgs84, w));
}

} // namespace
} // namespace torva::testing
