#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/control.hpp"
#include "text/stop.hpp"

namespace torva {
namespace {

std::string join(const std::vector<std::string> &lines) {
  std::string s;
  for (const auto &l : lines) s += l + "\n";
  return s;
}

// Reads a control text; returns the stop line, or "" when it was read.
std::string read(const std::string &control, run_control &ctx) {
  text::line_source in;
  in.from_text(control, "control input");
  try {
    read_control_input(in, ctx);
  } catch (const run_stop &s) {
    return s.line;
  }
  return "";
}

TEST(ControlNames, FirstThirtySixCharactersAndTheOffMarker) {
  const std::string n36 = "abcdefghij/klmnopqrstuvwxyz_01234567";
  ASSERT_EQ(n36.size(), 36u);
  const struct {
    std::string line;
    std::string path;
    bool marker;
  } cases[] = {
      {"0", "0", true},
      {"0      ", "0", true},
      {"0\t", "0\t", false},
      {" 0", " 0", false},
      {"00", "00", false},
      {"", "", false},
      {"    ", "", false},
      {"scan.dat", "scan.dat", false},
      {"my scan.dat   ", "my scan.dat", false},
      {n36, n36, false},
      {n36 + "wxyz", n36, false},
      {"0" + std::string(35, ' ') + "extra", "0", true},
  };
  for (const auto &c : cases) {
    std::string name = control_name(c.line);
    EXPECT_EQ(name.size(), 36u) << '"' << c.line << '"';
    EXPECT_EQ(name.substr(0, c.path.size()), c.path);
    EXPECT_EQ(file_path(name), c.path) << '"' << c.line << '"';
    EXPECT_EQ(is_off_marker(name), c.marker) << '"' << c.line << '"';
  }
}

const std::vector<std::string> plain = {
    "scan.dat",
    "traj.txt",
    "geoid.txt",
    "points.txt",
    "centre.txt",
    "10 15 30.5",
    "-1.5 T",
    "9.5 9.75",
    "60 62 8 10",
    "3 2 1 T F 4 T",
    "0.1 -0.2 0.3",
    "1 2 3",
    "0.5 -0.25 1e-3 -2E2",
};

void expect_plain_values(const run_control &c) {
  EXPECT_EQ(c.hr0, 10.0);
  EXPECT_EQ(c.imin0, 15);
  EXPECT_EQ(c.sec0, 30.5);
  EXPECT_EQ(c.dtsec, -1.5);
  EXPECT_TRUE(c.lsync);
  EXPECT_EQ(c.t1, 9.5);
  EXPECT_EQ(c.t2, 9.75);
  EXPECT_EQ(c.latmin, 60.0);
  EXPECT_EQ(c.latmax, 62.0);
  EXPECT_EQ(c.lonmin, 8.0);
  EXPECT_EQ(c.lonmax, 10.0);
  EXPECT_EQ(c.naver, 3);
  EXPECT_EQ(c.nthin, 2);
  EXPECT_EQ(c.iout_type, 1);
  EXPECT_TRUE(c.latt);
  EXPECT_FALSE(c.lcal);
  EXPECT_EQ(c.icalib, 4);
  EXPECT_TRUE(c.lgeom);
  EXPECT_EQ(c.dx, 0.1);
  EXPECT_EQ(c.dy, -0.2);
  EXPECT_EQ(c.dz, 0.3);
  EXPECT_EQ(c.dpitch, 1.0);
  EXPECT_EQ(c.droll, 2.0);
  EXPECT_EQ(c.dhead, 3.0);
  EXPECT_EQ(c.pcorr1, 0.5);
  EXPECT_EQ(c.pcorr2, -0.25);
  EXPECT_EQ(c.pcorr3, 1e-3);
  EXPECT_EQ(c.pcorr4, -200.0);
}

TEST(ControlInput, ReadsAllThirteenLines) {
  run_control ctx;
  ASSERT_EQ(read(join(plain), ctx), "");
  EXPECT_EQ(ctx.scanfile, control_name("scan.dat"));
  EXPECT_EQ(ctx.gpsfile, control_name("traj.txt"));
  EXPECT_EQ(ctx.geoidfile, control_name("geoid.txt"));
  EXPECT_EQ(ctx.scanptfile, control_name("points.txt"));
  EXPECT_EQ(ctx.centerfile, control_name("centre.txt"));
  expect_plain_values(ctx);
}

// The same values laid out differently read the same.
TEST(ControlInput, FreeFormLayouts) {
  const struct {
    const char *what;
    int line; // 6..13
    std::vector<std::string> replacement;
  } cases[] = {
      {"extra values ignored", 8, {"9.5 9.75 77 88 T"}},
      {"commas", 9, {"60,62 , 8,10"}},
      {"continued on the next lines", 9, {"60", "62 8", "10 99"}},
      {"continued line 10", 10, {"3 2 1", "T F", "4 T"}},
      {"lines without values between groups", 11, {"", "   ", "0.1 -0.2 0.3"}},
      {"carriage returns", 12, {"1 2 3\r"}},
  };
  for (const auto &c : cases) {
    std::vector<std::string> lines(plain.begin(), plain.begin() + (c.line - 1));
    lines.insert(lines.end(), c.replacement.begin(), c.replacement.end());
    lines.insert(lines.end(), plain.begin() + c.line, plain.end());
    run_control ctx;
    ASSERT_EQ(read(join(lines), ctx), "") << c.what;
    SCOPED_TRACE(c.what);
    expect_plain_values(ctx);
  }
}

TEST(ControlInput, EndingEarlyNamesTheMissingLine) {
  const char *const contents[] = {
      "scanner file",
      "trajectory file",
      "geoid file",
      "points file",
      "centre-point file",
      "hr0, imin0, sec0",
      "dtsec, lsync",
      "t1, t2",
      "latmin, latmax, lonmin, lonmax",
      "naver, nthin, iout_type, latt, lcal, icalib, lgeom",
      "dx, dy, dz",
      "dpitch, droll, dhead",
      "pcorr1, pcorr2, pcorr3, pcorr4",
  };
  for (int missing = 1; missing <= 13; ++missing) {
    std::vector<std::string> lines(plain.begin(), plain.begin() + (missing - 1));
    run_control ctx;
    EXPECT_EQ(read(join(lines), ctx), " *** control input ended before line " +
                                          std::to_string(missing) + " (" + contents[missing - 1] +
                                          ")");
  }
  // A group cut short by the end of the input.
  std::vector<std::string> lines(plain.begin(), plain.begin() + 9);
  lines.push_back("3 2 1 T");
  run_control ctx;
  EXPECT_EQ(read(join(lines), ctx),
            " *** control input ended before line 10 (naver, nthin, iout_type, latt, lcal, "
            "icalib, lgeom)");
}

TEST(ControlInput, UnreadableValueNamesTheLineAndTheText) {
  const struct {
    int line;
    const char *text;
    const char *report;
  } cases[] = {
      {6, "10 15.5 30", "line 6: cannot read \"15.5\" as an integer"},
      {7, "0.0 yes", "line 7: cannot read \"yes\" as a logical (T or F)"},
      {8, "9.5 x", "line 8: cannot read \"x\" as a number"},
      {10, "1.0 1 1 T F 1 T", "line 10: cannot read \"1.0\" as an integer"},
      {13, "0 0 0 1.2.3", "line 13: cannot read \"1.2.3\" as a number"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> lines = plain;
    lines[static_cast<std::size_t>(c.line - 1)] = c.text;
    run_control ctx;
    EXPECT_EQ(read(join(lines), ctx),
              std::string(" *** input error in control input, ") + c.report);
  }
}

} // namespace
} // namespace torva
