// torva-overlap against campaigns whose truth the tests know: two strips of
// a tilted plane measured on a lattice with Gaussian noise of a chosen sigma
// per strip, the second strip off by a known offset and tilt, and features
// that must never count as smooth. Every expected figure is derived here
// from the noise and the geometry, with a tolerance of four standard errors.
#include "qa/overlap.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qa/drawing.hpp"
#include "qa/report.hpp"
#include "support/las_writer.hpp"
#include "support/run_dir.hpp"
#include "support/run_tool.hpp"

namespace {

using torva::testing::las_file;
using torva::testing::las_form;
using torva::testing::las_in;
using torva::testing::run_dir;
using namespace torva::qa;

// The layout: strip A covers x from 0 to 120 m east of the west edge, strip
// B from 60 to 180 m, both 160 m north to south; points every 0.5 m at the
// centres of a 0.5 m lattice, so that a 2 m cell holds 16 points of a strip
// centred on the cell. A point of strip A at the north-west corner itself
// fixes where the cells start.
constexpr double E0 = 500000, N0 = 6650000;
constexpr double spacing = 0.5, cell = 2, length = 160;
constexpr double a_west = 0, a_east = 120, b_west = 60, b_east = 180;
constexpr double a_centre = 60; // x of strip A's centre line
constexpr int per_cell = 16;
constexpr double overlap_cells = (a_east - b_west) / cell * (length / cell);

double ground(double x, double y) { // x east of the west edge, y south of the north edge
  return 200 + 0.03 * x - 0.02 * y;
}

struct strip_plan {
  double west, east;
  double sigma;
  bool north;                                 // flies north (scan angles grow to the east)
  std::function<double(double, double)> bias; // added to the ground, m
  std::function<double(double, double)> extra_sigma = nullptr;
  std::function<double(double, double)> relief = nullptr; // features shared by both strips
  bool anchor = false;
  double dx = spacing, dy = spacing; // point spacing east and north
  double shift = 0;                  // the lattice moved east and south, m
  double south = length;             // where the strip ends, m south of the north edge
};

// Points in metres relative to the corner (E0, N0 + length), north up.
std::vector<las_in> make_strip(const strip_plan &s, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0, 1);
  std::vector<las_in> pts;
  const double centre = 0.5 * (s.west + s.east), half = 0.5 * (s.east - s.west);
  auto add = [&](double x, double y) {
    double z = ground(x, y) + (s.relief ? s.relief(x, y) : 0) + (s.bias ? s.bias(x, y) : 0);
    double sigma = s.sigma;
    if (s.extra_sigma) sigma = std::hypot(sigma, s.extra_sigma(x, y));
    z += sigma * noise(rng);
    const double angle = (x - centre) / half * 20 * (s.north ? 1 : -1);
    pts.push_back({x, y, z, angle});
  };
  if (s.anchor) add(0, 0);
  for (double x = s.west + s.dx / 2 + s.shift; x < s.east + s.shift; x += s.dx)
    for (double y = s.dy / 2 + s.shift; y < s.south + s.shift; y += s.dy) add(x, y);
  return pts;
}

// To file coordinates: metres east and north of (E0, N0), or any other encoding.
using encoder = std::function<las_in(const las_in &)>;

las_in projected_metres(const las_in &p) {
  las_in q = p;
  q.x = E0 + p.x, q.y = N0 + length - p.y;
  return q;
}

las_form utm_form() {
  las_form f;
  f.minor = 4;
  f.format = 6;
  f.scale = {1.0 / 1024, 1.0 / 1024, 1.0 / 8192};
  f.offset = {E0, N0, 0};
  f.geokeys = {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32632}; // WGS 84 / UTM zone 32N
  return f;
}

struct campaign {
  run_dir dir;
  std::vector<std::filesystem::path> files;
  void add(const std::string &name, const std::vector<las_in> &pts, const las_form &form,
           const encoder &enc = projected_metres) {
    std::vector<las_in> out;
    out.reserve(pts.size());
    for (const las_in &p : pts) out.push_back(enc(p));
    dir.write(name, las_file(form, out));
    files.push_back(dir.path(name));
  }
  overlap_result run(overlap_options opt = {}) {
    opt.inputs = files;
    if (!opt.cell) opt.cell = cell;
    std::ostringstream note;
    return analyse(opt, note);
  }
};

// What the pair's figures should be: dz = bias(x) + noise of variance s2 at
// the overlap's cell centres, s2 from the two strips' sigmas and the points
// a cell holds.
struct expected_pair {
  double mean, rms, tilt, mean_tol, rms_tol, tilt_tol, s;
};

// A lattice moved by `shift` from the cells' centres leaves a strip's points
// centred off the cell's centre by as much east and south: the plane's height
// at the centre then varies by 1 + n (dx^2 / Sxx + dy^2 / Syy) times sigma^2 / n,
// with Sxx = Syy = n spacing^2 (k^2 - 1) / 12 for k points a row.
double centre_factor(double shift) {
  const double k = cell / spacing;
  return 1 + 2 * shift * shift * 12 / (spacing * spacing * (k * k - 1));
}

expected_pair expect(double sigma_a, double sigma_b, const std::function<double(double)> &bias,
                     bool a_north, double shift_b = 0) {
  const double s2 = (sigma_a * sigma_a + centre_factor(shift_b) * sigma_b * sigma_b) / per_cell;
  double m = 0, sum = 0, sq = 0, var_sq = 0, tt = 0, ts = 0;
  std::vector<double> ts_list;
  for (double x = b_west + cell / 2; x < a_east; x += cell)
    for (double y = cell / 2; y < length; y += cell) {
      const double mu = bias(x);
      m += 1, sum += mu, sq += mu * mu + s2;
      var_sq += 4 * mu * mu * s2 + 2 * s2 * s2;
      const double t = (a_north ? 1 : -1) * (x - a_centre);
      ts += t, tt += t * t;
    }
  expected_pair e;
  e.mean = sum / m;
  e.rms = std::sqrt(sq / m);
  e.s = std::sqrt(s2);
  e.mean_tol = 4 * e.s / std::sqrt(m);
  e.rms_tol = 4 * std::sqrt(var_sq) / m / (2 * e.rms);
  const double stt = tt - ts * ts / m;
  e.tilt_tol = 400 * e.s / std::sqrt(stt);
  // A bias growing g m per 100 m eastwards tilts to the right of strip A by g
  // when A flies north, by -g when it flies south.
  const double g = (bias(a_centre + 100) - bias(a_centre)) / 1;
  e.tilt = a_north ? g : -g;
  return e;
}

