/*
 * Checks how georeferenced points are rounded, selected, averaged and printed, down to single
 * bytes and columns. The rounding tests compare two conversions to 32 bits with plain library
 * arithmetic. The output tests build a fresh rig, set fields of its context, feed points to
 * output_point and compare the captured texts and counters. Between calls the output stage keeps
 * the previous time, the previous nadir angle, the time of the last console centre line and the
 * open averaging group, so the order of the points is part of what these tests check.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "georef/rig.hpp"
#include "scanner/calibration.hpp"
#include "text/rounding.hpp"

namespace torva::testing {
using text::binary_field;
using text::round_to_i32_or_lowest;
namespace {

// The default nadir angle is negative, so a point made without one is no centre point and adds no
// line to the centre or console text. The flags value 5 appears as 0000101 in console centre
// lines.
surface_point make_point(double thr, std::int32_t i, double nadir = -0.5) {
  surface_point p;
  p.thr = thr;
  p.lat = 60.0;
  p.lon = 10.0;
  p.h = 1.0;
  p.airh = 500.0;
  p.nadir_angle = nadir;
  p.range = 499.0;
  p.ampl = 50;
  p.i = i;
  p.flags = 5;
  return p;
}

// Counts matches without overlap, because the search resumes behind the match just found. The
// string sought must not be empty: the step would be 0 and the loop would not end.
std::size_t count_of(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Values beyond 32 bits wrap modulo 2^32: −2147483649 is stored as 2147483647 and 2^32 + 5 as 5.
// NaN and the infinities have no low bits and give the lowest integer. 0.49999999999999994 is the
// double just below 0.5; adding 0.5 and taking the floor would wrongly give 1.
TEST(BinaryField, RoundsHalfAwayAndKeepsTheLow32Bits) {
  constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  const struct {
    double v;
    std::int32_t stored;
  } cases[] = {
      {12.5 * 10000000.0, 125000000},
      {-0.0625 * 1000.0, -63},
      {62.5, 63},
      {2.5, 3},
      {-2.5, -3},
      {0.49999999999999994, 0},
      {-0.4, 0},
      {2147483647.0, 2147483647},
      {2147483647.5, lowest}, // rounds to 2^31
      {-2147483647.5, lowest},
      {0.5, 1},
      {-0.5, -1},
      {-1.5, -2},
      {1.0e-300, 0},
      {-2147483648.0, lowest},
      {-2147483649.0, 2147483647},
      {4294967296.0 + 5.0, 5},
      {1.0e20, 1661992960},
      {-1.0e20, -1661992960},
      {std::numeric_limits<double>::quiet_NaN(), lowest},
      {std::numeric_limits<double>::infinity(), lowest},
      {-std::numeric_limits<double>::infinity(), lowest},
  };
  for (const auto &c : cases) EXPECT_EQ(binary_field(c.v), c.stored) << c.v;
}

// The in-range shortcut against the library's rounding, over every
// magnitude around the 32-bit limits and the half-way points in between.
TEST(BinaryField, EqualsLibraryRoundingEverywhere) {
  // fmod keeps the sign of its first argument, so a negative remainder is lifted by 2^32 before
  // the cast; converting a negative double to an unsigned type is undefined. For example −1
  // becomes 4294967295, whose bits read as −1 again.
  auto library = [](double v) {
    double m = std::fmod(std::round(v), 4294967296.0);
    if (m < 0.0) m += 4294967296.0;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(m));
  };
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int k = 0; k < 200000; ++k) {
    // The scales run from 2^0 to 2^39, so the draws fall on both sides of the 32-bit limits.
    const double scale = std::ldexp(1.0, static_cast<int>(rng() % 40));
    double v = unit(rng) * scale;
    if (k % 4 == 1) v = std::floor(v) + 0.5; // a tie
    // Steps one double away from zero, just past the tie, while the next line steps one double
    // towards zero, just short of it. From −0.3 the tie is −0.5, and its two neighbours must round
    // to −1 and to 0. Draws with k % 4 == 0 stay as they are.
    if (k % 4 == 2) v = std::nextafter(std::floor(v) + 0.5, v < 0 ? -1e300 : 1e300);
    if (k % 4 == 3) v = std::nextafter(std::floor(v) + 0.5, 0.0);
    // ASSERT stops at the first difference, where EXPECT could print up to 200000 of them. The
    // hexfloat form shows the exact double, which matters next to a tie.
    ASSERT_EQ(binary_field(v), library(v)) << std::hexfloat << v;
  }
}

// The branch-free rounding of the LAS records against the library's, on
// the edges of the 32-bit range, the halves and their neighbours at every
// magnitude, and values that are no number.
TEST(RoundToI32OrLowest, EqualsLibraryRoundingWhereItFits) {
  constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  // The range is tested after rounding: 2147483647.4999998 still fits, while 2147483647.5 rounds
  // to 2^31 and gives lowest. NaN fails both comparisons and so gives lowest too. Unlike
  // binary_field, nothing wraps here.
  auto library = [](double v) {
    const double r = std::round(v);
    return r >= -2147483648.0 && r <= 2147483647.0 ? static_cast<std::int32_t>(r) : lowest;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double edges[] = {0.0,
                          -0.0,
                          0.49999999999999994,
                          -0.49999999999999994,
                          0.5,
                          -0.5,
                          1.5,
                          -2.5,
                          4503599627370495.5, // the last half a double holds
                          1e-300,
                          2147483647.0,
                          2147483647.4999998,
                          2147483647.5,
                          -2147483648.0,
                          -2147483648.4999995,
                          -2147483648.5,
                          -2147483647.5,
                          1e20,
                          inf,
                          -inf,
                          std::numeric_limits<double>::quiet_NaN()};
  for (double v : edges) EXPECT_EQ(round_to_i32_or_lowest(v), library(v)) << std::hexfloat << v;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int k = 0; k < 200000; ++k) {
    const double scale = std::ldexp(1.0, static_cast<int>(rng() % 40));
    double v = unit(rng) * scale;
    if (k % 4 == 1) v = std::floor(v) + 0.5;
    if (k % 4 == 2) v = std::nextafter(std::floor(v) + 0.5, v < 0 ? -1e300 : 1e300);
    if (k % 4 == 3) v = std::nextafter(std::floor(v) + 0.5, 0.0);
    ASSERT_EQ(round_to_i32_or_lowest(v), library(v)) << std::hexfloat << v;
  }
}

// Both ends of the window belong to it: 10.0 and 11.0 are taken. With nthin 3 the records 1 and 4
// are taken, so counting starts at the first record and not at the third. Record 2 at 9.0 would
// also be thinned, but the window is judged first and it is early. An nthin of 0 or −4 thins
// nothing.
TEST(ScanSelection, WindowFirstThenEveryNthRecord) {
  using v = scan_selection::verdict;
  const struct {
    std::int32_t nthin, k;
    double t;
    v expected;
  } cases[] = {
      {1, 7, 9.999, v::early},  {1, 7, 10.0, v::taken},    {1, 7, 11.0, v::taken},
      {1, 7, 11.001, v::late},  {3, 1, 10.5, v::taken},    {3, 2, 10.5, v::thinned},
      {3, 3, 10.5, v::thinned}, {3, 4, 10.5, v::taken},    {3, 2, 9.0, v::early},
      {3, 2, 12.0, v::late},    {0, 2, 10.5, v::taken},    {-4, 2, 10.5, v::taken},
      {2, 9, 10.5, v::taken},   {2, 10, 10.5, v::thinned},
  };
  for (const auto &c : cases) {
    const scan_selection sel{10.0, 11.0, c.nthin};
    EXPECT_EQ(sel.judge(c.k, c.t), c.expected)
        << "nthin " << c.nthin << " k " << c.k << " t " << c.t;
  }
}

// A value too wide for its columns becomes asterisks and does not push the rest of the line along,
// so the length stays at 45 without the line end. The amplitude is printed as a signed byte, 200
// as 200 − 256 = −56 and 128 as −128. In the third line the last six asterisks are two for the
// amplitude and four for i = 12345.
TEST(OutputPoint, TextLineHasFortyFiveCharacters) {
  rig g;
  surface_point p = make_point(10.5, 7);
  p.lat = 60.123456;
  p.lon = -10.654321;
  p.h = 123.45;
  p.ampl = 55;
  g.out.output_point(p);
  p.ampl = 200; // −56 does not fit two columns
  p.i = 300;
  g.out.output_point(p);
  p.ampl = 128;
  p.h = -12345.67; // nine characters for eight columns
  p.i = 12345;
  g.out.output_point(p);
  EXPECT_EQ(g.points.str(), "10.500000 60.123456 -10.654321  123.45 55   7\n"
                            "10.500000 60.123456 -10.654321  123.45 ** 300\n"
                            "10.500000 60.123456 -10.654321******** ******\n");
}

// Time, latitude and longitude are stored times 10^7 and the height times 1000, each in four
// bytes, low byte first. 12.5 h gives 125000000, or 0x07735940; the height −0.0625 gives −62.5,
// rounded to −63. Amplitude and i keep their low byte, so 300 is stored as 0x2C. A NaN time
// becomes 0x80000000 and the record is still written.
TEST(OutputPoint, BinaryRecordIsEighteenLittleEndianBytes) {
  rig g;
  g.ctx.iout_type = 2;
  surface_point p = make_point(12.5, 300);
  p.lat = 60.0;
  p.lon = -10.0;
  p.h = -0.0625;
  p.ampl = 200;
  g.out.output_point(p);
  p.thr = std::numeric_limits<double>::quiet_NaN();
  p.ampl = 7;
  p.i = 2;
  g.out.output_point(p);
  // The length is given because the bytes include zeros, at which a plain C string would end.
  const std::string expected("\x40\x59\x73\x07"
                             "\x00\x46\xC3\x23"
                             "\x00\x1F\x0A\xFA"
                             "\xC1\xFF\xFF\xFF"
                             "\xC8\x2C"
                             "\x00\x00\x00\x80"
                             "\x00\x46\xC3\x23"
                             "\x00\x1F\x0A\xFA"
                             "\xC1\xFF\xFF\xFF"
                             "\x07\x02",
                             36);
  EXPECT_EQ(g.points.str(), expected);
}

// Measurement i of a scan at 10 h + i·1e-5 h, latitude 60 + i·1e-5, height
// i metres and amplitude 10·i.
surface_point numbered(std::int32_t i) {
  surface_point p = make_point(10.0 + i * 1e-5, i);
  p.lat = 60.0 + i * 1e-5;
  p.h = i;
  p.ampl = 10 * i;
  p.airh = 500.0 + i;
  p.range = 100.0 * i;
  return p;
}

// A measurement whose i is a multiple of naver writes the mean of the group before it and then
// opens the next one: 3 writes {1, 2}, 6 writes {3, 4, 5}. The last two columns are the closing i
// and the number of measurements averaged. If 3 meets an empty group, nothing is written and 3 is
// not summed, so 6 writes {4, 5}. If 6 is missing, the group runs on to 9 and holds five
// measurements, with mean 27 / 5 = 5.4.
TEST(OutputPoint, AveragingClosesGroupsAtMultiplesOfNaver) {
  const struct {
    const char *name;
    std::vector<std::int32_t> given; // the measurements that gave a point
    const char *file;
  } cases[] = {
      {"every measurement",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       "10.000015 60.000015  10.000000    1.50 15   3  2\n"
       "10.000040 60.000040  10.000000    4.00 40   6  3\n"
       "10.000070 60.000070  10.000000    7.00 70   9  3\n"},
      {"measurements 1 and 2 missing",
       {3, 4, 5, 6, 7, 8, 9, 10},
       "10.000045 60.000045  10.000000    4.50 45   6  2\n"
       "10.000070 60.000070  10.000000    7.00 70   9  3\n"},
      {"measurement 6 missing",
       {1, 2, 3, 4, 5, 7, 8, 9},
       "10.000015 60.000015  10.000000    1.50 15   3  2\n"
       "10.000054 60.000054  10.000000    5.40 54   9  5\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    rig g;
    g.ctx.naver = 3;
    g.out.begin_scan(1);
    for (std::int32_t i : c.given) g.out.output_point(numbered(i));
    EXPECT_EQ(g.points.str(), c.file);
    // npts counts the points written, not the measurements given.
    EXPECT_EQ(g.ctx.npts, static_cast<std::int32_t>(count_of(c.file, "\n")));
  }
}

TEST(OutputPoint, OpenGroupIsDiscardedAtTheEndOfTheScan) {
  rig g;
  g.ctx.naver = 3;
  g.out.begin_scan(1);
  for (std::int32_t i = 1; i <= 5; ++i) g.out.output_point(numbered(i));
  g.out.begin_scan(2); // measurements 3 to 5 are never written
  for (std::int32_t i = 1; i <= 3; ++i) g.out.output_point(numbered(i));
  EXPECT_EQ(g.points.str(), "10.000015 60.000015  10.000000    1.50 15   3  2\n"
                            "10.000015 60.000015  10.000000    1.50 15   3  2\n");
}

// Measurement 3 closes the group of the first two, so the stored byte is their mean: 10 and 11
// give 10.5, stored as 11.
TEST(OutputPoint, MeanAmplitudeIsRoundedUpFromHalfAndKeptToEightBits) {
  const struct {
    std::int32_t a1, a2;
    unsigned char stored;
  } cases[] = {{10, 11, 11}, {10, 10, 10}, {0, 1, 1}, {254, 255, 255}, {200, 201, 201}};
  for (const auto &c : cases) {
    rig g;
    g.ctx.iout_type = 2;
    g.ctx.naver = 3;
    g.out.begin_scan(1);
    surface_point p = numbered(1);
    p.ampl = c.a1;
    g.out.output_point(p);
    p = numbered(2);
    p.ampl = c.a2;
    g.out.output_point(p);
    g.out.output_point(numbered(3));
    const std::string &rec = g.points.str();
    // ASSERT, because the lines below index bytes 16 and 17 of the record.
    ASSERT_EQ(rec.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(rec[16]), c.stored) << c.a1 << " " << c.a2;
    EXPECT_EQ(static_cast<unsigned char>(rec[17]), 3);
  }
}

// The three means have heights 1.5, 4 and 7, so the extremes 1 and 10 of the single measurements
// must not show up.
TEST(OutputPoint, OutputStatisticsTakeTheAveragedPoints) {
  rig g;
  g.ctx.naver = 3;
  g.out.begin_scan(1);
  for (std::int32_t i = 1; i <= 10; ++i) g.out.output_point(numbered(i));
  const run_statistics &st = g.ctx.stats;
  EXPECT_NEAR(st.h_min, 1.5, 1e-12);
  EXPECT_NEAR(st.h_max, 7.0, 1e-12);
  EXPECT_NEAR(st.lat_out_min, 60.000015, 1e-12);
  EXPECT_NEAR(st.lat_out_max, 60.00007, 1e-12);
  EXPECT_EQ(st.lon_out_min, 10.0);
  EXPECT_EQ(st.lon_out_max, 10.0);
  // The georeferencing's pairs are left alone.
  EXPECT_EQ(st.range_min, 9999.0);
  EXPECT_EQ(st.pcorr_max, -9999.0);
}

// The angle goes from −0.01 to exactly 0, which already counts as reaching the centre. The
// amplitude 200 prints as −56 in the wider centre and console columns, but as asterisks in the
// points file.
TEST(OutputPoint, CentreLineFormsAndAmplitude200) {
  rig g;
  g.ctx.iscan = 1;
  g.out.begin_scan(7);
  g.out.output_point(make_point(10.0, 1, -0.01));
  surface_point p = make_point(10.0, 2, 0.0);
  p.ampl = 200;
  p.range = 499.5;
  g.out.output_point(p);
  EXPECT_EQ(g.centre.str(), "  10.0000000 60.000000  10.000000    1.00 -56  500.00  499.50\n");
  EXPECT_EQ(g.console.str(), "      1     7 10.0000000 60.000000  10.000000    1.00 -56 0000101\n");
  EXPECT_EQ(g.points.str(), "10.000000 60.000000  10.000000    1.00 50   1\n"
                            "10.000000 60.000000  10.000000    1.00 **   2\n");
}

// A centre point is one where the angle goes from negative to zero or above; the opposite
// direction does not count. The previous angle carries over from scan to scan, so with falling
// angles the jump from −0.2 back to 0.1 marks measurement 1 of scans 2 and 3, and scan 1 has no
// centre.
TEST(OutputPoint, CentrePointsInBothScanDirections) {
  const struct {
    const char *name;
    double nadir[4];
    const char *centres; // the i of each centre point, scans 1 to 3
  } cases[] = {
      {"angles rising", {-0.2, -0.1, 0.0, 0.1}, "333"},
      {"angles falling", {0.1, 0.0, -0.1, -0.2}, "11"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    rig g;
    std::string centres;
    for (std::int32_t scan = 1; scan <= 3; ++scan) {
      g.ctx.iscan = scan;
      g.out.begin_scan(scan);
      for (std::int32_t i = 1; i <= 4; ++i) {
        const std::size_t before = g.centre.str().size();
        // The captured text grows only when a centre line is written, which tells which i caused
        // it.
        g.out.output_point(make_point(10.0 + (scan * 4 + i) * 1e-5, i, c.nadir[i - 1]));
        if (g.centre.str().size() != before) centres += static_cast<char>('0' + i);
      }
    }
    EXPECT_EQ(centres, c.centres);
    EXPECT_EQ(g.ctx.npts, 12);
    EXPECT_EQ(g.ctx.angprev, c.nadir[3]);
  }
}

TEST(OutputPoint, CentreLineUsesTheMeasurementsOwnRange) {
  // naver 2: the groups {4, 5} close at 6 with a mean nadir angle of 0.25
  // after −0.05; the range shown is that of measurement 6.
  rig g;
  g.ctx.naver = 2;
  g.out.begin_scan(1);
  const double nadir[] = {-0.3, -0.2, 0.1, 0.2, 0.3, 0.4};
  for (std::int32_t i = 1; i <= 6; ++i) {
    surface_point p = numbered(i);
    p.nadir_angle = nadir[i - 1];
    g.out.output_point(p);
  }
  EXPECT_EQ(g.centre.str(), "  10.0000450 60.000045  10.000000    4.50  45  504.50  600.00\n");
}

// With iscan 1 each centre point also goes to the console; later ones need the time limit to have
// passed since the last console line. tcentre moves only when such a line is printed.
TEST(OutputPoint, ConsoleCentreLineAtMostEveryHalfMinute) {
  const struct {
    std::int32_t iscan; // of the second centre point
    double seconds;     // after the first
    bool console;
  } cases[] = {
      {2, 20.0, false},   {2, 30.0, true},     {1, 20.0, true},
      {2, 29.9999, true}, {2, 29.9998, false}, // the limit is 29.99988 s
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.iscan << " " << c.seconds);
    rig g;
    g.ctx.iscan = c.iscan == 1 ? 1 : 2;
    const double t = 10.0, t2 = 10.0 + c.seconds / 3600.0;
    // Each pair of angles −0.1 and 0.1 gives one centre point, at its second member.
    g.out.output_point(make_point(t - 1e-6, 1, -0.1));
    g.out.output_point(make_point(t, 2, 0.1));
    g.out.output_point(make_point(t2 - 1e-6, 3, -0.1));
    g.out.output_point(make_point(t2, 4, 0.1));
    EXPECT_EQ(count_of(g.centre.str(), "\n"), 2u);
    // Time gap lines go to the console as well, so only lines ending in the flags are counted.
    EXPECT_EQ(count_of(g.console.str(), " 0000101\n"), c.console ? 2u : 1u);
    EXPECT_EQ(g.ctx.tcentre, c.console ? t2 : t);
  }
}

// The centre point at 20 s is not shown and must not restart the clock. If it did, the one at 40 s
// would be only 20 s old and be dropped as well.
TEST(OutputPoint, HalfMinuteCountsFromTheLastConsoleLine) {
  rig g;
  g.ctx.iscan = 2;
  for (std::int32_t k = 0; k <= 2; ++k) { // centre points at 0, 20 and 40 s
    const double t = 10.0 + 20.0 * k / 3600.0;
    g.out.output_point(make_point(t - 1e-6, 1, -0.1));
    g.out.output_point(make_point(t, 2, 0.1));
  }
  EXPECT_EQ(count_of(g.centre.str(), "\n"), 3u);
  const std::string &console = g.console.str();
  EXPECT_EQ(count_of(console, " 0000101\n"), 2u);
  EXPECT_NE(console.find(" 10.0111111 "), std::string::npos); // the one at 40 s
}

// A line appears from 0.36 s, that is 0.0001 h, in either direction of time, and shows the
// absolute difference. Only i = 1 with iscan 1 is exempt; a run whose first point has i = 2 is
// measured against tprev 0, giving 10 h = 36000 s.
TEST(OutputPoint, TimeGapLine) {
  const struct {
    const char *name;
    double tprev, thr; // hours
    std::int32_t iscan, i;
    const char *line; // "" for none
  } cases[] = {
      {"0.36 s", 10.0, 10.0001, 2, 2,
       " ** time gap scan      2   2 10.0001000, seconds     0.360\n"},
      {"0.3599 s", 10.0, 10.0 + 0.3599 / 3600.0, 2, 2, ""},
      {"0.36 s back", 10.0001, 10.0, 2, 2,
       " ** time gap scan      2   2 10.0000000, seconds     0.360\n"},
      {"first measurement of the run", 0.0, 10.0, 1, 1, ""},
      {"first point of the run at i = 2", 0.0, 10.0, 1, 2,
       " ** time gap scan      1   2 10.0000000, seconds 36000.000\n"},
      {"measurement 1 of a later scan", 10.0, 10.01, 3, 1,
       " ** time gap scan      3   1 10.0100000, seconds    36.000\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    rig g;
    g.ctx.iscan = c.iscan;
    g.ctx.tprev = c.tprev;
    g.out.output_point(make_point(c.thr, c.i));
    EXPECT_EQ(g.console.str(), c.line);
    EXPECT_EQ(g.ctx.tprev, c.thr);
  }
}

// Measurements 1 and 2 are only summed and not checked for a gap, although 1 comes 0.5 s after
// tprev.
TEST(OutputPoint, TimeGapUsesTheMeasurementsOwnTime) {
  rig g;
  g.ctx.naver = 3;
  g.ctx.tprev = 10.0 - 0.5 / 3600.0;
  g.out.begin_scan(1);
  for (std::int32_t i = 1; i <= 4; ++i) // 0.1 s apart from 10 h
    g.out.output_point(make_point(10.0 + (i - 1) * 0.1 / 3600.0, i));
  // Measurement 3 is 0.7 s after tprev; the group mean only 0.55 s.
  EXPECT_EQ(g.console.str(), " ** time gap scan      2   3 10.0000556, seconds     0.700\n");
  EXPECT_EQ(g.ctx.tprev, 10.0 + 0.2 / 3600.0); // measurement 4 was only summed
}

// Without a points file npts, centre lines and gap lines go on, but the output statistics keep
// their starting values.
TEST(OutputPoint, WithoutPointsFileEverythingElseGoesOn) {
  rig g;
  captured centre("centre");
  serial_output out(g.ctx, g.console.file, nullptr, centre.file, nullptr);
  g.ctx.scanptfile = control_name("0");
  g.ctx.iscan = 1;
  out.begin_scan(1);
  for (std::int32_t i = 1; i <= 4; ++i) out.output_point(make_point(10.0, i, i < 3 ? -0.1 : 0.1));
  out.output_point(make_point(10.01, 5, 0.1)); // 36 s later
  EXPECT_EQ(g.ctx.npts, 5);
  EXPECT_EQ(count_of(centre.str(), "\n"), 1u);
  EXPECT_EQ(count_of(g.console.str(), " 0000101\n"), 1u);
  EXPECT_EQ(count_of(g.console.str(), " ** time gap"), 1u);
  EXPECT_EQ(g.ctx.stats.h_min, 9999.0);
  EXPECT_EQ(g.ctx.stats.lat_out_max, -9999.0);
  EXPECT_EQ(g.ctx.stats.lon_out_min, 9999.0);
}

TEST(OutputPoint, RegressionTakesTheAveragedPoints) {
  rig g;
  g.ctx.icalib = 1;
  g.ctx.naver = 2;
  g.sums.npar = 2;
  g.out.begin_scan(1);
  // Measurement 5 alone has height 1, but its mean with measurement 4 is 3.5, so the limit is
  // applied to the mean. Measurement 6 only closes that group and stays in an open one.
  const double h[] = {1.0, 2.0, 2.5, 6.0, 1.0, 2.0};
  for (std::int32_t i = 1; i <= 6; ++i) {
    surface_point p = make_point(10.0, i, 0.0);
    p.h = h[i - 1];
    g.out.output_point(p);
  }
  // Written: {1} at 2 (h 1), {2, 3} at 4 (h 2.25), {4, 5} at 6 (h 3.5, left out).
  EXPECT_EQ(g.ctx.nreg, 2);
  EXPECT_EQ(g.sums.a[1], 2.0);
  EXPECT_EQ(g.sums.a[4], 1.0 + 2.25);
}

TEST(OutputStage, CentreHeading) {
  rig g;
  g.out.write_centre_heading();
  EXPECT_EQ(g.console.str(), " Centre of scan data every 30 sec: \n"
                             "     scan no     thr       lat        lon        h   ampl  flags\n");
}

// A line needs both lgeom and lcal, and in the cases that write one both iscan and i are one above
// a multiple of ten. The cases (2, 1) and (1, 2) show that either number alone can prevent it.
TEST(OutputStage, TestFileLinesAreWrittenOnlyWhenSampled) {
  // A calibration that changes nothing: the "r" and "u" vectors agree.
  riegl_calibration identity;
  identity.beta = 0.0;
  const riegl_beam_model cal(identity);
  const struct {
    bool lgeom, lcal;
    std::int32_t iscan, i;
    bool written;
  } cases[] = {{true, true, 1, 1, true},    {true, true, 11, 21, true}, {true, true, 2, 1, false},
               {true, true, 1, 2, false},   {false, true, 1, 1, false}, {true, false, 1, 1, false},
               {true, true, 501, 31, true}, {true, true, 10, 10, false}};
  for (const auto &c : cases) {
    rig g;
    g.ctx.lgeom = c.lgeom;
    g.ctx.lcal = c.lcal;
    g.ctx.iscan = c.iscan;
    g.scan->scannum = 3;
    surface_point p;
    // The shot has to succeed, otherwise an empty file would pass for a line that was not sampled.
    ASSERT_TRUE(g.shoot(100.0, gon_for_nadir(-30.0), p, nullptr, &cal, c.i));
    EXPECT_EQ(!g.test_cal.str().empty(), c.written) << c.iscan << " " << c.i;
  }
}

} // namespace
} // namespace torva::testing
