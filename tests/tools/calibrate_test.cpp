// torva-calibrate against the simulator's truth: flights flown with an
// installation error the controls do not know.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "support/run_dir.hpp"
#include "torva_sim.h"

namespace {

struct flight_spec {
  std::string folder;
  std::vector<std::string> args;
};

struct angle_row {
  bool determined = false;
  double control = 0, estimate = 0, sigma = 0;
};

class calibrate_run {
public:
  // Simulates the flights into the run's folder, all over one terrain
  // (same origin and seed) with the same hidden installation error.
  void fly(const std::vector<flight_spec> &flights, const std::vector<std::string> &common) {
    std::string manifest;
    for (const auto &f : flights) {
      std::vector<std::string> args = {"--out", dir.path(f.folder)};
      args.insert(args.end(), common.begin(), common.end());
      args.insert(args.end(), f.args.begin(), f.args.end());
      torva_sim::survey(torva_sim::parse_options(args)).write();
      manifest += f.folder + "\n";
    }
    dir.write("manifest.txt", manifest);
  }

  int calibrate(const std::string &extra = "") {
    const std::string cmd = std::string(TORVA_CALIBRATE_EXE) + " " + dir.path("manifest.txt") +
                            " --geodesy wgs84 " + extra + " >" + dir.path("out.txt") + " 2>" +
                            dir.path("err.txt");
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // roll, pitch, heading as calibration.csv gives them.
  std::array<angle_row, 3> table() const {
    std::istringstream in(dir.read("calibration.csv"));
    std::string line;
    std::getline(in, line);
    std::array<angle_row, 3> rows;
    const char *names[3] = {"roll", "pitch", "heading"};
    for (int k = 0; k < 3; ++k) {
      std::getline(in, line);
      std::vector<std::string> f;
      std::stringstream ls(line);
      for (std::string c; std::getline(ls, c, ',');) f.push_back(c);
      EXPECT_EQ(f.at(0), names[k]);
      rows[k].determined = f.at(5) == "yes";
      rows[k].control = std::stod(f.at(1));
      if (rows[k].determined) {
        rows[k].estimate = std::stod(f.at(2));
        rows[k].sigma = std::stod(f.at(4));
      }
    }
    return rows;
  }

  std::vector<std::string> lines(const std::string &name) const {
    std::istringstream in(dir.read(name));
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  torva::testing::run_dir dir;
};

// Four strips from one point in the four directions, crossing pairwise in
// the corners, and a second flying height over the first: pitch and heading
// show on the sloping terrain, roll everywhere.
const std::vector<flight_spec> star = {{"north", {"--heading", "0"}},
                                       {"east", {"--heading", "90"}},
                                       {"south", {"--heading", "180"}},
                                       {"west", {"--heading", "270"}},
                                       {"north_high", {"--heading", "0", "--altitude", "450"}}};

std::vector<std::string> star_common(const std::string &hidden, const std::string &seed) {
  return {"--world",
          "wgs84",
          "--duration",
          "8",
          "--nmeas",
          "200",
          "--lead",
          "3",
          "--swath",
          "90",
          "--slope",
          "8,30",
          "--seed",
          seed,
          "--misalign",
          "0.02,-0.01,0.03",
          "--hidden-misalign",
          hidden};
}

TEST(Calibrate, RecoversTheHiddenMisalignmentWithinItsSigmas) {
  struct case_t {
    std::array<double, 3> hidden; // roll, pitch, heading
    const char *seed;
  };
  const case_t cases[] = {{{0.05, -0.03, 0.10}, "5"}, {{-0.04, 0.02, -0.08}, "11"}};
  const double control[3] = {-0.01, 0.02, 0.03}; // roll, pitch, heading of --misalign
  const double tolerance[3] = {0.002, 0.002, 0.005};
  for (const auto &c : cases) {
    calibrate_run run;
    std::ostringstream hidden;
    hidden << c.hidden[1] << ',' << c.hidden[0] << ',' << c.hidden[2]; // pitch, roll, heading
    run.fly(star, star_common(hidden.str(), c.seed));
    ASSERT_EQ(run.calibrate(), 0) << run.dir.read("err.txt");
    const auto rows = run.table();
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(std::string("angle ") + std::to_string(k) + ", seed " + c.seed);
      ASSERT_TRUE(rows[k].determined);
      EXPECT_NEAR(rows[k].control, control[k], 1e-9);
      const double error = rows[k].estimate - (control[k] + c.hidden[k]);
      EXPECT_LE(std::fabs(error), tolerance[k]);
      EXPECT_GT(rows[k].sigma, 0.0);
      EXPECT_LE(std::fabs(error), 3 * rows[k].sigma + 1e-6); // the table's last digit
    }
    // Only the misalignment line changes, in the control's order.
    const auto before = run.lines("north/control.txt");
    const auto after = run.lines("north/control.calibrated.txt");
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      if (i != 11) {
        EXPECT_EQ(before[i], after[i]) << "line " << i + 1;
      }
    }
    std::istringstream angles(after[11]);
    double pitch = 0, roll = 0, heading = 0;
    angles >> pitch >> roll >> heading;
    EXPECT_NEAR(pitch, rows[1].estimate, 5e-7);
    EXPECT_NEAR(roll, rows[0].estimate, 5e-7);
    EXPECT_NEAR(heading, rows[2].estimate, 5e-7);
  }
}

// Two strips along one track at two heights over nearly flat ground: the
// strips move alike under pitch and heading, which stay as they were.
TEST(Calibrate, SameDirectionStripsOverFlatGroundLeavePitchAndHeadingOpen) {
  calibrate_run run;
  run.fly({{"low", {"--heading", "0"}}, {"high", {"--heading", "0", "--altitude", "450"}}},
          {"--world", "wgs84", "--duration", "8", "--nmeas", "200", "--lead", "3", "--swath", "90",
           "--seed", "5", "--misalign", "0.0125,-0.5,0.25", "--hidden-misalign",
           "-0.03,0.05,0.10"});
  ASSERT_EQ(run.calibrate(), 0) << run.dir.read("err.txt");
  const auto rows = run.table();
  EXPECT_FALSE(rows[1].determined);
  EXPECT_FALSE(rows[2].determined);
  const auto out = run.dir.read("out.txt");
  EXPECT_NE(out.find("pitch            0.012500               -"), std::string::npos) << out;
  std::istringstream angles(run.lines("low/control.calibrated.txt").at(11));
  std::string pitch, roll, heading;
  angles >> pitch >> roll >> heading;
  EXPECT_EQ(pitch, "0.0125");
  EXPECT_EQ(heading, "0.2500");
}

TEST(Calibrate, RefusesFlightsItCannotCombine) {
  struct case_t {
    const char *what;
    std::vector<std::string> second; // options of the second flight
    const char *message;
  };
  const case_t cases[] = {
      {"lever arms",
       {"--heading", "90", "--lever", "0.5,0,0"},
       "north and east do not share one installation: their lever arms differ"},
      {"misalignments", {"--heading", "90", "--misalign", "0.1,0,0"}, "their misalignments differ"},
      {"no overlap", {"--heading", "90", "--lat", "61.5"}, "no overlap"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    calibrate_run run;
    run.fly({{"north", {"--heading", "0"}}, {"east", c.second}},
            {"--world", "wgs84", "--duration", "3", "--nmeas", "100", "--lead", "3", "--swath",
             "90", "--slope", "8,30"});
    EXPECT_EQ(run.calibrate(), 1);
    EXPECT_NE(run.dir.read("err.txt").find(c.message), std::string::npos)
        << run.dir.read("err.txt");
    EXPECT_FALSE(std::ifstream(run.dir.path("north/control.calibrated.txt")).good());
  }
}

} // namespace