struct figure_case {
  const char *name;
  double sigma_a, sigma_b;
  double offset;   // m
  double gradient; // m per 100 m eastwards
  bool a_north;
  const char *quality;
  bool pass;
  double shift_b; // strip b's lattice off the cells' centres, m
};

void PrintTo(const figure_case &c, std::ostream *os) {
  *os << c.name;
}

class Figures : public ::testing::TestWithParam<figure_case> {};

TEST_P(Figures, MatchTheNoiseAndTheBias) {
  const figure_case c = GetParam();
  auto bias = [c](double x) { return c.offset + c.gradient / 100 * (x - a_centre); };
  campaign k;
  strip_plan a{a_west, a_east, c.sigma_a, c.a_north, nullptr};
  a.anchor = true;
  strip_plan b{b_west, b_east, c.sigma_b, !c.a_north, [bias](double x, double) { return bias(x); }};
  b.shift = c.shift_b;
  k.add("a.las", make_strip(a, 1), utm_form());
  k.add("b.las", make_strip(b, 2), utm_form());
  overlap_options opt;
  opt.quality = c.quality;
  const overlap_result r = k.run(opt);

  ASSERT_EQ(r.strips.size(), 2u);
  for (int s = 0; s < 2; ++s) {
    const double sigma = s == 0 ? c.sigma_a : c.sigma_b;
    const strip_result &st = r.strips[s];
    EXPECT_EQ(st.cells, st.smooth + st.rough + st.thin);
    EXPECT_EQ(st.cells, (a_east - a_west) / cell * (length / cell)) << st.name;
    // The pooled residual variance is unbiased: 13 degrees of freedom a cell.
    const double dof = static_cast<double>(st.smooth) * (per_cell - 3);
    if (sigma * 3 < r.max_rms) {
      EXPECT_EQ(st.rough, 0u) << st.name;
      EXPECT_NEAR(st.precision, sigma, 4 * sigma / std::sqrt(2 * dof) + 1e-4) << st.name;
    }
  }
  ASSERT_EQ(r.pairs.size(), 1u);
  const pair_result &p = r.pairs[0];
  EXPECT_EQ(r.strips[p.a].name, "a.las");
  EXPECT_EQ(r.strips[p.b].name, "b.las");
  EXPECT_EQ(p.overlap, overlap_cells);
  EXPECT_EQ(p.cells + p.left_out, p.overlap);
  EXPECT_EQ(p.left_out, 0u);
  const expected_pair e = expect(c.sigma_a, c.sigma_b, bias, c.a_north, c.shift_b);
  EXPECT_NEAR(p.mean, e.mean, e.mean_tol);
  EXPECT_NEAR(p.rmsdz, e.rms, e.rms_tol);
  EXPECT_NEAR(p.tilt, e.tilt, e.tilt_tol);
  if (c.offset == 0 && c.gradient == 0) {
    // |dz| of a centred normal: 95 % within 1.96 sigma.
    EXPECT_NEAR(p.p95, 1.959964 * e.s, 0.1 * 1.96 * e.s);
  }
  double worst_bias = 0;
  for (double x = b_west + cell / 2; x < a_east; x += cell)
    worst_bias = std::max(worst_bias, std::fabs(bias(x)));
  EXPECT_LE(p.p95, p.max_abs);
  EXPECT_LE(p.max_abs, worst_bias + 6 * e.s);
  EXPECT_GE(p.max_abs, worst_bias - 6 * e.s);
  // The centre of the compared cells, in file coordinates.
  EXPECT_NEAR(p.centre_x, E0 + 0.5 * (b_west + a_east), 1e-6);
  EXPECT_NEAR(p.centre_y, N0 + length / 2, 1e-6);
  EXPECT_EQ(p.pass, c.pass);
  EXPECT_EQ(r.pass, c.pass);
  EXPECT_EQ(r.verdict.rfind(std::string("verdict: ") + (c.pass ? "pass " : "fail ") + c.quality, 0),
            0u)
      << r.verdict;
}

INSTANTIATE_TEST_SUITE_P(
    Campaigns, Figures,
    ::testing::Values(figure_case{"noise_only", 0.02, 0.02, 0, 0, true, "QL2", true, 0},
                      figure_case{"unequal_noise_and_offset", 0.03, 0.01, 0.05, 0, true, "QL2",
                                  true, 0},
                      figure_case{"tilt_flying_north", 0.02, 0.02, 0, 0.05, true, "QL2", true, 0},
                      figure_case{"tilt_flying_south", 0.02, 0.02, 0, 0.05, false, "QL2", true, 0},
                      figure_case{"offset_over_ql2", 0.02, 0.02, 0.12, 0, true, "QL2", false, 0},
                      figure_case{"offset_within_ql3", 0.02, 0.02, 0.12, 0, true, "QL3", true, 0},
                      figure_case{"tilt_over_ql0", 0.01, 0.01, 0, 0.15, false, "QL0", false, 0},
                      figure_case{"ql0_clean", 0.01, 0.01, 0.01, 0, true, "QL0", true, 0},
                      // The planes compared at the cells' centres, not at their points' means:
                      // on ground sloping by 3 and 2 cm a metre that would add 2.5 mm.
                      figure_case{"points_off_centre", 0.03, 0.03, 0, 0, true, "QL2", true, -0.25}),
    [](const auto &i) { return std::string(i.param.name); });

