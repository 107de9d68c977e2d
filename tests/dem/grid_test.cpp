// Gridding against surfaces whose every cell is known: a plane's points
// give the plane at each centre, voids are bridged or left as the gap says,
// and the tiles come out the same whatever the passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "dem/grid.hpp"
#include "support/kept_tiles.hpp"

namespace torva::dem {
namespace {

using torva::testing::kept_tiles;

struct cloud {
  std::vector<point> points;
  std::vector<std::uint8_t> classes;
  extent bounds() const {
    extent e{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const point &p : points)
      e.west = std::min(e.west, p.x), e.east = std::max(e.east, p.x),
      e.south = std::min(e.south, p.y), e.north = std::max(e.north, p.y);
    return e;
  }
};

kept_tiles grid(const cloud &c, const grid_params &p, int *passes = nullptr) {
  const grid_layout layout(c.bounds(), p);
  gridder g(layout, p);
  kept_tiles out(layout.whole());
  for (int k = 0; k < g.passes(); ++k) {
    g.begin_pass(k);
    // In two calls, as a reader of several files would.
    const std::size_t half = c.points.size() / 2;
    g.add(std::span(c.points).first(half), std::span(c.classes).first(half));
    g.add(std::span(c.points).subspan(half), std::span(c.classes).subspan(half));
    EXPECT_EQ(g.outside(), 0u);
    g.end_pass(out);
  }
  if (passes) *passes = g.passes();
  for (const auto &[where, n] : out.seen) EXPECT_EQ(n, 1) << where.first << "," << where.second;
  EXPECT_EQ(static_cast<int>(out.seen.size()), layout.tiles_x() * layout.tiles_y());
  return out;
}

double plane(double x, double y) {
  return 250 + 0.3 * (x - 400000) - 0.2 * (y - 6000000);
}

// Ground points at random places on a plane as steep as 36 %: the cell's
// mean moved to its centre is the plane there, wherever the points fell.
cloud plane_cloud(double density, std::uint32_t seed, double west = 400000, double width = 200,
                  double height = 150) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  cloud c;
  const auto n = static_cast<std::size_t>(density * width * height);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = west + width * u(g), y = 6000000 + height * u(g);
    c.points.push_back({x, y, plane(x, y)});
    c.classes.push_back(classes::ground);
  }
  return c;
}

TEST(Grid, TheDtmOfAPlaneIsThePlaneAtEveryCentre) {
  const cloud c = plane_cloud(3, 1);
  grid_params p;
  p.tile = 64;
  const kept_tiles out = grid(c, p);
  const frame &f = out.dtm.f;
  EXPECT_EQ(f.west, 400000);
  EXPECT_EQ(f.cell, 1);
  std::size_t cells = 0, uncorrected = 0;
  for (int r = 0; r < f.rows; ++r)
    for (int col = 0; col < f.cols; ++col) {
      const float v = out.dtm.at(col, r);
      // Cells beyond the last points' (the grid's own edge) may stay empty.
      if (std::isnan(v)) {
        EXPECT_TRUE(col == 0 || r == 0 || col == f.cols - 1 || r == f.rows - 1) << col << "," << r;
        continue;
      }
      ++cells;
      // A cell with too few cells about it (the border, empty neighbours)
      // keeps its mean: off by the slope times its points' offset.
      ASSERT_NEAR(v, plane(f.x(col), f.y(r)), 0.3) << col << "," << r;
      uncorrected += std::fabs(v - plane(f.x(col), f.y(r))) > 2e-3;
    }
  EXPECT_GT(cells, 29000u);
  EXPECT_LT(uncorrected, cells / 500);
}

