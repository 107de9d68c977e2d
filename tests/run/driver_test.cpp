// Whole runs over a small survey: a stationary aircraft 300 m above a flat
// area at 70 N 40 W, three scans 0.1 s apart with one shot 10 gon left and
// one 10 gon right of the vertical.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/run_dir.hpp"

namespace torva::testing {
namespace {

struct survey {
  header_fields header;
  int nscans = 3;
  std::size_t cut = 0; // bytes cut from the end of the file
  std::vector<measurement_fields> meas = {{30273, 100, 18000, 0}, {30425, 120, 22000, 1000}};

  survey() { header.nmeas = 2; }

  bytes scanner() const {
    bytes b = header.encode();
    for (int k = 0; k < nscans; ++k) {
      record_fields r;
      r.meas = meas;
      r.scancount = static_cast<std::uint16_t>(100 + k);
      r.scansec = 10;
      r.scantimer = static_cast<std::uint32_t>(100000 * k);
      r.encode(b);
    }
    b.data.resize(b.data.size() - cut);
    return b;
  }

  // Epochs one second apart from 9.5 h on; no motion, no attitude.
  static std::string trajectory() {
    std::string t;
    for (int k = 0; k < 40; ++k) {
      char l[64];
      std::snprintf(l, sizeof l, "%.10f 70.0 -40.0 300.0\n", 9.5 + k / 3600.0);
      t += l;
    }
    return t;
  }
};

std::vector<std::string> default_control() {
  return {"scan.dat", "traj.txt", "0",      "points.txt",      "centre.txt",
          "9 30 15",  "0.0 T",    "0 24",   "-90 90 -180 180", "1 1 1 F F 1 T",
          "0 0 0",    "0 0 0",    "0 0 0 0"};
}

std::string join(const std::vector<std::string> &lines) {
  std::string s;
  for (const auto &l : lines) s += l + "\n";
  return s;
}

struct outcome {
  int status;
  std::string console;
};

outcome run_survey(const run_dir &dir, const std::vector<std::string> &control,
                   const survey &s = survey(), const std::string &scan_name = "scan.dat") {
  dir.write(scan_name, s.scanner());
  dir.write("traj.txt", survey::trajectory());
  outcome o;
  o.status = dir.run(join(control), o.console);
  return o;
}

int count_lines(const std::string &s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

bool contains(const std::string &s, const std::string &part) {
  return s.find(part) != std::string::npos;
}

// Expected values worked from the survey: epoch 9 h 30 min 15 s; shot 1 at
// a' = -0.15707966 rad with range 30273 x 0.0099999998 m = 302.73 m, shot 2
// at a' = +0.15707959 rad with 304.25 m; heights 300 - r cos a' = 1.00 and
// -0.50, longitudes -40 -/+ r sin a' / (cos 70 deg x 111120 m); x = -/+0.4736
// and 0.4760 hm; the regression line through the two points gives bias 0.25 m
// and slope 0.91 degrees.
TEST(Run, WholeConsoleAndFilesOfASmallRun) {
  run_dir dir;
  outcome o = run_survey(dir, default_control());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.console,
            "\n"
            " === TORVA === output Q240 scanner surface points\n"
            " Offset/misalignment parameters used:   0.00  0.00  0.00  0.00  0.00  0.00\n"
            " Polynomial coefficients used:    0.0000   0.0000   0.0000   0.0000\n"
            "\n"
            " GPS read:    40 gps/attitude data, min max spacing (sec):     1.00     1.00\n"
            " minimum and maximum velocity (km/h):      0.0     0.0\n"
            "\n"
            " Reading scanner data from: scan.dat                            \n"
            "\n"
            " RIEGL Q120/220 HEADER bytes: 210, bytes pr scan:   31, protocol id: 3\n"
            " scanner output: measid      77 \n"
            " - range\n"
            " - intensity\n"
            " - angle\n"
            " - synctimer\n"
            " bytes pr meas:   10, measurements per scan:    2\n"
            " range,angle and timer units:    0.010000    0.002500    0.000001\n"
            " instrument id: Q240i-80 polarangle id:     4 \n"
            " time epoch: 2008-06-12 09:30:15              hr,min,sec =           9 "
            "          30           15 \n"
            " time source: GPS      syncflag: 0000101\n"
            " RIEGL calibration parameters:\n"
            " a   0.000      0.000      0.000    \n"
            " b   0.000      0.000      0.000    \n"
            " c   0.000      0.000      0.000    \n"
            " d   0.000      0.000      0.000    \n"
            " e1  0.000      0.000      0.000     eps1  0.000    \n"
            " e2  0.000      0.000      0.000     eps2  0.000    \n"
            " e3  0.000      0.000      0.000     eps3  0.000    \n"
            " e4  0.000      0.000      0.000     eps4  0.000    \n"
            "\n"
            " - Riegl calibration par not used\n"
            " File start epoch:  9.50417     9 30 15.00, dtsec:   0.00\n"
            "\n"
            " First scan epoch (seconds from GPS init):   10.000000\n"
            " scan no:   1   1, time (hr)  9.506944, GPS sync flags: 0000000\n"
            "      1     1  9.5069447 70.000000 -40.001252   -0.50 120 0000000\n"
            " scan no:   2   2, time (hr)  9.506972, GPS sync flags: 0000000\n"
            " scan no:   3   3, time (hr)  9.507000, GPS sync flags: 0000000\n"
            "\n"
            " Total number of scans read:            4 \n"
            " Total number of points output:            6 \n"
            " min and max laser range measured:     302.73   304.25\n"
            " min and max flight elevation:         300.00   300.00\n"
            " range of ground heights:               -0.50     1.00\n"
            " min and max polynomial correction:      0.00     0.00\n"
            " range of output lat/lon:    70.0000   70.0000  -40.0013  -39.9988\n"
            "\n"
            " scanpt data (thr,lat,lon,h,ampl,i) output on: points.txt                          \n"
            " center pts (thr,lat,lon,h,ampl,i,airh,range): centre.txt                          \n"
            " Regression of surface relative to geoid:\n"
            " no of points used in regression:            6 , parameters:            2 \n"
            " bias:   0.25 m, slope (roll0):  0.91 degrees\n"
            " polynomial coefficients :   0.0000   0.0000   0.0000   0.0000   0.0000   0.0000"
            "   0.0000   0.0000\n");
  EXPECT_EQ(dir.read("points.txt"), " 9.506944 70.000000 -39.998754    1.00 **   1\n"
                                    " 9.506945 70.000000 -40.001252   -0.50 **   2\n"
                                    " 9.506972 70.000000 -39.998754    1.00 **   1\n"
                                    " 9.506972 70.000000 -40.001252   -0.50 **   2\n"
                                    " 9.507000 70.000000 -39.998754    1.00 **   1\n"
                                    " 9.507000 70.000000 -40.001252   -0.50 **   2\n");
  EXPECT_EQ(dir.read("centre.txt"),
            "   9.5069447 70.000000 -40.001252   -0.50 120  300.00  304.25\n"
            "   9.5069725 70.000000 -40.001252   -0.50 120  300.00  304.25\n"
            "   9.5070003 70.000000 -40.001252   -0.50 120  300.00  304.25\n");
  EXPECT_EQ(dir.read("test_pcorr.out"), "  -47.357    0.997    0.000\n"
                                        "   47.595   -0.504    0.000\n");
  EXPECT_TRUE(dir.exists("test.out"));
  EXPECT_EQ(dir.read("test.out"), "");
}

TEST(Run, OutputTypes) {
  std::string text_points[4];
  for (int type = 0; type <= 4; ++type) {
    SCOPED_TRACE("iout_type " + std::to_string(type));
    run_dir dir;
    auto control = default_control();
    control[9] = "1 1 " + std::to_string(type) + " F F 0 T";
    outcome o = run_survey(dir, control);
    if (type == 4) {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.console, " *** iout_type wrong, check input\n");
      for (const char *f : {"points.txt", "centre.txt", "test.out", "test_pcorr.out"})
        EXPECT_FALSE(dir.exists(f)) << f;
      continue;
    }
    EXPECT_EQ(o.status, 0);
    std::string points = dir.read("points.txt");
    if (type == 2) {
      EXPECT_EQ(points.size(), 6u * 18u);
    } else {
      EXPECT_EQ(count_lines(points), 6);
      EXPECT_EQ(points.size(), 6u * 46u);
      text_points[type] = points;
    }
    EXPECT_EQ(count_lines(dir.read("centre.txt")), type == 3 ? 0 : 3);
  }
  EXPECT_EQ(text_points[0], text_points[1]);
  // Mirrored angles point the shots up and away: the file form stays.
  EXPECT_NE(text_points[3], text_points[1]);
}

TEST(Run, RegressionDegree) {
  const struct {
    int icalib;
    const char *stop; // nullptr: the run completes
    const char *headline;
  } cases[] = {
      {-1, " *** icalib negative, check input\n", nullptr},
      {0, nullptr, nullptr},
      {1, nullptr, " no of points used in regression:            6 , parameters:            2 \n"},
      {5, nullptr, " no of points used in regression:            6 , parameters:            6 \n"},
      {6, " *** icalib too large\n", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("icalib " + std::to_string(c.icalib));
    run_dir dir;
    auto control = default_control();
    control[9] = "1 1 1 F F " + std::to_string(c.icalib) + " T";
    outcome o = run_survey(dir, control);
    if (c.stop) {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.console, c.stop);
      EXPECT_FALSE(dir.exists("centre.txt"));
      continue;
    }
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(contains(o.console, " Regression of surface relative to geoid:\n"),
              c.headline != nullptr);
    if (c.headline)
      EXPECT_TRUE(contains(o.console, c.headline));
    else
      EXPECT_FALSE(contains(o.console, "bias:"));
  }
}

TEST(Run, Thinning) {
  const struct {
    int nthin;
    bool notice;
    const char *points;
  } cases[] = {
      {0, false, " Total number of points output:           14 \n"},
      {1, false, " Total number of points output:           14 \n"},
      {3, true, " Total number of points output:            6 \n"}, // scans 1, 4, 7
  };
  survey s;
  s.nscans = 7;
  for (const auto &c : cases) {
    SCOPED_TRACE("nthin " + std::to_string(c.nthin));
    run_dir dir;
    auto control = default_control();
    control[9] = "1 " + std::to_string(c.nthin) + " 1 F F 0 T";
    outcome o = run_survey(dir, control, s);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(contains(o.console, "\n - Thinned output, every:           3  scan\n"), c.notice);
    EXPECT_EQ(contains(o.console, "Thinned"), c.notice);
    EXPECT_TRUE(contains(o.console, " Total number of scans read:            8 \n"));
    EXPECT_TRUE(contains(o.console, c.points));
  }
}

TEST(Run, ProcessingWindowEndsOrSkips) {
  const struct {
    const char *window;
    const char *scans, *points;
  } cases[] = {
      // scan 2 (9.5069722 h) lies after t2: the loop ends at it
      {"0 9.50696", " Total number of scans read:            2 \n",
       " Total number of points output:            2 \n"},
      // scans 1 and 2 lie before t1
      {"9.50699 24", " Total number of scans read:            4 \n",
       " Total number of points output:            2 \n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.window);
    run_dir dir;
    auto control = default_control();
    control[7] = c.window;
    outcome o = run_survey(dir, control);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(contains(o.console, c.scans));
    EXPECT_TRUE(contains(o.console, c.points));
  }
}

TEST(Run, PointsFileOff) {
  run_dir dir;
  auto control = default_control();
  control[3] = "0";
  outcome o = run_survey(dir, control);
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(contains(o.console, "\n === TORVA === output Q240 scanner surface points\n"
                                  " *** only vertical output\n"
                                  " Offset/misalignment parameters used:"));
  EXPECT_FALSE(dir.exists("0"));
  EXPECT_FALSE(dir.exists("points.txt"));
  EXPECT_EQ(count_lines(dir.read("centre.txt")), 3);
  EXPECT_TRUE(contains(o.console,
                       " Total number of points output:            6 \n"
                       " min and max laser range measured:     302.73   304.25\n"
                       " min and max flight elevation:         300.00   300.00\n"
                       " range of ground heights:             9999.00 -9999.00\n"
                       " min and max polynomial correction:      0.00     0.00\n"
                       " range of output lat/lon:  9999.0000-9999.0000 9999.0000-9999.0000\n"
                       "\n"
                       " scanpt data (thr,lat,lon,h,ampl,i) output on: 0                       "
                       "            \n"
                       " center pts (thr,lat,lon,h,ampl,i,airh,range): centre.txt              "
                       "            \n"));
  // icalib 1, but no points file: no regression
  EXPECT_FALSE(contains(o.console, "Regression"));
  EXPECT_FALSE(contains(o.console, "bias:"));
}

TEST(Run, NamesAreFilesExceptTheMarker) {
  const std::string n36 = "centre-point-file-name-of-36-chars.x";
  const std::string n40 = "scanner-file-name-of-forty-characters.xy";
  ASSERT_EQ(n36.size(), 36u);
  ASSERT_EQ(n40.size(), 40u);
  {
    run_dir dir;
    auto control = default_control();
    control[3] = " 0";
    control[4] = "0";
    outcome o = run_survey(dir, control);
    EXPECT_EQ(o.status, 0);
    EXPECT_FALSE(contains(o.console, "only vertical output"));
    EXPECT_EQ(count_lines(dir.read(" 0")), 6);
    EXPECT_EQ(count_lines(dir.read("0")), 3);
  }
  {
    run_dir dir;
    auto control = default_control();
    control[0] = n40;
    control[4] = n36;
    outcome o = run_survey(dir, control, survey(), n40.substr(0, 36));
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(contains(o.console, " Reading scanner data from: " + n40.substr(0, 36) + "\n"));
    EXPECT_TRUE(
        contains(o.console, " center pts (thr,lat,lon,h,ampl,i,airh,range): " + n36 + "\n"));
    EXPECT_EQ(count_lines(dir.read(n36)), 3);
  }
}

TEST(Run, InputFailuresStopWithAReport) {
  const struct {
    const char *what;
    int line;           // control line to replace, 1..13; 0: none
    const char *text;   // its replacement; nullptr: the input ends before it
    bool scanner, traj; // input files present
    const char *console;
    std::vector<const char *> absent;
  } cases[] = {
      {"missing scanner file",
       0,
       "",
       false,
       true,
       " *** cannot open file \"scan.dat\": No such file or directory\n",
       {"points.txt", "centre.txt", "test.out", "test_pcorr.out"}},
      {"missing trajectory file",
       0,
       "",
       true,
       false,
       " *** cannot open file \"traj.txt\": No such file or directory\n",
       {"points.txt", "centre.txt", "test.out", "test_pcorr.out"}},
      {"blank scanner name",
       1,
       "",
       true,
       true,
       " *** cannot open file \"\": No such file or directory\n",
       {"points.txt", "centre.txt"}},
      {"blank centre name",
       5,
       "   ",
       true,
       true,
       " *** cannot create file \"\": No such file or directory\n",
       {"test.out", "test_pcorr.out"}},
      {"the checks come before the trajectory file",
       10,
       "1 1 4 F F 0 T",
       true,
       false,
       " *** iout_type wrong, check input\n",
       {"centre.txt"}},
      {"control input ends before line 13",
       13,
       nullptr,
       true,
       true,
       " *** control input ended before line 13 (pcorr1, pcorr2, pcorr3, pcorr4)\n",
       {"centre.txt"}},
      {"unreadable control value",
       8,
       "0 x",
       true,
       true,
       " *** input error in control input, line 8: cannot read \"x\" as a number\n",
       {"centre.txt"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    run_dir dir;
    auto control = default_control();
    if (c.line && c.text) control[static_cast<std::size_t>(c.line - 1)] = c.text;
    if (c.line && !c.text) control.resize(static_cast<std::size_t>(c.line - 1));
    if (c.scanner) dir.write("scan.dat", survey().scanner());
    if (c.traj) dir.write("traj.txt", survey::trajectory());
    std::string console;
    EXPECT_EQ(dir.run(join(control), console), 1);
    EXPECT_EQ(console, c.console);
    for (const char *f : c.absent) EXPECT_FALSE(dir.exists(f)) << f;
  }
}

// The last console line of a run that ended with a stop.
std::string last_line(const std::string &console) {
  if (console.empty() || console.back() != '\n') return "(no line end)";
  const std::size_t at = console.rfind('\n', console.size() - 2);
  return console.substr(at == std::string::npos ? 0 : at + 1);
}

// An input without line ends stops at the length limit with an input error
// naming the source and the line.
TEST(Run, LineWithoutEndStops) {
  const std::string limit = std::to_string(text::line_source::max_line);
  const std::string endless(3 << 20, '\0');
  {
    run_dir dir;
    dir.write("scan.dat", survey().scanner());
    dir.write("traj.txt", survey::trajectory());
    std::string console;
    EXPECT_EQ(dir.run("scan.dat\n" + endless, console), 1);
    EXPECT_EQ(console,
              " *** input error in control input, line 2: longer than " + limit + " bytes\n");
  }
  {
    run_dir dir;
    dir.write("scan.dat", survey().scanner());
    dir.write("traj.txt", "9.5 70.0 -40.0 300.0\n9.5003 70.0 -40.0 300.0\n" + endless);
    std::string console;
    EXPECT_EQ(dir.run(join(default_control()), console), 1);
    EXPECT_EQ(last_line(console),
              " *** input error in \"traj.txt\", line 3: longer than " + limit + " bytes\n");
  }
}

// No way a run ends leaves a file open: a complete run whose window ends
// before the trajectory does, with a geoid grid read to its last row but not
// to its end, and runs that stop in each stage.
TEST(Run, LeavesNoDescriptorOpen) {
  const struct {
    const char *what;
    int line; // control line to replace, 1..13; 0: none
    const char *text;
    std::size_t cut;
    int status;
  } cases[] = {
      {"complete", 0, "", 0, 0},
      {"stop in the output checks", 10, "1 1 4 F F 1 T", 0, 1},
      {"stop in the geoid grid", 3, "bad_geoid.txt", 0, 1},
      {"stop in the trajectory", 2, "scan.dat", 0, 1},
      {"stop in the scans", 0, "", 4, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    run_dir dir;
    survey s;
    s.cut = c.cut;
    dir.write("scan.dat", s.scanner());
    dir.write("traj.txt", survey::trajectory());
    dir.write("geoid.txt", "69 71 -41 -39 1 1\n30 30 30\n30 30 30\n30 30 30\n\n");
    dir.write("bad_geoid.txt", "69 71 -41 -39 1 1\n30 30 30\n30 x 30\n30 30 30\n");
    auto control = default_control();
    control[2] = "geoid.txt";
    control[7] = "9.5 9.5075"; // the trajectory goes on for 11 s more
    if (c.line) control[static_cast<std::size_t>(c.line - 1)] = c.text;
    const int before = open_descriptors();
    std::string console;
    EXPECT_EQ(dir.run(join(control), console), c.status) << console;
    EXPECT_EQ(open_descriptors(), before);
  }
}

// NaN and infinity are input errors in each text input, not values that
// run through to a points file of asterisks.
TEST(Run, NanAndInfinityAreInputErrors) {
  const struct {
    const char *what;
    int line; // control line to replace, 1..13
    const char *text;
    std::string trajectory, geoid;
    const char *stop;
  } cases[] = {
      {"control input", 12, "0 NaN 0", survey::trajectory(), "",
       " *** input error in control input, line 12: cannot read \"NaN\" as a number\n"},
      {"trajectory", 10, "1 1 1 T F 1 T",
       "9.5 70.0 -40.0 300.0 0 0 0\n9.6 70.0 -40.0 300.0 nan 0 0\n", "",
       " *** input error in \"traj.txt\", line 2: cannot read \"nan\" as a number\n"},
      {"geoid grid", 3, "geoid.txt", survey::trajectory(),
       "69 71 -41 -39 1 1\n30 30 30\n30 -Infinity 30\n30 30 30\n",
       " *** input error in \"geoid.txt\", line 3: cannot read \"-Infinity\" as a number\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    run_dir dir;
    dir.write("scan.dat", survey().scanner());
    dir.write("traj.txt", c.trajectory);
    dir.write("geoid.txt", c.geoid);
    auto control = default_control();
    control[static_cast<std::size_t>(c.line - 1)] = c.text;
    std::string console;
    EXPECT_EQ(dir.run(join(control), console), 1);
    EXPECT_EQ(last_line(console), c.stop);
  }
}

// An output that is an input or another output is refused before any
// output is created, naming both files: by inode for files that exist (a
// link, another spelling), by absolute path for those that do not yet.
TEST(Run, OutputThatIsAnInputOrAnotherOutputStops) {
  const struct {
    const char *what;
    std::vector<std::pair<int, const char *>> lines; // control line 1..13, text
    const char *console;
    const char *report = ""; // --report
  } cases[] = {
      {"points file is the trajectory",
       {{4, "traj.txt"}},
       " *** points file \"traj.txt\" and trajectory file \"traj.txt\" are the same file\n"},
      {"centre file is the scanner file by another path",
       {{5, "sub/../scan.dat"}},
       " *** centre-point file \"sub/../scan.dat\" and scanner file \"scan.dat\" are the same "
       "file\n"},
      {"points file is a hard link to the geoid grid",
       {{3, "geoid.txt"}, {4, "geoid-link.txt"}},
       " *** points file \"geoid-link.txt\" and geoid file \"geoid.txt\" are the same file\n"},
      {"geoid grid not there yet, named as the centre file",
       {{3, "new.txt"}, {5, "./new.txt"}},
       " *** centre-point file \"./new.txt\" and geoid file \"new.txt\" are the same file\n"},
      {"two outputs in one new file",
       {{4, "out.txt"}, {5, "sub/../out.txt"}},
       " *** centre-point file \"sub/../out.txt\" and points file \"out.txt\" are the same "
       "file\n"},
      {"points file is a test file",
       {{4, "test.out"}},
       " *** test file \"test.out\" and points file \"test.out\" are the same file\n"},
      {"centre file is the other test file",
       {{5, "test_pcorr.out"}},
       " *** test file \"test_pcorr.out\" and centre-point file \"test_pcorr.out\" are the same "
       "file\n"},
      {"run report is the trajectory",
       {},
       " *** run report \"traj.txt\" and trajectory file \"traj.txt\" are the same file\n",
       "traj.txt"},
      {"run report is the points file by another path",
       {},
       " *** run report \"sub/../points.txt\" and points file \"points.txt\" are the same file\n",
       "sub/../points.txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    run_dir dir;
    std::filesystem::create_directory(dir.path("sub"));
    const bytes b = survey().scanner();
    const std::string scanner(b.data.begin(), b.data.end());
    const std::string geoid = "69 71 -41 -39 1 1\n30 30 30\n30 30 30\n30 30 30\n";
    dir.write("scan.dat", scanner);
    dir.write("traj.txt", survey::trajectory());
    dir.write("geoid.txt", geoid);
    std::filesystem::create_hard_link(dir.path("geoid.txt"), dir.path("geoid-link.txt"));
    auto control = default_control();
    for (const auto &[line, text] : c.lines) control[static_cast<std::size_t>(line - 1)] = text;
    std::string console;
    run_options opts;
    opts.report = c.report;
    EXPECT_EQ(dir.run(join(control), console, nullptr, opts), 1);
    EXPECT_EQ(console, c.console);
    EXPECT_EQ(dir.read("scan.dat"), scanner);
    EXPECT_EQ(dir.read("traj.txt"), survey::trajectory());
    EXPECT_EQ(dir.read("geoid.txt"), geoid);
    for (const char *f :
         {"points.txt", "centre.txt", "test.out", "test_pcorr.out", "new.txt", "out.txt"})
      EXPECT_FALSE(dir.exists(f)) << f;
  }
}

TEST(Run, HeaderWithoutScans) {
  run_dir dir;
  survey s;
  s.nscans = 0;
  auto control = default_control();
  control[9] = "1 1 1 F F 0 T";
  outcome o = run_survey(dir, control, s);
  EXPECT_EQ(o.status, 0);
  const std::string tail = " File start epoch:  9.50417     9 30 15.00, dtsec:   0.00\n"
                           "\n"
                           " Total number of scans read:            1 \n"
                           " Total number of points output:            0 \n"
                           " min and max laser range measured:    9999.00 -9999.00\n"
                           " min and max flight elevation:        9999.00 -9999.00\n"
                           " range of ground heights:             9999.00 -9999.00\n"
                           " min and max polynomial correction:   9999.00 -9999.00\n"
                           " range of output lat/lon:  9999.0000-9999.0000 9999.0000-9999.0000\n"
                           "\n"
                           " scanpt data (thr,lat,lon,h,ampl,i) output on: points.txt          "
                           "                \n"
                           " center pts (thr,lat,lon,h,ampl,i,airh,range): centre.txt          "
                           "                \n";
  ASSERT_GE(o.console.size(), tail.size());
  EXPECT_EQ(o.console.substr(o.console.size() - tail.size()), tail);
  EXPECT_EQ(dir.read("points.txt"), "");
}

// A stop in the third scan: what the first two wrote is in the files, the
// stop line ends the console and no summary follows.
TEST(Run, StopKeepsWhatWasWritten) {
  run_dir dir;
  survey s;
  s.cut = 4; // inside the tail of the last record
  outcome o = run_survey(dir, default_control(), s);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(
      contains(o.console, " scan no:   2   2, time (hr)  9.506972, GPS sync flags: 0000000\n"));
  EXPECT_FALSE(contains(o.console, "Total number"));
  std::size_t last = o.console.rfind('\n', o.console.size() - 2);
  ASSERT_NE(last, std::string::npos);
  EXPECT_EQ(o.console.substr(last + 1, 5), " *** ");
  EXPECT_EQ(o.console.back(), '\n');
  EXPECT_EQ(count_lines(dir.read("points.txt")), 4);
  EXPECT_EQ(count_lines(dir.read("centre.txt")), 2);
  EXPECT_EQ(count_lines(dir.read("test_pcorr.out")), 2);
}

// A run as a shell starts it: the control input and the console on the
// descriptors of the files named (relative to the folder, or absolute),
// standard error in "stderr.txt" there.
struct shell_run {
  int status = -1;
  std::string errors;
};

shell_run run_from_shell(const run_dir &dir, const std::string &control_name,
                         const std::string &console_name, run_options opts = {}) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path(""));
  shell_run r;
  const int in = ::open(control_name.c_str(), O_RDONLY);
  const int out = ::open(console_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  EXPECT_GE(in, 0);
  EXPECT_GE(out, 0);
  EXPECT_GE(err, 0);
  if (in >= 0 && out >= 0 && err >= 0) r.status = run_on_descriptors(in, out, err, opts);
  for (int fd : {in, out, err})
    if (fd >= 0) ::close(fd);
  std::filesystem::current_path(cwd);
  r.errors = dir.read("stderr.txt");
  return r;
}

// Standard input and output are files like the others: an output that is
// the file the control input comes from, or the one the console goes to,
// is refused before any output is created. A device or a terminal shared
// with an output takes no part.
TEST(Run, OutputThatIsStandardInputOrOutputStops) {
  const struct {
    const char *what;
    std::vector<std::pair<int, const char *>> lines; // control line 1..13, text
    const char *las;                                 // --las, "" for none
    const char *console_name;
    const char *stop;        // the console, "" for a run that ends normally
    const char *report = ""; // --report
  } cases[] = {
      {"points file is the control input",
       {{4, "control.txt"}},
       "",
       "console.log",
       " *** points file \"control.txt\" and standard input are the same file\n"},
      {"LAS file is the control input",
       {},
       "./control.txt",
       "console.log",
       " *** LAS file \"./control.txt\" and standard input are the same file\n"},
      {"points file is the console",
       {{4, "console.log"}},
       "",
       "console.log",
       " *** points file \"console.log\" and standard output are the same file\n"},
      {"centre file is the console by another path",
       {{5, "sub/../console.log"}},
       "",
       "console.log",
       " *** centre-point file \"sub/../console.log\" and standard output are the same file\n"},
      {"LAS file is the console",
       {},
       "console.log",
       "console.log",
       " *** LAS file \"console.log\" and standard output are the same file\n"},
      {"points file and console both the null device", {{4, "/dev/null"}}, "", "/dev/null", ""},
      {"run report is the control input",
       {},
       "",
       "console.log",
       " *** run report \"control.txt\" and standard input are the same file\n",
       "control.txt"},
      {"run report is the console",
       {},
       "",
       "console.log",
       " *** run report \"./console.log\" and standard output are the same file\n",
       "./console.log"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    run_dir dir;
    std::filesystem::create_directory(dir.path("sub"));
    dir.write("scan.dat", survey().scanner());
    dir.write("traj.txt", survey::trajectory());
    auto control = default_control();
    for (const auto &[line, text] : c.lines) control[static_cast<std::size_t>(line - 1)] = text;
    dir.write("control.txt", join(control));
    run_options opts;
    opts.las = c.las;
    opts.report = c.report;
    const shell_run r = run_from_shell(dir, "control.txt", c.console_name, opts);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(dir.read("control.txt"), join(control));
    if (*c.stop) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(dir.read("console.log"), c.stop);
      for (const char *f : {"points.txt", "centre.txt", "test.out", "test_pcorr.out"})
        EXPECT_FALSE(dir.exists(f)) << f;
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_TRUE(dir.exists("centre.txt"));
    }
  }
}

// A console that cannot be written (a full device) still gets its stop
// line seen: on standard error, with status 1, whether the run stopped for
// its own reason or for the console.
TEST(Run, StopLineGoesToStandardErrorWhenTheConsoleCannotBeWritten) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const struct {
    const char *what;
    std::vector<std::pair<int, const char *>> lines; // control line 1..13, text
    const char *errors;
  } cases[] = {
      {"a run that would end normally",
       {},
       " *** write error on standard output: No space left on device\n"},
      {"a stop of the run's own",
       {{2, "missing.txt"}},
       " *** cannot open file \"missing.txt\": No such file or directory\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    run_dir dir;
    dir.write("scan.dat", survey().scanner());
    dir.write("traj.txt", survey::trajectory());
    auto control = default_control();
    for (const auto &[line, text] : c.lines) control[static_cast<std::size_t>(line - 1)] = text;
    dir.write("control.txt", join(control));
    const shell_run r = run_from_shell(dir, "control.txt", "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, c.errors);
  }
}

} // namespace
} // namespace torva::testing
