// The ground filter on scenes built point by point, where every point's
// class is known: a rolling, tilted ground with a house, a tree, a hall
// wider than the filter's window, blunders below and above it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dem/ground.hpp"

namespace torva::dem {
namespace {

struct scene {
  std::vector<point> points;
  std::vector<std::uint8_t> truth;
  void add(double x, double y, double z, std::uint8_t c) {
    points.push_back({x, y, z});
    truth.push_back(c);
  }
};

double terrain(double x, double y) {
  return 100 + 0.08 * x - 0.05 * y + 0.6 * std::sin(x / 23) * std::cos(y / 31);
}

// 160 × 120 m at 2 points a square metre (jittered), a gable-roofed house
// of 20 × 12 m (6 to 8 m), a tree of 4 m radius up to 12 m, and, when
// asked, a flat-roofed hall of 46 × 40 m, 9 m high.
scene make_scene(bool hall, std::uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  std::normal_distribution<double> noise(0, 0.03);
  scene s;
  for (double y = 500000; y < 500120; y += 0.7)
    for (double x = 300000; x < 300160; x += 0.7) {
      const double px = x + jitter(g), py = y + jitter(g);
      const double lx = px - 300000, ly = py - 500000, ground = terrain(lx, ly) + noise(g);
      const double hx = lx - 40, hy = ly - 60;  // the house's centre at (40, 60)
      const double tx = lx - 80, ty = ly - 30;  // the tree's at (80, 30)
      const double ax = lx - 115, ay = ly - 70; // the hall's at (115, 70)
      if (std::fabs(hx) <= 10 && std::fabs(hy) <= 6) {
        s.add(px, py, terrain(40, 60) + 6 + 2 * (1 - std::fabs(hy) / 6) + noise(g), 1);
      } else if (hall && std::fabs(ax) <= 23 && std::fabs(ay) <= 20) {
        s.add(px, py, terrain(115, 70) + 9 + noise(g), 1);
      } else if (const double r2 = tx * tx + ty * ty; r2 < 16) {
        // Half the beams stop in the crown, the rest reach the ground.
        if (g() % 2)
          s.add(px, py, ground, 2);
        else
          s.add(px, py, terrain(80, 30) + 4 + 8 * std::sqrt(1 - r2 / 16) + noise(g), 1);
      } else {
        s.add(px, py, ground, 2);
      }
    }
  // Blunders: isolated ones 3 m under the ground and 40 m above it, and a
  // flock of four points 40 m up within a metre of each other.
  for (const auto &[x, y] : {std::pair{20.3, 20.1}, {130.2, 15.4}, {60.5, 100.5}})
    s.add(300000 + x, 500000 + y, terrain(x, y) - 3, 7);
  for (const auto &[x, y] : {std::pair{25.3, 90.1}, {140.2, 105.4}})
    s.add(300000 + x, 500000 + y, terrain(x, y) + 40, 18);
  for (int k = 0; k < 4; ++k)
    s.add(300000 + 100 + 0.3 * k, 500000 + 100, terrain(100, 100) + 40 + 0.2 * k, 1);
  return s;
}

struct tally {
  std::size_t points = 0, right = 0;
  std::size_t wrong[19][19] = {}; // [truth][class]
};

tally compare(const scene &s, const std::vector<std::uint8_t> &got) {
  tally t;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ++t.points;
    if (got[i] == s.truth[i])
      ++t.right;
    else
      ++t.wrong[s.truth[i]][got[i]];
  }
  return t;
}

TEST(GroundFilter, ClassifiesAHouseATreeAndBlundersOnRollingGround) {
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    const scene s = make_scene(false, seed);
    std::vector<std::uint8_t> got(s.points.size());
    const ground_counts n = classify_ground(s.points, got);
    const tally t = compare(s, got);
    EXPECT_EQ(n.ground + n.non_ground + n.low_noise + n.high_noise, s.points.size());
    // The blunders are named exactly; the flock is not isolated.
    EXPECT_EQ(n.low_noise, 3u) << seed;
    EXPECT_EQ(n.high_noise, 2u) << seed;
    for (std::size_t i = s.points.size() - 9; i < s.points.size(); ++i)
      EXPECT_EQ(got[i], s.truth[i]) << "blunder " << i << " seed " << seed;
    // Ground kept (type I), objects left out of it (type II).
    EXPECT_LE(t.wrong[2][1], t.points / 1000) << seed;
    EXPECT_EQ(t.wrong[1][2], 0u) << seed;
    EXPECT_EQ(t.wrong[2][7] + t.wrong[2][18], 0u) << seed;
  }
}

// An object wider than the window is terrain to the filter: the window is
// the size of the largest object it removes.
TEST(GroundFilter, TheWindowIsTheWidestObjectRemoved) {
  const scene s = make_scene(true, 4);
  std::vector<std::uint8_t> got(s.points.size());
  std::size_t hall = 0, kept = 0;
  classify_ground(s.points, got);
  for (std::size_t i = 0; i < s.points.size(); ++i) {
    const double ax = s.points[i].x - 300115, ay = s.points[i].y - 500070;
    if (std::fabs(ax) <= 20 && std::fabs(ay) <= 17) ++hall, kept += got[i] == classes::ground;
  }
  EXPECT_GT(hall, 2000u);
  EXPECT_GT(kept, hall / 2) << "an 18 m window opens no 40 m roof";
  ground_params wide;
  wide.window = 30;
  classify_ground(s.points, got, wide);
  const tally t = compare(s, got);
  EXPECT_EQ(t.wrong[1][2], 0u);
  EXPECT_LE(t.wrong[2][1], t.points / 1000);
}

TEST(GroundFilter, RefusesWhatItCannotClassify) {
  std::vector<point> pts = {{0, 0, 0}, {1, 1, 1}};
  std::vector<std::uint8_t> cls(2);
  std::vector<std::uint8_t> short_cls(1);
  EXPECT_THROW(classify_ground(pts, short_cls), refusal);
  for (auto bad : {&ground_params::cell, &ground_params::window, &ground_params::threshold,
                   &ground_params::low_noise_depth, &ground_params::high_noise_gap}) {
    ground_params p;
    p.*bad = -1;
    EXPECT_FALSE(check(p).empty());
    EXPECT_THROW(classify_ground(pts, cls, p), refusal);
    p.*bad = NAN;
    EXPECT_THROW(classify_ground(pts, cls, p), refusal);
  }
  ground_params small;
  small.window = 0.5; // less than a cell
  EXPECT_THROW(classify_ground(pts, cls, small), refusal);
  pts[1].z = NAN;
  EXPECT_THROW(classify_ground(pts, cls), refusal);
  pts[1] = {1e6, 1e6, 0}; // a million metres apart: 10^12 cells
  try {
    classify_ground(pts, cls);
    ADD_FAILURE() << "no refusal";
  } catch (const refusal &e) {
    EXPECT_NE(std::string(e.what()).find("tiles"), std::string::npos) << e.what();
  }
  // No points: nothing to do.
  EXPECT_EQ(classify_ground({}, {}).ground, 0u);
  EXPECT_TRUE(check(ground_params{}).empty());
  EXPECT_GE(ground_margin(ground_params{}), 36.0);
}

} // namespace
} // namespace torva::dem
