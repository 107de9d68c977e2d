// The progress display, with a clock and a terminal of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/progress.hpp"

namespace torva::testing {
namespace {

// A terminal that keeps every write, and a clock the test moves.
struct bench {
  std::vector<std::string> writes;
  double time = 100.0;
  int readings = 0;

  progress_meter meter(std::uint64_t total) {
    return progress_meter(
        total, [this](std::string_view s) { writes.emplace_back(s); },
        [this] {
          ++readings;
          return time;
        });
  }
  // What the terminal line shows after all writes so far.
  std::string screen() const {
    std::string line;
    std::size_t col = 0;
    for (const auto &w : writes)
      for (char c : w) {
        if (c == '\r') {
          col = 0;
          continue;
        }
        if (col < line.size())
          line[col] = c;
        else
          line += c;
        ++col;
      }
    return line;
  }
};

TEST(Progress, LineText) {
  struct row {
    std::uint64_t total, bytes, meas;
    double seconds;
    const char *text;
  } rows[] = {
      {1000, 250, 500000, 2.0, " 25.0 % of the scanner file  250000 meas/s  0:06 left"},
      {1000, 999, 3000000, 10.0, " 99.9 % of the scanner file  300000 meas/s  0:00 left"},
      {1000, 1000, 10, 1.0, "100.0 % of the scanner file  10 meas/s  0:00 left"},
      // a file read further than its size at the start (it grew) stays at 100 %
      {1000, 1500, 10, 1.0, "100.0 % of the scanner file  10 meas/s  0:00 left"},
      {1000, 10, 100, 60.0, "  1.0 % of the scanner file  2 meas/s  1:39:00 left"},
      {1000, 1, 1, 3600.0, "  0.1 % of the scanner file  0 meas/s  --:-- left"},
      {1000, 0, 0, 1.0, "  0.0 % of the scanner file  0 meas/s  --:-- left"},
      {1000, 100, 0, 0.0, " 10.0 % of the scanner file  0 meas/s  --:-- left"},
      // a size not known: the pace alone
      {0, 100, 5000, 2.0, "2500 meas/s"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(progress_meter::format(r.total, r.bytes, r.meas, r.seconds), r.text);
  }
}

// A run of 10 s at 2 million measurements a second, scans of 1000: the line
// is drawn about four times a second and the clock read about twenty times
// a second, not at every scan.
TEST(Progress, DrawsAFewTimesASecondAndReadsTheClockRarely) {
  bench b;
  {
    progress_meter m = b.meter(10'000'000);
    const std::uint64_t scans = 20'000;
    for (std::uint64_t k = 1; k <= scans; ++k) {
      b.time = 100.0 + k * 0.0005;
      m.update(k * 500, k * 1000);
    }
    EXPECT_GE(b.writes.size(), 38u);
    EXPECT_LE(b.writes.size(), 41u);
    EXPECT_GE(b.readings, 150);
    EXPECT_LE(b.readings, 260);
    // The last drawing, less than a refresh interval before the end.
    EXPECT_GE(std::stod(b.screen()), 97.5) << b.screen();
    EXPECT_NE(b.screen().find("% of the scanner file  2000000 meas/s  0:00 left"),
              std::string::npos)
        << b.screen();
    m.finish();
  }
  // The end leaves a blank line with the cursor at its start.
  EXPECT_EQ(b.screen().find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(b.writes.back().back(), '\r');
}

// Slow scans: the clock is read at every scan until there is a pace, and
// no drawing comes sooner than a quarter of a second after the last.
TEST(Progress, SlowScansAreShownInTime) {
  bench b;
  progress_meter m = b.meter(1000);
  b.time += 0.2;
  m.update(10, 100);
  EXPECT_TRUE(b.writes.empty());
  b.time += 0.1;
  m.update(20, 200);
  ASSERT_EQ(b.writes.size(), 1u);
  EXPECT_EQ(b.writes[0], "\r  2.0 % of the scanner file  667 meas/s  0:15 left");
  b.time += 0.2;
  m.update(30, 300);
  EXPECT_EQ(b.writes.size(), 1u);
  b.time += 0.1;
  m.update(40, 400);
  EXPECT_EQ(b.writes.size(), 2u);
}

// A shorter line overwrites a longer one completely; clear() blanks the line
// and the next drawing brings it back; after finish() nothing is drawn.
TEST(Progress, LinesOverwriteAndClear) {
  bench b;
  progress_meter m = b.meter(1000);
  b.time += 1.0;
  m.update(10, 36'000'000);
  EXPECT_EQ(b.screen(), "  1.0 % of the scanner file  36000000 meas/s  1:39 left");
  b.time += 99.0;
  m.update(1000, 40'000'000);
  EXPECT_EQ(b.screen(), "100.0 % of the scanner file  400000 meas/s  0:00 left  ");
  m.clear();
  EXPECT_EQ(b.screen().find_first_not_of(' '), std::string::npos);
  m.clear(); // nothing more to clear
  const std::size_t writes = b.writes.size();
  EXPECT_EQ(b.writes.back(), "\r" + std::string(53, ' ') + "\r");
  b.time += 1.0;
  m.update(1000, 80'000'001);
  EXPECT_EQ(b.writes.size(), writes + 1);
  m.finish();
  m.finish();
  b.time += 1.0;
  m.update(1000, 200'000'000);
  EXPECT_EQ(b.writes.size(), writes + 2);
  EXPECT_EQ(b.screen().find_first_not_of(' '), std::string::npos);
}

// A meter that draws nothing: not on a terminal, or moved away from.
TEST(Progress, InactiveMetersWriteNothing) {
  progress_meter none;
  EXPECT_FALSE(none.active());
  none.update(1, 1'000'000'000);
  none.finish();

  bench b;
  {
    progress_meter m = b.meter(1000);
    b.time += 1.0;
    m.update(500, 1000);
    ASSERT_EQ(b.writes.size(), 1u);
    progress_meter moved = std::move(m);
    EXPECT_FALSE(m.active());
    b.time += 1.0;
    m.update(600, 2000);
    EXPECT_EQ(b.writes.size(), 1u);
    moved.update(600, 2000);
    EXPECT_EQ(b.writes.size(), 2u);
  }
  // Only the meter that owns the line clears it, once.
  EXPECT_EQ(b.writes.size(), 3u);
  EXPECT_EQ(b.screen().find_first_not_of(' '), std::string::npos);
}

} // namespace
} // namespace torva::testing
