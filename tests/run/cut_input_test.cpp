// Whole runs on inputs cut short: the scanner file at every byte, the
// trajectory and the geoid grid at every line. A recording that ends early
// is either a shorter recording, and the run ends normally, or it is refused
// with a stop line; never a crash, a sanitizer report, a console cut inside
// a line, or a success that lost data.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scanner/header.hpp"
#include "support/run_dir.hpp"

namespace torva::testing {
namespace {

// A stationary aircraft 300 m above 70 N 40 W; three scans 0.1 s apart,
// 25 s after the header epoch of 9:30:15, with two shots each.
constexpr int nscans = 3, nmeas = 2;
constexpr std::size_t record_bytes = 11 + 10 * nmeas;

bytes scanner_file() {
  header_fields h;
  h.nmeas = nmeas;
  bytes b = h.encode();
  for (int k = 0; k < nscans; ++k) {
    record_fields r;
    r.meas = {{30273, 100, 18000, 0}, {30425, 120, 22000, 1000}};
    r.scancount = static_cast<std::uint16_t>(100 + k);
    r.scansec = 10;
    r.scantimer = static_cast<std::uint32_t>(100000 * k);
    r.encode(b);
  }
  return b;
}

// Six epochs a second apart around the scans, one per line.
std::vector<std::string> trajectory_lines() {
  std::vector<std::string> lines;
  for (int k = 0; k < 6; ++k) {
    char l[64];
    std::snprintf(l, sizeof l, "%.10f 70.0 -40.0 300.0\n", 9.5 + (22 + k) / 3600.0);
    lines.push_back(l);
  }
  return lines;
}

// Three rows of three nodes, each row over two lines.
const std::vector<std::string> geoid_lines = {
    "69.9 70.1 -40.1 -39.9 0.1 0.1\n",
    "30.0 30.1\n",
    "30.2\n",
    "31.0 31.1\n",
    "31.2\n",
    "32.0 32.1\n",
    "32.2\n",
};

// With the geoid grid or without it ("0" on line 3).
std::string control(const char *geoid) {
  return std::string("scan.dat\ntraj.txt\n") + geoid +
         "\npoints.txt\ncentre.txt\n"
         "9 30 15\n0.0 T\n0 24\n-90 90 -180 180\n1 1 1 F F 1 T\n"
         "0 0 0\n0 0 0\n0 0 0 0\n";
}

std::string join(const std::vector<std::string> &lines, std::size_t n) {
  std::string s;
  for (std::size_t k = 0; k < n; ++k) s += lines[k];
  return s;
}

int count_lines(const std::string &s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

std::string last_line(std::string console) {
  if (!console.empty() && console.back() == '\n') console.pop_back();
  const std::size_t start = console.rfind('\n');
  return start == std::string::npos ? console : console.substr(start + 1);
}

struct outcome {
  int status = -1;
  std::string console;
  int points = 0; // lines of the points file
};

// One folder serves every cut of a test; the points file of the run before
// goes first. Without a geoid text the run has no geoid grid.
outcome run_with(const run_dir &dir, const bytes &scan, const std::string &trajectory,
                 const std::optional<std::string> &geoid) {
  std::filesystem::remove(dir.path("points.txt"));
  dir.write("scan.dat", scan);
  dir.write("traj.txt", trajectory);
  if (geoid) dir.write("geoid.txt", *geoid);
  outcome o;
  o.status = dir.run(control(geoid ? "geoid.txt" : "0"), o.console);
  o.points = count_lines(dir.read("points.txt"));
  return o;
}

// What every outcome must look like: whole console lines, and exit 0 or a
// stop line last with exit 1.
void expect_run_or_stop(const outcome &o) {
  ASSERT_FALSE(o.console.empty());
  EXPECT_EQ(o.console.back(), '\n');
  if (o.status == 1) {
    EXPECT_EQ(last_line(o.console).substr(0, 4), " ***") << o.console;
  } else {
    EXPECT_EQ(o.status, 0) << o.console;
  }
}

TEST(CutInput, ScannerFileAtEveryByte) {
  const bytes whole = scanner_file();
  const std::string trajectory = join(trajectory_lines(), 6);
  // Without a geoid grid, which the grid's own test covers: three hundred
  // runs are slow enough under the sanitizers.
  const std::optional<std::string> geoid;
  const run_dir dir;
  const outcome full = run_with(dir, whole, trajectory, geoid);
  ASSERT_EQ(full.status, 0) << full.console;
  ASSERT_EQ(full.points, nscans * nmeas);

  int completed = 0, stopped = 0;
  for (std::size_t cut = 0; cut < whole.data.size(); ++cut) {
    SCOPED_TRACE("scanner file cut to " + std::to_string(cut) + " bytes");
    bytes part;
    part.data.assign(whole.data.begin(), whole.data.begin() + static_cast<std::ptrdiff_t>(cut));
    const outcome o = run_with(dir, part, trajectory, geoid);
    expect_run_or_stop(o);
    if (o.status != 0) {
      ++stopped;
      continue;
    }
    ++completed;
    // A run that completes has every point of the records that are whole
    // and none of the one cut.
    ASSERT_GE(cut, q120_header_bytes) << "a run without a whole header";
    const int whole_records = static_cast<int>((cut - q120_header_bytes) / record_bytes);
    EXPECT_EQ(o.points, whole_records * nmeas);
  }
  // Both outcomes occur: a header cut short is refused, a recording that
  // ends between records is a shorter one.
  EXPECT_GT(completed, 0);
  EXPECT_GT(stopped, 0);
}

TEST(CutInput, TrajectoryAtEveryLine) {
  const bytes scan = scanner_file();
  const std::vector<std::string> lines = trajectory_lines();
  const std::string geoid = join(geoid_lines, geoid_lines.size());
  const run_dir dir;
  for (std::size_t n = 0; n <= lines.size(); ++n) {
    SCOPED_TRACE("trajectory cut to " + std::to_string(n) + " lines");
    const outcome o = run_with(dir, scan, join(lines, n), geoid);
    expect_run_or_stop(o);
    // Two epochs make a trajectory; fewer cannot place a single point.
    if (n < 2) {
      EXPECT_EQ(o.status, 1);
    } else if (n == lines.size()) {
      EXPECT_EQ(o.status, 0);
    }
  }
}

TEST(CutInput, GeoidGridAtEveryLine) {
  const bytes scan = scanner_file();
  const std::string trajectory = join(trajectory_lines(), 6);
  const run_dir dir;
  for (std::size_t n = 0; n <= geoid_lines.size(); ++n) {
    SCOPED_TRACE("geoid grid cut to " + std::to_string(n) + " lines");
    const outcome o = run_with(dir, scan, trajectory, join(geoid_lines, n));
    expect_run_or_stop(o);
    if (n == geoid_lines.size()) {
      EXPECT_EQ(o.status, 0);
      continue;
    }
    // A grid without all its nodes is refused, naming the file.
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(last_line(o.console).find("\"geoid.txt\""), std::string::npos) << o.console;
  }
}

} // namespace
} // namespace torva::testing
