// Whole runs over small scanner files: how the scan loop starts, skips,
// ends and stops.
#include <gtest/gtest.h>

#include "scanner_fixture.hpp"
#include "support/run_dir.hpp"

namespace torva::testing {
namespace {

// Control input with the given window; no geoid, no points file.
std::string control(const std::string &window) {
  return "scan.dat\ntraj.txt\n0\n0\ncentre.txt\n9 30 15\n0.0 T\n" + window +
         "\n-90 90 -180 180\n1 1 1 T F 0 T\n0 0 0\n0 0 0\n0 0 0 0\n";
}

// Trajectory epochs every 36 s from t0 to t1 (hours).
std::string trajectory(double t0, double t1) {
  std::string s;
  for (double t = t0; t <= t1 + 1e-9; t += 0.01)
    s += std::to_string(t) + " 70.0 -40.0 300.0 0 0 90\n";
  return s;
}

std::size_t count(const std::string &text, const std::string &what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ScanLoop, ShortHeaderStopsBeforeTheFirstScan) {
  run_dir dir;
  q140_fields q;
  q.angleid = 2;
  bytes b = q.encode();
  record_fields{}.encode(b);
  dir.write("scan.dat", b);
  dir.write("traj.txt", trajectory(9.5, 9.6));
  std::string console;
  EXPECT_EQ(dir.run(control("9.5 9.6"), console), 1);
  const std::string tail =
      "\n"
      " RIEGL Q140 HEADER bytes:  47, bytes pr scan:   51 bytes pr meas:   10\n"
      " measurements per scan:    4\n"
      " range,angle and timer units:    0.010000    0.002500    0.000001\n"
      "\n"
      " *** warning: header angleid is not 4 !!\n"
      " *** only measis 77 implemented\n";
  ASSERT_GE(console.size(), tail.size());
  EXPECT_EQ(console.substr(console.size() - tail.size()), tail);
}

TEST(ScanLoop, FileCutInsideARecordTailStopsWithoutSummary) {
  run_dir dir;
  header_fields hf;
  bytes b = hf.encode();
  auto recs = records(4, {1, 2, 3}, {100, 101, 102}, {0, 0, 0});
  for (auto &r : recs)
    for (auto &m : r.meas) m = {30000, 50, 20000, 0};
  for (const auto &r : recs) r.encode(b);
  b.data.resize(b.data.size() - 5);
  dir.write("scan.dat", b);
  dir.write("traj.txt", trajectory(9.5, 9.6));
  std::string console;
  EXPECT_EQ(dir.run(control("9.5 9.6"), console), 1);
  const std::string last =
      " *** input error in \"scan.dat\": end of file inside the tail of scan record 3\n";
  ASSERT_GE(console.size(), last.size());
  EXPECT_EQ(console.substr(console.size() - last.size()), last);
  EXPECT_EQ(count(console, " scan no:"), 2u);
  EXPECT_EQ(console.find("Total number"), std::string::npos);
}

// A file cut before the tail of its last record ends the run normally: the
// console is that of the file without the cut record, and one line on
// standard error says where the file ended and what was dropped. A file
// that ends at a record start has nothing to report.
TEST(ScanLoop, FileCutBeforeARecordTailIsReportedOnStandardError) {
  header_fields hf;
  bytes whole = hf.encode();
  auto recs = records(4, {1, 2, 3}, {100, 101, 102}, {0, 0, 0});
  for (auto &r : recs)
    for (auto &m : r.meas) m = {30000, 50, 20000, 0};
  for (const auto &r : recs) r.encode(whole);
  const std::size_t two = 210 + 2 * 51; // the header and two whole records
  const struct {
    std::size_t kept; // bytes of the third record in the file
    const char *errors;
  } cases[] = {
      {0, ""},
      {1, "torva: scanner file \"scan.dat\" ends at byte 313, 1 byte into scan record 3; the "
          "partial record is dropped\n"},
      {41, "torva: scanner file \"scan.dat\" ends at byte 353, 41 bytes into scan record 3; the "
           "partial record is dropped\n"},
  };
  run_dir reference;
  bytes b = whole;
  b.data.resize(two);
  reference.write("scan.dat", b);
  reference.write("traj.txt", trajectory(9.5, 9.6));
  std::string want;
  ASSERT_EQ(reference.run(control("9.5 9.6"), want), 0) << want;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kept);
    run_dir dir;
    b = whole;
    b.data.resize(two + c.kept);
    dir.write("scan.dat", b);
    dir.write("traj.txt", trajectory(9.5, 9.6));
    std::string console, errors;
    EXPECT_EQ(dir.run(control("9.5 9.6"), console, &errors), 0);
    EXPECT_EQ(console, want);
    EXPECT_EQ(errors, c.errors);
  }
}

