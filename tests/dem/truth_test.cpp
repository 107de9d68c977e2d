// Elevation models of simulated surveys against what the simulator knows:
// each point's class, the bare earth under buildings and trees, surveyed
// checkpoints. Each scene is a flight over its own terrain (a seed of its
// own) with houses and stands of trees and shrubs, processed by torva,
// projected to UTM through PROJ, classified, gridded and assessed here.
#include "torva_sim.h"

#include <gtest/gtest.h>

#include <proj.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dem/accuracy.hpp"
#include "dem/grid.hpp"
#include "dem/ground.hpp"
#include "georef/crs.hpp"
#include "support/binary_points.hpp"
#include "support/kept_tiles.hpp"
#include "support/run_dir.hpp"
#include "support/sanitized.hpp"

namespace torva::dem {
namespace {

using torva::testing::binary_point;
using torva::testing::kept_tiles;
using torva::testing::read_binary_points;
using torva::testing::run_dir;

constexpr double lat0 = 61.0, lon0 = 9.0;

// Geographic to UTM zone 32 and back, through PROJ.
class utm {
public:
  utm() : ctx_(proj_context_create()) {
    PJ *p = proj_create_crs_to_crs(ctx_, "EPSG:4326", "EPSG:32632", nullptr);
    pj_ = proj_normalize_for_visualization(ctx_, p);
    proj_destroy(p);
  }
  ~utm() {
    proj_destroy(pj_);
    proj_context_destroy(ctx_);
  }
  utm(const utm &) = delete;
  utm &operator=(const utm &) = delete;
  std::pair<double, double> forward(double lat, double lon) const {
    const PJ_COORD c = proj_trans(pj_, PJ_FWD, proj_coord(lon, lat, 0, 0));
    return {c.xy.x, c.xy.y};
  }
  std::pair<double, double> inverse(double x, double y) const {
    const PJ_COORD c = proj_trans(pj_, PJ_INV, proj_coord(x, y, 0, 0));
    return {c.lp.phi, c.lp.lam}; // lat, lon
  }

private:
  PJ_CONTEXT *ctx_;
  PJ *pj_ = nullptr;
};

// A scene: a flight over a terrain of its own.
struct scene_spec {
  std::uint64_t seed;
  std::vector<std::string> args; // beyond those every scene has
  double sigma;                  // range noise, m
  const char *what;
};

void PrintTo(const scene_spec &s, std::ostream *os) {
  *os << s.what;
}

// Every flight: from 250 m at 40 m/s over the WGS 84 ellipsoid, houses and
// stands of trees and shrubs, a gross error in a thousand measurements.
struct scene {
  run_dir dir;
  torva_sim::options opt;
  std::unique_ptr<torva_sim::survey> sv;
  std::vector<point> points;
  std::vector<std::uint8_t> truth;
  std::string crs; // the points' system as torva writes it (UTM 32, heights above the geoid)
  utm proj;

  explicit scene(const scene_spec &spec) {
    const double duration = TORVA_SANITIZED ? 3 : 10;
    std::vector<std::string> args = {"--out",
                                     dir.path(""),
                                     "--world",
                                     "wgs84",
                                     "--duration",
                                     std::to_string(duration),
                                     "--speed",
                                     "40",
                                     "--altitude",
                                     "250",
                                     "--buildings",
                                     "--vegetation",
                                     "--range-noise",
                                     std::to_string(spec.sigma),
                                     "--gross",
                                     "0.001",
                                     "--truth-classes",
                                     "--checkpoints",
                                     "60",
                                     "--iout-type",
                                     "2",
                                     "--seed",
                                     std::to_string(spec.seed)};
    args.insert(args.end(), spec.args.begin(), spec.args.end());
    opt = torva_sim::parse_options(args);
    sv = std::make_unique<torva_sim::survey>(opt);
    sv->write();
    run_options o;
    o.conversion = geodesy::wgs84;
    std::string console;
    EXPECT_EQ(dir.run_on(1, dir.read(torva_sim::control_file), console, o), 0) << console;
    const std::vector<binary_point> raw = read_binary_points(dir.read("points.txt"));
    for (const binary_point &b : raw) {
      const auto [x, y] = proj.forward(b.lat * 1e-7, b.lon * 1e-7);
      points.push_back({x, y, b.h * 1e-3});
    }
    // classes.txt: one line per measurement in the scanner file's order,
    // as the points are (no window, thinning or averaging).
    std::istringstream in(dir.read(torva_sim::classes_file));
    std::string line;
    std::getline(in, line);
    for (long iscan, i; in >> iscan >> i;) {
      int c = 0;
      double terrain = 0;
      in >> c >> terrain;
      truth.push_back(static_cast<std::uint8_t>(c));
    }
    EXPECT_EQ(truth.size(), points.size());
    crs = resolve_las_crs("EPSG:32632", lat0, lon0, torva_sim::geoid_file).wkt;
  }

