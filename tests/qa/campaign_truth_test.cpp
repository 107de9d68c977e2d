// Campaigns of simulated strips over one shared ground, processed to LAS and
// judged by torva-overlap, against what the simulator knows: the range noise,
// the geodesy's error and a misalignment hidden from the processing. Every
// expected figure is derived here from the flights' geometry.
#include "qa/overlap.hpp"
#include "torva_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_dir.hpp"
#include "support/sanitized.hpp"

namespace torva::testing {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double a_wgs84 = 6378137.0;
constexpr double e2_wgs84 = (1.0 / 298.257223563) * (2.0 - 1.0 / 298.257223563);

// The campaign: lines flown north and south alternately, 1000 m above the
// geoid with a 60° fan, half a swath apart (50 % side overlap), and a line
// flown east across them. The ground rises 5 % to the east.
constexpr double lat0 = 61.0, lon0 = 9.0;
constexpr double altitude = 1000, swath_deg = 60, speed = 60, scan_rate = 40;
constexpr int nmeas = 300;
constexpr double slope = 0.05;
constexpr double lead = 10; // the simulator's seconds from the start to the first scan
// A campaign is a few seconds of flying per strip; under the sanitizers the
// parallel strips are halved.
constexpr double duration = TORVA_SANITIZED ? 4 : 8;
constexpr double cross_duration = 20;
constexpr double sigma = 0.04; // range noise, m
constexpr double range_unit = 0.01;
constexpr double cell = 10;
constexpr int min_points = 12;
const double separation = altitude * std::tan(swath_deg / 2 * pi / 180);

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
// Metres north and east of the campaign's origin, and back.
double to_lat(double north) {
  return lat0 + north / (meridian_radius(lat0) * pi / 180);
}
double to_lon(double east) {
  return lon0 + east / (normal_radius(lat0) * std::cos(rad(lat0)) * pi / 180);
}
double east_of(double lon) {
  return (lon - lon0) * normal_radius(lat0) * std::cos(rad(lat0)) * pi / 180;
}

struct line {
  double east; // where the line is flown, m east of the origin
  bool north;  // flown north (else south)
  bool cross;  // flown east across the others
};

// One strip: simulated, processed to strip.las with the given geodesy.
class strip {
public:
  strip(const line &l, std::vector<std::string> extra, geodesy g) : plan(l) {
    const double scanned = speed * duration;
    double start_n = 0, start_e = l.east, heading = 0, dur = duration;
    if (l.cross) {
      // Across the band the parallel lines scan, from well west of the first.
      dur = cross_duration;
      heading = 90;
      start_n = speed * 3 + scanned / 2;
      start_e = l.east - speed * 3;
    } else if (!l.north) {
      heading = 180;
      start_n = scanned + 2 * speed * 3;
    }
    std::vector<std::string> args = {
        "--out",         dir.path(""),
        "--world",       "wgs84",
        "--terrain",     "61,9,7",
        "--slope",       std::to_string(slope * 100) + ",90",
        "--altitude",    std::to_string(altitude),
        "--swath",       std::to_string(swath_deg),
        "--speed",       std::to_string(speed),
        "--scan-rate",   std::to_string(scan_rate),
        "--nmeas",       std::to_string(nmeas),
        "--duration",    std::to_string(dur),
        "--lead",        std::to_string(lead),
        "--heading",     std::to_string(heading),
        "--lat",         std::to_string(to_lat(start_n)),
        "--lon",         std::to_string(to_lon(start_e)),
        "--range-noise", std::to_string(sigma),
        "--seed",        std::to_string(11 + static_cast<int>(l.east))};
    args.insert(args.end(), extra.begin(), extra.end());
    opt = torva_sim::parse_options(args);
    sv = std::make_unique<torva_sim::survey>(opt);
    sv->write();
    run_options o;
    o.las = "strip.las";
    o.conversion = g;
    std::string console, errors;
    status = dir.run(dir.read(torva_sim::control_file), console, &errors, o);
    // Where the line was really flown: the aircraft's mean position while scanning.
    const double t1 = sv->epoch_hours() + lead / 3600, t2 = t1 + dur / 3600;
    double se = 0, sh = 0;
    int n = 0;
    for (const torva_sim::epoch_record &e : sv->trajectory())
      if (e.thr >= t1 && e.thr <= t2) se += east_of(e.lon), sh += e.h, ++n;
    track_e = se / n;
    track_h = sh / n;
  }

  line plan;
  run_dir dir;
  torva_sim::options opt;
  std::unique_ptr<torva_sim::survey> sv;
  int status = -1;
  double track_e = 0, track_h = 0;
};

struct campaign {
  std::vector<std::unique_ptr<strip>> strips;

