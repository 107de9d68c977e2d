// The raster operations under the ground filter and the gridding, against
// their definitions: the disk's extremum cell by cell, the bridging's
// straight line between opposite values, the pyramid's complete fill.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "dem/fill.hpp"
#include "dem/morphology.hpp"
#include "dem/raster.hpp"

namespace torva::dem {
namespace {

raster<float> random_raster(int cols, int rows, std::uint32_t seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> u(-10, 10);
  raster<float> r(frame{0, 0, 1, cols, rows}, 0);
  for (float &v : r.v) v = u(g);
  return r;
}

// The extremum over the disk, by looking at every cell of it.
float by_definition(const raster<float> &in, int c, int r, int radius, bool lowest) {
  float best = lowest ? INFINITY : -INFINITY;
  for (int dr = -radius; dr <= radius; ++dr)
    for (int dc = -radius; dc <= radius; ++dc) {
      if (dc * dc + dr * dr > radius * radius) continue;
      const int cc = c + dc, rr = r + dr;
      if (cc < 0 || rr < 0 || cc >= in.f.cols || rr >= in.f.rows) continue;
      const float v = in.at(cc, rr);
      best = lowest ? std::min(best, v) : std::max(best, v);
    }
  return best;
}

TEST(Morphology, ErosionAndDilationAreTheDisksExtremes) {
  morphology_scratch s;
  // Shapes narrower and wider than the disk, radii from none to past the raster.
  for (const auto &[cols, rows, seed] :
       {std::tuple{1, 1, 1u}, {7, 3, 2u}, {23, 17, 3u}, {40, 9, 4u}})
    for (const int radius : {0, 1, 2, 3, 5, 8, 18, 30}) {
      const raster<float> in = random_raster(cols, rows, seed);
      raster<float> lo, hi;
      erode(in, lo, radius, s);
      dilate(in, hi, radius, s);
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
          ASSERT_EQ(lo.at(c, r), by_definition(in, c, r, radius, true))
              << cols << "x" << rows << " radius " << radius << " at " << c << "," << r;
          ASSERT_EQ(hi.at(c, r), by_definition(in, c, r, radius, false))
              << cols << "x" << rows << " radius " << radius << " at " << c << "," << r;
        }
    }
}

// A tilted plane with holes: what is bridged lies on the plane, what is
// wider than the gap, or at the border with nothing beyond, stays empty.
TEST(BridgeVoids, FillsNarrowVoidsOnThePlaneAndLeavesWideOnesAndTheBorder) {
  const frame f{1000, 2000, 0.5, 60, 40};
  raster<float> r(f, 0);
  auto plane = [](double x, double y) { return 0.25 * (x - 1000) - 0.1 * (y - 2000) + 50; };
  for (int w = 0; w < f.rows; ++w)
    for (int c = 0; c < f.cols; ++c) r.at(c, w) = static_cast<float>(plane(f.x(c), f.y(w)));
  // A 6 x 4 m hole (12 x 8 cells); a band of 20 columns down the whole
  // raster, 10.5 m between the values on its two sides, past the 10 m gap;
  // and the last 5 columns empty (the border).
  for (int w = 5; w < 13; ++w)
    for (int c = 5; c < 17; ++c) r.at(c, w) = no_value;
  for (int w = 0; w < f.rows; ++w)
    for (int c = 25; c < 45; ++c) r.at(c, w) = no_value;
  for (int w = 0; w < f.rows; ++w)
    for (int c = 55; c < 60; ++c) r.at(c, w) = no_value;
  const raster<float> before = r;
  const std::size_t filled = bridge_voids(r, 10.0);
  std::size_t n = 0;
  for (int w = 0; w < f.rows; ++w)
    for (int c = 0; c < f.cols; ++c) {
      if (!std::isnan(before.at(c, w))) {
        EXPECT_EQ(r.at(c, w), before.at(c, w));
        continue;
      }
      const bool small_hole = w >= 5 && w < 13 && c >= 5 && c < 17;
      if (small_hole) {
        ++n;
        EXPECT_NEAR(r.at(c, w), plane(f.x(c), f.y(w)), 1e-4) << c << "," << w;
      } else if (c >= 55) {
        EXPECT_TRUE(std::isnan(r.at(c, w))) << "border " << c << "," << w;
      } else if (c >= 25 && c < 45) {
        // Across it 10.5 m, along it no end: nothing bridges it.
        EXPECT_TRUE(std::isnan(r.at(c, w))) << "wide void " << c << "," << w;
      }
    }
  EXPECT_EQ(n, 96u);
  EXPECT_EQ(filled, 96u);
}

// The gap is the whole width of a void: a void just within it is filled,
// one just beyond it is not.
TEST(BridgeVoids, TheGapIsTheVoidsWidthAcross) {
  for (const auto &[width, gap, fills] :
       {std::tuple{9, 10.0, true}, {9, 9.5, false}, {10, 10.0, false}, {10, 11.0, true}}) {
    raster<float> r(frame{0, 0, 1, width + 2, 1}, 1.0f);
    for (int c = 1; c <= width; ++c) r.at(c, 0) = no_value;
    r.at(width + 1, 0) = 3.0f;
    bridge_voids(r, gap);
    EXPECT_EQ(!std::isnan(r.at(1, 0)), fills) << width << " cells, gap " << gap;
    if (fills) {
      EXPECT_NEAR(r.at(1, 0), 1 + 2.0 / (width + 1), 1e-6);
    }
  }
}

TEST(Inpaint, FillsEveryCellAndKeepsTheValuesGiven) {
  raster<float> r = random_raster(37, 21, 9);
  for (std::size_t i = 0; i < r.v.size(); ++i)
    if (i % 7 != 0) r.v[i] = no_value;
  const raster<float> before = r;
  inpaint(r);
  for (std::size_t i = 0; i < r.v.size(); ++i) {
    ASSERT_FALSE(std::isnan(r.v[i])) << i;
    if (!std::isnan(before.v[i])) {
      EXPECT_EQ(r.v[i], before.v[i]);
    }
    EXPECT_GE(r.v[i], -10.0f);
    EXPECT_LE(r.v[i], 10.0f);
  }
  // A constant surface stays constant; one without values stays empty.
  raster<float> c(frame{0, 0, 1, 50, 50}, no_value);
  c.at(3, 40) = 7.5f;
  inpaint(c);
  for (const float v : c.v) ASSERT_EQ(v, 7.5f);
  raster<float> none(frame{0, 0, 1, 5, 5}, no_value);
  inpaint(none);
  for (const float v : none.v) EXPECT_TRUE(std::isnan(v));
}

TEST(Bilinear, BetweenCentresHeldAtTheEdgeEmptyOutsideAndNextToVoids) {
  raster<float> r(frame{100, 200, 2, 3, 2}, 0);
  // Heights: the easting minus 100 plus ten times the southing.
  for (int w = 0; w < 2; ++w)
    for (int c = 0; c < 3; ++c)
      r.at(c, w) = static_cast<float>(r.f.x(c) - 100 + 10 * (200 - r.f.y(w)));
  EXPECT_DOUBLE_EQ(bilinear(r, 102, 198), 2 + 20);     // between the four first centres
  EXPECT_DOUBLE_EQ(bilinear(r, 101, 199), 1 + 10);     // the first centre
  EXPECT_DOUBLE_EQ(bilinear(r, 100.2, 199.5), 1 + 10); // held at the west edge
  EXPECT_DOUBLE_EQ(bilinear(r, 105.9, 196.1), 5 + 30); // held at the south-east corner
  EXPECT_TRUE(std::isnan(bilinear(r, 99.9, 199)));
  EXPECT_TRUE(std::isnan(bilinear(r, 103, 195.9)));
  r.at(2, 1) = no_value;
  EXPECT_DOUBLE_EQ(bilinear(r, 103, 199), 3 + 10); // on a row of centres: the void weighs nothing
  EXPECT_TRUE(std::isnan(bilinear(r, 104, 197)));
}

} // namespace
} // namespace torva::dem