// A building's footprint without ground is bridged when narrower than the
// DTM's gap, and a wide one stays a void; the DSM holds the roof, the count
// every point but noise, and noise changes nothing.
TEST(Grid, VoidsAreBridgedUpToTheGapAndTheDsmHoldsTheHighest) {
  cloud c = plane_cloud(4, 2);
  cloud kept;
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    point q = c.points[i];
    const double lx = q.x - 400000, ly = q.y - 6000000;
    std::uint8_t cls = classes::ground;
    if (lx > 20 && lx < 44 && ly > 30 && ly < 44)
      q.z += 7, cls = classes::unclassified; // 24 x 14 m
    if (lx > 100 && lx < 160 && ly > 50 && ly < 110)
      q.z += 12, cls = classes::unclassified; // 60 x 60 m
    kept.points.push_back(q);
    kept.classes.push_back(cls);
  }
  cloud noisy = kept;
  for (int k = 0; k < 50; ++k) {
    noisy.points.push_back({400010.5 + k, 6000010.5, 900});
    noisy.classes.push_back(k % 2 ? classes::high_noise : classes::low_noise);
  }
  grid_params p;
  p.tile = 128;
  const kept_tiles out = grid(kept, p), with_noise = grid(noisy, p);
  EXPECT_EQ(out.dtm.v.size(), with_noise.dtm.v.size());
  for (std::size_t k = 0; k < out.dtm.v.size(); ++k) {
    ASSERT_TRUE(std::isnan(out.dtm.v[k]) == std::isnan(with_noise.dtm.v[k]) &&
                (std::isnan(out.dtm.v[k]) || out.dtm.v[k] == with_noise.dtm.v[k]));
    ASSERT_TRUE(std::isnan(out.dsm.v[k]) == std::isnan(with_noise.dsm.v[k]) &&
                (std::isnan(out.dsm.v[k]) || out.dsm.v[k] == with_noise.dsm.v[k]));
    ASSERT_EQ(out.count.v[k], with_noise.count.v[k]);
  }
  const frame &f = out.dtm.f;
  auto local = [&](int col, int r) { return std::pair{f.x(col) - 400000, f.y(r) - 6000000}; };
  std::size_t under_house = 0, in_hall_void = 0, bridged_hall = 0;
  std::uint64_t counted = 0;
  for (int r = 1; r + 1 < f.rows; ++r)
    for (int col = 1; col + 1 < f.cols; ++col) {
      const auto [lx, ly] = local(col, r);
      const float z = out.dtm.at(col, r), s = out.dsm.at(col, r);
      counted += out.count.at(col, r);
      if (lx > 21 && lx < 43 && ly > 31 && ly < 43) {
        ++under_house;
        ASSERT_NEAR(z, plane(f.x(col), f.y(r)), 2e-3) << "under the house";
        ASSERT_NEAR(s, plane(f.x(col), f.y(r)) + 7, 0.5) << "its roof";
      } else if (lx > 116 && lx < 144 && ly > 66 && ly < 94) {
        // 60 m across and 16 m or more from every wall: 30 m bridge nothing.
        ++in_hall_void;
        EXPECT_TRUE(std::isnan(z)) << lx << "," << ly;
        EXPECT_FALSE(std::isnan(s));
      } else if (!std::isnan(z)) {
        if (lx > 100 && lx < 160 && ly > 50 && ly < 110) {
          // Bridged inside the hall only across a corner: the diagonal from
          // one wall to the next is (a + b)·√2 long, a and b the cell's
          // distances from the two walls.
          ++bridged_hall;
          const double a = std::min(lx - 100, 160 - lx), b = std::min(ly - 50, 110 - ly);
          EXPECT_LE(a + b, 30 / std::sqrt(2.0) + 1.5) << lx << "," << ly;
        }
        ASSERT_NEAR(z, plane(f.x(col), f.y(r)), 2e-3) << lx << "," << ly;
      }
    }
  EXPECT_GT(under_house, 200u);
  EXPECT_GT(in_hall_void, 700u);
  EXPECT_GT(bridged_hall, 500u) << "the hall's corners";
  std::uint64_t all = 0;
  for (const std::uint32_t n : out.count.v) all += n;
  EXPECT_EQ(all, kept.points.size());
  EXPECT_LE(counted, all);
}