// A strip noisier than the level's precision fails the campaign even where
// the strips agree on average.
TEST(Overlap, ImpreciseStripFailsTheCampaign) {
  campaign k;
  strip_plan a{a_west, a_east, 0.075, true, nullptr};
  a.anchor = true;
  strip_plan b{b_west, b_east, 0.02, false, nullptr};
  k.add("a.las", make_strip(a, 3), utm_form());
  k.add("b.las", make_strip(b, 4), utm_form());
  overlap_options opt;
  opt.max_rms = 0.5; // every cell smooth, so that the precision is unbiased
  const overlap_result r = k.run(opt);
  const double dof = static_cast<double>(r.strips[0].smooth) * (per_cell - 3);
  EXPECT_NEAR(r.strips[0].precision, 0.075, 4 * 0.075 / std::sqrt(2 * dof));
  EXPECT_TRUE(r.pairs[0].pass); // RMSDz about 0.02
  EXPECT_FALSE(r.pass);
  EXPECT_NE(r.verdict.find("strip a.las precision"), std::string::npos) << r.verdict;
}

// Without --cell the cell is the smallest of 1, 2, 2.5 and 5 times a power
// of ten that the sparsest strip fills with twice the points a cell needs,
// however far apart its scan lines lie, and in which its points do not lie
// along a single line.
struct density_case {
  const char *name;
  double dx, dy; // point spacing of the sparser strip, m
  double cell;   // smallest such size at or above sqrt(2 * 10 * dx * dy) that holds two
                 // lines of points 'dy' apart in nearly every cell
};

class DefaultCell : public ::testing::TestWithParam<density_case> {};

TEST_P(DefaultCell, IsFilledByTheSparsestStrip) {
  const density_case &c = GetParam();
  ASSERT_GE(c.cell, std::sqrt(20 * c.dx * c.dy));
  campaign k;
  strip_plan a{a_west, a_east, 0.02, true, nullptr};
  strip_plan b{b_west, b_east, 0.02, false, nullptr};
  b.dx = c.dx, b.dy = c.dy;
  k.add("a.las", make_strip(a, 17), utm_form());
  k.add("b.las", make_strip(b, 18), utm_form());
  overlap_options opt;
  opt.inputs = k.files;
  std::ostringstream note;
  const overlap_result r = analyse(opt, note);
  EXPECT_TRUE(r.cell_chosen);
  EXPECT_EQ(r.cell, c.cell);
  EXPECT_NE(note.str().find("cell " + std::to_string(static_cast<int>(c.cell))), std::string::npos)
      << note.str();
  // Nearly every cell of the overlap holds enough points of both strips.
  ASSERT_EQ(r.pairs.size(), 1u);
  const double cells = std::floor((a_east - b_west) / c.cell) * std::floor(length / c.cell);
  EXPECT_GE(static_cast<double>(r.pairs[0].cells), 0.8 * cells);
}

INSTANTIATE_TEST_SUITE_P(Spacings, DefaultCell,
                         ::testing::Values(density_case{"dense", 0.5, 0.5, 2.5},
                                           density_case{"scan_lines_4m_apart", 1, 4, 10},
                                           density_case{"sparse", 3.5, 3, 20},
                                           // 5 m would hold one scan line in most cells: no plane.
                                           density_case{"scan_lines_far_apart", 0.25, 4, 10}),
                         [](const auto &i) { return std::string(i.param.name); });

// Vegetation, a building's walls and steep ground: cells with any of them
// never count, the flat roof does, and the figures stay those of the noise.
struct rough_case {
  const char *name;
  double max_slope;
  int left_out;
};

class RoughCells : public ::testing::TestWithParam<rough_case> {};

TEST_P(RoughCells, AreLeftOut) {
  const rough_case c = GetParam();
  // A 10 m vegetation patch on cells [70, 80) x [20, 30): 25 cells.
  auto vegetation = [](double x, double y) {
    return x >= 70 && x < 80 && y >= 20 && y < 30 ? 0.4 : 0.0;
  };
  // A 6 m high box from 91 to 101 m east and 61 to 71 m south: its walls run
  // through 20 cells, its roof covers 16 whole ones. A ramp of slope 0.5 from
  // 104 to 116 m east between 100 and 120 m south: 60 cells steeper than 10
  // degrees and less than 30.
  auto relief = [](double x, double y) {
    double z = 0;
    if (x >= 91 && x < 101 && y >= 61 && y < 71) z += 6;
    if (y >= 100 && y < 120) z += 0.5 * std::clamp(x - 104, 0.0, 12.0);
    return z;
  };
  campaign k;
  strip_plan a{a_west, a_east, 0.02, true, nullptr, vegetation, relief};
  a.anchor = true;
  strip_plan b{b_west, b_east, 0.02, false, nullptr, vegetation, relief};
  k.add("a.las", make_strip(a, 5), utm_form());
  k.add("b.las", make_strip(b, 6), utm_form());
  overlap_options opt;
  opt.max_slope = c.max_slope;
  const overlap_result r = k.run(opt);

  ASSERT_EQ(r.pairs.size(), 1u);
  const pair_result &p = r.pairs[0];
  EXPECT_EQ(p.overlap, overlap_cells);
  EXPECT_EQ(p.left_out, static_cast<std::uint64_t>(c.left_out));
  for (const strip_result &s : r.strips) EXPECT_EQ(s.rough, static_cast<std::uint64_t>(c.left_out));
  const expected_pair e = expect(
      0.02, 0.02, [](double) { return 0.0; }, true);
  EXPECT_NEAR(p.rmsdz, e.rms, e.rms_tol);
  EXPECT_LT(p.max_abs, 6 * e.s);

  // Cell by cell (the map has a pixel a cell here): the patch and the walls
  // hold no dz, the roof does.
  ASSERT_EQ(r.map.pixel, cell);
  auto worst = [&](double x, double y) {
    const int col = static_cast<int>(x / cell), row = static_cast<int>(y / cell);
    return r.map.worst[static_cast<std::size_t>(row) * r.map.cols + col];
  };
  EXPECT_TRUE(std::isnan(worst(75, 25)));  // vegetation
  EXPECT_TRUE(std::isnan(worst(91, 65)));  // west wall
  EXPECT_TRUE(std::isnan(worst(96, 61)));  // north wall
  EXPECT_FALSE(std::isnan(worst(96, 66))); // roof
  EXPECT_EQ(std::isnan(worst(110, 110)), c.max_slope < 27);
}

