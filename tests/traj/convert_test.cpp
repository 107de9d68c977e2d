// SBET and text trajectories to torva's trajectory lines: the values, the
// heading from the wander angle, the window, the figures of the report, and
// the refusal of a damaged file with its record named.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "reference/trajectory.hpp"
#include "support/run_dir.hpp"
#include "support/sbet_file.hpp"
#include "traj/convert.hpp"
#include "traj/sbet.hpp"
#include "traj/text_source.hpp"

namespace torva::traj {
namespace {

using torva::testing::run_dir;
using torva::testing::sbet_bytes;
using torva::testing::sbet_epoch;
using torva::testing::week_seconds;

struct string_sink final : output_sink {
  std::string bytes;
  std::size_t writes = 0, largest = 0;
  void write(std::string_view b) override {
    bytes += b;
    ++writes;
    largest = std::max(largest, b.size());
  }
};

struct outcome {
  conversion_result result;
  std::string lines, error;
};

const conversion thursday{{2008, 6, 12}, time_scale::gps, 0, std::nullopt};

outcome convert_with(ins_source &in, const conversion &c) {
  outcome o;
  string_sink sink;
  try {
    o.result = convert(in, c, sink);
  } catch (const input_error &e) {
    o.error = e.what();
  }
  o.lines = sink.bytes;
  return o;
}

outcome convert_sbet(const std::string &bytes, const conversion &c = thursday) {
  run_dir dir;
  dir.write("in.sbet", bytes);
  try {
    sbet_source in(dir.path("in.sbet"));
    return convert_with(in, c);
  } catch (const input_error &e) {
    outcome o;
    o.error = e.what();
    return o;
  }
}

outcome convert_text(const std::string &text, const std::string &columns = "",
                     angle_unit angles = angle_unit::degrees, const conversion &c = thursday) {
  run_dir dir;
  dir.write("in.txt", text);
  try {
    text_source in(dir.path("in.txt"), columns, angles);
    return convert_with(in, c);
  } catch (const std::runtime_error &e) {
    outcome o;
    o.error = e.what();
    return o;
  }
}

// A level flight at 200 Hz from 9.5 h of 2008-06-12 on.
std::vector<sbet_epoch> flight(int n, double rate = 200.0) {
  std::vector<sbet_epoch> v;
  for (int k = 0; k < n; ++k) {
    sbet_epoch e;
    e.sow = week_seconds(4, 9.5) + k / rate;
    e.lat = 61.0 + k * 1e-6;
    e.lon = 9.0 + k * 2e-6;
    e.h = 500.0 + k * 0.01;
    e.roll = 1.0;
    e.pitch = 2.0;
    e.heading = 60.0;
    e.wander = 15.0;
    v.push_back(e);
  }
  return v;
}

std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> v;
  for (std::size_t from = 0; from < s.size();) {
    const std::size_t at = s.find('\n', from);
    v.push_back(s.substr(from, at - from));
    from = at + 1;
  }
  return v;
}

TEST(Conversion, OneEpochToItsLine) {
  sbet_epoch e;
  e.sow = week_seconds(4, 9.5);
  e.lat = 61.25;
  e.lon = -3.5;
  e.h = 1234.5;
  e.roll = -2.5;
  e.pitch = 1.25;
  e.heading = 45.0;
  e.wander = 30.0;
  const outcome o = convert_sbet(sbet_bytes({e}));
  ASSERT_EQ(o.error, "");
  // thr, lat, lon, h, pitch, roll, heading: torva's seven-value record.
  EXPECT_EQ(o.lines, "  9.50000000000  61.2500000000   -3.5000000000   1234.50000    "
                     "1.250000000   -2.500000000   45.000000000\n");
}

TEST(Conversion, TrueHeadingIsPlatformHeadingLessWanderAngle) {
  struct row {
    double platform, wander, heading;
  } rows[] = {
      {75.0, 15.0, 60.0},  {10.0, 30.0, -20.0},   {170.0, -20.0, -170.0}, {-170.0, 10.0, 180.0},
      {180.0, 0.0, 180.0}, {-180.0, 0.0, 180.0},  {350.0, -10.0, 0.0},    {359.0, 0.0, -1.0},
      {-359.0, 0.0, 1.0},  {200.0, 380.0, 180.0}, {540.0, 0.0, 180.0},    {0.0, 90.0, -90.0},
  };
  for (const row &r : rows) EXPECT_EQ(true_heading(r.platform, r.wander), r.heading) << r.platform;
}

// What torva reads back from a line lies within half a unit of its last
// decimal of the exact value, whatever the value: the bound the
// interpolation then carries to the points.
TEST(Conversion, ValuesReadBackWithinHalfTheirLastDecimal) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<sbet_epoch> epochs;
  std::vector<double> hours;
  double sow = week_seconds(4, 9.5);
  for (int k = 0; k < 3000; ++k) {
    sbet_epoch e;
    sow += 0.005 * (0.5 + u(rng));
    e.sow = sow;
    e.lat = -89.9 + 179.8 * u(rng);
    // Anywhere on the globe, but never a jump of more than 180 degrees from
    // the epoch before, which torva's reader refuses as a seam crossing.
    const double west = epochs.empty() ? -180.0 : std::max(-180.0, epochs.back().lon - 180.0);
    const double east = epochs.empty() ? 180.0 : std::min(180.0, epochs.back().lon + 180.0);
    e.lon = west + (east - west) * u(rng);
    e.h = -400 + 9000 * u(rng);
    e.roll = -60 + 120 * u(rng);
    e.pitch = -30 + 60 * u(rng);
    e.heading = -180 + 360 * u(rng);
    e.wander = -180 + 360 * u(rng);
    epochs.push_back(e);
    hours.push_back((sow - 4 * 86400.0) / 3600.0);
  }
  const outcome o = convert_sbet(sbet_bytes(epochs));
  ASSERT_EQ(o.error, "");
  text::line_source src;
  src.from_text(o.lines, "traj.txt");
  output_file console;
  console.capture();
  trajectory t;
  read_trajectory(t, src, 9.0, 10.0, true, console);
  ASSERT_EQ(t.ngps, 3000);
  const double r2d = 180.0 / std::numbers::pi, d2r = std::numbers::pi / 180.0;
  double worst[7] = {};
  for (int k = 0; k < 3000; ++k) {
    const sbet_epoch &e = epochs[k];
    // The exact values of the record as written, through the radians it holds.
    const double lat = (e.lat * d2r) * r2d, lon = (e.lon * d2r) * r2d;
    const double heading = true_heading((e.heading + e.wander) * d2r * r2d, e.wander * d2r * r2d);
    const double got[7] = {t.thr[k + 1],   t.lat[k + 1],  t.lon[k + 1],    t.h[k + 1],
                           t.pitch[k + 1], t.roll[k + 1], t.heading[k + 1]};
    const double want[7] = {hours[k],           lat,    lon, e.h, e.pitch * d2r * r2d,
                            e.roll * d2r * r2d, heading};
    for (int q = 0; q < 7; ++q) {
      double d = std::fabs(got[q] - want[q]);
      if (q == 6) d = std::min(d, std::fabs(std::fabs(got[q] - want[q]) - 360.0));
      worst[q] = std::max(worst[q], d);
    }
  }
  // Half a unit of the last decimal, and a little for the arithmetic of the
  // conversion itself (seconds to hours, radians to degrees).
  const double bound[7] = {0.5e-11 + 1e-13, 0.5e-10 + 1e-13, 0.5e-10 + 1e-13, 0.5e-5 + 1e-12,
                           0.5e-9 + 1e-13,  0.5e-9 + 1e-13,  0.5e-9 + 1e-12};
  const char *names[7] = {"time", "lat", "lon", "h", "pitch", "roll", "heading"};
  for (int q = 0; q < 7; ++q) EXPECT_LE(worst[q], bound[q]) << names[q];
  // And the rounding is really that coarse, not finer by accident.
  EXPECT_GT(worst[1], 0.3e-10);
  EXPECT_GT(worst[4], 0.3e-9);
}