// With t1 after every scan the whole file is walked, only scans 10,000 and
// 20,000 are reported, and the run ends normally.
TEST(ScanLoop, EveryScanBeforeTheWindow) {
  run_dir dir;
  header_fields hf;
  hf.nmeas = 0;
  std::vector<std::uint16_t> counts;
  std::vector<std::uint32_t> secs;
  for (std::uint32_t k = 0; k < 20001; ++k) {
    counts.push_back(static_cast<std::uint16_t>(k));
    secs.push_back(100 + k);
  }
  bytes b = hf.encode();
  for (const auto &r : records(0, counts, secs, std::vector<std::uint32_t>(counts.size(), 0)))
    r.encode(b);
  dir.write("scan.dat", b);
  dir.write("traj.txt", trajectory(20.0, 21.0));
  std::string console;
  EXPECT_EQ(dir.run(control("20.0 21.0"), console), 0);
  EXPECT_EQ(count(console, "skipped, before t1"), 2u);
  EXPECT_NE(console.find("\n  10000 10000 12.30944 skipped, before t1\n"), std::string::npos);
  EXPECT_NE(console.find("\n  20000 20000 15.08722 skipped, before t1\n"), std::string::npos);
  EXPECT_EQ(count(console, " scan no:"), 5u);
  EXPECT_NE(console.find("Total number of scans read: "), std::string::npos);
}

// The loop ends at the first scan after t2 and reads nothing beyond it: the
// broken record at the end of this file is never reached. The centre-line
// heading follows the line of scan 5.
TEST(ScanLoop, EndsAtTheFirstScanAfterT2) {
  run_dir dir;
  header_fields hf;
  hf.nmeas = 1;
  std::vector<std::uint16_t> counts;
  std::vector<std::uint32_t> secs;
  for (std::uint32_t k = 0; k < 8; ++k) {
    counts.push_back(static_cast<std::uint16_t>(k));
    secs.push_back(100 + 10 * k); // scan K at 9.504167 h + (90 + 10 K) s
  }
  bytes b = hf.encode();
  auto recs = records(1, counts, secs, std::vector<std::uint32_t>(counts.size(), 0));
  for (auto &r : recs) r.meas[0] = {30000, 50, 20000, 0};
  for (const auto &r : recs) r.encode(b);
  b.u16(21).zeros(12); // a record cut inside its tail
  dir.write("scan.dat", b);
  dir.write("traj.txt", trajectory(9.5, 9.6));
  std::string console;
  // scan 6 at 9.545833 h is inside, scan 7 at 9.548611 h is after t2
  EXPECT_EQ(dir.run(control("9.5 9.547"), console), 0) << console;
  EXPECT_NE(console.find(" Total number of scans read:            7 \n"), std::string::npos)
      << console;
  const std::string scan5 = " scan no:   5   5, time (hr)  9.543056, GPS sync flags: 0000000\n";
  const std::size_t at = console.find(scan5);
  ASSERT_NE(at, std::string::npos) << console;
  EXPECT_EQ(console.substr(at + scan5.size(), 36), " Centre of scan data every 30 sec: \n");
}

} // namespace
} // namespace torva::testing