INSTANTIATE_TEST_SUITE_P(Limits, RoughCells,
                         ::testing::Values(rough_case{"slope_10", 10, 25 + 20 + 60},
                                           rough_case{"slope_30", 30, 25 + 20}),
                         [](const auto &i) { return std::string(i.param.name); });

// The same campaign in metres, in US survey feet and in degrees: the figures
// come out in metres every time.
struct units_case {
  const char *name;
  std::function<las_in(const las_in &)> encode;
  std::function<las_form()> form;
};

constexpr double us_foot = 1200.0 / 3937.0;

las_in to_feet(const las_in &p) {
  const las_in m = projected_metres(p);
  return {m.x / us_foot, m.y / us_foot, m.z / us_foot, m.scan_angle};
}

// Degrees on the WGS 84 ellipsoid around 60 N 9 E, from the radii of
// curvature at that latitude: over 200 m the error is a few millimetres.
las_in to_degrees_at(const las_in &p, double lon0) {
  const double a = 6378137, f = 1 / 298.257223563, e2 = f * (2 - f);
  const double phi = 60 * M_PI / 180, s = std::sin(phi);
  const double rn = a / std::sqrt(1 - e2 * s * s),
               rm = a * (1 - e2) / std::pow(1 - e2 * s * s, 1.5);
  const double east = p.x - 90, north = length / 2 - p.y;
  las_in q = p;
  q.x = lon0 + east / (rn * std::cos(phi)) * 180 / M_PI;
  q.y = 60 + north / rm * 180 / M_PI;
  return q;
}

las_in to_degrees(const las_in &p) {
  return to_degrees_at(p, 9);
}

// Degrees of WGS 84 named by a WKT record, stored to `scale` degrees from
// the offset (lon0, 60).
las_form wgs84_form(double scale, double lon0) {
  las_form f = utm_form();
  f.scale = {scale, scale, 1.0 / 8192};
  f.offset = {lon0, 60, 0};
  f.geokeys.clear();
  f.wkt = torva::testing::wgs84_wkt;
  return f;
}

class Units : public ::testing::TestWithParam<units_case> {};

TEST_P(Units, FiguresInMetres) {
  const units_case &c = GetParam();
  auto bias = [](double x) { return 0.1 + 0.04 / 100 * (x - a_centre); };
  campaign k;
  strip_plan a{a_west, a_east, 0.01, true, nullptr};
  a.anchor = true;
  strip_plan b{b_west, b_east, 0.01, false, [bias](double x, double) { return bias(x); }};
  k.add("a.las", make_strip(a, 7), c.form(), c.encode);
  k.add("b.las", make_strip(b, 8), c.form(), c.encode);
  const overlap_result r = k.run();
  ASSERT_EQ(r.pairs.size(), 1u);
  const pair_result &p = r.pairs[0];
  const expected_pair e = expect(0.01, 0.01, bias, true);
  // On a grid of degrees the cells need not line up with the strips' edges:
  // the cells along the overlap's rim may hold too few points of one strip.
  const double rim = 2 * ((a_east - b_west) / cell + length / cell);
  EXPECT_LE(static_cast<double>(p.overlap), overlap_cells + rim);
  EXPECT_GE(static_cast<double>(p.overlap), overlap_cells - rim);
  EXPECT_NEAR(p.mean, e.mean, e.mean_tol + 0.001);
  EXPECT_NEAR(p.rmsdz, e.rms, e.rms_tol + 0.001);
  EXPECT_NEAR(p.tilt, e.tilt, e.tilt_tol + 0.002);
  EXPECT_NEAR(r.strips[0].precision, 0.01, 0.001);
  EXPECT_FALSE(p.pass); // max |dz| about 0.124 m within QL2, RMSDz 0.10 over it
}

INSTANTIATE_TEST_SUITE_P(Encodings, Units,
                         ::testing::Values(units_case{"utm_metres", projected_metres, utm_form},
                                           units_case{"state_plane_us_feet", to_feet,
                                                      [] {
                                                        las_form f = utm_form();
                                                        f.scale = {0.001, 0.001, 0.0001};
                                                        f.offset = {1640000, 21817000, 0};
                                                        // NAD83 / California zone 3 (ftUS)
                                                        f.geokeys = {1, 1, 0,    2, 1024, 0,
                                                                     1, 1, 3072, 0, 1,    2227};
                                                        return f;
                                                      }},
                                           units_case{"wgs84_degrees", to_degrees,
                                                      [] { return wgs84_form(1e-9, 9); }},
                                           units_case{"degrees_without_crs", to_degrees,
                                                      [] {
                                                        las_form f = utm_form();
                                                        f.scale = {1e-9, 1e-9, 1.0 / 8192};
                                                        f.offset = {9, 60, 0};
                                                        f.geokeys.clear();
                                                        return f;
                                                      }}),
                         [](const auto &i) { return std::string(i.param.name); });

// One file holding both flight lines, told apart by point source ID: the
// figures are those of the two strips in files of their own, whether the
// lines follow one another in the file or their points alternate.
TEST(Overlap, StripsByPointSourceId) {
  campaign k;
  strip_plan a{a_west, a_east, 0.02, true, nullptr};
  a.anchor = true;
  strip_plan b{b_west, b_east, 0.02, false, [](double x, double) { return 0.03 + 0.0004 * x; }};
  auto pa = make_strip(a, 19), pb = make_strip(b, 20);
  for (auto &p : pa) p.source = 7;
  for (auto &p : pb) p.source = 9;
  k.add("a.las", pa, utm_form());
  k.add("b.las", pb, utm_form());
  const overlap_result apart = k.run();

  std::vector<las_in> after(pa), mixed;
  after.insert(after.end(), pb.begin(), pb.end());
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    if (i < pb.size()) mixed.push_back(pb[i]);
    if (i < pa.size()) mixed.push_back(pa[i]);
  }
  for (const auto *pts : {&after, &mixed}) {
    campaign one;
    one.add("lines.las", *pts, utm_form());
    overlap_options opt;
    opt.by_source = true;
    const overlap_result r = one.run(opt);
    ASSERT_EQ(r.strips.size(), 2u);
    EXPECT_EQ(r.strips[0].name, "lines.las#7");
    EXPECT_EQ(r.strips[1].name, "lines.las#9");
    EXPECT_EQ(r.strips[0].points, pa.size());
    EXPECT_EQ(r.strips[1].points, pb.size());
    EXPECT_EQ(r.strips[0].precision, apart.strips[0].precision);
    ASSERT_EQ(r.pairs.size(), 1u);
    const pair_result &p = r.pairs[0], &q = apart.pairs[0];
    EXPECT_EQ(p.cells, q.cells);
    EXPECT_EQ(p.mean, q.mean);
    EXPECT_EQ(p.rmsdz, q.rmsdz);
    EXPECT_EQ(p.max_abs, q.max_abs);
    EXPECT_EQ(p.tilt, q.tilt);
    EXPECT_EQ(r.pass, apart.pass);
    EXPECT_NEAR(p.mean, 0.03 + 0.0004 * 0.5 * (b_west + a_east), 0.002);
  }

  // A file of one flight line is one strip.
  campaign single;
  single.add("a.las", pa, utm_form());
  overlap_options opt;
  opt.by_source = true;
  opt.inputs = single.files;
  std::ostringstream note;
  try {
    analyse(opt, note);
    ADD_FAILURE() << "one source ID taken for two strips";
  } catch (const overlap_error &e) {
    EXPECT_NE(std::string(e.what()).find("only one strip"), std::string::npos) << e.what();
  }
}