TEST(Conversion, KeepsTheWindowAndChecksEveryRecord) {
  const std::vector<sbet_epoch> f = flight(2000);
  conversion c = thursday;
  const double from = (f[500].sow - 4 * 86400) / 3600, to = (f[1499].sow - 4 * 86400) / 3600;
  c.keep = {from, to};
  const outcome o = convert_sbet(sbet_bytes(f), c);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.result.records, 2000u);
  EXPECT_EQ(o.result.written.epochs, 1000u);
  EXPECT_EQ(o.result.written.first, from);
  EXPECT_EQ(o.result.written.last, to);
  EXPECT_EQ(lines_of(o.lines).size(), 1000u);

  // A damaged record beyond the window still fails the file.
  std::vector<sbet_epoch> bad = f;
  bad[1900].lat = 95.0;
  EXPECT_NE(convert_sbet(sbet_bytes(bad), c).error.find("record 1901 "), std::string::npos);

  c.keep = {11.0, 12.0};
  EXPECT_NE(convert_sbet(sbet_bytes(f), c)
                .error.find("no epoch in the window 11.00000000 to "
                            "12.00000000 h; the file runs from 9.50000000"),
            std::string::npos);
}

TEST(Conversion, StreamsInPiecesOfBoundedSize) {
  // 40,000 epochs make some 4 MB of lines: they leave in pieces of about a
  // megabyte, never held whole.
  string_sink sink;
  run_dir dir;
  dir.write("in.sbet", sbet_bytes(flight(40000)));
  sbet_source in(dir.path("in.sbet"));
  convert(in, thursday, sink);
  EXPECT_EQ(lines_of(sink.bytes).size(), 40000u);
  EXPECT_GE(sink.writes, 3u);
  EXPECT_LE(sink.largest, (std::size_t{1} << 20) + max_line_bytes);
}

