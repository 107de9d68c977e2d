// Whole runs of the two geodesies on the simulator's two worlds. The flat
// world is the classic geodesy's own, the ellipsoid the physical one: each
// geodesy must close on its world to the resolution of the points, and the
// classic geodesy on the ellipsoid must be off by what the radii of
// curvature predict.
#include "torva_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/binary_points.hpp"
#include "support/run_dir.hpp"
#include "support/text_points.hpp"

namespace torva::testing {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double a_wgs84 = 6378137.0;
constexpr double e2_wgs84 = (1.0 / 298.257223563) * (2.0 - 1.0 / 298.257223563);
// The flat conversion's radius: 111,120 m to the degree.
constexpr double r_classic = 111120.0 * 180.0 / pi;
// The binary points file: 10⁻⁷ degree and 1 mm; the scanner file holds
// ranges in centimetres, the simulator's truth the unrounded range.
constexpr double deg_round = 0.5e-7, m_round = 0.0005, range_round = 0.005;

double rad(double deg) {
  return deg * pi / 180.0;
}
double meridian_radius(double lat) {
  const double s = std::sin(rad(lat)), w = std::sqrt(1.0 - e2_wgs84 * s * s);
  return a_wgs84 * (1.0 - e2_wgs84) / (w * w * w);
}
double normal_radius(double lat) {
  const double s = std::sin(rad(lat));
  return a_wgs84 / std::sqrt(1.0 - e2_wgs84 * s * s);
}

struct truth_line {
  double thr, lat, lon, relief, geoid;
};

std::vector<truth_line> read_truth(const std::string &text) {
  std::vector<truth_line> out;
  for (const std::string &l : split_lines(text)) {
    if (l.empty() || l[0] == '#') continue;
    long iscan;
    int i;
    truth_line t{};
    std::istringstream(l) >> iscan >> i >> t.thr >> t.lat >> t.lon >> t.relief >> t.geoid;
    out.push_back(t);
  }
  return out;
}

struct point {
  double lat, lon, h;
};

// A simulated survey in a scratch folder, binary points, run in-process on
// one thread and on three (run_dir), which must agree byte for byte.
class flight {
public:
  explicit flight(std::vector<std::string> args) {
    args.insert(args.end(), {"--out", dir.path(""), "--truth", "--iout-type", "2"});
    opt = torva_sim::parse_options(args);
    sv = std::make_unique<torva_sim::survey>(opt);
    sv->write();
    control = dir.read(torva_sim::control_file);
    truth = read_truth(dir.read(torva_sim::truth_file));
  }
  flight(const flight &) = delete;
  flight &operator=(const flight &) = delete;

  int run(geodesy g) {
    run_options opts;
    opts.conversion = g;
    return dir.run(control, console, &errors, opts);
  }
  std::vector<point> points() const {
    std::vector<point> out;
    for (const binary_point &b : read_binary_points(dir.read("points.txt")))
      out.push_back({b.lat * 1e-7, b.lon * 1e-7, b.h * 1e-3});
    return out;
  }

  // The aircraft's latitude, longitude and height at t, interpolated
  // linearly between the trajectory's epochs, as the program does.
  point aircraft(double t) const {
    const auto &e = sv->trajectory();
    std::size_t k = 0;
    while (k + 2 < e.size() && e[k + 1].thr < t) ++k;
    const double f = std::clamp((t - e[k].thr) / (e[k + 1].thr - e[k].thr), 0.0, 1.0);
    auto lin = [f](double a, double b) { return (1 - f) * a + f * b; };
    return {lin(e[k].lat, e[k + 1].lat), lin(e[k].lon, e[k + 1].lon), lin(e[k].h, e[k + 1].h)};
  }