// The tiles are the same from one pass or many: a pass's margin holds all
// that its tiles' bridging reaches.
TEST(Grid, AnyNumberOfPassesGivesTheSameTiles) {
  cloud c = plane_cloud(1.5, 3, 400000, 300, 220);
  std::mt19937 g(5);
  std::uniform_real_distribution<double> u(0, 1);
  // Rough ground and holes, so that the bridging has work at the blocks' edges.
  cloud holed;
  for (std::size_t i = 0; i < c.points.size(); ++i) {
    point q = c.points[i];
    const double lx = q.x - 400000, ly = q.y - 6000000;
    if (std::fmod(lx, 37) < 9 && std::fmod(ly, 29) < 11) continue;
    q.z += 0.3 * std::sin(lx / 3) + 0.1 * u(g);
    holed.points.push_back(q);
    holed.classes.push_back(u(g) < 0.8 ? classes::ground : classes::unclassified);
  }
  grid_params one;
  one.tile = 16;
  one.dtm_max_gap = 12;
  grid_params many = one;
  many.memory = 64 * 60 * 60; // about one 16-cell tile with its margin
  int passes_one = 0, passes_many = 0;
  const kept_tiles a = grid(holed, one, &passes_one), b = grid(holed, many, &passes_many);
  EXPECT_EQ(passes_one, 1);
  EXPECT_GT(passes_many, 50);
  for (std::size_t k = 0; k < a.dtm.v.size(); ++k) {
    ASSERT_TRUE((std::isnan(a.dtm.v[k]) && std::isnan(b.dtm.v[k])) || a.dtm.v[k] == b.dtm.v[k])
        << k;
    ASSERT_TRUE((std::isnan(a.dsm.v[k]) && std::isnan(b.dsm.v[k])) || a.dsm.v[k] == b.dsm.v[k])
        << k;
    ASSERT_EQ(a.count.v[k], b.count.v[k]);
  }
}

TEST(Grid, RefusesAnEmptyAreaTooManyCellsAndPointsOfAnotherGrid) {
  grid_params p;
  EXPECT_THROW(grid_layout(extent{INFINITY, INFINITY, -INFINITY, -INFINITY}, p), refusal);
  EXPECT_THROW(grid_layout(extent{10, 0, 5, 10}, p), refusal);
  EXPECT_THROW(grid_layout(extent{0, 0, NAN, 10}, p), refusal);
  // One point is one cell.
  const grid_layout single(extent{7.5, 3.2, 7.5, 3.2}, p);
  EXPECT_EQ(single.whole().cols, 1);
  EXPECT_EQ(single.whole().rows, 1);
  // 100 km square at 1 m: 10^10 cells, past the 2·10^9 allowed; 2.5 m fits.
  try {
    grid_layout(extent{0, 0, 100000, 100000}, p);
    ADD_FAILURE() << "no refusal";
  } catch (const refusal &e) {
    EXPECT_NE(std::string(e.what()).find("2.5 m or coarser fits"), std::string::npos) << e.what();
  }
  p.resolution = 2.5;
  EXPECT_NO_THROW(grid_layout(extent{0, 0, 100000, 100000}, p));
  for (const double bad : {0.0, -1.0, double(NAN), double(INFINITY)}) {
    grid_params q;
    q.resolution = bad;
    EXPECT_THROW(grid_layout(extent{0, 0, 1, 1}, q), refusal) << bad;
  }
  grid_params q;
  q.tile = 10;
  EXPECT_THROW(grid_layout(extent{0, 0, 1, 1}, q), refusal);
  // Points beyond the grid are counted, not gridded.
  const grid_layout layout(extent{0, 0, 10, 10}, grid_params{});
  gridder g(layout, grid_params{});
  g.begin_pass(0);
  const std::vector<point> pts = {{5, 5, 1}, {50, 5, 1}, {5, -3, 1}, {NAN, 5, 1}};
  const std::vector<std::uint8_t> cls(4, classes::ground);
  g.add(pts, cls);
  EXPECT_EQ(g.outside(), 3u);
  EXPECT_THROW(g.add(pts, std::span(cls).first(2)), refusal);
}

} // namespace
} // namespace torva::dem