// A point far from the rest of its strip (3,000 km off) is left out as
// torva-look leaves it out, counted and said: the cell, the figures and the
// verdict are those of the strips without it.
struct stray_case {
  const char *name;
  encoder encode;
  std::function<las_form()> form;
  double far_y; // the stray point's Y, file units
};

void PrintTo(const stray_case &c, std::ostream *os) {
  *os << c.name;
}

class Strays : public ::testing::TestWithParam<stray_case> {};

TEST_P(Strays, AreLeftOutCountedAndSaid) {
  const stray_case &c = GetParam();
  strip_plan a{a_west, a_east, 0.02, true, nullptr};
  a.anchor = true;
  strip_plan b{b_west, b_east, 0.02, false, nullptr};
  const auto pa = make_strip(a, 21), pb = make_strip(b, 22);
  campaign clean, stray;
  clean.add("a.las", pa, c.form(), c.encode);
  clean.add("b.las", pb, c.form(), c.encode);
  auto far = [&](const las_in &p) {
    las_in q = c.encode(p);
    if (&p == &pa[pa.size() / 2]) q.y = c.far_y;
    return q;
  };
  stray.add("a.las", pa, c.form(), far);
  stray.add("b.las", pb, c.form(), c.encode);
  // The cell from the density, as without --cell.
  overlap_options opt;
  opt.inputs = clean.files;
  std::ostringstream clean_note, stray_note;
  const overlap_result r0 = analyse(opt, clean_note);
  opt.inputs = stray.files;
  const overlap_result r = analyse(opt, stray_note);
  EXPECT_EQ(r.cell, r0.cell);
  EXPECT_EQ(r.verdict, r0.verdict);
  EXPECT_EQ(r.strips[0].points, pa.size() - 1);
  EXPECT_EQ(r.strips[1].points, pb.size());
  ASSERT_EQ(r.pairs.size(), 1u);
  ASSERT_EQ(r0.pairs.size(), 1u);
  EXPECT_EQ(r.pairs[0].cells, r0.pairs[0].cells);
  EXPECT_EQ(r.pairs[0].rmsdz, r0.pairs[0].rmsdz);
  EXPECT_EQ(r.pairs[0].max_abs, r0.pairs[0].max_abs);
  EXPECT_TRUE(r0.left_out.empty());
  ASSERT_EQ(r.left_out.size(), 1u);
  EXPECT_NE(r.left_out[0].find("a.las: 1 point far outside the rest left out: kept X"),
            std::string::npos)
      << r.left_out[0];
  EXPECT_NE(stray_note.str().find(r.left_out[0]), std::string::npos) << stray_note.str();
}

INSTANTIATE_TEST_SUITE_P(Encodings, Strays,
                         ::testing::Values(stray_case{"utm_metres", projected_metres,
                                                      [] {
                                                        las_form f = utm_form();
                                                        f.scale = {0.01, 0.01, 0.001};
                                                        return f;
                                                      },
                                                      N0 + 3.0e6},
                                           stray_case{"wgs84_degrees", to_degrees,
                                                      [] { return wgs84_form(1e-7, 9); },
                                                      60 + 27.0}),
                         [](const auto &i) { return std::string(i.param.name); });

// Strips at the antimeridian, in degrees: whether their files carry
// longitudes past 180, below -180 (as torva writes a flight that crosses
// the line westwards) or wrapped into -180 to 180 within one strip, they
// are compared on one grid around them, as the same strips elsewhere.
TEST(Overlap, StripsAcrossTheAntimeridian) {
  struct case_t {
    const char *name;
    std::function<double(double)> a, b; // a strip's longitudes as its file holds them
  };
  auto wrapped = [](double x) { return x >= 180 ? x - 360 : x; };
  const case_t cases[] = {
      {"past 180 and below -180", [](double x) { return x; }, [](double x) { return x - 360; }},
      {"both below -180", [](double x) { return x - 360; }, [](double x) { return x - 360; }},
      {"both wrapped", wrapped, wrapped},
  };
  // Longitudes of either sign from one offset: a tenth of a millionth of
  // a degree (5 mm east, 11 mm north) is as fine as 32 bits allow.
  const las_form f = wgs84_form(1e-7, 0);
  auto bias = [](double x) { return 0.05 + 0.03 / 100 * (x - a_centre); };
  strip_plan a{a_west, a_east, 0.01, true, nullptr};
  a.anchor = true;
  strip_plan b{b_west, b_east, 0.01, false, [bias](double x, double) { return bias(x); }};
  const auto pa = make_strip(a, 23), pb = make_strip(b, 24);
  // The same strips at 9 E.
  campaign ref;
  ref.add("a.las", pa, f, to_degrees);
  ref.add("b.las", pb, f, to_degrees);
  overlap_options opt;
  opt.inputs = ref.files;
  std::ostringstream note;
  const overlap_result r0 = analyse(opt, note);
  ASSERT_EQ(r0.pairs.size(), 1u);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    campaign k;
    // The strips straddle 180 E: strip a from 90 m west of it, b to 90 m east.
    auto at = [&](const std::function<double(double)> &lon) {
      return [lon](const las_in &p) {
        las_in q = to_degrees_at(p, 180);
        q.x = lon(q.x);
        return q;
      };
    };
    k.add("a.las", pa, f, at(c.a));
    k.add("b.las", pb, f, at(c.b));
    opt.inputs = k.files;
    overlap_result r;
    try {
      r = analyse(opt, note);
    } catch (const std::exception &e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    EXPECT_EQ(r.cell, r0.cell);
    ASSERT_EQ(r.pairs.size(), 1u);
    const pair_result &p = r.pairs[0], &q = r0.pairs[0];
    // Another longitude rounds the points and the cells' edges otherwise.
    const double rim = 2 * ((a_east - b_west) / r.cell + length / r.cell);
    EXPECT_NEAR(static_cast<double>(p.cells), static_cast<double>(q.cells), rim);
    EXPECT_NEAR(p.mean, q.mean, 0.002);
    EXPECT_NEAR(p.rmsdz, q.rmsdz, 0.002);
    EXPECT_NEAR(p.tilt, q.tilt, 0.005);
    EXPECT_EQ(r.pass, r0.pass);
    // The centre is reported near the first file's longitudes.
    EXPECT_NEAR(p.centre_x, c.a(180.0), 0.01) << p.centre_x;
  }
}

