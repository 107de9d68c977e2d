// One small survey run end to end. The aircraft flies north at 0.0001
// degrees of latitude per second, 500 m up, level, heading 0, from
// (60, 10) at 10 h. Every scan has the same four measurements:
//
//   i  range counts (1/128 m)  angle counts (1/256 gon)  a′       amplitude
//   1  90329 = 705.6953125 m   12800 = 50 gon            −45°     20
//   2  63872 = 499 m           25602 = 100.0078125 gon   +0.007°  200
//   3  90148 = 704.28125 m     38400 = 150 gon           +45°     40
//   4  0 (no echo)
//
// taken 0, 0.01, 0.02 and 0.03 s after the scan time. The scans are at 0,
// 0.1, 1.1 and 31.1 s after 10 h; a fifth, at 100 s, lies after t2.
//
// Shot 1 lands r·sin 45° = 499.002 m east of the track with h = 500 − r·cos 45°
// = 0.998, shot 2 0.061 m west with h = 1.000, shot 3 498.002 m west with
// h = 1.998. The correction 0.01·x² (x = ∓4.99, 0.0006, 4.98 hm) takes
// 0.249, 0.000 and 0.248 m off. The east offsets become degrees with the
// cosine of the aircraft's latitude: in scan 4 (60.0031 degrees) shot 3 ends
// at 9.991036, in the others at 9.991037.
//
// Shot 2 is the centre point of each scan: on the console for scan 1 and
// again for scan 4, 31 s later. The pauses before scans 3 and 4 (0.98 s and
// 29.98 s from the last point) are time gaps. The calibration is on, with
// parameters that leave the plain vector unchanged (rotation axis along the
// scanner's y axis, nothing else), so "test.out" samples scan 1, measurement
// 1 with equal calibrated and plain vectors.
//
// The regression (icalib 1) fits the twelve points: h = 1.1666 + 0.1003·x,
// a roll slope of −(57.29577951289617 · 0.1003 · 0.01) = −0.0575 degrees.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/run_dir.hpp"
#include "support/scanner_file.hpp"

