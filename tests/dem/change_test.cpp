// Change against a reference model, on grids that differ: new minus old,
// the old model taken between its cell centres, voids where either has
// one, the figures, and the picture's colours and legend.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "dem/change.hpp"
#include "dem/crs.hpp"
#include "dem/picture.hpp"
#include "support/run_dir.hpp"

namespace torva::dem {
namespace {

using torva::testing::run_dir;

double plane(double x, double y) {
  return 200 + 0.05 * (x - 500000) - 0.02 * (y - 6000000);
}
// A mound 2 m high and 20 m in radius at (500150, 6000100).
double mound(double x, double y) {
  const double r2 = (x - 500150) * (x - 500150) + (y - 6000100) * (y - 6000100);
  return r2 < 400 ? 2 * (1 - r2 / 400) : 0;
}

void write_model(const std::string &path, const frame &f, const std::string &crs,
                 double (*height)(double, double), bool (*empty)(double, double)) {
  std::vector<float> v(f.cells());
  for (int r = 0; r < f.rows; ++r)
    for (int c = 0; c < f.cols; ++c)
      v[static_cast<std::size_t>(r) * f.cols + c] =
          empty(f.x(c), f.y(r)) ? no_value : static_cast<float>(height(f.x(c), f.y(r)));
  cog_writer w(path, f, 128, cog_writer::kind::elevation, crs, "model");
  w.put(f, v);
  w.finish();
}

// The new model: 300 × 200 cells of 1 m, the plane and the mound, a void
// at 20 to 40 m east and north of its south-west corner. The old one: 2 m
// cells shifted by half a metre, the plane 0.3 m higher, a void of its own.
struct models {
  run_dir dir;
  const frame now{500000, 6000200, 1, 300, 200};
  const frame before{499990.5, 6000210.5, 2, 170, 115};
  explicit models(const std::string &old_crs = "EPSG:32632") {
    write_model(
        dir.path("new.tif"), now, "EPSG:32632",
        [](double x, double y) { return plane(x, y) + mound(x, y); },
        [](double x, double y) { return x > 500020 && x < 500040 && y > 6000020 && y < 6000040; });
    write_model(
        dir.path("old.tif"), before, old_crs, [](double x, double y) { return plane(x, y) + 0.3; },
        [](double x, double y) { return x > 500250 && x < 500270 && y > 6000150 && y < 6000170; });
  }
};

TEST(Change, NewMinusOldOnTheNewGridWithBothModelsVoids) {
  const models m;
  const raster_file now(m.dir.path("new.tif")), old(m.dir.path("old.tif"));
  change_params p;
  const change_stats s =
      write_change(now, old, m.dir.path("change.tif"), m.dir.path("change.png"), p);
  const raster_file diff(m.dir.path("change.tif"));
  EXPECT_EQ(diff.grid().west, 500000);
  EXPECT_EQ(diff.grid().cols, 300);
  EXPECT_TRUE(same_crs(diff.crs(), "EPSG:32632"));
  const raster<float> d = diff.read(0, 0, 300, 200);
  std::size_t cells = 0, voids = 0, old_only_void = 0;
  double sum = 0, gain = 0, loss = 0;
  for (int r = 0; r < 200; ++r)
    for (int c = 0; c < 300; ++c) {
      const double x = m.now.x(c), y = m.now.y(r);
      const bool void_new = x > 500020 && x < 500040 && y > 6000020 && y < 6000040;
      // The old void takes the new cells whose bilinear neighbours it holds.
      const bool near_old_void = x > 500248 && x < 500272 && y > 6000148 && y < 6000172;
      const float v = d.at(c, r);
      if (void_new) {
        EXPECT_TRUE(std::isnan(v)) << c << "," << r;
        ++voids;
        continue;
      }
      if (near_old_void && std::isnan(v)) {
        ++voids, ++old_only_void;
        continue;
      }
      ASSERT_FALSE(std::isnan(v)) << c << "," << r;
      const double expected = mound(x, y) - 0.3;
      ASSERT_NEAR(v, expected, 2e-4) << c << "," << r;
      ++cells, sum += expected;
      (expected > 0 ? gain : loss) += std::fabs(expected);
    }
  // The old void: its 20 m and the new cells within one old cell of it.
  EXPECT_GE(old_only_void, 400u);
  EXPECT_LE(old_only_void, 24u * 24u);
  EXPECT_EQ(voids, 400u + old_only_void);
  EXPECT_EQ(s.cells, cells);
  EXPECT_EQ(s.new_only, old_only_void);
  EXPECT_NEAR(s.mean, sum / static_cast<double>(cells), 1e-4);
  EXPECT_NEAR(s.gain, gain, 1);
  EXPECT_NEAR(s.loss, loss, 1);
  EXPECT_NEAR(s.max, 1.7, 0.01);
  EXPECT_NEAR(s.min, -0.3, 1e-4);
  // 98 % of the cells are within the mound's 2 % of the area: 0.3 m, to the
  // millimetre above; the colours span the next round value, 0.5 m.
  EXPECT_NEAR(s.p98_abs, 0.301, 0.002);
  EXPECT_EQ(s.range, 0.5);
  EXPECT_NE(change_table(s).find("cells compared"), std::string::npos);
}

TEST(Change, ThePictureShowsGainsRedLossesBlueVoidsGreyAndItsLegend) {
  const models m;
  const raster_file now(m.dir.path("new.tif")), old(m.dir.path("old.tif"));
  change_params p;
  p.range = 2;
  write_change(now, old, m.dir.path("change.tif"), m.dir.path("change.png"), p);
  cairo_surface_t *s = cairo_image_surface_create_from_png(m.dir.path("change.png").c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  // The map from (20, 50), each cell 2 pixels (300 cells drawn 600 wide).
  auto pixel = [&](int x, int y) {
    const unsigned char *row =
        cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return rgb{row[4 * x + 2], row[4 * x + 1], row[4 * x]};
  };
  auto cell = [&](double x, double y) {
    return pixel(20 + 2 * static_cast<int>(x - 500000) + 1,
                 50 + 2 * static_cast<int>(6000200 - y) + 1);
  };
  const rgb top = cell(500150, 6000100), flat = cell(500100, 6000180), hole = cell(500030, 6000030);
  const rgb want_top = diverging(1.7, 2), want_flat = diverging(-0.3, 2);
  EXPECT_NEAR(top.r, want_top.r, 2);
  EXPECT_NEAR(top.b, want_top.b, 2);
  EXPECT_GT(top.r, top.b + 100) << "a gain is red";
  EXPECT_NEAR(flat.b, want_flat.b, 2);
  EXPECT_GT(flat.b, flat.r) << "a loss is blue";
  EXPECT_EQ(hole.r, no_value_colour.r);
  EXPECT_EQ(hole.g, no_value_colour.g);
  // The legend's bar under the map: from -2 m (dark blue) to +2 m (dark red).
  const rgb left = pixel(42, 50 + 400 + 19), right = pixel(40 + 397, 50 + 400 + 19);
  EXPECT_GT(left.b, 80);
  EXPECT_LT(left.r, 20);
  EXPECT_GT(right.r, 100);
  EXPECT_LT(right.b, 50);
  cairo_surface_destroy(s);
  // The scale's ends and middle.
  EXPECT_EQ(diverging(0, 1).r, 247);
  EXPECT_EQ(diverging(-5, 1).b, 97);
  EXPECT_EQ(diverging(5, 1).r, 103);
}

TEST(Change, RefusesModelsInDifferentSystems) {
  const models m("EPSG:32633");
  const raster_file now(m.dir.path("new.tif")), old(m.dir.path("old.tif"));
  EXPECT_THROW(write_change(now, old, m.dir.path("change.tif"), ""), refusal);
  EXPECT_FALSE(m.dir.exists("change.tif"));
  const raster_file again(m.dir.path("new.tif"));
  change_params p;
  p.range = -1;
  EXPECT_THROW(write_change(now, again, m.dir.path("change.tif"), "", p), refusal);
}

} // namespace
} // namespace torva::dem