// A pair that shares a few cells only is given but not judged: it never
// fails the campaign, and a campaign with no pair to judge is not judged.
TEST(Overlap, APairWithFewCellsIsNotJudged) {
  struct case_t {
    const char *name;
    bool with_full_pair; // a third strip overlapping a over the whole overlap
    const char *verdict;
  };
  const case_t cases[] = {
      {"alone", false,
       "verdict: not judged QL2 (0 of 1 overlapping pairs pass, 1 not judged with fewer than 10 "
       "compared cells, 2 strips): no pair has 10 compared cells"},
      {"beside a full pair", true,
       "verdict: pass QL2 (1 of 3 overlapping pairs pass, 2 not judged with fewer than 10 compared "
       "cells, 3 strips)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    campaign k;
    strip_plan a{a_west, a_east, 0.02, true, nullptr};
    a.anchor = true;
    k.add("a.las", make_strip(a, 25), utm_form());
    if (c.with_full_pair)
      k.add("c.las", make_strip({b_west, b_east, 0.02, false, nullptr}, 26), utm_form());
    // A patch 0.5 m too high: 2 by 2 cells shared with a, 3 by 2 with c.
    strip_plan patch{a_east - 4, a_east + 2, 0.02, false, [](double, double) { return 0.5; }};
    patch.south = 4;
    k.add("patch.las", make_strip(patch, 27), utm_form());
    const overlap_result r = k.run();
    EXPECT_EQ(r.verdict, c.verdict);
    EXPECT_EQ(r.pass, c.with_full_pair);
    EXPECT_EQ(r.judged, c.with_full_pair);
    for (const pair_result &p : r.pairs) {
      const bool patch_pair = r.strips[p.b].name == "patch.las";
      EXPECT_EQ(p.judged, !patch_pair) << p.cells;
      if (patch_pair) {
        EXPECT_LT(p.cells, 10u);
        EXPECT_GT(p.cells, 0u);
        EXPECT_NEAR(p.mean, 0.5, 0.05); // the figures are still given
      }
    }
    const std::string csv = csv_text(r);
    EXPECT_NE(csv.find(",not judged,"), std::string::npos) << csv;
  }
}

// ---- the command line -------------------------------------------------------

using cli_run = torva::testing::tool_run;

// torva-overlap itself, as a user runs it.
cli_run run(const std::vector<std::string> &args) {
  return torva::testing::run_tool(TORVA_OVERLAP_EXE, args);
}

std::string read_text(const std::filesystem::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> split(const std::string &line, char sep) {
  std::vector<std::string> v;
  std::string cur;
  for (char ch : line) {
    if (ch == sep) {
      v.push_back(cur);
      cur.clear();
    } else {
      cur += ch;
    }
  }
  v.push_back(cur);
  return v;
}

// The table and the verdict line carry the figures of the analysis, whatever
// the verdict; the status is 0 either way.
TEST(OverlapCli, CsvAndVerdictCarryTheFigures) {
  for (double offset : {0.0, 0.3}) {
    SCOPED_TRACE("offset " + std::to_string(offset));
    campaign k;
    strip_plan a{a_west, a_east, 0.02, true, nullptr};
    a.anchor = true;
    strip_plan b{b_west, b_east, 0.02, false, [offset](double, double) { return offset; }};
    k.add("a.las", make_strip(a, 9), utm_form());
    k.add("b.las", make_strip(b, 10), utm_form());
    const std::filesystem::path out = k.dir.path("qa");
    const cli_run c =
        run({k.files[0].string(), "--cell", "2", k.files[1].string(), "-o", out.string()});
    ASSERT_EQ(c.status, 0) << c.err;
    const overlap_result r = k.run();
    const auto lines = split(c.out, '\n');
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 1], "");
    EXPECT_EQ(lines[lines.size() - 2], r.verdict);
    EXPECT_EQ(r.verdict.rfind(offset > 0 ? "verdict: fail QL2" : "verdict: pass QL2", 0), 0u);

    const auto csv = split(read_text(out / "overlap.csv"), '\n');
    ASSERT_EQ(csv.size(), 3u); // header, one pair, the final newline
    const auto head = split(csv[0], ','), row = split(csv[1], ',');
    const std::vector<std::string> named = {"strip_a",      "strip_b",         "cells",
                                            "mean_dz_m",    "rmsdz_m",         "max_abs_dz_m",
                                            "p95_abs_dz_m", "tilt_m_per_100m", "verdict"};
    ASSERT_GE(head.size(), named.size());
    for (std::size_t i = 0; i < named.size(); ++i) EXPECT_EQ(head[i], named[i]);
    ASSERT_EQ(row.size(), head.size());
    const pair_result &p = r.pairs[0];
    EXPECT_EQ(row[0], "a.las");
    EXPECT_EQ(row[1], "b.las");
    EXPECT_EQ(std::stoull(row[2]), p.cells);
    EXPECT_NEAR(std::stod(row[3]), p.mean, 0.5e-4);
    EXPECT_NEAR(std::stod(row[4]), p.rmsdz, 0.5e-4);
    EXPECT_NEAR(std::stod(row[5]), p.max_abs, 0.5e-4);
    EXPECT_NEAR(std::stod(row[6]), p.p95, 0.5e-4);
    EXPECT_NEAR(std::stod(row[7]), p.tilt, 0.5e-4);
    EXPECT_EQ(row[8], offset > 0 ? "fail" : "pass");
    EXPECT_NEAR(std::stod(row[4]), offset > 0 ? 0.3 : 0.0071, 0.002);
    EXPECT_TRUE(std::filesystem::exists(out / "overlap.png"));
    // Nothing but the two outputs: the temporary files are gone.
    int n = 0;
    for ([[maybe_unused]] const auto &f : std::filesystem::directory_iterator(out)) ++n;
    EXPECT_EQ(n, 2);
  }
}