  campaign(const std::vector<line> &lines, const std::vector<std::string> &extra, geodesy g) {
    for (const line &l : lines) strips.push_back(std::make_unique<strip>(l, extra, g));
  }
  torva::qa::overlap_result judge() const {
    torva::qa::overlap_options opt;
    for (const auto &s : strips) opt.inputs.push_back(s->dir.path("strip.las"));
    opt.cell = cell;
    opt.min_points = min_points;
    opt.picture = false;
    opt.out_dir = strips[0]->dir.path("");
    std::ostringstream note;
    return torva::qa::analyse(opt, note);
  }
};

const std::vector<line> parallel = {{0, true, false}, {0, false, false}, {0, true, false}};

std::vector<line> layout(bool with_cross) {
  std::vector<line> l = parallel;
  for (std::size_t i = 0; i < l.size(); ++i) l[i].east = separation * static_cast<double>(i);
  if (with_cross) l.push_back({-300, true, true});
  return l;
}

const torva::qa::pair_result *find_pair(const torva::qa::overlap_result &r, int a, int b) {
  for (const auto &p : r.pairs)
    if (p.a == a && p.b == b) return &p;
  return nullptr;
}

// A height error model of one strip: how much higher it reports the ground at
// a point (east, north metres) than it is.
using strip_error = std::function<double(const strip &, double e, double n)>;

struct line_fit {
  double mean, tilt_per_100m;
};

// The expected dz (b minus a) sampled over the ground between two parallel
// lines, with the straight line across strip a (to its right) fitted to it
// as torva-overlap fits the measured one.
line_fit expected(const strip &a, const strip &b, const strip_error &err,
                  std::vector<std::array<double, 2>> *profile = nullptr) {
  const double n0 = speed * 3, n1 = n0 + speed * duration;
  const double right = a.plan.north ? 1 : -1;
  double su = 0, sd = 0, suu = 0, sud = 0;
  int k = 0;
  const int steps = 60;
  for (int i = 0; i <= steps; ++i) {
    const double e = a.track_e + (b.track_e - a.track_e) * i / steps;
    const double u = (e - a.track_e) * right;
    double col = 0;
    for (int j = 0; j <= 20; ++j) {
      const double n = n0 + (n1 - n0) * j / 20;
      const double dz = err(b, e, n) - err(a, e, n);
      su += u, sd += dz, suu += u * u, sud += u * dz, ++k, col += dz;
    }
    if (profile) profile->push_back({u, col / 21});
  }
  const double mu = su / k, md = sd / k;
  return {md, 100 * (sud / k - mu * md) / (suu / k - mu * mu)};
}

// East slope of the simulated ground (terrain and geoid) at a point.
double east_gradient(const strip &s, double e, double n) {
  const double h = 1.0;
  const double lat = to_lat(n);
  return (s.sv->ground(lat, to_lon(e + h)) - s.sv->ground(lat, to_lon(e - h))) / (2 * h);
}

// The plane height of a cell from n points of vertical noise σ_z has the
// variance σ_z²/n at the points' centroid, which is the cell's centre to
// within a term of order 1/n² for points spread over the cell. A beam at θ
// from the vertical carries σ_z = σ·cos θ, and its strip lays
// cell²·cos²θ/(H·Δθ·Δalong) points into a cell, H the height above the
// ground: the two cos²θ cancel, and σ_z²/n = σ²·H·Δθ·Δalong/cell² whatever
// the scan angle. Two independent strips add their variances.
double predicted_rmsdz(const strip &a, const strip &b) {
  const double sigma_r2 = sigma * sigma + range_unit * range_unit / 12; // noise and the cm rounding
  const double dtheta = rad(swath_deg) / nmeas, dalong = speed / scan_rate;
  auto var = [&](const strip &s) {
    // The mean height above the ground along the strip's own track, where
    // both strips' overlap cells lie within half a swath.
    const double ground = s.sv->ground(to_lat(speed * (3 + duration / 2)), to_lon(s.track_e));
    return sigma_r2 * (s.track_h - ground) * dtheta * dalong / (cell * cell);
  };
  return std::sqrt(var(a) + var(b));
}

struct truth_case {
  const char *name;
  geodesy conversion;
};

void PrintTo(const truth_case &c, std::ostream *os) {
  *os << c.name;
}

class CampaignTruth : public ::testing::TestWithParam<truth_case> {};

// Error free on the ellipsoid: the strips agree to the noise, nothing more.
// Classic: each strip's points are placed 0.44 % too far from its line in
// longitude and sink with the square of the offset, so on the 5 % slope two
// neighbouring lines disagree by a constant ε·D·slope plus a tilt of D/N.
TEST_P(CampaignTruth, DzIsTheNoiseOrTheGeodesysError) {
  const truth_case &c = GetParam();
  const campaign k(layout(true), {}, c.conversion);
  for (const auto &s : k.strips) ASSERT_EQ(s->status, 0);
  const auto r = k.judge();

  // Classic: the longitude scale 111,120 m to the degree against the
  // normal radius's (N + h)·π/180, h the ground's ellipsoidal height.
  const strip_error classic_error = [](const strip &s, double e, double n) {
    const double h = s.sv->ground(to_lat(n), to_lon(e));
    const double eps = (normal_radius(lat0) + h) * pi / 180 / 111120.0 - 1;
    const double x = e - s.track_e;
    return -east_gradient(s, e, n) * eps * x - x * x / (2 * normal_radius(lat0));
  };
  const strip_error none = [](const strip &, double, double) { return 0.0; };

  for (int a = 0; a + 1 < 3; ++a) {
    SCOPED_TRACE("pair " + std::to_string(a) + "-" + std::to_string(a + 1));
    const strip &sa = *k.strips[a], &sb = *k.strips[a + 1];
    const auto *p = find_pair(r, a, a + 1);
    ASSERT_NE(p, nullptr);
    ASSERT_GT(p->cells, 200u);
    const line_fit want = expected(sa, sb, c.conversion == geodesy::wgs84 ? none : classic_error);
    const double noise = predicted_rmsdz(sa, sb);
    std::printf("[ truth ] %s pair %d-%d: %llu cells, mean dz %.4f m (predicted %.4f), tilt %.4f "
                "m/100 m (predicted %.4f), RMSDz %.4f m (noise alone %.4f)\n",
                c.name, a, a + 1, static_cast<unsigned long long>(p->cells), p->mean, want.mean,
                p->tilt, want.tilt_per_100m, p->rmsdz, noise);
    if (c.conversion == geodesy::wgs84) {
      EXPECT_NEAR(p->rmsdz, noise, 0.1 * noise);
      EXPECT_NEAR(p->mean, 0.0, 0.003);
      EXPECT_NEAR(p->tilt, 0.0, 0.0015);
      EXPECT_TRUE(p->pass);
    } else {
      EXPECT_NEAR(p->mean, want.mean, 0.1 * std::fabs(want.mean));
      EXPECT_NEAR(p->tilt, want.tilt_per_100m, 0.15 * std::fabs(want.tilt_per_100m));
      // The residual about the predicted pattern is the noise again.
      EXPECT_LT(p->rmsdz, std::hypot(std::fabs(want.mean) + 0.01, 1.2 * noise) + 0.02);
    }
  }
  if (c.conversion == geodesy::wgs84) {
    // The crossing line agrees with every line it crosses, to its noise.
    for (int a = 0; a < 3; ++a) {
      const auto *p = find_pair(r, a, 3);
      if (!p || p->cells < 100) continue;
      const double noise = predicted_rmsdz(*k.strips[a], *k.strips[3]);
      EXPECT_NEAR(p->rmsdz, noise, 0.1 * noise) << "crossing pair " << a;
    }
    EXPECT_TRUE(r.pass) << r.verdict;
  }
}

INSTANTIATE_TEST_SUITE_P(Geodesies, CampaignTruth,
                         ::testing::Values(truth_case{"wgs84", geodesy::wgs84},
                                           truth_case{"classic", geodesy::classic}),
                         [](const auto &i) { return std::string(i.param.name); });

// A roll error δ the processing does not know rotates each swath about its
// line, right side up: a point x metres right of the line reports x·tan δ too
// high and sits H·tan δ further right, where on a slope the ground differs.
// Opposite lines lean opposite ways over the ground, so their difference
// tilts by 2·tan δ across the swath, and at 1000 m the edges of a half-swath
// overlap part by more than the level's largest allowed difference.
TEST(CampaignTruthRoll, TiltAndRedCellsWhereTheGeometrySays) {
  const double droll = 0.02;
  const campaign k(layout(false), {"--hidden-misalign", "0,0.02,0"}, geodesy::wgs84);
  for (const auto &s : k.strips) ASSERT_EQ(s->status, 0);
  const auto r = k.judge();
  const double t = std::tan(rad(droll));
  const strip_error roll_error = [t](const strip &s, double e, double n) {
    const double right = s.plan.north ? 1 : -1;
    const double x = (e - s.track_e) * right;
    const double depth = s.track_h - s.sv->ground(to_lat(n), to_lon(e));
    return x * t - east_gradient(s, e, n) * right * depth * t;
  };
  const double red = torva::qa::find_level("QL2")->max_diff;
  for (int a = 0; a + 1 < 3; ++a) {
    SCOPED_TRACE("pair " + std::to_string(a) + "-" + std::to_string(a + 1));
    const strip &sa = *k.strips[a], &sb = *k.strips[a + 1];
    const auto *p = find_pair(r, a, a + 1);
    ASSERT_NE(p, nullptr);
    std::vector<std::array<double, 2>> profile;
    const line_fit want = expected(sa, sb, roll_error, &profile);
    std::printf("[ truth ] roll %.2f° pair %d-%d: tilt %.4f m/100 m (predicted %.4f, -200·tan δ = "
                "%.4f), mean %.4f (predicted %.4f), max |dz| %.3f m, RMSDz %.4f m\n",
                droll, a, a + 1, p->tilt, want.tilt_per_100m, -200 * t, p->mean, want.mean,
                p->max_abs, p->rmsdz);
    EXPECT_NEAR(p->tilt, want.tilt_per_100m, 0.1 * std::fabs(want.tilt_per_100m));
    EXPECT_FALSE(p->pass);
    // torva-overlap measures across strip a from its points' centre, which
    // a swath on a slope moves off its line: along a tilt, a constant in dz.
    std::vector<std::array<double, 2>> pairs; // measured, predicted per bin
    for (const auto &bin : p->profile) {
      const auto it =
          std::min_element(profile.begin(), profile.end(), [&](const auto &x, const auto &y) {
            return std::fabs(x[0] - bin[0]) < std::fabs(y[0] - bin[0]);
          });
      if (std::fabs((*it)[0] - bin[0]) > separation / 60) continue;
      pairs.push_back({bin[1], (*it)[1]});
    }
    ASSERT_GT(pairs.size(), 5u);
    double offset = 0;
    for (const auto &q : pairs) offset += (q[0] - q[1]) / static_cast<double>(pairs.size());
    EXPECT_LT(std::fabs(offset), 0.04);
    // Red where the geometry puts dz beyond the largest allowed difference
    // (the overlap's edges), and not in its middle.
    int red_bins = 0, green_bins = 0;
    for (const auto &q : pairs) {
      const double want_dz = q[1] + offset;
      EXPECT_NEAR(q[0], want_dz, 0.02);
      if (std::fabs(want_dz) > red + 0.02) {
        EXPECT_GT(std::fabs(q[0]), red);
        ++red_bins;
      }
      if (std::fabs(want_dz) < red - 0.02) {
        EXPECT_LT(std::fabs(q[0]), red);
        ++green_bins;
      }
    }
    EXPECT_GT(green_bins, 0);
    EXPECT_GT(red_bins, 0);
  }
  EXPECT_FALSE(r.pass) << r.verdict;
}

// Buildings' walls and rough patches in the overlap are never taken for
// smooth ground: were one compared, its metres of dz would show in the
// largest difference; left out, the strips agree to their noise.
TEST(CampaignTruthRough, WallsAndVegetationAreLeftOut) {
  std::vector<line> lines = layout(false);
  lines.pop_back();
  const campaign k(lines, {"--buildings", "--rough"}, geodesy::wgs84);
  for (const auto &s : k.strips) ASSERT_EQ(s->status, 0);
  // The simulator's own account of the overlap's ground.
  const strip &sa = *k.strips[0], &sb = *k.strips[1];
  int buildings = 0, rough = 0;
  for (double e = sa.track_e; e <= sb.track_e; e += 2)
    for (double n = speed * 3; n <= speed * (3 + duration); n += 2) {
      const auto c = sa.sv->cover_at(to_lat(n), to_lon(e));
      buildings += c == torva_sim::survey::cover::building;
      rough += c == torva_sim::survey::cover::rough;
    }
  ASSERT_GT(buildings, 20);
  ASSERT_GT(rough, 20);

  const auto r = k.judge();
  const auto *p = find_pair(r, 0, 1);
  ASSERT_NE(p, nullptr);
  const double noise = predicted_rmsdz(sa, sb);
  std::printf("[ truth ] buildings and rough: %llu cells compared, %llu left out, RMSDz %.4f m "
              "(noise alone %.4f), max |dz| %.3f m\n",
              static_cast<unsigned long long>(p->cells),
              static_cast<unsigned long long>(p->left_out), p->rmsdz, noise, p->max_abs);
  // Cells of 10 m hold at most 25 of the 2 m samples; a cell that holds a
  // quarter of that of a feature is rough, whatever the feature.
  EXPECT_GE(p->left_out, static_cast<std::uint64_t>((buildings + rough) / 25 / 4));
  for (const auto &s : r.strips) EXPECT_GT(s.rough, 0u) << s.name;
  EXPECT_NEAR(p->rmsdz, noise, 0.1 * noise);
  // A wall compared would part the strips by metres; the edge of a rough
  // patch that slips into a smooth cell by centimetres, within the level.
  EXPECT_LT(p->max_abs, torva::qa::find_level("QL2")->max_diff);
  EXPECT_TRUE(p->pass);
}

} // namespace
} // namespace torva::testing