  // The simulator's truth at a position of the grid.
  double terrain(double x, double y) const {
    const auto [lat, lon] = proj.inverse(x, y);
    return sv->terrain(lat, lon);
  }
  torva_sim::survey::cover cover(double x, double y) const {
    const auto [lat, lon] = proj.inverse(x, y);
    return sv->cover_at(lat, lon);
  }
};

struct errors {
  double type1 = 0, type2 = 0, total = 0;
  std::size_t ground = 0, objects = 0;
};

// Sithole and Vosselman (2004): type I, ground rejected; type II, objects
// accepted as ground; total, both over all ground and object points. Noise
// points are judged apart.
errors filter_errors(const std::vector<std::uint8_t> &truth, const std::vector<std::uint8_t> &got) {
  errors e;
  std::size_t rejected = 0, accepted = 0;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    if (truth[i] == 7 || truth[i] == 18) continue;
    if (truth[i] == 2) {
      ++e.ground;
      rejected += got[i] != classes::ground;
    } else {
      ++e.objects;
      accepted += got[i] == classes::ground;
    }
  }
  e.type1 = static_cast<double>(rejected) / static_cast<double>(e.ground);
  e.type2 = static_cast<double>(accepted) / static_cast<double>(e.objects);
  e.total = static_cast<double>(rejected + accepted) / static_cast<double>(e.ground + e.objects);
  return e;
}

extent bounds(const std::vector<point> &pts) {
  extent e{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const point &p : pts)
    e.west = std::min(e.west, p.x), e.east = std::max(e.east, p.x),
    e.south = std::min(e.south, p.y), e.north = std::max(e.north, p.y);
  return e;
}

kept_tiles make_grid(const scene &s, const std::vector<std::uint8_t> &cls, const grid_params &p) {
  const grid_layout layout(bounds(s.points), p);
  gridder g(layout, p);
  kept_tiles out(layout.whole());
  for (int k = 0; k < g.passes(); ++k) {
    g.begin_pass(k);
    g.add(s.points, cls);
    g.end_pass(out);
  }
  return out;
}

class TruthScene : public ::testing::TestWithParam<scene_spec> {};

// Limits, against the figures measured on these scenes (type I 0 in all
// three, type II 0.08 to 0.24 %: the wall's foot within the ground band;
// DTM RMSE 0.016 to 0.045 m on open ground, 0.03 to 0.08 m under houses,
// 0.022 to 0.043 m under trees), with room for the draws of other builds.
constexpr double max_type1 = 0.005, max_type2 = 0.01, max_total = 0.005;
constexpr double max_rmse_building = 0.15, max_rmse_vegetation = 0.10;

TEST_P(TruthScene, GroundClassesDtmAndCheckpointsAgreeWithTheTruth) {
  const scene_spec &spec = GetParam();
  const scene s(spec);
  ASSERT_GT(s.points.size(), TORVA_SANITIZED ? 30000u : 150000u);
  std::vector<std::uint8_t> cls(s.points.size());
  classify_ground(s.points, cls);

  // The classes: ground and objects by Sithole and Vosselman's errors;
  // blunders that left the ground's surface named noise.
  const errors e = filter_errors(s.truth, cls);
  std::size_t low = 0, low_found = 0, ground_as_noise = 0, high = 0, high_as_ground = 0;
  for (std::size_t i = 0; i < cls.size(); ++i) {
    const double below = s.terrain(s.points[i].x, s.points[i].y) - s.points[i].z;
    if (s.truth[i] == 7 && below > 0.7) ++low, low_found += cls[i] == classes::low_noise;
    ground_as_noise += s.truth[i] == 2 && classes::noise(cls[i]);
    high += s.truth[i] == 18;
    high_as_ground += s.truth[i] == 18 && cls[i] == classes::ground;
  }
  std::printf("%s: %zu ground, %zu object points; type I %.4f, type II %.4f, total %.4f; low "
              "noise %zu of %zu; ground as noise %zu; high blunders as ground %zu of %zu\n",
              spec.what, e.ground, e.objects, e.type1, e.type2, e.total, low_found, low,
              ground_as_noise, high_as_ground, high);
  EXPECT_GT(e.objects, e.ground / 60) << "a scene with too few objects tests little";
  EXPECT_LE(e.type1, max_type1);
  EXPECT_LE(e.type2, max_type2);
  EXPECT_LE(e.total, max_total);
  EXPECT_GT(low, 20u);
  EXPECT_GE(low_found, low - low / 50) << "blunders under the ground are low noise";
  EXPECT_LE(ground_as_noise, e.ground / 10000);
  EXPECT_LE(high_as_ground, high / 20);

  // The terrain model against the bare earth, cell by cell, on the cells
  // well inside the swath (surface values 5 m around), by what covers them.
  const kept_tiles g = make_grid(s, cls, grid_params{});
  grid_params narrow;
  narrow.dtm_max_gap = 6;
  const kept_tiles gn = make_grid(s, cls, narrow);
  const frame &f = g.dtm.f;
  using cover = torva_sim::survey::cover;
  enum { open, building, vegetation };
  double sq[3] = {0, 0, 0}, worst[3] = {0, 0, 0}, dsm_excess = 0;
  std::size_t n[3] = {0, 0, 0}, voids = 0, deep = 0, deep_void = 0, roofs = 0;
  const double ring[8][2] = {{1, 0},     {-1, 0},     {0, 1},      {0, -1},
                             {0.7, 0.7}, {-0.7, 0.7}, {0.7, -0.7}, {-0.7, -0.7}};
  for (int r = 0; r < f.rows; ++r)
    for (int c = 0; c < f.cols; ++c) {
      const double x = f.x(c), y = f.y(r);
      bool inside = !std::isnan(g.dsm.at(c, r));
      for (const auto &d : ring) {
        const int cc = c + static_cast<int>(std::lround(5 * d[0]));
        const int rr = r + static_cast<int>(std::lround(5 * d[1]));
        inside = inside && cc >= 0 && rr >= 0 && cc < f.cols && rr < f.rows &&
                 !std::isnan(g.dsm.at(cc, rr));
      }
      if (!inside) continue;
      const cover here = s.cover(x, y);
      const float z = g.dtm.at(c, r);
      if (here == cover::building) {
        // 4 m or more inside every wall: past the narrow gap's reach, so a
        // void there; bridged by the default gap, and under a roof.
        bool all = true;
        for (const auto &d : ring)
          all = all && s.cover(x + 4 * d[0], y + 4 * d[1]) == cover::building;
        deep += all;
        deep_void += all && std::isnan(gn.dtm.at(c, r));
        roofs += all && g.dsm.at(c, r) > s.terrain(x, y) + 3.5;
      }
      if (std::isnan(z)) {
        ++voids;
        continue;
      }
      int kind = here == cover::building ? building : here == cover::vegetation ? vegetation : open;
      if (kind == open)
        for (const auto &d : ring)
          if (s.cover(x + 3 * d[0], y + 3 * d[1]) != cover::open) kind = -1; // next to a feature
      if (kind < 0) continue;
      const double dz = z - s.terrain(x, y);
      if (kind == open) dsm_excess += g.dsm.at(c, r) - s.terrain(x, y);
      sq[kind] += dz * dz;
      worst[kind] = std::max(worst[kind], std::fabs(dz));
      ++n[kind];
    }
  double rmse[3];
  for (int k = 0; k < 3; ++k)
    rmse[k] = std::sqrt(sq[k] / static_cast<double>(std::max<std::size_t>(n[k], 1)));
  std::printf("%s: DTM RMSE open %.4f m (%zu cells, worst %.3f), under houses %.4f (%zu, worst "
              "%.3f), under vegetation %.4f (%zu, worst %.3f); %zu voids; %zu of %zu cells deep "
              "under houses void with a 6 m gap\n",
              spec.what, rmse[open], n[open], worst[open], rmse[building], n[building],
              worst[building], rmse[vegetation], n[vegetation], worst[vegetation], voids, deep_void,
              deep);
  EXPECT_GT(n[open], 10000u);
  EXPECT_GT(n[vegetation], 1000u);
  EXPECT_LE(rmse[open], 1.5 * spec.sigma);
  EXPECT_LE(rmse[building], max_rmse_building);
  EXPECT_LE(rmse[vegetation], max_rmse_vegetation);
  EXPECT_EQ(voids, 0u) << "a 30 m gap bridges every house and stand";
  EXPECT_GT(deep, TORVA_SANITIZED ? 0u : 50u);
  EXPECT_EQ(deep_void, deep) << "nothing reached the ground there";
  EXPECT_EQ(roofs, deep);
  // On open ground the surface model is its highest point: above the mean
  // by less than the noise's extremes.
  dsm_excess /= static_cast<double>(n[open]);
  EXPECT_GT(dsm_excess, 0.0);
  EXPECT_LT(dsm_excess, 3 * spec.sigma);

  // The checkpoints against the model: the NVA is the model's error on open
  // ground and the checkpoints' own noise together.
  std::vector<checkpoint> cps =
      parse_checkpoints(s.dir.read(torva_sim::checkpoints_file), "checkpoints.csv");
  ASSERT_EQ(cps.size(), 60u);
  for (checkpoint &cp : cps) {
    const auto [x, y] = s.proj.forward(cp.y, cp.x);
    cp.x = x, cp.y = y;
  }
  accuracy_params ap;
  ap.checkpoint_rmse = s.opt.checkpoint_sigma;
  const accuracy_report a = assess_accuracy(cps, s.crs, surface_of(g.dtm), s.crs, ap);
  const std::string table = accuracy_table(a);
  std::printf("%s", table.c_str());
  const double expected = std::hypot(rmse[open], s.opt.checkpoint_sigma);
  EXPECT_EQ(a.nva.checkpoints, 40);
  EXPECT_EQ(a.vva.checkpoints, 20);
  EXPECT_GE(a.nva.tested, 35);
  EXPECT_GT(a.nva.rmse, 0.6 * expected);
  EXPECT_LT(a.nva.rmse, 1.4 * expected);
  EXPECT_LT(std::fabs(a.nva.mean), 3 * expected / std::sqrt(a.nva.tested));
  ASSERT_TRUE(a.class_cm.has_value());
  EXPECT_LE(*a.class_cm, spec.sigma > 0.05 ? 10 : 5);
  // Every checkpoint not tested is named.
  for (const checkpoint_result &c : a.results)
    if (c.status == checkpoint_status::outside || c.status == checkpoint_status::in_void) {
      EXPECT_NE(table.find(c.cp.id + ": "), std::string::npos) << c.cp.id;
    }
}

// Dense (about 4 points a square metre) on gentle ground; on a 12 % slope;
// sparse (about 1.3) with more noise.
INSTANTIATE_TEST_SUITE_P(
    Scenes, TruthScene,
    ::testing::Values(scene_spec{4, {"--nmeas", "1000", "--scan-rate", "60"}, 0.04, "dense"},
                      scene_spec{9,
                                 {"--nmeas", "1000", "--scan-rate", "60", "--slope", "12,60"},
                                 0.04,
                                 "sloping"},
                      scene_spec{12, {"--nmeas", "500", "--scan-rate", "40"}, 0.06, "sparse"}),
    [](const auto &info) { return std::string(info.param.what); });

} // namespace
} // namespace torva::dem