  run_dir dir;
  torva_sim::options opt;
  std::unique_ptr<torva_sim::survey> sv;
  std::string control, console, errors;
  std::vector<truth_line> truth;
};

// 1 s of 40 measurements a scan from 1000 m: offsets to 650 m across the
// track, where the classic geodesy is off by some 2.5 m.
std::vector<std::string> high(std::vector<std::string> more) {
  std::vector<std::string> a = {"--duration", "1",    "--nmeas", "40",
                                "--altitude", "1000", "--seed",  "5"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

struct closure_case {
  const char *name;
  std::vector<std::string> world;
  geodesy conversion;
  bool closes;
};

void PrintTo(const closure_case &c, std::ostream *os) {
  *os << c.name;
}

class GeodesyOnWorld : public ::testing::TestWithParam<closure_case> {};

// Each point against the simulator's truth of its measurement: where it
// lies, and its height above the geoid against the terrain's there. A
// geodesy run on its own world gives the truth back to the roundings of the
// range and of the points file; on the other world it misses by metres.
TEST_P(GeodesyOnWorld, ClosesOnItsOwnWorldOnly) {
  const closure_case &c = GetParam();
  flight f(high(c.world));
  ASSERT_EQ(f.run(c.conversion), 0) << f.console;
  const auto pts = f.points();
  ASSERT_EQ(pts.size(), f.truth.size());
  const double tol_h = deg_round * rad(1.0) * (meridian_radius(f.opt.lat0) + normal_radius(0.0)) +
                       range_round + 1e-4;
  const double tol_v = m_round + range_round + 1e-4;
  double worst_h = 0, worst_v = 0, sum_v2 = 0;
  for (std::size_t k = 0; k < pts.size(); ++k) {
    const point &p = pts[k];
    const truth_line &t = f.truth[k];
    const double dn = rad(p.lat - t.lat) * meridian_radius(t.lat);
    const double de = rad(p.lon - t.lon) * normal_radius(t.lat) * std::cos(rad(t.lat));
    worst_h = std::max(worst_h, std::hypot(dn, de));
    const double dv = p.h - t.relief;
    worst_v = std::max(worst_v, std::fabs(dv));
    sum_v2 += dv * dv;
  }
  std::printf("%s: largest horizontal miss %.4f m, largest height miss %.4f m, rms %.4f m\n",
              c.name, worst_h, worst_v, std::sqrt(sum_v2 / pts.size()));
  if (c.closes) {
    EXPECT_LE(worst_h, tol_h);
    EXPECT_LE(worst_v, tol_v);
  } else {
    EXPECT_GT(worst_h, 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flights, GeodesyOnWorld,
    ::testing::Values(
        closure_case{"FlatWorldClassic", {}, geodesy::classic, true},
        closure_case{"EllipsoidWgs84", {"--world", "wgs84"}, geodesy::wgs84, true},
        closure_case{"EllipsoidWgs84South",
                     {"--world", "wgs84", "--lat", "-38", "--lon", "179.999", "--heading", "100",
                      "--slope", "12,40", "--area", "-90,90,-360,360"},
                     geodesy::wgs84,
                     true},
        closure_case{"EllipsoidClassic", {"--world", "wgs84"}, geodesy::classic, false},
        closure_case{"FlatWorldWgs84", {}, geodesy::wgs84, false}),
    [](const ::testing::TestParamInfo<closure_case> &i) { return std::string(i.param.name); });

// The same flight on the ellipsoid processed both ways: the classic points
// stand off the rigorous ones by what the two formulas differ by. An offset
// n north and e east of the aircraft lands, on the flat conversion, n·M/R_c
// and e·N/R_c over the ground (M and N the radii of curvature of the
// meridian and the prime vertical, R_c = 111,120 m·180/π), instead of n and
// e; and its height misses the ground's curving away below the aircraft's
// level, d²/(2R) for the offset d = √(n² + e²) and the radius R of its
// direction. The horizontal error grows with the offset, 0.28 % to 0.44 %
// of it at 61°, and the height error with its square; what is left are
// terms of second order in d/R and the roundings of the points file. The
// range is the same in both runs, so its rounding drops out.
TEST(GeodesyOnWorld, ClassicErrorIsWhatTheFormulasPredict) {
  flight f(high({"--world", "wgs84", "--no-geoid"}));
  ASSERT_EQ(f.run(geodesy::wgs84), 0) << f.console;
  const auto rigorous = f.points();
  ASSERT_EQ(f.run(geodesy::classic), 0) << f.console;
  const auto classic = f.points();
  ASSERT_EQ(classic.size(), rigorous.size());
  ASSERT_EQ(classic.size(), f.truth.size());

  const double lat = f.opt.lat0;
  const double m = meridian_radius(lat), n = normal_radius(lat);
  const double low = std::min(m, n) / r_classic - 1.0, hi = std::max(m, n) / r_classic - 1.0;
  const double rounding_h = 2.0 * deg_round * rad(1.0) * m, rounding_v = 2.0 * m_round;
  double widest = 0.0, deepest = 0.0;
  for (std::size_t k = 0; k < classic.size(); ++k) {
    SCOPED_TRACE("point " + std::to_string(k + 1));
    const point &c = classic[k], &r = rigorous[k];
    const point a = f.aircraft(f.truth[k].thr);
    // The offset from the aircraft, from the classic point's flat conversion.
    const double north = (c.lat - a.lat) * 111120.0;
    const double east = (c.lon - a.lon) * std::cos(a.lat * 0.01745329252) * 111120.0;
    const double d = std::hypot(north, east);
    const double pn = north * (m / r_classic - 1.0), pe = east * (n / r_classic - 1.0);
    const double dn = rad(c.lat - r.lat) * m;
    const double de = rad(c.lon - r.lon) * n * std::cos(rad(r.lat));
    const double second_order = d * d * (1.0 + std::tan(rad(lat))) / m;
    EXPECT_NEAR(dn, pn, second_order + rounding_h);
    EXPECT_NEAR(de, pe, second_order + rounding_h);
    const double horizontal = std::hypot(dn, de);
    EXPECT_GE(horizontal, low * d - second_order - rounding_h);
    EXPECT_LE(horizontal, hi * d + second_order + rounding_h);
    const double radius =
        d > 0 ? 1.0 / (north * north / (d * d * m) + east * east / (d * d * n)) : m;
    const double pv = -d * d / (2.0 * radius);
    EXPECT_NEAR(c.h - r.h, pv, 0.03 * std::fabs(pv) + rounding_v);
    widest = std::max(widest, d);
    deepest = std::min(deepest, c.h - r.h);
  }
  // The flight reaches the offsets the error shows at.
  EXPECT_GT(widest, 550.0);
  EXPECT_LT(deepest, -0.025);
}

// The run with the wgs84 geodesy does not depend on the thread count: every
// output byte for byte as on one thread.
TEST(GeodesyOnWorld, Wgs84GivesTheSameBytesOnAnyNumberOfThreads) {
  run_dir dir;
  torva_sim::options o = torva_sim::parse_options(
      {"--world", "wgs84", "--duration", "3", "--nmeas", "300", "--lcal", "T", "--icalib", "3",
       "--lever", "0.4,-0.2,1.1", "--misalign", "0.05,-0.12,0.3", "--out", dir.path("")});
  torva_sim::survey(o).write();
  const std::string control = dir.read(torva_sim::control_file);
  auto run = [&](unsigned threads, std::string &console, std::string &errors) {
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path(""));
    run_options opts;
    opts.conversion = geodesy::wgs84;
    opts.threads = threads;
    text::line_source in;
    in.from_text(control, "control input");
    output_file out, err;
    out.capture("standard output");
    err.capture("standard error");
    const int status = torva::run(in, out, err, opts);
    console = out.captured();
    errors = err.captured();
    std::filesystem::current_path(cwd);
    return status;
  };
  const char *files[] = {"points.txt", "centre.txt", "test.out", "test_pcorr.out"};
  std::string console, errors;
  ASSERT_EQ(run(1, console, errors), 0) << console;
  std::vector<std::string> first;
  for (const char *name : files) {
    first.push_back(dir.read(name));
    EXPECT_FALSE(first.back().empty()) << name;
  }
  for (unsigned threads : {2u, 4u, 7u, 16u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::string c, e;
    ASSERT_EQ(run(threads, c, e), 0) << c;
    EXPECT_EQ(c, console);
    EXPECT_EQ(e, errors);
    for (std::size_t k = 0; k < std::size(files); ++k) EXPECT_EQ(dir.read(files[k]), first[k]);
  }
}

// Standard output keeps its form with the wgs84 geodesy: the same lines,
// each as long, only figures changed; the geodesy is named on standard
// error alone. The classic geodesy asked for by name is the run without
// the option, byte for byte.
TEST(GeodesyOnWorld, OnlyStandardErrorNamesTheGeodesy) {
  flight f(high({"--world", "wgs84", "--icalib", "3"}));
  ASSERT_EQ(f.dir.run(f.control, f.console, &f.errors), 0) << f.console;
  const std::string console = f.console, points = f.dir.read("points.txt"),
                    centre = f.dir.read("centre.txt");
  EXPECT_EQ(f.errors, "");
  ASSERT_EQ(f.run(geodesy::classic), 0) << f.console;
  EXPECT_EQ(f.console, console);
  EXPECT_EQ(f.errors, "");
  EXPECT_EQ(f.dir.read("points.txt"), points);
  EXPECT_EQ(f.dir.read("centre.txt"), centre);

  ASSERT_EQ(f.run(geodesy::wgs84), 0) << f.console;
  EXPECT_EQ(f.errors,
            "torva: geodesy wgs84: points placed from the aircraft on the WGS 84 ellipsoid\n");
  EXPECT_NE(f.dir.read("points.txt"), points);
  const auto before = split_lines(console), after = split_lines(f.console);
  ASSERT_EQ(after.size(), before.size());
  int changed = 0;
  for (std::size_t k = 0; k < before.size(); ++k) {
    EXPECT_EQ(after[k].size(), before[k].size()) << "'" << after[k] << "'";
    changed += after[k] != before[k];
  }
  EXPECT_GT(changed, 0) << "no figure of the console moved";
}

// The profile mode has flight times for coordinates: the option is refused
// there before any output is created.
TEST(GeodesyOnWorld, ProfileModeRefusesWgs84) {
  flight f(high({"--lgeom", "F"}));
  EXPECT_EQ(f.run(geodesy::wgs84), 1);
  EXPECT_EQ(f.console, " *** --geodesy wgs84 needs geographic points: the profile mode (lgeom F) "
                       "has flight times for coordinates\n");
  EXPECT_EQ(f.errors, "");
  EXPECT_FALSE(f.dir.exists("points.txt"));
  EXPECT_FALSE(f.dir.exists("centre.txt"));
  ASSERT_EQ(f.run(geodesy::classic), 0) << f.console;
}

} // namespace
} // namespace torva::testing
