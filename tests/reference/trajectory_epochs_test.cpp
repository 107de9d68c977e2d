// How many epochs a window may hold: the classic fixed table and its stop,
// or, with --max-epochs, tables that grow with the epochs kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "reference/trajectory.hpp"
#include "text/stop.hpp"

namespace torva {
namespace {

struct outcome {
  trajectory traj;
  std::string console, stop; // stop: the stop line, empty when the loading ended
};

void load(outcome &o, const std::string &text, std::int32_t max_epochs) {
  text::line_source src;
  src.from_text(text, "traj.txt");
  output_file console;
  console.capture("standard output");
  try {
    read_trajectory(o.traj, src, 10.0, 11.0, true, console, max_epochs);
  } catch (const run_stop &s) {
    o.stop = s.line;
  }
  o.console = console.captured();
}

// n epochs 1e-6 h apart from 10.5 h on, height and heading telling their number.
std::string epochs(int n, const std::string &before = "", const std::string &after = "") {
  std::string s = before;
  s.reserve(s.size() + 48 * static_cast<std::size_t>(n) + after.size());
  for (int k = 0; k < n; ++k) {
    const std::string v = std::to_string(k);
    s += std::to_string(10.5 + k * 1e-6) + " 60 5 " + v + " 1 2 " + std::to_string(k % 180) + "\n";
  }
  return s + after;
}

TEST(TrajectoryEpochs, TheOptionSetsTheLimitAndNamesItself) {
  const std::string early = "9.0 0 0 0 0 0 0\n9.1 0 0 0 0 0 0\n";
  const std::string late = "12.0 0 0 0 0 0 0\n";
  struct row {
    const char *name;
    std::string text;
    std::int32_t max_epochs, ngps;
    const char *stop;
  };
  const row rows[] = {
      {"as many as allowed", epochs(5), 5, 5, ""},
      {"one more stops", epochs(6), 5, 0,
       " *** too many gps points in the time window: more than --max-epochs 5"},
      {"early records do not count", epochs(5, early), 5, 5, ""},
      {"a late record ends the loading first", epochs(5, "", late + epochs(3)), 5, 5, ""},
      {"beyond the classic table", epochs(60000), 60000, 60000, ""},
      {"the classic count, named by the option", epochs(48800), 48799, 0,
       " *** too many gps points in the time window: more than --max-epochs 48799"},
      {"without the option, the classic stop", epochs(48800), 0, 0,
       " *** too many gps points - increase nmax"},
      {"without the option, the classic count", epochs(48799), 0, 48799, ""},
  };
  for (const auto &r : rows) {
    outcome o;
    load(o, r.text, r.max_epochs);
    EXPECT_EQ(o.stop, r.stop) << r.name;
    if (*r.stop) {
      EXPECT_EQ(o.console, "") << r.name;
      continue;
    }
    ASSERT_EQ(o.traj.ngps, r.ngps) << r.name;
    // Every epoch in its own slot: the tables grew without losing one.
    for (std::int32_t i = 1; i <= o.traj.ngps; ++i)
      if (o.traj.h[i] != i - 1 || o.traj.heading[i] != (i - 1) % 180) {
        ADD_FAILURE() << r.name << ": epoch " << i << " holds " << o.traj.h[i];
        break;
      }
  }
}

TEST(TrajectoryEpochs, GrowingTablesLoadAndAnswerAsTheClassicOne) {
  std::string text;
  for (int k = 0; k < 400; ++k)
    text += std::to_string(10.5 + k * 0.001) + " " + std::to_string(60 + k * 1e-5) + " 5.0 " +
            std::to_string(300 + k % 7) + " 1.5 -2 " + std::to_string(170 + k * 0.05) + "\n";
  outcome classic, grown;
  load(classic, text, 0);
  load(grown, text, 400);
  ASSERT_EQ(grown.stop, "");
  EXPECT_EQ(grown.console, classic.console);
  ASSERT_EQ(grown.traj.ngps, classic.traj.ngps);
  std::int32_t c1 = 1, c2 = 1;
  for (int q = 0; q < 2000; ++q) {
    const double t = 10.4999 + q * 0.0002;
    const aircraft_state a = trajectory_at(classic.traj, t, c1);
    const aircraft_state b = trajectory_at(grown.traj, t, c2);
    ASSERT_EQ(a.k, b.k) << t;
    EXPECT_EQ(a.lat, b.lat) << t;
    EXPECT_EQ(a.h, b.h) << t;
    EXPECT_EQ(a.heading, b.heading) << t;
    EXPECT_EQ(a.speed, b.speed) << t;
  }
}

TEST(TrajectoryEpochs, MemoryFollowsTheEpochsKeptNotTheLimit) {
  outcome o;
  load(o, epochs(10), 2000000000);
  ASSERT_EQ(o.traj.ngps, 10);
  for (const auto *v : {&o.traj.thr, &o.traj.lat, &o.traj.heading}) EXPECT_LT(v->capacity(), 64u);
  EXPECT_LT(o.traj.speed.capacity(), 64u);
}

TEST(TrajectoryEpochs, MillionsOfEpochsPrintTheirCountInFull) {
  // Six columns hold 999,999; the count of a longer window widens the field
  // rather than turning into asterisks.
  std::string text;
  const std::string line = "10.5 60 5 100\n";
  text.reserve(line.size() * 1000000);
  for (int k = 0; k < 1000000; ++k) text += line;
  outcome o;
  text::line_source src;
  src.from_text(std::move(text), "traj.txt");
  output_file console;
  console.capture("standard output");
  read_trajectory(o.traj, src, 10.0, 11.0, false, console, 1000000);
  EXPECT_EQ(console.captured().substr(0, 19), "\n GPS read:1000000 ");
}

} // namespace
} // namespace torva