TEST(Conversion, FiguresOfTheReport) {
  std::vector<sbet_epoch> f = flight(3000);
  // Two gaps: 50 epochs missing (0.255 s apart) and 10 (0.055 s), and one
  // epoch repeated.
  f.erase(f.begin() + 2000, f.begin() + 2050);
  f.erase(f.begin() + 1000, f.begin() + 1010);
  f.insert(f.begin() + 100, f[100]);
  f[2500].roll = -7.5;
  f[2600].pitch = 9.25;
  const outcome o = convert_sbet(sbet_bytes(f));
  ASSERT_EQ(o.error, "");
  const epoch_figures &w = o.result.written;
  EXPECT_EQ(w.epochs, 2941u);
  EXPECT_NEAR(w.nominal, 0.005, 1e-9);
  EXPECT_EQ(w.gaps, 2u);
  EXPECT_EQ(w.repeats, 1u);
  EXPECT_NEAR(w.missing, 0.25 + 0.05, 1e-6);
  EXPECT_NEAR((w.longest.to - w.longest.from) * 3600, 0.255, 1e-6);
  EXPECT_NEAR(w.longest.from, 9.5 + 1999 * 0.005 / 3600, 1e-9);
  ASSERT_EQ(w.first_gaps.size(), 2u);
  EXPECT_NEAR(w.first_gaps[0].from, 9.5 + 999 * 0.005 / 3600, 1e-9);
  EXPECT_DOUBLE_EQ(w.roll.lo, -7.5);
  EXPECT_DOUBLE_EQ(w.roll.hi, 1.0);
  EXPECT_DOUBLE_EQ(w.pitch.hi, 9.25);
  EXPECT_DOUBLE_EQ(w.heading.lo, 60.0);
  EXPECT_DOUBLE_EQ(w.wander.hi, 15.0);
  const std::string lines = figures_lines(w);
  EXPECT_NE(lines.find("rate: 200.00 Hz (spacing 0.005000 s, 0.000000 to 0.255000 s), 2941 "
                       "epochs over 14.995 s"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("gaps: 2 longer than 0.007500 s, 0.300 s missing in all; the longest "
                       "0.255000 s"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("warning: 1 epochs repeat"), std::string::npos) << lines;
  EXPECT_NE(lines.find("roll -7.5000 to 1.0000 deg"), std::string::npos) << lines;
}

// Each kind of damage, and the record it is found in.
TEST(Conversion, DamagedSbetRefusedNamingTheRecord) {
  const std::vector<sbet_epoch> good = flight(5);
  auto with = [&](const std::function<void(std::vector<sbet_epoch> &)> &change) {
    std::vector<sbet_epoch> v = good;
    change(v);
    return sbet_bytes(v);
  };
  auto field = [&](int record, int index, double value) {
    std::string b = sbet_bytes(good);
    const auto u = std::bit_cast<std::uint64_t>(value);
    for (int k = 0; k < 8; ++k)
      b[static_cast<std::size_t>(record * 136 + index * 8 + k)] = static_cast<char>(u >> (8 * k));
    return b;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct row {
    const char *what;
    std::string bytes;
    const char *message; // after the file's name
  } rows[] = {
      {"cut inside a record", sbet_bytes(good).substr(0, 4 * 136 + 100),
       "644 bytes, not a whole number of 136-byte records: the file ends inside record 5, after "
       "100 of its bytes"},
      {"a few bytes only", "abc",
       "3 bytes, not a whole number of 136-byte records: the file ends "
       "inside record 1, after 3 of its bytes"},
      {"empty", "", "holds no epochs"},
      {"latitude not a number", field(1, 1, nan),
       "record 2 (byte 136): latitude is not a finite "
       "number"},
      {"an angular rate infinite", field(2, 16, inf),
       "record 3 (byte 272): z angular rate is not a finite number"},
      {"latitude beyond the pole", field(1, 1, 1.6),
       "record 2 (byte 136): latitude 91.67324722 deg is out of range (-90 to 90 deg)"},
      {"time beyond the week", field(3, 0, 604800.0),
       "record 4 (byte 408): GPS seconds of the week 604800 s: a week ends before that"},
      {"time negative", field(0, 0, -1.0),
       "record 1 (byte 0): GPS seconds of the week -1 s is out of range (0 to 604800 s)"},
      {"pitch in degrees where radians belong", field(2, 8, 45.0),
       "record 3 (byte 272): pitch 2578.310078 deg is out of range (-90 to 90 deg)"},
      {"height far off", field(1, 3, 1e6),
       "record 2 (byte 136): height 1000000 m is out of range (-10000 to 100000 m)"},
      {"time going back", with([](auto &v) { v[3].sow = v[1].sow - 0.001; }),
       "record 4 (byte 408): time goes back: 379800.004 s of the week (9.50000111 h) after "
       "9.50000278 h"},
      {"a week going back", with([](auto &v) {
         for (int k = 0; k < 5; ++k) v[k].sow = (k < 3 ? 10.0 : 400000.0) + k;
       }),
       "record 4 (byte 408): time goes back: 400003 s of the week (15.11194444 h) after "
       "72.00333333 h"},
  };
  for (const row &r : rows) {
    const outcome o = convert_sbet(r.bytes);
    EXPECT_NE(o.error.find(std::string("in.sbet\": ") + r.message), std::string::npos)
        << r.what << ": " << o.error;
  }
}

TEST(Conversion, TextLayouts) {
  // One epoch in every layout: the same line comes out.
  const std::string expect = "  9.50000000000  61.2500000000   -3.5000000000   1234.50000    "
                             "1.250000000   -2.500000000   45.000000000\n";
  struct row {
    const char *what, *text, *columns;
    angle_unit angles;
  } rows[] = {
      {"header line, blanks",
       "time lat lon height roll pitch heading wander\n"
       "379800 61.25 -3.5 1234.5 -2.5 1.25 75 30\n",
       "", angle_unit::degrees},
      {"header line, commas and other names",
       "# exported\nGPS_Time, Latitude, Longitude, Altitude, Roll, Pitch, Platform_Heading, "
       "Wander_Angle\n\n379800.000, 61.25 ,-3.5,1234.5, -2.5, 1.25, 75, 30\n",
       "", angle_unit::degrees},
      {"no wander angle: the heading is the true one",
       "time\tlat\tlon\th\troll\tpitch\theading\n379800\t61.25\t-3.5\t1234.5\t-2.5\t1.25\t45\n", "",
       angle_unit::degrees},
      {"columns by the option, unused ones skipped",
       "379800 0 61.25 -3.5 1234.5 9 9 9 -2.5 1.25 75 30 9\n",
       "time,-,lat,lon,height,x_vel,y_vel,z_vel,roll,pitch,heading,wander,-", angle_unit::degrees},
      {"the option passes a header line over",
       "a b c d e f g h\n379800 61.25 -3.5 1234.5 -2.5 1.25 75 30\n",
       "time lat lon height roll pitch heading wander", angle_unit::degrees},
      {"radians by the option, a unit by the name",
       "time lat lon height roll pitch heading wander[deg]\n"
       "379800 1.0690141668465267 -0.061086523819801536 1234.5 -0.04363323129985824 "
       "0.02181661564992912 1.3089969389957472 30\n",
       "", angle_unit::radians},
      {"signs and exponents",
       "time lat(deg) lon height roll pitch heading wander\n"
       "+3.798e5 6.125E1 -3.5 1234.5 -2.5 +1.25 75.0 3e1\n",
       "", angle_unit::degrees},
  };
  for (const row &r : rows) {
    const outcome o = convert_text(r.text, r.columns, r.angles);
    EXPECT_EQ(o.error, "") << r.what;
    EXPECT_EQ(o.lines, expect) << r.what;
  }
}

TEST(Conversion, DamagedTextRefusedNamingTheLine) {
  const std::string head = "time lat lon height roll pitch heading wander\n";
  const std::string good = "379800 61.25 -3.5 1234.5 -2.5 1.25 75 30\n";
  struct row {
    const char *what;
    std::string text;
    const char *columns, *message;
  } rows[] = {
      {"a value missing", head + good + "379800.1 61.25 -3.5 1234.5 -2.5 1.25 75\n", "",
       "line 3: 7 values where the columns are 8"},
      {"a value too many", head + good + good + "379800.2 61.25 -3.5 1 1 1 1 1 1\n", "",
       "line 4: 9 values where the columns are 8"},
      {"not a number", head + "379800 61.25 -3.5 12o4.5 -2.5 1.25 75 30\n", "",
       "line 2: column 4 (height): \"12o4.5\" is not a number"},
      {"nan", head + good + "379801 nan -3.5 1234.5 -2.5 1.25 75 30\n", "",
       "line 3: latitude is not a finite number"},
      {"an empty value", head + "379800,61.25,,1234.5,-2.5,1.25,75,30\n", "",
       "line 2: an empty value between two commas"},
      {"cut inside the last line", head + good + "379801 61.25 -3.5 1234.5 -2.5 1.25 75 3", "",
       "line 3: the last line has no line end: the file may be cut short inside it"},
      {"time going back", head + good + "379799 61.25 -3.5 1234.5 -2.5 1.25 75 30\n", "",
       "line 3: time goes back"},
      {"degrees read as radians", head + "379800 61.25 -3.5 1234.5 -2.5 1.25 75 30\n",
       "time lat[rad] lon height roll pitch heading wander",
       "line 2: latitude 3509.366495 deg is out of range"},
      {"no header line", good, "", "line 1 is no header line naming the columns"},
      {"an unknown name", "time lat lon height roll pitch heading wandr\n" + good, "",
       "line 1: header line: column 8: unknown name \"wandr\""},
      {"a name twice", "time lat lon height roll pitch heading lat\n" + good, "",
       "line 1: header line: column 8: lat is named twice (also column 2)"},
      {"a column missing", "time lat lon height roll pitch wander\n" + good, "",
       "line 1: header line: no heading column"},
      {"a unit that does not fit", "time lat lon height[deg] roll pitch heading wander\n" + good,
       "", "column 4: height cannot be in \"deg\" (m)"},
      {"nothing but comments", "# nothing\n\n", "", "holds no epochs"},
  };
  for (const row &r : rows) {
    const outcome o = convert_text(r.text, r.columns);
    EXPECT_NE(o.error.find(r.message), std::string::npos) << r.what << ": " << o.error;
  }
}

} // namespace
} // namespace torva::traj