// Outputs that are links are written through, the links kept; a device
// in place of one is written as a device and a full one is a refusal.
TEST(OverlapCli, OutputsThroughLinksAndDevices) {
  campaign k;
  strip_plan a{a_west, a_east, 0.02, true, nullptr};
  a.anchor = true;
  strip_plan b{b_west, b_east, 0.02, false, nullptr};
  k.add("a.las", make_strip(a, 9), utm_form());
  k.add("b.las", make_strip(b, 10), utm_form());
  const std::filesystem::path out = k.dir.path("qa");
  std::filesystem::create_directory(out);
  std::filesystem::create_symlink("../kept.csv", out / "overlap.csv");
  std::filesystem::create_symlink("/dev/null", out / "overlap.png");
  const cli_run c =
      run({k.files[0].string(), "--cell", "2", k.files[1].string(), "-o", out.string()});
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_TRUE(std::filesystem::is_symlink(out / "overlap.csv"));
  EXPECT_EQ(read_text(k.dir.path("kept.csv")).rfind("strip_a,strip_b,", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_symlink(out / "overlap.png"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));

  std::filesystem::remove(out / "overlap.png");
  std::filesystem::create_symlink("/dev/full", out / "overlap.png");
  const cli_run full =
      run({k.files[0].string(), "--cell", "2", k.files[1].string(), "-o", out.string()});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

// The table and the picture appear together or not at all: a table that
// cannot be written leaves the earlier picture as it was.
TEST(OverlapCli, OutputsTogetherOrNotAtAll) {
  struct case_t {
    const char *name;
    std::function<void(const std::filesystem::path &)> block; // the output folder
    const char *message;
  };
  const case_t cases[] = {
      {"a folder in the way of the table",
       [](const std::filesystem::path &out) {
         std::filesystem::create_directory(out / "overlap.csv");
       },
       "overlap.csv: it is a directory (no output was replaced)"},
      {"the table a link to a full device",
       [](const std::filesystem::path &out) {
         std::filesystem::create_symlink("/dev/full", out / "overlap.csv");
       },
       "overlap.csv: No space left on device (no output was replaced)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    campaign k;
    strip_plan a{a_west, a_east, 0.02, true, nullptr};
    a.anchor = true;
    k.add("a.las", make_strip(a, 9), utm_form());
    k.add("b.las", make_strip({b_west, b_east, 0.02, false, nullptr}, 10), utm_form());
    const std::filesystem::path out = k.dir.path("qa");
    std::filesystem::create_directory(out);
    { std::ofstream(out / "overlap.png") << "earlier\n"; }
    c.block(out);
    const cli_run r =
        run({k.files[0].string(), "--cell", "2", k.files[1].string(), "-o", out.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read_text(out / "overlap.png"), "earlier\n");
    int n = 0;
    for ([[maybe_unused]] const auto &f : std::filesystem::directory_iterator(out)) ++n;
    EXPECT_EQ(n, 2); // nothing left behind
  }
}

// Names of any length keep the console table's columns apart.
TEST(OverlapCli, LongNamesKeepTheirColumns) {
  campaign k;
  const std::string stem(240, 'n');
  strip_plan a{a_west, a_east, 0.02, true, nullptr};
  a.anchor = true;
  k.add(stem + "_a.las", make_strip(a, 9), utm_form());
  k.add(stem + "_b.las", make_strip({b_west, b_east, 0.02, false, nullptr}, 10), utm_form());
  const cli_run c =
      run({k.files[0].string(), "--cell", "2", k.files[1].string(), "-o", k.dir.path("qa")});
  ASSERT_EQ(c.status, 0) << c.err;
  const auto lines = split(c.out, '\n');
  int strips = 0, pairs = 0;
  for (const std::string &l : lines) {
    std::istringstream in(l);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    if (f.size() == 7 && f[0].rfind(stem, 0) == 0) {
      ++strips;
      EXPECT_EQ(f[0].size(), stem.size() + 6) << l;
      EXPECT_GT(std::stoull(f[1]), 0u) << l;
    }
    if (f.size() == 9 && f[0].rfind(stem, 0) == 0) {
      ++pairs;
      EXPECT_EQ(f[0], stem + "_a.las");
      EXPECT_EQ(f[1], stem + "_b.las");
      EXPECT_EQ(f[8], "pass") << l;
    }
  }
  EXPECT_EQ(strips, 2) << c.out;
  EXPECT_EQ(pairs, 1) << c.out;
}

// Files with the same name in different folders (one per flight) are told
// apart by their folders.
TEST(OverlapCli, SameFileNamesAreToldApartByFolder) {
  campaign k;
  strip_plan a{a_west, a_east, 0.02, true, nullptr};
  a.anchor = true;
  strip_plan b{b_west, b_east, 0.02, false, nullptr};
  std::filesystem::create_directories(k.dir.path("f1"));
  std::filesystem::create_directories(k.dir.path("f2"));
  k.add("f1/points.las", make_strip(a, 11), utm_form());
  k.add("f2/points.las", make_strip(b, 12), utm_form());
  const overlap_result r = k.run();
  EXPECT_EQ(r.strips[0].name, "f1/points.las");
  EXPECT_EQ(r.strips[1].name, "f2/points.las");
}

// Refusals: status 1, the fault named, and no output written or replaced.
struct refusal_case {
  const char *name;
  std::function<std::vector<std::string>(campaign &)> setup;
  const char *message;
};

class Refusals : public ::testing::TestWithParam<refusal_case> {};

TEST_P(Refusals, WriteNothing) {
  const refusal_case &c = GetParam();
  campaign k;
  strip_plan a{a_west, a_east, 0.02, true, nullptr};
  a.anchor = true;
  k.add("a.las", make_strip(a, 13), utm_form());
  std::vector<std::string> args = c.setup(k);
  const std::filesystem::path out = k.dir.path("qa");
  std::filesystem::create_directories(out);
  { std::ofstream(out / "overlap.csv") << "earlier\n"; }
  args.insert(args.end(), {"-o", out.string()});
  const cli_run r = run(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(read_text(out / "overlap.csv"), "earlier\n");
  int n = 0;
  for ([[maybe_unused]] const auto &f : std::filesystem::directory_iterator(out)) ++n;
  EXPECT_EQ(n, 1);
}

std::vector<las_in> strip_b_points() {
  return make_strip({b_west, b_east, 0.02, false, nullptr}, 14);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Refusals,
    ::testing::Values(
        refusal_case{"single_strip",
                     [](campaign &k) { return std::vector<std::string>{k.files[0].string()}; },
                     "only one strip"},
        refusal_case{"mixed_coordinate_systems",
                     [](campaign &k) {
                       las_form f = utm_form();
                       f.geokeys.back() = 32633; // UTM zone 33N
                       k.add("b.las", strip_b_points(), f);
                       return std::vector<std::string>{k.files[0].string(), k.files[1].string()};
                     },
                     "different coordinate systems"},
        refusal_case{"with_and_without_a_system",
                     [](campaign &k) {
                       las_form f = utm_form();
                       f.geokeys.clear();
                       k.add("b.las", strip_b_points(), f);
                       return std::vector<std::string>{k.files[0].string(), k.files[1].string()};
                     },
                     "different coordinate systems"},
        refusal_case{"cut_file",
                     [](campaign &k) {
                       las_form f = utm_form();
                       const auto pts = strip_b_points();
                       f.count_override = pts.size() + 10;
                       k.add("b.las", pts, f);
                       return std::vector<std::string>{k.files[0].string(), k.files[1].string()};
                     },
                     "b.las: the file is cut short"},
        refusal_case{"not_las",
                     [](campaign &k) {
                       k.dir.write("b.las", "not a point cloud at all");
                       return std::vector<std::string>{k.files[0].string(), k.dir.path("b.las")};
                     },
                     "b.las: not a LAS file"},
        refusal_case{"no_points",
                     [](campaign &k) {
                       k.add("b.las", {}, utm_form());
                       return std::vector<std::string>{k.files[0].string(), k.files[1].string()};
                     },
                     "b.las: the file holds no points"},
        refusal_case{"same_file_twice",
                     [](campaign &k) {
                       return std::vector<std::string>{k.files[0].string(), k.files[0].string()};
                     },
                     "given twice"}),
    [](const auto &i) { return std::string(i.param.name); });

// ---- the picture -------------------------------------------------------------

// The overlap cells take the colour of their |dz| against the level, the
// rest of the map is grey.
struct colour_case {
  const char *name;
  double offset;
};

// Green, yellow or red as the eye tells them, else grey or other.
std::string colour_name(const std::array<int, 3> &c) {
  const int r = c[0], g = c[1], b = c[2];
  if (r == g && g == b) return "grey";
  if (g > 2 * r && g > 2 * b) return "green";
  if (r > 200 && g > 150 && b < 100) return "yellow";
  if (r > 150 && g < 100 && b < 100) return "red";
  return "other";
}

class PictureColours : public ::testing::TestWithParam<colour_case> {};

TEST_P(PictureColours, FollowTheLevel) {
  const colour_case &c = GetParam();
  campaign k;
  strip_plan a{a_west, a_east, 0.005, true, nullptr};
  a.anchor = true;
  const double offset = c.offset;
  strip_plan b{b_west, b_east, 0.005, false, [offset](double, double) { return offset; }};
  k.add("a.las", make_strip(a, 15), utm_form());
  k.add("b.las", make_strip(b, 16), utm_form());
  const overlap_result r = k.run();
  const std::filesystem::path png = k.dir.path("overlap.png");
  const overlap_layout l = paint_overlap(r, png);
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> s(
      cairo_image_surface_create_from_png(png.c_str()), cairo_surface_destroy);
  ASSERT_EQ(cairo_surface_status(s.get()), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(s.get()), l.width);
  cairo_surface_flush(s.get());
  const unsigned char *data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  auto pixel = [&](double x, double y) { // metres east and south of the corner
    const int px = static_cast<int>(l.map_x + (x / r.map.pixel) * l.scale);
    const int py = static_cast<int>(l.map_y + (y / r.map.pixel) * l.scale);
    const auto v = *reinterpret_cast<const std::uint32_t *>(data + py * stride + 4 * px);
    return std::array<int, 3>{static_cast<int>(v >> 16 & 255), static_cast<int>(v >> 8 & 255),
                              static_cast<int>(v & 255)};
  };
  for (double y : {21.0, 81.0, 141.0}) {
    const auto inside = pixel(91, y), outside = pixel(21, y), other = pixel(161, y);
    EXPECT_EQ(colour_name(inside), c.name) << "overlap at " << y;
    EXPECT_EQ(colour_name(outside), "grey"); // hill shade
    EXPECT_LT(outside[0], 255);
    EXPECT_EQ(colour_name(other), "grey");
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, PictureColours,
                         ::testing::Values(colour_case{"green", 0.0}, colour_case{"yellow", 0.12},
                                           colour_case{"red", 0.3}),
                         [](const auto &i) { return std::string(i.param.name); });

} // namespace
