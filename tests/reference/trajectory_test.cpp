#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "reference/trajectory.hpp"
#include "support/run_dir.hpp"
#include "text/stop.hpp"

namespace torva {
namespace {

struct loaded {
  trajectory traj;
  std::string console;
};

// Loads the trajectory text; a stop propagates to the caller.
void load(loaded &out, const std::string &text, double t1, double t2, bool latt) {
  text::line_source src;
  src.from_text(text, "traj.txt");
  output_file console;
  console.capture("standard output");
  read_trajectory(out.traj, src, t1, t2, latt, console);
  out.console = console.captured();
}

// The stop line of a load that must stop, with what reached the console.
std::string load_stop(const std::string &text, double t1, double t2, bool latt,
                      std::string &console_out) {
  text::line_source src;
  src.from_text(text, "traj.txt");
  output_file console;
  console.capture("standard output");
  trajectory traj;
  try {
    read_trajectory(traj, src, t1, t2, latt, console);
  } catch (const run_stop &s) {
    console_out = console.captured();
    return s.line;
  }
  ADD_FAILURE() << "loading did not stop";
  return {};
}

// Shortest text that reads back as exactly v.
std::string exact(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

using epoch = std::array<double, 7>; // thr lat lon h pitch roll heading

std::vector<epoch> epochs_of(const trajectory &t) {
  std::vector<epoch> v;
  for (std::int32_t i = 1; i <= t.ngps; ++i)
    v.push_back({t.thr[i], t.lat[i], t.lon[i], t.h[i], t.pitch[i], t.roll[i], t.heading[i]});
  return v;
}

std::vector<double> times_of(const trajectory &t) {
  std::vector<double> v;
  for (std::int32_t i = 1; i <= t.ngps; ++i) v.push_back(t.thr[i]);
  return v;
}

TEST(TrajectoryLoad, KeepsEpochsFromOneSecondBeforeT1ToOneSecondAfterT2) {
  const double t1 = 10.0, t2 = 11.0;
  const double lo = t1 - 1.0 / 3600.0, hi = t2 + 1.0 / 3600.0;
  const double below_lo = std::nextafter(lo, -1e9), above_hi = std::nextafter(hi, 1e9);
  struct row {
    const char *name;
    std::vector<double> file;
    std::vector<double> kept;
  };
  const row rows[] = {
      {"exactly at the lower limit", {lo, 10.5, 10.6}, {lo, 10.5, 10.6}},
      {"just below the lower limit", {below_lo, 10.5, 10.6}, {10.5, 10.6}},
      {"early records wherever they stand", {9.0, 10.5, 9.9, 10.6, below_lo}, {10.5, 10.6}},
      {"exactly at the upper limit", {10.5, hi}, {10.5, hi}},
      {"just above the upper limit ends the loading", {10.5, above_hi, 10.6, 10.7}, {10.5}},
      {"a late record first", {12.0, 10.5}, {}},
      {"out of order inside the window", {10.7, 10.2, 10.9}, {10.7, 10.2, 10.9}},
  };
  for (const auto &r : rows) {
    std::string text;
    for (double t : r.file) text += exact(t) + " 60.0 5.0 100.0\n";
    loaded l;
    load(l, text, t1, t2, false);
    EXPECT_EQ(times_of(l.traj), r.kept) << r.name;
    EXPECT_EQ(l.traj.ngps, static_cast<std::int32_t>(r.kept.size())) << r.name;
  }
}

TEST(TrajectoryLoad, ReadsBothRecordForms) {
  struct row {
    const char *name;
    bool latt;
    const char *text;
    std::vector<epoch> expect;
  };
  const row rows[] = {
      {"short form over seven columns takes the first four",
       false,
       "10.0 60.0 5.0 100.0 1.5 2.5 200.0\n10.5 60.5 5.5 150.0 3.0 4.0 359.0\n",
       {{10.0, 60.0, 5.0, 100.0, 0, 0, 0}, {10.5, 60.5, 5.5, 150.0, 0, 0, 0}}},
      {"full form",
       true,
       "10.0 60.0 5.0 100.0 1.5 2.5 20.0\n10.5, 60.5 ,5.5,150.0 3.0 4.0 -30.0\n",
       {{10.0, 60.0, 5.0, 100.0, 1.5, 2.5, 20.0}, {10.5, 60.5, 5.5, 150.0, 3.0, 4.0, -30.0}}},
      {"full form over four columns takes values from the next line",
       true,
       "10.0 60.0 5.0 100.0\n10.5 60.5 190.0 150.0\n11.0 61.0 6.0 200.0\n11.5 61.5 6.5 250.0\n",
       {{10.0, 60.0, 5.0, 100.0, 10.5, 60.5, -170.0}, {11.0, 61.0, 6.0, 200.0, 11.5, 61.5, 6.5}}},
      {"records over several lines, blank lines passed over",
       true,
       "\n10.0 60.0\n\n5.0 100.0 1.5\n2.5 20.0 99 99\n   \n10.5 60.5 5.5 150.0 3.0 4.0 -30.0\n",
       {{10.0, 60.0, 5.0, 100.0, 1.5, 2.5, 20.0}, {10.5, 60.5, 5.5, 150.0, 3.0, 4.0, -30.0}}},
      {"numbers with exponents and without decimal point",
       false,
       "1.0e1 6E1 5 1.0E+2\n",
       {{10.0, 60.0, 5.0, 100.0, 0, 0, 0}}},
      {"short record cut by the end of the file",
       false,
       "10.0 60.0 5.0 100.0\n10.5 60.5 5.5\n",
       {{10.0, 60.0, 5.0, 100.0, 0, 0, 0}}},
      {"full record cut by the end of the file over two lines",
       true,
       "10.0 60.0 5.0 100.0 1.5 2.5 20.0\n10.5 60.5 5.5\n150.0 3.0 4.0\n",
       {{10.0, 60.0, 5.0, 100.0, 1.5, 2.5, 20.0}}},
      {"last line without line end",
       false,
       "10.0 60.0 5.0 100.0\n10.5 60.5 5.5 150.0",
       {{10.0, 60.0, 5.0, 100.0, 0, 0, 0}, {10.5, 60.5, 5.5, 150.0, 0, 0, 0}}},
  };
  for (const auto &r : rows) {
    loaded l;
    load(l, r.text, 0.0, 100.0, r.latt);
    EXPECT_EQ(epochs_of(l.traj), r.expect) << r.name;
  }
}

TEST(TrajectoryLoad, ReducesHeadingsAbove180Once) {
  const double headings[] = {181.0, 359.0, 180.0, -10.0, 180.5, 540.0, -200.0};
  const double stored[] = {-179.0, -1.0, 180.0, -10.0, -179.5, 180.0, -200.0};
  std::string text;
  for (int k = 0; k < 7; ++k)
    text += "10." + std::to_string(k) + " 60 5 100 1 2 " + exact(headings[k]) + "\n";
  loaded l;
  load(l, text, 0.0, 24.0, true);
  ASSERT_EQ(l.traj.ngps, 7);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(l.traj.heading[k + 1], stored[k]) << headings[k];
}

TEST(TrajectoryLoad, LimitsTheEpochCount) {
  const std::string in = "10.5 60.0 5.0 100.0\n";
  auto repeat = [&](int n) {
    std::string s;
    s.reserve(in.size() * static_cast<std::size_t>(n) + 64);
    for (int k = 0; k < n; ++k) s += in;
    return s;
  };
  struct row {
    const char *name;
    std::string text;
    std::int32_t ngps; // 0: the loading stops
  };
  const row rows[] = {
      {"48799 epochs then the end", repeat(48799), 48799},
      {"48799 epochs then a late one", repeat(48799) + "12.0 0 0 0\n" + in, 48799},
      {"48799 epochs then an early one", repeat(48799) + "9.0 0 0 0\n", 48799},
      {"48799 epochs then a cut record", repeat(48799) + "10.6 1.0\n", 48799},
      {"early records do not count", "9.0 0 0 0\n9.1 0 0 0\n" + repeat(48799), 48799},
      {"48800 epochs then the end", repeat(48800), 0},
      {"48800 epochs then more", repeat(48801) + "12.0 0 0 0\n", 0},
  };
  for (const auto &r : rows) {
    if (r.ngps > 0) {
      loaded l;
      load(l, r.text, 10.0, 11.0, false);
      EXPECT_EQ(l.traj.ngps, r.ngps) << r.name;
      EXPECT_EQ(l.console.substr(0, 17), "\n GPS read: 48799") << r.name;
    } else {
      std::string console;
      EXPECT_EQ(load_stop(r.text, 10.0, 11.0, false, console),
                " *** too many gps points - increase nmax")
          << r.name;
      EXPECT_EQ(console, "") << r.name;
    }
  }
}

TEST(TrajectoryLoad, PrintsStatisticsLines) {
  const std::string head = "\n GPS read:";
  const std::string spacing = " gps/attitude data, min max spacing (sec):";
  const std::string velocity = "\n minimum and maximum velocity (km/h): ";
  struct row {
    const char *name;
    const char *text;
    const char *expect;
  };
  const row rows[] = {
      // Nothing kept and one epoch kept show the starting values.
      {"no epoch", "", "     0|  9999.90     0.00|  9999.9 -9999.9"},
      {"one epoch", "10.2 60 5 100\n", "     1|  9999.90     0.00|  9999.9 -9999.9"},
      // 36 s at 0.02° of longitude at 60°: 1111.94 m, 111.194 km/h; 72 s
      // over 0.1° of latitude: 555.97 km/h; 18 s standing still.
      {"min and max over the epochs",
       "10.0 60.0 10.0 0\n10.01 60.0 10.02 0\n10.03 60.1 10.02 0\n10.035 60.1 10.02 0\n",
       "     4|    18.00    72.00|     0.0   556.0"},
      // 10° north and 100° east in one hour with the cosine of 60°:
      // 111194·sqrt(100 + 2500) m = 5669.80 km/h (111120 m per degree would
      // give 5666.0, the cosine of 50° 7233.4).
      {"later latitude cosine, 111194 m per degree", "10.0 50.0 0.0 0\n11.0 60.0 100.0 0\n",
       "     2|  3600.00  3600.00|  5669.8  5669.8"},
      // 111194·0.92496 m in one hour is 102.85000224 km/h; in single
      // precision 102.84999847.
      {"speed held in single precision", "10.0 0.0 0.0 0\n11.0 0.92496 0.0 0\n",
       "     2|  3600.00  3600.00|   102.8   102.8"},
      // A zero spacing gives an infinite speed.
      {"zero spacing", "10.0 0.0 0.0 0\n10.0 0.1 0.0 0\n",
       "     2|     0.00     0.00|  9999.9********"},
  };
  for (const auto &r : rows) {
    std::string e = r.expect;
    std::size_t a = e.find('|'), b = e.find('|', a + 1);
    std::string want = head + e.substr(0, a) + spacing + e.substr(a + 1, b - a - 1) + velocity +
                       e.substr(b + 1) + "\n";
    loaded l;
    load(l, r.text, 10.0, 11.0, false);
    EXPECT_EQ(l.console, want) << r.name;
  }
}

TEST(TrajectoryLoad, FirstEpochTakesTheSecondsSpeed) {
  loaded l;
  load(l, "10.0 0.0 0.0 0\n11.0 0.92496 0.0 0\n", 10.0, 11.0, false);
  const double v = static_cast<double>(102.8499984741211f);
  EXPECT_EQ(trajectory_at(l.traj, 9.0).speed, v);
  EXPECT_EQ(trajectory_at(l.traj, 10.5).speed, v);
  EXPECT_EQ(trajectory_at(l.traj, 12.0).speed, v);
}

// Epochs are interpolated as they stand: a latitude past a pole, or a
// longitude that jumps across the antimeridian between two kept epochs,
// stops the loading naming the line (or the two lines and epochs). Only the
// epochs kept are judged.
TEST(TrajectoryLoad, RefusesLatitudesPastAPoleAndLongitudesThatJump) {
  struct row {
    const char *name;
    const char *text;
    const char *stop; // "" when the epochs load
  };
  const row rows[] = {
      {"the poles themselves", "10.0 90 5 0\n10.1 -90 5 0\n", ""},
      {"just past the north pole", "10.0 60 5 0\n10.1 90.0000001 5 0\n",
       "line 2: latitude 90.0000001 lies outside -90 to 90"},
      {"past the south pole, first epoch", "10.0 -95.5 5 0\n10.1 60 5 0\n",
       "line 1: latitude -95.5 lies outside -90 to 90"},
      {"a latitude past the pole before the window", "9.0 95 5 0\n10.0 60 5 0\n", ""},
      {"a latitude past the pole ends the loading after the window",
       "10.0 60 5 0\n10.1 60 5 0\n12.0 95 5 0\n", ""},
      {"eastward across the seam, written -180 to 180",
       "10.0 10 179.98 0\n10.001 10 179.99 0\n10.002 10 -179.99 0\n",
       "lines 2 and 3: the longitude jumps from 179.99 to -179.99 between the epochs at 10.001 h "
       "and 10.002 h; write the longitudes without the jump (on past 180, or below -180)"},
      {"westward across the seam", "10.0 10 -179.99 0\n10.001 10 179.99 0\n",
       "lines 1 and 2: the longitude jumps from -179.99 to 179.99 between the epochs at 10 h and "
       "10.001 h"},
      {"across the prime meridian written 0 to 360", "10.0 10 359.99 0\n10.001 10 0.01 0\n",
       "lines 1 and 2: the longitude jumps from 359.99 to 0.01"},
      {"records over two lines name the lines they end on",
       "10.0 10\n179.99 0\n10.001 10\n-179.99 0\n", "lines 2 and 4: the longitude jumps"},
      {"on past 180, as written", "10.0 10 179.99 0\n10.001 10 180.01 0\n10.002 10 180.03 0\n", ""},
      {"below -180, as written", "10.0 10 -179.99 0\n10.001 10 -180.01 0\n", ""},
      {"half a turn exactly", "10.0 89.9 -90 0\n10.001 89.9 90 0\n", ""},
      {"the jump from an epoch before the window", "9.0 10 179.99 0\n10.0 10 -179.99 0\n", ""},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    if (*r.stop == '\0') {
      loaded l;
      load(l, r.text, 10.0, 11.0, false);
      EXPECT_GE(l.traj.ngps, 1);
      continue;
    }
    std::string console = "(not stopped)";
    const std::string line = load_stop(r.text, 10.0, 11.0, false, console);
    EXPECT_EQ(line.rfind(" *** input error in traj.txt, ", 0), 0u) << line;
    EXPECT_NE(line.find(r.stop), std::string::npos) << line;
    EXPECT_EQ(console, "");
  }
}

TEST(TrajectoryQuery, FewerThanTwoEpochsStopAtTheFirstQuery) {
  for (const char *text : {"", "10.5 60 5 100\n", "9.0 60 5 100\n10.5 60 5 100\n12 1 1 1\n"}) {
    loaded l;
    load(l, text, 10.0, 11.0, false);
    try {
      trajectory_at(l.traj, 10.5);
      ADD_FAILURE() << "no stop for: " << text;
    } catch (const run_stop &s) {
      EXPECT_EQ(s.line, " *** fewer than 2 gps points in the time window");
    }
  }
}

// Epochs half an hour apart whose headings cross the ±180 seam both ways.
const char *const four_epochs = "10.0 60.0 5.0 100 1 -1 170\n"
                                "10.5 60.5 6.0 200 2 -2 -170\n"
                                "11.0 61.0 7.0 300 4 -4 -100\n"
                                "11.5 62.0 9.0 500 8 -8 100\n";

TEST(TrajectoryQuery, InterpolatesFromTheCursorOn) {
  struct row {
    const char *name;
    std::vector<double> earlier; // queries asked before
    double t;
    std::int32_t k;
    double f;
    epoch expect; // thr unused; lat lon h pitch roll heading
  };
  const row rows[] = {
      {"before the first epoch", {}, 9.0, 1, 0.0, {0, 60.0, 5.0, 100, 1, -1, 170}},
      {"at the first epoch", {}, 10.0, 1, 0.0, {0, 60.0, 5.0, 100, 1, -1, 170}},
      {"halfway across the seam", {}, 10.25, 1, 0.5, {0, 60.25, 5.5, 150, 1.5, -1.5, 180}},
      {"at the later epoch, seam kept", {}, 10.5, 1, 1.0, {0, 60.5, 6.0, 200, 2, -2, 190}},
      {"inner interval, no seam", {}, 10.75, 2, 0.5, {0, 60.75, 6.5, 250, 3, -3, -135}},
      {"halfway across the seam the other way", {}, 11.25, 3, 0.5, {0, 61.5, 8.0, 400, 6, -6, 180}},
      {"at the last epoch", {}, 11.5, 3, 1.0, {0, 62.0, 9.0, 500, 8, -8, 100}},
      {"after the last epoch", {}, 13.0, 3, 1.0, {0, 62.0, 9.0, 500, 8, -8, 100}},
      {"forward from a moved cursor",
       {10.25, 10.75},
       11.25,
       3,
       0.5,
       {0, 61.5, 8.0, 400, 6, -6, 180}},
      // The cursor never goes back: epoch 3's values, its heading lifted
      // by 360 for the seam to epoch 4.
      {"earlier than the cursor", {11.25}, 10.25, 3, 0.0, {0, 61.0, 7.0, 300, 4, -4, 260}},
      {"earlier than the cursor, before the first epoch",
       {10.75},
       9.0,
       2,
       0.0,
       {0, 60.5, 6.0, 200, 2, -2, -170}},
  };
  for (const auto &r : rows) {
    loaded l;
    load(l, four_epochs, 10.0, 11.5, true);
    ASSERT_EQ(l.traj.ngps, 4);
    ASSERT_EQ(l.traj.cursor, 1);
    for (double t : r.earlier) trajectory_at(l.traj, t);
    const aircraft_state s = trajectory_at(l.traj, r.t);
    EXPECT_EQ(s.k, r.k) << r.name;
    EXPECT_EQ(l.traj.cursor, r.k) << r.name;
    EXPECT_EQ(s.f, r.f) << r.name;
    EXPECT_EQ((epoch{0, s.lat, s.lon, s.h, s.pitch, s.roll, s.heading}), r.expect) << r.name;
  }
}

TEST(TrajectoryQuery, ZeroLengthIntervalWeighsBySide) {
  struct row {
    const char *name;
    const char *text;
    double t;
    std::int32_t k;
    double f, lat;
  };
  const row rows[] = {
      {"first interval, before it", "10 1 0 0\n10 2 0 0\n11 3 0 0\n", 9.0, 1, 0.0, 1.0},
      {"first interval, at its time", "10 1 0 0\n10 2 0 0\n11 3 0 0\n", 10.0, 1, 1.0, 2.0},
      {"past it", "10 1 0 0\n10 2 0 0\n11 3 0 0\n", 10.5, 2, 0.5, 2.5},
      {"last interval, after it", "10 1 0 0\n11 2 0 0\n11 3 0 0\n", 12.0, 2, 1.0, 3.0},
      {"two epochs at one time, before", "10 1 0 0\n10 2 0 0\n", 9.0, 1, 0.0, 1.0},
      {"two epochs at one time, at", "10 1 0 0\n10 2 0 0\n", 10.0, 1, 1.0, 2.0},
      {"two epochs at one time, after", "10 1 0 0\n10 2 0 0\n", 11.0, 1, 1.0, 2.0},
  };
  for (const auto &r : rows) {
    loaded l;
    load(l, r.text, 9.0, 12.0, false);
    const aircraft_state s = trajectory_at(l.traj, r.t);
    EXPECT_EQ(s.k, r.k) << r.name;
    EXPECT_EQ(s.f, r.f) << r.name;
    EXPECT_EQ(s.lat, r.lat) << r.name;
    // A zero spacing leaves no usable speed (infinite, or NaN where the far
    // epoch's infinity gets a zero weight); the profile mode then falls back to
    // zero offsets.
    EXPECT_FALSE(std::isfinite(s.speed)) << r.name;
    EXPECT_EQ(s.heading, 0.0) << r.name;
  }
}

// Whole runs: with fewer than two epochs a run stops at its first query,
// and one that never queries ends normally; epochs that cannot be
// interpolated stop the run before the trajectory report.
TEST(TrajectoryRun, EpochsTheRunCannotUse) {
  using namespace torva::testing;
  header_fields h;
  bytes b = h.encode();
  for (int s = 0; s < 3; ++s) {
    record_fields r;
    r.scancount = static_cast<std::uint16_t>(100 + s);
    r.scansec = 34215; // 09:30:15
    for (int i = 0; i < 4; ++i)
      r.meas.push_back({30000, 100, static_cast<std::uint32_t>(19000 + 1000 * i), 0});
    r.encode(b);
  }
  struct row {
    const char *name;
    const char *window; // t1 t2
    const char *traj;
    int status;
    const char *gps_line; // null: no trajectory report
    const char *last_line;
  };
  const row rows[] = {
      {"one epoch, scans in the window", "0 24", "9.504 70 -40 300\n", 1,
       " GPS read:     1 gps/attitude data", " *** fewer than 2 gps points in the time window"},
      {"no epoch, every scan before t1", "20 24", "9.5 70 -40 300\n9.6 70 -40 300\n", 0,
       " GPS read:     0 gps/attitude data", nullptr},
      // The scans lie between the two epochs: they were placed half way
      // round the globe.
      {"a longitude that jumps across the antimeridian", "0 24",
       "9.504 70 179.999 300\n9.5045 70 -179.999 300\n", 1, nullptr,
       " *** input error in \"traj.txt\", lines 1 and 2: the longitude jumps from 179.999 to "
       "-179.999 between the epochs at 9.504 h and 9.5045 h; write the longitudes without the "
       "jump (on past 180, or below -180)"},
      {"a latitude past the pole", "0 24", "9.504 70 10 300\n9.5045 90.5 10 300\n", 1, nullptr,
       " *** input error in \"traj.txt\", line 2: latitude 90.5 lies outside -90 to 90"},
  };
  for (const auto &r : rows) {
    run_dir dir;
    dir.write("scan.dat", b);
    dir.write("traj.txt", r.traj);
    std::string console;
    int status =
        dir.run(std::string("scan.dat\ntraj.txt\n0\npoints.txt\ncentre.txt\n9 30 15\n0.0 F\n") +
                    r.window + "\n-90 90 -180 180\n1 1 1 F F 0 T\n0 0 0\n0 0 0\n0 0 0 0\n",
                console);
    EXPECT_EQ(status, r.status) << r.name << "\n" << console;
    EXPECT_EQ(console.find(" GPS read:") != std::string::npos, r.gps_line != nullptr) << r.name;
    if (r.gps_line) {
      EXPECT_NE(console.find(std::string("\n") + r.gps_line), std::string::npos) << r.name;
    }
    if (r.last_line) {
      ASSERT_GE(console.size(), 1u);
      std::string body = console.substr(0, console.size() - 1);
      EXPECT_EQ(body.substr(body.rfind('\n') + 1), r.last_line) << r.name;
      EXPECT_EQ(console.back(), '\n');
    } else {
      EXPECT_NE(console.find(" Total number of scans read:"), std::string::npos)
          << r.name << console;
    }
  }
}

} // namespace
} // namespace torva
