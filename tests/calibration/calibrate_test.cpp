// torva-calibrate against the simulator's truth: flights flown with an
// installation error the controls do not know.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "qa/overlap.hpp"
#include "run/control.hpp"
#include "support/run_dir.hpp"
#include "support/sanitized.hpp"
#include "text/output.hpp"
#include "text/record_reader.hpp"
#include "torva_sim.h"

namespace {

constexpr const char *torva_calibrate_names[3] = {"roll", "pitch", "heading"};

struct flight_plan {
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
  void fly(const std::vector<flight_plan> &flights, const std::vector<std::string> &common) {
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

  // roll, pitch, heading (and the range offset, of rows 4) as
  // calibration.csv gives them.
  std::array<angle_row, 4> table(int rows_expected = 3) const {
    std::istringstream in(dir.read("calibration.csv"));
    std::string line;
    std::getline(in, line);
    std::array<angle_row, 4> rows;
    const char *names[4] = {"roll", "pitch", "heading", "range (m)"};
    for (int k = 0; k < rows_expected; ++k) {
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
    EXPECT_FALSE(std::getline(in, line)) << "a row too many: " << line;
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
const std::vector<flight_plan> star = {{"north", {"--heading", "0"}},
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
      {"calibrations",
       {"--heading", "90", "--lcal", "T"},
       "their scanner calibration switches differ"},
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

// The standard calibration pattern over terrain with buildings (see the
// README's recipe): two opposite-direction pairs half a swath apart, so that
// the two north lines are a same-direction pair at 50 % side overlap, a line
// across them all, and a north line at twice the height. 300 m above the
// ground with a 60° fan the swath is 346 m; the ground rises 12 % towards
// 30°, and one house in three blocks of 120 m gives roofs of both slopes.
constexpr double pi = 3.14159265358979323846;
constexpr double pattern_lat = 61.0, pattern_lon = 9.0;

// Geodetic position of metres north and east of the pattern's origin, on
// the ellipsoid's radii there: where the simulator starts a line.
std::string position(double north, double east, bool lat) {
  const double a = 6378137.0, f = 1.0 / 298.257223563, e2 = f * (2.0 - f);
  const double s = std::sin(pattern_lat * pi / 180), w = std::sqrt(1.0 - e2 * s * s);
  const double m = a * (1.0 - e2) / (w * w * w), n = a / w;
  char b[32];
  if (lat)
    std::snprintf(b, sizeof b, "%.9f", pattern_lat + north / (m * pi / 180));
  else
    std::snprintf(b, sizeof b, "%.9f",
                  pattern_lon + east / (n * std::cos(pattern_lat * pi / 180) * pi / 180));
  return b;
}

struct pattern_line {
  const char *folder;
  double north, east, heading, duration, altitude;
};

// The simulator's line starts 3 s (180 m) before its first scan; a line
// flown south starts beyond the north lines' end so that both scan the same
// 480 m.
const pattern_line standard_lines[] = {
    {"north_a", 0, 0, 0, 8, 300},      {"south_a", 840, 0, 180, 8, 300},
    {"north_b", 0, 173, 0, 8, 300},    {"south_b", 840, 173, 180, 8, 300},
    {"cross", 420, -480, 90, 14, 300}, {"high", 0, 86, 0, 8, 600},
};

// The hidden installation error of the pattern tests and the controls'
// misalignment (roll, pitch, heading), degrees.
constexpr std::array<double, 3> pattern_hidden = {0.05, -0.03, 0.10};
constexpr std::array<double, 3> pattern_control = {-0.01, 0.02, 0.03};

std::vector<flight_plan> standard_pattern(int seed, const std::vector<std::string> &extra) {
  std::vector<flight_plan> out;
  int k = 0;
  for (const auto &l : standard_lines) {
    // Each line its own noise: one stream shared by two lines would tie
    // their errors together.
    std::vector<std::string> args = {"--lat",      position(l.north, l.east, true),
                                     "--lon",      position(l.north, l.east, false),
                                     "--heading",  std::to_string(l.heading),
                                     "--duration", std::to_string(l.duration),
                                     "--altitude", std::to_string(l.altitude),
                                     "--seed",     std::to_string(seed * 10 + k++)};
    args.insert(args.end(), extra.begin(), extra.end());
    out.push_back({l.folder, args});
  }
  return out;
}

std::vector<std::string> pattern_common(int seed, bool hidden) {
  std::ostringstream h, c;
  h << pattern_hidden[1] << ',' << pattern_hidden[0] << ',' << pattern_hidden[2];
  c << pattern_control[1] << ',' << pattern_control[0] << ',' << pattern_control[2];
  return {"--world",
          "wgs84",
          "--terrain",
          "61,9," + std::to_string(seed),
          "--buildings",
          "--slope",
          "12,30",
          "--swath",
          "60",
          "--speed",
          "60",
          "--scan-rate",
          "20",
          "--nmeas",
          "100",
          "--lead",
          "3",
          "--range-noise",
          "0.02",
          "--misalign",
          c.str(),
          "--hidden-misalign",
          hidden ? h.str() : "0,0,0"};
}

// Over many seeds of terrain and noise the estimates fall within the
// tolerances, and their errors within three of their own sigmas (all but
// one seed in twenty).
TEST(CalibrateStandardPattern, RecoversTheHiddenMisalignmentOverManySeeds) {
  // The standard pattern is flown for many seeds; under the sanitizers a few
  // of them are enough to run every line of the adjustment.
  const int seeds = TORVA_SANITIZED ? 1 : 20;
  const double tolerance[3] = {0.002, 0.002, 0.005};
  std::array<int, 3> within{};
  std::array<double, 3> worst{}, worst_ratio{};
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    calibrate_run run;
    run.fly(standard_pattern(seed, {}), pattern_common(seed, true));
    ASSERT_EQ(run.calibrate("--no-overlap"), 0) << run.dir.read("err.txt");
    EXPECT_FALSE(run.dir.exists("calibration-overlap.csv"));
    const auto rows = run.table();
    for (std::size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(torva_calibrate_names[k]);
      ASSERT_TRUE(rows[k].determined) << run.dir.read("out.txt");
      EXPECT_NEAR(rows[k].control, pattern_control[k], 1e-9);
      const double error = rows[k].estimate - (pattern_control[k] + pattern_hidden[k]);
      EXPECT_LE(std::fabs(error), tolerance[k]) << run.dir.read("out.txt");
      EXPECT_GT(rows[k].sigma, 0.0);
      // The table's last digit is half a millionth of a degree.
      within[k] += std::fabs(error) <= 3 * rows[k].sigma + 5e-7;
      worst[k] = std::max(worst[k], std::fabs(error));
      worst_ratio[k] = std::max(worst_ratio[k], std::fabs(error) / rows[k].sigma);
    }
  }
  for (std::size_t k = 0; k < 3; ++k) {
    std::printf("%s: largest error %.6f deg, %.1f sigma; %d of %d within 3 sigma\n",
                torva_calibrate_names[k], worst[k], worst_ratio[k], within[k], seeds);
    EXPECT_GE(within[k], seeds - seeds / 20) << torva_calibrate_names[k];
  }
}

// A share of gross errors hardly moves the estimate: the same flights with
// and without 5 % blunders of 1 to 5 m.
TEST(CalibrateStandardPattern, GrossErrorsDoNotPullTheEstimate) {
  const std::vector<int> seeds = TORVA_SANITIZED ? std::vector<int>{3} : std::vector<int>{3, 4};
  for (int seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    calibrate_run clean, gross;
    clean.fly(standard_pattern(seed, {}), pattern_common(seed, true));
    gross.fly(standard_pattern(seed, {"--gross", "0.05"}), pattern_common(seed, true));
    ASSERT_EQ(clean.calibrate("--no-overlap"), 0) << clean.dir.read("err.txt");
    ASSERT_EQ(gross.calibrate("--no-overlap"), 0) << gross.dir.read("err.txt");
    const auto a = clean.table(), b = gross.table();
    for (std::size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(torva_calibrate_names[k]);
      ASSERT_TRUE(a[k].determined && b[k].determined);
      std::printf("seed %d %s: moved %.6f deg by the gross errors\n", seed,
                  torva_calibrate_names[k], b[k].estimate - a[k].estimate);
      EXPECT_LE(std::fabs(b[k].estimate - a[k].estimate), 0.001);
    }
  }
}

// Each flight of the pattern processed to LAS with the given control, the
// LAS files judged by torva-overlap: the interswath RMSDz pooled over the
// pairs' compared cells.
double campaign_rmsdz(const calibrate_run &run, const std::string &control) {
  std::vector<std::filesystem::path> las;
  for (const auto &l : standard_lines) {
    const std::filesystem::path folder = run.dir.path(l.folder);
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    int status = 0;
    {
      torva::text::line_source in;
      in.from_text(run.dir.read(std::string(l.folder) + "/" + control), "control input");
      torva::output_file console, errors;
      console.capture("standard output");
      errors.capture("standard error");
      torva::run_options o;
      o.las = "strip.las";
      o.conversion = torva::geodesy::wgs84;
      status = torva::run(in, console, errors, o);
      EXPECT_EQ(status, 0) << errors.captured();
    }
    std::filesystem::current_path(cwd);
    las.push_back(folder / "strip.las");
  }
  torva::qa::overlap_options opt;
  opt.inputs = las;
  opt.out_dir = run.dir.path("");
  opt.cell = 10;
  opt.picture = false;
  std::ostringstream note;
  const auto r = torva::qa::analyse(opt, note);
  double sum = 0, cells = 0;
  for (const auto &p : r.pairs) {
    sum += static_cast<double>(p.cells) * p.rmsdz * p.rmsdz;
    cells += static_cast<double>(p.cells);
  }
  EXPECT_GT(cells, 1000);
  return cells > 0 ? std::sqrt(sum / cells) : 0.0;
}

// The calibrated controls make the campaign agree as well as the same
// flights flown without the installation error.
TEST(CalibrateStandardPattern, CalibratedCampaignAgreesLikeAnErrorFreeOne) {
  const int seed = 2;
  calibrate_run hidden, clean;
  hidden.fly(standard_pattern(seed, {}), pattern_common(seed, true));
  clean.fly(standard_pattern(seed, {}), pattern_common(seed, false));
  // The strips judged before and after go to a scratch folder of the
  // tool's own beside the manifest: a user's folder of a like name is left
  // alone, and nothing is left behind.
  std::filesystem::create_directories(hidden.dir.path(".torva-calibrate-qa"));
  hidden.dir.write(".torva-calibrate-qa/keep.txt", "mine\n");
  ASSERT_EQ(hidden.calibrate(), 0) << hidden.dir.read("err.txt");
  EXPECT_EQ(hidden.dir.read(".torva-calibrate-qa/keep.txt"), "mine\n");
  for (const auto &e : std::filesystem::directory_iterator(hidden.dir.path("")))
    EXPECT_EQ(e.path().filename().string().rfind(".torva-calibrate-qa.", 0), std::string::npos)
        << e.path();
  const double before = campaign_rmsdz(hidden, "control.txt");
  const double after = campaign_rmsdz(hidden, "control.calibrated.txt");
  const double error_free = campaign_rmsdz(clean, "control.txt");
  std::printf("interswath RMSDz: before %.4f m, after %.4f m, error-free %.4f m\n", before, after,
              error_free);
  EXPECT_GT(before, 2 * error_free);
  EXPECT_NEAR(after / error_free, 1.0, 0.1);
  // The tool's own interswath figures before and after, pooled the same way:
  // its points are torva's, so they are the figures of the runs above.
  std::istringstream in(hidden.dir.read("calibration-overlap.csv"));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "flight_a,flight_b,cells_before,mean_dz_before_m,rmsdz_before_m,cells_after,"
                  "mean_dz_after_m,rmsdz_after_m,judged");
  double sums[2] = {0, 0}, cells[2] = {0, 0};
  int pairs = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string c; std::getline(ls, c, ',');) f.push_back(c);
    ASSERT_EQ(f.size(), 9u) << line;
    EXPECT_EQ(f[8], "yes") << line;
    ++pairs;
    for (int k = 0; k < 2; ++k) {
      const double n = std::stod(f[static_cast<std::size_t>(2 + 3 * k)]);
      const double rms = std::stod(f[static_cast<std::size_t>(4 + 3 * k)]);
      sums[k] += n * rms * rms;
      cells[k] += n;
    }
    EXPECT_LT(std::stod(f[7]), std::stod(f[4])) << line;
  }
  EXPECT_GE(pairs, 10);
  ASSERT_GT(cells[0], 0);
  ASSERT_GT(cells[1], 0);
  EXPECT_NEAR(std::sqrt(sums[0] / cells[0]), before, 0.05 * before);
  EXPECT_NEAR(std::sqrt(sums[1] / cells[1]), after, 0.05 * after);
  EXPECT_NE(hidden.dir.read("out.txt").find("interswath figures (torva-overlap, 10 m cells)"),
            std::string::npos);
}

// A flight whose recording stops part-way is named; its scans before the cut
// and the other flights are still used.
TEST(Calibrate, AFlightCutShortIsNamedAndItsScansUsed) {
  calibrate_run run;
  run.fly({star[0], star[1], star[2]}, star_common("0,0.05,0", "3"));
  const std::string scan = run.dir.path("south/scan.dat");
  const auto size = std::filesystem::file_size(scan);
  // Two thirds of the recording and part of one more record.
  std::filesystem::resize_file(scan, size * 2 / 3 + 7);
  ASSERT_EQ(run.calibrate(), 0) << run.dir.read("err.txt");
  const std::string err = run.dir.read("err.txt");
  EXPECT_NE(err.find("flight south: the recording ends"), std::string::npos) << err;
  EXPECT_NE(err.find("the scans before it are used"), std::string::npos) << err;
  EXPECT_TRUE(run.dir.exists("south/control.calibrated.txt"));
  const auto rows = run.table();
  ASSERT_TRUE(rows[0].determined);
  EXPECT_NEAR(rows[0].estimate, -0.01 + 0.05, 0.002); // the controls' roll and the hidden one
}

// --solve range: a range offset the controls do not know of is found as a
// fourth unknown over the standard pattern, the angles still within their
// tolerances; a line flown twice along one track at one height over flat
// ground sees every point at the same angle twice, and leaves it open.
TEST(CalibrateRangeOffset, FoundByThePatternOpenOnARepeatedLine) {
  // Under the sanitizers the repeated line alone runs the range offset's code.
  const std::vector<int> seeds = TORVA_SANITIZED ? std::vector<int>{} : std::vector<int>{1, 3};
  const double tolerance[3] = {0.002, 0.002, 0.005};
  for (int seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    calibrate_run run;
    run.fly(standard_pattern(seed, {"--range-offset", "0.1"}), pattern_common(seed, true));
    ASSERT_EQ(run.calibrate("--solve range"), 0) << run.dir.read("err.txt");
    const auto rows = run.table(4);
    for (std::size_t k = 0; k < 3; ++k) {
      ASSERT_TRUE(rows[k].determined);
      EXPECT_LE(std::fabs(rows[k].estimate - (pattern_control[k] + pattern_hidden[k])),
                tolerance[k])
          << torva_calibrate_names[k];
    }
    // The ranges read 0.1 m long: the correction takes it off.
    ASSERT_TRUE(rows[3].determined) << run.dir.read("out.txt");
    EXPECT_EQ(rows[3].control, 0.0);
    EXPECT_NEAR(rows[3].estimate, -0.1, 0.02);
    EXPECT_LE(std::fabs(rows[3].estimate + 0.1), 3 * rows[3].sigma + 5e-7);
    EXPECT_NE(run.dir.read("err.txt").find("the controls have no range offset"), std::string::npos);
    // The calibrated controls carry the angles only.
    std::istringstream angles(run.lines("north_a/control.calibrated.txt").at(11));
    double pitch = 0, roll = 0, heading = 0;
    std::string more;
    angles >> pitch >> roll >> heading >> more;
    EXPECT_NEAR(roll, rows[0].estimate, 5e-7);
    EXPECT_TRUE(more.empty()) << more;
  }
  calibrate_run run;
  run.fly({{"first", {"--seed", "1"}}, {"again", {"--seed", "2"}}},
          {"--world", "wgs84", "--terrain", "61,9,5", "--heading", "0", "--duration", "8",
           "--nmeas", "200", "--lead", "3", "--swath", "90", "--range-noise", "0.02",
           "--range-offset", "0.1"});
  ASSERT_EQ(run.calibrate("--solve range"), 0) << run.dir.read("err.txt");
  const auto rows = run.table(4);
  EXPECT_FALSE(rows[1].determined);
  EXPECT_FALSE(rows[2].determined);
  EXPECT_FALSE(rows[3].determined);
  EXPECT_NE(run.dir.read("out.txt").find("range (m)        0.000000               -"),
            std::string::npos)
      << run.dir.read("out.txt");
}

// ---- refusals, outputs and the controls' text ----------------------------

// Four strips from one point in the four directions: quick to fly and to
// adjust (a dozen iterations), every angle determined.
void fly_four(calibrate_run &run) {
  run.fly({star[0], star[1], star[2], star[3]}, star_common("-0.03,0.05,0.10", "5"));
}

const char *const four[] = {"north", "east", "south", "west"};

// What the tool may write, and whether any of it is there.
std::vector<std::string> outputs_present(const calibrate_run &run) {
  std::vector<std::string> found;
  for (const char *f : four)
    if (run.dir.exists(std::string(f) + "/control.calibrated.txt"))
      found.push_back(std::string(f) + "/control.calibrated.txt");
  for (const char *f : {"calibration.csv", "calibration-overlap.csv"})
    if (run.dir.exists(f)) found.push_back(f);
  return found;
}

std::string joined(const std::vector<std::string> &v) {
  std::string s;
  for (const auto &x : v) s += x + " ";
  return s;
}

// An output that cannot be written refuses the run before the adjustment,
// and nothing at all is written: no flight's calibrated control, no table,
// and an earlier run's files stay as they were.
TEST(CalibrateOutputs, AllTogetherOrNone) {
  struct case_t {
    const char *what;
    std::function<void(calibrate_run &)> block;
    const char *message;
  };
  const case_t cases[] = {
      {"a folder in the way of the last flight's control",
       [](calibrate_run &r) {
         std::filesystem::remove(r.dir.path("west/control.calibrated.txt"));
         std::filesystem::create_directory(r.dir.path("west/control.calibrated.txt"));
       },
       "cannot write " /* west/control.calibrated.txt: it is a directory */},
      {"the last flight's control a link into a folder that cannot be written",
       [](calibrate_run &r) {
         std::filesystem::remove(r.dir.path("west/control.calibrated.txt"));
         std::filesystem::create_symlink("/proc/self/no-such-folder/control.calibrated.txt",
                                         r.dir.path("west/control.calibrated.txt"));
       },
       "west/control.calibrated.txt: No such file or directory (no output was replaced)"},
      {"a folder in the way of calibration.csv",
       [](calibrate_run &r) {
         std::filesystem::remove(r.dir.path("calibration.csv"));
         std::filesystem::create_directory(r.dir.path("calibration.csv"));
       },
       "calibration.csv: it is a directory (no output was replaced)"},
      {"a folder in the way of calibration-overlap.csv",
       [](calibrate_run &r) {
         std::filesystem::create_directory(r.dir.path("calibration-overlap.csv"));
       },
       "calibration-overlap.csv: it is a directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    calibrate_run run;
    fly_four(run);
    // An earlier run's outputs.
    for (const char *f : four)
      run.dir.write(std::string(f) + "/control.calibrated.txt", "earlier\n");
    run.dir.write("calibration.csv", "earlier\n");
    c.block(run);
    EXPECT_EQ(run.calibrate(), 1);
    const std::string err = run.dir.read("err.txt");
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(run.dir.read("out.txt"), "") << "no table";
    for (const char *f : {"north", "east", "south"})
      EXPECT_EQ(run.dir.read(std::string(f) + "/control.calibrated.txt"), "earlier\n") << f;
    if (std::filesystem::is_regular_file(run.dir.path("calibration.csv"))) {
      EXPECT_EQ(run.dir.read("calibration.csv"), "earlier\n");
    }
    EXPECT_FALSE(std::filesystem::is_regular_file(run.dir.path("calibration-overlap.csv")));
    // No temporary file is left behind.
    for (const auto &e : std::filesystem::recursive_directory_iterator(run.dir.path("")))
      EXPECT_EQ(e.path().filename().string().find(".XXXXXX"), std::string::npos) << e.path();
    for (const char *f : four)
      for (const auto &e : std::filesystem::directory_iterator(run.dir.path(f)))
        EXPECT_EQ(e.path().filename().string().rfind("control.calibrated.txt.", 0),
                  std::string::npos)
            << e.path();
  }
}

// The figures before and after belong to the run that wrote them: a run
// without them removes an earlier run's file (a link to one keeps the link,
// with the header alone).
TEST(CalibrateOutputs, NoStaleFiguresBesideANewCalibration) {
  calibrate_run run;
  fly_four(run);
  ASSERT_EQ(run.calibrate(), 0) << run.dir.read("err.txt");
  ASSERT_TRUE(run.dir.exists("calibration-overlap.csv"));
  ASSERT_EQ(run.calibrate("--no-overlap"), 0) << run.dir.read("err.txt");
  EXPECT_TRUE(run.dir.exists("calibration.csv"));
  EXPECT_FALSE(run.dir.exists("calibration-overlap.csv"));

  run.dir.write("kept.csv", "stale\n");
  std::filesystem::create_symlink("kept.csv", run.dir.path("calibration-overlap.csv"));
  ASSERT_EQ(run.calibrate("--no-overlap"), 0) << run.dir.read("err.txt");
  EXPECT_TRUE(std::filesystem::is_symlink(run.dir.path("calibration-overlap.csv")));
  EXPECT_EQ(run.dir.read("kept.csv"),
            "flight_a,flight_b,cells_before,mean_dz_before_m,rmsdz_before_m,cells_after,"
            "mean_dz_after_m,rmsdz_after_m,judged\n");
}

// A flight named twice, under any name or as a copy, would tie with
// itself: refused before anything is written. One recording cut into two
// strips by the controls' windows is two flights, and is taken.
TEST(CalibrateRefusals, AFlightGivenTwice) {
  namespace fs = std::filesystem;
  struct case_t {
    const char *what;
    std::function<std::string(calibrate_run &)> manifest;
    const char *message;
  };
  const case_t cases[] = {
      {"named twice", [](calibrate_run &) { return "north\neast\nsouth\nwest\nnorth\n"; },
       "line 5: "},
      {"through ./", [](calibrate_run &) { return "north\neast\n./north\n"; },
       "is the folder of line 1"},
      {"through a link",
       [](calibrate_run &r) {
         fs::create_directory_symlink("north", r.dir.path("again"));
         return "north\neast\nagain\n";
       },
       "is the folder of line 1"},
      {"its folder copied",
       [](calibrate_run &r) {
         fs::copy(r.dir.path("north"), r.dir.path("copy"), fs::copy_options::recursive);
         return "north\neast\ncopy\n";
       },
       "flights north and copy are one strip twice"},
      {"its recording linked from another folder",
       [](calibrate_run &r) {
         fs::create_directory(r.dir.path("linked"));
         for (const char *f : {"control.txt", "traj.txt", "geoid.txt"})
           fs::copy_file(r.dir.path(std::string("north/") + f),
                         r.dir.path(std::string("linked/") + f));
         fs::create_symlink("../north/scan.dat", r.dir.path("linked/scan.dat"));
         return "north\neast\nlinked\n";
       },
       "are one file and their windows take the same scans"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    calibrate_run run;
    fly_four(run);
    run.dir.write("manifest.txt", c.manifest(run));
    EXPECT_EQ(run.calibrate(), 1);
    const std::string err = run.dir.read("err.txt");
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(outputs_present(run), std::vector<std::string>{}) << joined(outputs_present(run));
  }

  // The first and the second half of the north line's recording, in two
  // folders whose controls name the same scanner file.
  calibrate_run run;
  fly_four(run);
  const auto lines = run.lines("north/control.txt");
  std::istringstream window(lines.at(7));
  double t1 = 0, t2 = 0;
  window >> t1 >> t2;
  const double half = 9.506111; // between two scans of the simulated line
  ASSERT_LT(t1, half);
  ASSERT_LT(half, t2);
  for (const char *part : {"early", "late"}) {
    fs::create_directory(run.dir.path(part));
    std::string control;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string l = lines[i];
      if (i == 0) l = "../north/scan.dat";
      if (i == 7) {
        std::ostringstream w;
        w.precision(10);
        if (std::string(part) == "early")
          w << t1 << ' ' << half;
        else
          w << half << ' ' << t2;
        l = w.str();
      }
      control += l + "\n";
    }
    run.dir.write(std::string(part) + "/control.txt", control);
    for (const char *f : {"traj.txt", "geoid.txt"})
      fs::create_symlink(std::string("../north/") + f, run.dir.path(std::string(part) + "/" + f));
  }
  run.dir.write("manifest.txt", "early\nlate\neast\nsouth\nwest\n");
  EXPECT_EQ(run.calibrate("--no-overlap"), 0) << run.dir.read("err.txt");
  EXPECT_TRUE(run.dir.exists("early/control.calibrated.txt"));
}

// An adjustment that reaches its iteration cap without converging has no
// estimate: it says so, exits with 1 and writes nothing.
TEST(CalibrateRefusals, AnAdjustmentThatDoesNotConverge) {
  calibrate_run run;
  fly_four(run);
  EXPECT_EQ(run.calibrate("--max-iterations 3"), 1);
  const std::string err = run.dir.read("err.txt");
  EXPECT_NE(err.find("the adjustment did not converge: after 3 iterations"), std::string::npos)
      << err;
  EXPECT_NE(err.find("no calibrated controls written"), std::string::npos) << err;
  EXPECT_EQ(outputs_present(run), std::vector<std::string>{}) << joined(outputs_present(run));
  ASSERT_EQ(run.calibrate(), 0) << run.dir.read("err.txt");
  EXPECT_LT(
      std::stoi(run.dir.read("out.txt").substr(run.dir.read("out.txt").find("iterations ") + 11)),
      20);
}

// A manifest is a list of folders: a device without line ends, a line
// without end, a folder or a line holding a control character is refused
// with the reason, never read into memory whole.
TEST(CalibrateRefusals, AManifestThatIsNoList) {
  struct case_t {
    const char *what;
    std::function<std::string(calibrate_run &)> manifest; // its path
    const char *message;
  };
  const case_t cases[] = {
      {"a device without line ends", [](calibrate_run &) { return std::string("/dev/zero"); },
       "\"/dev/zero\", line 1: longer than 1048576 bytes"},
      {"a line without end",
       [](calibrate_run &r) {
         r.dir.write("long.txt", std::string(3 << 20, 'a'));
         return r.dir.path("long.txt");
       },
       "line 1: longer than 1048576 bytes"},
      {"a folder", [](calibrate_run &r) { return r.dir.path("north"); },
       "north is a folder: give the file that names the flight folders"},
      {"a NUL in a line",
       [](calibrate_run &r) {
         r.dir.write("nul.txt", std::string("north\0east\nsouth\n", 17));
         return r.dir.path("nul.txt");
       },
       "nul.txt, line 1: a control character"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    calibrate_run run;
    run.fly({star[0], star[1]}, star_common("0,0,0", "5"));
    const std::string cmd = std::string(TORVA_CALIBRATE_EXE) + " '" + c.manifest(run) +
                            "' --geodesy wgs84 >" + run.dir.path("out.txt") + " 2>" +
                            run.dir.path("err.txt");
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    const std::string err = run.dir.read("err.txt");
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// The misalignment record is where the control reader finds it: a record
// before it that runs over two lines moves it down, and it may itself run
// over two lines with a comment after it. Its three values are rewritten
// there and nowhere else; the calibrated control reads back as the control
// with the estimated angles.
TEST(CalibrateControls, TheMisalignmentRewrittenWhereTheReaderFindsIt) {
  struct case_t {
    const char *what;
    std::function<std::string(const std::vector<std::string> &)> layout; // lines 1..13 in
    std::size_t record_line; // where the misalignment record starts in the layout, from 0
  };
  auto join = [](const std::vector<std::string> &l, std::size_t from, std::size_t to) {
    std::string s;
    for (std::size_t i = from; i < to; ++i) s += l[i] + "\n";
    return s;
  };
  const case_t cases[] = {
      {"line 10 in two lines, the lever arm with the angles' values",
       [&](const std::vector<std::string> &l) {
         const std::string ten = l[9];
         const auto cut = ten.find(' ', ten.find(' ', ten.find(' ') + 1) + 1);
         return join(l, 0, 9) + ten.substr(0, cut) + "\n" + ten.substr(cut + 1) + "\n" + l[11] +
                "\n" + join(l, 11, 13);
       },
       12},
      {"the misalignment in two lines, a comment after it",
       [&](const std::vector<std::string> &l) {
         std::istringstream v(l[11]);
         std::string p, r, h;
         v >> p >> r >> h;
         return join(l, 0, 11) + p + ",\n  " + r + "\t" + h + "  ! pitch, roll, heading\n" +
                join(l, 12, 13);
       },
       11},
      {"a blank line before it and a value too many after it",
       [&](const std::vector<std::string> &l) {
         return join(l, 0, 11) + "\n" + l[11] + " 9.5\n" + join(l, 12, 13);
       },
       12},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    calibrate_run run;
    fly_four(run);
    const auto lines = run.lines("east/control.txt"); // as flown
    // Every flight's control alike: they share one installation.
    for (const char *f : four) {
      const auto l = run.lines(std::string(f) + "/control.txt");
      ASSERT_EQ(l.size(), 13u);
      run.dir.write(std::string(f) + "/control.txt", c.layout(l));
    }
    const std::string control = run.dir.read("east/control.txt");
    ASSERT_EQ(run.calibrate("--no-overlap"), 0) << run.dir.read("err.txt");
    const auto rows = run.table();
    const std::string calibrated = run.dir.read("east/control.calibrated.txt");
    auto read = [](const std::string &text) {
      torva::text::line_source in;
      in.from_text(text, "control");
      torva::run_control ctl;
      torva::read_control_input(in, ctl);
      return ctl;
    };
    const torva::run_control before = read(control), after = read(calibrated);
    ASSERT_TRUE(rows[0].determined && rows[1].determined && rows[2].determined);
    EXPECT_NEAR(after.droll, rows[0].estimate, 5e-7);
    EXPECT_NEAR(after.dpitch, rows[1].estimate, 5e-7);
    EXPECT_NEAR(after.dhead, rows[2].estimate, 5e-7);
    // Everything else reads as before: the lever arm above all.
    EXPECT_EQ(after.dx, before.dx);
    EXPECT_EQ(after.dy, before.dy);
    EXPECT_EQ(after.dz, before.dz);
    EXPECT_EQ(after.lgeom, before.lgeom);
    EXPECT_EQ(after.icalib, before.icalib);
    EXPECT_EQ(after.pcorr1, before.pcorr1);
    EXPECT_EQ(after.t2, before.t2);
    // ... and is the same text: only the three values changed.
    std::string undone = calibrated;
    for (const double v : {rows[1].estimate, rows[0].estimate, rows[2].estimate}) {
      char b[32];
      std::snprintf(b, sizeof b, "%.6f", v);
      const auto at = undone.find(b);
      ASSERT_NE(at, std::string::npos) << b << " in\n" << calibrated;
      undone.replace(at, std::strlen(b), "#");
    }
    std::string expected = control;
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.record_line; ++i) at = expected.find('\n', at) + 1;
    std::istringstream v(lines[11]);
    for (std::string t; v >> t;) {
      at = expected.find(t, at);
      ASSERT_NE(at, std::string::npos);
      expected.replace(at, t.size(), "#");
    }
    EXPECT_EQ(undone, expected);
  }
}

// The tie cells and the pairs that the figures leave out are named, and
// the sigmas keep three significant digits however small.
TEST(CalibrateTable, NamesWhatItLeftOutAndGivesSigmasToThreeDigits) {
  calibrate_run run;
  // A fifth line far to the north: in no tie cell and in no compared pair.
  run.fly({star[0], star[1], star[2], star[3], {"far", {"--heading", "0", "--lat", "61.5"}}},
          star_common("-0.03,0.05,0.10", "5"));
  ASSERT_EQ(run.calibrate(), 0) << run.dir.read("err.txt");
  const std::string out = run.dir.read("out.txt"), err = run.dir.read("err.txt");
  EXPECT_NE(out.find("flights in no tie cell (not used): far\n"), std::string::npos) << out;
  EXPECT_NE(err.find("in no tie cell"), std::string::npos) << err;
  EXPECT_NE(out.find("in no compared pair (no 10 m cell with 10 points of it and of another "
                     "flight): far\n"),
            std::string::npos)
      << out;
  // The sigma column of calibration.csv and of the table.
  auto digits = [](const std::string &v) {
    const auto first = v.find_first_of("123456789");
    std::size_t n = 0;
    for (std::size_t i = first; i < v.size(); ++i)
      n += std::isdigit(static_cast<unsigned char>(v[i])) ? 1 : 0;
    return first == std::string::npos ? 0 : n;
  };
  const auto csv = run.lines("calibration.csv");
  ASSERT_EQ(csv.size(), 4u);
  for (std::size_t k = 1; k < 4; ++k) {
    std::vector<std::string> f;
    std::stringstream ls(csv[k]);
    for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
    ASSERT_EQ(f.size(), 6u) << csv[k];
    EXPECT_GE(digits(f[4]), 3u) << csv[k];
    EXPECT_NE(out.find(" " + f[4] + "  yes\n"), std::string::npos) << f[4] << " in\n" << out;
  }
}

} // namespace