namespace torva::testing {
namespace {

std::string trajectory_text() {
  std::string text;
  char line[128];
  for (int k = -3; k <= 40; ++k) {
    std::snprintf(line, sizeof line, "%.12f %.4f 10.0 500.0 0.0 0.0 0.0\n", 10.0 + k / 3600.0,
                  60.0 + 0.0001 * k);
    text += line;
  }
  return text;
}

bytes scanner_bytes() {
  header_fields h;
  h.rangeunit = 1.0f / 128.0f;
  h.angleunit = 1.0f / 512.0f;
  h.timeepoch = "2008-06-12 10:00:00";
  h.c[1] = 1.0f;
  bytes b = h.encode();
  const struct {
    std::uint32_t sec, timer;
  } scans[] = {{0, 0}, {0, 100000}, {1, 100000}, {31, 100000}, {100, 0}};
  std::uint16_t count = 100;
  for (const auto &s : scans) {
    record_fields r;
    r.scancount = count++;
    r.gpsflags = 5;
    r.scansec = s.sec;
    r.scantimer = s.timer;
    r.meas = {{90329, 20, 12800, 0},
              {63872, 200, 25602, 10000},
              {90148, 40, 38400, 20000},
              {0, 0, 25600, 30000}};
    r.encode(b);
  }
  return b;
}

std::string control(int iout_type) {
  return "scan.dat\ntraj.txt\n0\npoints.txt\ncentre.txt\n10 0 0\n0.0 T\n9.99 10.02\n"
         "-90 90 -180 180\n1 1 " +
         std::to_string(iout_type) + " T T 1 T\n0 0 0\n0 0 0\n0.01 0 0 0\n";
}

const char *const points_text = "10.000000 60.000000  10.008981    0.75 20   1\n"
                                "10.000003 60.000001   9.999999    1.00 **   2\n"
                                "10.000006 60.000002   9.991037    1.75 40   3\n"
                                "10.000028 60.000010  10.008981    0.75 20   1\n"
                                "10.000031 60.000011   9.999999    1.00 **   2\n"
                                "10.000033 60.000012   9.991037    1.75 40   3\n"
                                "10.000306 60.000110  10.008981    0.75 20   1\n"
                                "10.000308 60.000111   9.999999    1.00 **   2\n"
                                "10.000311 60.000112   9.991037    1.75 40   3\n"
                                "10.008639 60.003110  10.008982    0.75 20   1\n"
                                "10.008642 60.003111   9.999999    1.00 **   2\n"
                                "10.008644 60.003112   9.991036    1.75 40   3\n";

const char *const centre_text = "  10.0000028 60.000001   9.999999    1.00 -56  500.00  499.00\n"
                                "  10.0000306 60.000011   9.999999    1.00 -56  500.00  499.00\n"
                                "  10.0003083 60.000111   9.999999    1.00 -56  500.00  499.00\n"
                                "  10.0086417 60.003111   9.999999    1.00 -56  500.00  499.00\n";

// From the first scan line to the end of the run.
const std::string console_tail =
    " scan no:   1   1, time (hr) 10.000000, GPS sync flags: 0000101\n"
    "      1     1 10.0000028 60.000001   9.999999    1.00 -56 0000101\n"
    " scan no:   2   2, time (hr) 10.000028, GPS sync flags: 0000101\n"
    " scan no:   3   3, time (hr) 10.000306, GPS sync flags: 0000101\n"
    " ** time gap scan      3   1 10.0003056, seconds     0.980\n"
    " scan no:   4   4, time (hr) 10.008639, GPS sync flags: 0000101\n"
    " ** time gap scan      4   1 10.0086389, seconds    29.980\n"
    "      4     4 10.0086417 60.003111   9.999999    1.00 -56 0000101\n"
    " scan no:   5   5, time (hr) 10.027778, GPS sync flags: 0000101\n"
    " Centre of scan data every 30 sec: \n"
    "     scan no     thr       lat        lon        h   ampl  flags\n"
    "\n"
    " Total number of scans read:            5 \n"
    " Total number of points output:           12 \n"
    " min and max laser range measured:     499.00   705.70\n"
    " min and max flight elevation:         500.00   500.00\n"
    " range of ground heights:                0.75     1.75\n"
    " min and max polynomial correction:      0.00     0.25\n"
    " range of output lat/lon:    60.0000   60.0031    9.9910   10.0090\n"
    "\n"
    " scanpt data (thr,lat,lon,h,ampl,i) output on: points.txt                          \n"
    " center pts (thr,lat,lon,h,ampl,i,airh,range): centre.txt                          \n"
    " Regression of surface relative to geoid:\n"
    " no of points used in regression:           12 , parameters:            2 \n"
    " bias:   1.17 m, slope (roll0): -0.06 degrees\n"
    " polynomial coefficients :   0.0000   0.0000   0.0000   0.0000   0.0000   0.0000   0.0000"
    "   0.0000\n";

std::string from_first_scan(const std::string &console) {
  const std::size_t at = console.find(" scan no:");
  return at == std::string::npos ? console : console.substr(at);
}

TEST(FullRun, TextPointsCentrePointsTestFilesAndSummary) {
  run_dir dir;
  dir.write("scan.dat", scanner_bytes());
  dir.write("traj.txt", trajectory_text());
  std::string console;
  ASSERT_EQ(dir.run(control(1), console), 0) << console;

  EXPECT_EQ(dir.read("points.txt"), points_text);
  EXPECT_EQ(dir.read("centre.txt"), centre_text);
  EXPECT_EQ(dir.read("test.out"), "test      1     1   1  -45.0   45.0 r    0.00  499.00  499.00 u "
                                  "   0.00  499.00  499.00\n");
  EXPECT_EQ(dir.read("test_pcorr.out"), " -499.002    0.998    0.249\n"
                                        "    0.061    1.000    0.000\n"
                                        "  498.002    1.998    0.248\n");
  EXPECT_EQ(from_first_scan(console), console_tail);
}

std::string le32(std::int32_t v) {
  std::string s;
  for (int k = 0; k < 4; ++k)
    s += static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * k)) & 0xFF);
  return s;
}

TEST(FullRun, BinaryPointsFile) {
  run_dir dir;
  dir.write("scan.dat", scanner_bytes());
  dir.write("traj.txt", trajectory_text());
  std::string console;
  ASSERT_EQ(dir.run(control(2), console), 0) << console;

  const std::string points = dir.read("points.txt");
  ASSERT_EQ(points.size(), 12u * 18u);
  // thr 10 h, lat 60, lon 10.0089813, h 0.749 m, amplitude 20, measurement 1.
  EXPECT_EQ(points.substr(0, 18), le32(100000000) + le32(600000000) + le32(100089813) + le32(749) +
                                      std::string("\x14\x01", 2));
  // The second point keeps its amplitude byte 200.
  EXPECT_EQ(static_cast<unsigned char>(points[18 + 16]), 0xC8);
  // thr 10.0086444, lat 60.003112, lon 9.9910358, h 1.750 m, 40, 3.
  EXPECT_EQ(points.substr(11 * 18), le32(100086444) + le32(600031120) + le32(99910358) +
                                        le32(1750) + std::string("\x28\x03", 2));
  // Everything else is as in the text run.
  EXPECT_EQ(dir.read("centre.txt"), centre_text);
  EXPECT_EQ(from_first_scan(console), console_tail);
}

} // namespace
} // namespace torva::testing
