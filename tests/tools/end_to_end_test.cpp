// Whole runs of the program on simulated surveys. The simulator knows the
// terrain, the flight and every measurement it wrote (truth.txt), so the
// outputs can be checked against physics rather than against themselves:
// points on the ground, centre points below the aircraft, the binary and text
// forms describing the same points, and mirrored angles giving mirrored beams.
#include "torva_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/binary_points.hpp"
#include "support/run_dir.hpp"
#include "support/text_points.hpp"

namespace {

using torva::testing::binary_point;
using torva::testing::column;
using torva::testing::read_binary_points;
using torva::testing::read_text_points;
using torva::testing::run_dir;
using torva::testing::split_lines;
using torva::testing::text_point;

constexpr double deg_rad = 0.01745329252;
constexpr double gon_rad = 0.015707963268;
constexpr double half_pi = 1.5707963268;
constexpr double lat_per_m = 8.999280057595392e-06;
constexpr double m_per_deg = 111120.0;

// Half a unit of the last printed digit of each text column.
constexpr double thr_round = 0.5e-6, deg_round = 0.5e-6, m_round = 0.005;
// The simulator places its truth with the unrounded range; the scanner file
// holds it in centimetres.
constexpr double range_round = 0.005;
// Worst terrain slope times the horizontal error of a printed lat/lon, plus
// the two height roundings: how far a printed height may sit off the terrain.
constexpr double terrain_tol = 0.012;

// How a fixed-width text column shows an amplitude: its low 8 bits as a
// signed value, or asterisks when that does not fit.
std::string ampl_field(int ampl, int width) {
  const int v = static_cast<std::int8_t>(static_cast<std::uint8_t>(ampl));
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) > width) return std::string(width, '*');
  return std::string(width - s.size(), ' ') + s;
}

struct centre_point {
  double thr, lat, lon, h, airh, range;
};

std::vector<centre_point> read_centre(const std::string &text) {
  std::vector<centre_point> out;
  for (const std::string &l : split_lines(text)) {
    EXPECT_EQ(l.size(), 61u) << "'" << l << "'";
    if (l.size() < 61) continue;
    out.push_back({column(l, 1, 11), column(l, 12, 10), column(l, 22, 11), column(l, 33, 8),
                   column(l, 45, 8), column(l, 53, 8)});
  }
  return out;
}

struct truth_line {
  long iscan;
  int i;
  double thr, lat, lon, relief, geoid, range, angle;
  int ampl;
};

std::vector<truth_line> read_truth(const std::string &text) {
  std::vector<truth_line> out;
  for (const std::string &l : split_lines(text)) {
    if (l.empty() || l[0] == '#') continue;
    truth_line t{};
    std::istringstream in(l);
    in >> t.iscan >> t.i >> t.thr >> t.lat >> t.lon >> t.relief >> t.geoid >> t.range >> t.angle >>
        t.ampl;
    out.push_back(t);
  }
  return out;
}

// The aircraft at time t, interpolated linearly between the two epochs around it.
struct aircraft {
  double lat, lon, h, pitch, roll, heading;
};

aircraft aircraft_at(const std::vector<torva_sim::epoch_record> &e, double t) {
  auto it = std::lower_bound(e.begin(), e.end(), t,
                             [](const torva_sim::epoch_record &r, double x) { return r.thr < x; });
  const std::size_t k =
      static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(it - e.begin(), 1, e.size() - 1)) - 1;
  const auto &p = e[k], &q = e[k + 1];
  const double f = std::clamp((t - p.thr) / (q.thr - p.thr), 0.0, 1.0);
  auto lin = [f](double a, double b) { return (1 - f) * a + f * b; };
  return {lin(p.lat, q.lat),     lin(p.lon, q.lon),   lin(p.h, q.h),
          lin(p.pitch, q.pitch), lin(p.roll, q.roll), lin(p.heading, q.heading)};
}

// Offsets of a position from the aircraft in metres (north, east, down), on
// the flat conversion the program uses, and back.
std::array<double, 3> ned(const aircraft &a, double lat, double lon, double h) {
  return {(lat - a.lat) / lat_per_m, (lon - a.lon) * std::cos(a.lat * deg_rad) * m_per_deg,
          a.h - h};
}

// A simulated survey in a scratch folder, run through the program in-process.
class flight {
public:
  explicit flight(std::vector<std::string> args) {
    args.insert(args.end(), {"--out", dir.path(""), "--truth"});
    opt = torva_sim::parse_options(args);
    sv = std::make_unique<torva_sim::survey>(opt);
    st = sv->write();
    control = dir.read(torva_sim::control_file);
    truth = read_truth(dir.read(torva_sim::truth_file));
  }
  flight(const flight &) = delete;
  flight &operator=(const flight &) = delete;

  // Runs on the control text with line `n` (from 1) replaced.
  int run_with(int n, const std::string &line) {
    auto lines = split_lines(control);
    lines.at(n - 1) = line;
    std::string c;
    for (const std::string &l : lines) c += l + '\n';
    console.clear();
    return dir.run(c, console);
  }
  int run() {
    console.clear();
    return dir.run(control, console);
  }

  aircraft at(double thr) const { return aircraft_at(sv->trajectory(), thr); }

  run_dir dir;
  torva_sim::options opt;
  std::unique_ptr<torva_sim::survey> sv;
  torva_sim::survey_stats st;
  std::string control, console;
  std::vector<truth_line> truth;
};

// Control line 10 with a different iout_type.
std::string line10(const torva_sim::options &o, int iout_type) {
  auto tf = [](bool b) { return b ? " T" : " F"; };
  return std::to_string(o.naver) + ' ' + std::to_string(o.nthin) + ' ' + std::to_string(iout_type) +
         tf(o.latt) + tf(o.lcal) + ' ' + std::to_string(o.icalib) + tf(o.lgeom);
}

// A small flight: 2 s of 20 scans a second, 20 measurements a scan.
std::vector<std::string> small(std::vector<std::string> more) {
  std::vector<std::string> a = {"--duration", "2", "--nmeas", "20", "--seed", "3"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// ---------------------------------------------------------------------------

struct ground_case {
  const char *name;
  std::vector<std::string> args;
};

void PrintTo(const ground_case &c, std::ostream *os) {
  *os << c.name;
}

class EndToEndGround : public ::testing::TestWithParam<ground_case> {};

// Every measurement becomes a point on the simulated ground: the very
// measurement the simulator wrote (time, position, amplitude, number), at the
// height of the terrain there, less the polynomial correction when one is set.
TEST_P(EndToEndGround, PointsLieOnTheTerrain) {
  flight f(GetParam().args);
  const torva_sim::options &o = f.opt;
  ASSERT_EQ(f.run(), 0) << f.console;
  const auto pts = read_text_points(f.dir.read(o.points), o.naver > 1);
  ASSERT_FALSE(pts.empty());

  auto terrain = [&](double lat, double lon) {
    return o.use_geoid ? f.sv->relief(lat, lon) : f.sv->ground(lat, lon);
  };
  const bool pcorr = o.pcorr != std::array<double, 4>{0, 0, 0, 0};
  for (const text_point &p : pts) {
    if (pcorr) break; // checked below, with the correction added back
    EXPECT_NEAR(p.h, terrain(p.lat, p.lon), terrain_tol + (o.naver > 1 ? 0.002 : 0.0))
        << "point at " << p.thr << " h, measurement " << p.i;
  }

  if (o.naver > 1) {
    // Groups close at multiples of naver; the first group of a scan lacks one.
    const int per_scan = o.nmeas / o.naver;
    ASSERT_EQ(static_cast<long long>(pts.size()), f.st.nscans * per_scan);
    for (std::size_t k = 0; k < pts.size(); ++k) {
      const int g = static_cast<int>(k % per_scan);
      EXPECT_EQ(pts[k].i, (g + 1) * o.naver);
      EXPECT_EQ(pts[k].navg, g == 0 ? o.naver - 1 : o.naver);
    }
    return;
  }

  ASSERT_EQ(pts.size(), f.truth.size());
  double largest_pcorr = 0;
  for (std::size_t k = 0; k < pts.size(); ++k) {
    const text_point &p = pts[k];
    const truth_line &t = f.truth[k];
    SCOPED_TRACE("scan " + std::to_string(t.iscan) + " measurement " + std::to_string(t.i));
    EXPECT_NEAR(p.thr, t.thr, thr_round + 1e-10);
    EXPECT_NEAR(p.lat, t.lat, deg_round + range_round * lat_per_m);
    EXPECT_NEAR(p.lon, t.lon, deg_round + 2 * range_round / m_per_deg);
    EXPECT_EQ(p.i, t.i);
    EXPECT_EQ(p.ampl, ampl_field(t.ampl, 2));
    if (pcorr) {
      // x: across-track distance in hectometres from the nadir angle and the
      // height of the beam's drop above the (uncorrected) point.
      const aircraft a = f.at(t.thr);
      const double x = std::tan(t.angle * gon_rad - half_pi) * (a.h - terrain(t.lat, t.lon)) * 0.01;
      const double pc = x * x * (((o.pcorr[3] * x + o.pcorr[2]) * x + o.pcorr[1]) * x + o.pcorr[0]);
      EXPECT_NEAR(p.h + pc, terrain(p.lat, p.lon), terrain_tol);
      largest_pcorr = std::max(largest_pcorr, std::fabs(pc));
    }
  }
  if (pcorr) {
    EXPECT_GT(largest_pcorr, 0.1) << "the correction never shows at this swath";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Surveys, EndToEndGround,
    ::testing::Values(
        ground_case{"Geoid", small({})}, ground_case{"NoGeoid", small({"--no-geoid"})},
        ground_case{"LeverMisalignmentClock", small({"--lever", "1.2,-0.8,2.5", "--misalign",
                                                     "0.3,-0.4,0.7", "--dtsec", "0.35"})},
        ground_case{"Calibrated", small({"--lcal", "T", "--lever", "0.5,0.6,-0.7"})},
        ground_case{"LevelFourValueTrajectory", small({"--zero-attitude", "--latt", "F"})},
        ground_case{"EpochFromControl", small({"--no-header-epoch", "--start", "23:59:50"})},
        ground_case{"HeaderEpochWithoutSync", small({"--lsync", "F", "--no-geoid"})},
        ground_case{"PolynomialCorrection", small({"--pcorr", "0.05,-0.02,0.01,0.003"})},
        ground_case{"HeadingAcrossTheSeam",
                    small({"--heading", "180", "--seed", "7", "--lat", "-45", "--lon", "-70"})},
        ground_case{"WideSwathHighAltitude", small({"--swath", "140", "--altitude", "2000"})},
        ground_case{"Averaged", small({"--naver", "3", "--nmeas", "200"})}),
    [](const ::testing::TestParamInfo<ground_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------

// Profile mode: along-track position as flight time, across-track offset as
// flight time at the ground speed, height from the beam's drop below the
// scanner (which sits dz below the reference point). Level flight, so the
// beam lies in the east-down plane.
TEST(EndToEndProfile, FlightTimeCoordinatesAndHeights) {
  flight f(small({"--zero-attitude", "--no-geoid", "--lgeom", "F", "--lever", "0,0,1.5"}));
  ASSERT_EQ(f.run(), 0) << f.console;
  const auto pts = read_text_points(f.dir.read("points.txt"), false);
  ASSERT_EQ(pts.size(), f.truth.size());

  // Ground speed over the trajectory interval ending at each epoch, single
  // precision, with 111194 m to the degree.
  const auto &e = f.sv->trajectory();
  auto speed = [&](std::size_t k) {
    const std::size_t j = std::max<std::size_t>(k, 1);
    const double d = 111194 * std::hypot(e[j].lat - e[j - 1].lat,
                                         (e[j].lon - e[j - 1].lon) * std::cos(e[j].lat * deg_rad));
    return static_cast<double>(static_cast<float>(d / ((e[j].thr - e[j - 1].thr) * 3600) * 3.6));
  };
  for (std::size_t k = 0; k < pts.size(); ++k) {
    const text_point &p = pts[k];
    const truth_line &t = f.truth[k];
    SCOPED_TRACE("scan " + std::to_string(t.iscan) + " measurement " + std::to_string(t.i));
    const aircraft a = f.at(t.thr);
    auto it = std::lower_bound(e.begin(), e.end(), t.thr,
                               [](const auto &r, double x) { return r.thr < x; });
    const std::size_t j = static_cast<std::size_t>(it - e.begin());
    const double w = (t.thr - e[j - 1].thr) / (e[j].thr - e[j - 1].thr);
    const double v = 1000 * ((1 - w) * speed(j - 1) + w * speed(j));
    const double right = ned(a, t.lat, t.lon, 0)[1]; // heading 0: right is east
    EXPECT_NEAR(p.lat, t.thr, thr_round + 1e-10);
    EXPECT_NEAR(p.lon, right / v, thr_round + range_round / v);
    EXPECT_NEAR(p.h, f.sv->ground(t.lat, t.lon), m_round + range_round + 1e-6);
  }
}

// ---------------------------------------------------------------------------

class EndToEndCentre : public ::testing::TestWithParam<ground_case> {};

// The centre point of a scan is its first beam at or left of the vertical
// (nadir angle 0 to one beam step): in level flight it lies right below the
// aircraft or just left of it; with attitude the tilt adds to the beam step.
TEST_P(EndToEndCentre, CentrePointsBelowTheAircraft) {
  flight f(GetParam().args);
  const torva_sim::options &o = f.opt;
  ASSERT_EQ(f.run(), 0) << f.console;
  const auto cps = read_centre(f.dir.read(o.centre));
  ASSERT_EQ(static_cast<long>(cps.size()), f.st.nscans);

  double tilt = 0;
  for (const auto &e : f.sv->trajectory())
    tilt = std::max(tilt, std::fabs(e.pitch) + std::fabs(e.roll));
  const double step = o.swath / o.nmeas;
  const double off = (tilt + step) * deg_rad;
  double prev_thr = 0;
  for (const centre_point &c : cps) {
    SCOPED_TRACE("centre point at " + std::to_string(c.thr) + " h");
    EXPECT_GT(c.thr, prev_thr);
    prev_thr = c.thr;
    const aircraft a = f.at(c.thr);
    EXPECT_NEAR(c.airh, a.h, m_round + 1e-6);
    EXPECT_NEAR(c.h, f.sv->relief(c.lat, c.lon), terrain_tol);
    const auto v = ned(a, c.lat, c.lon, f.sv->ground(c.lat, c.lon));
    const double pos_tol = deg_round * m_per_deg + 0.01;
    const double drop = v[2], across = std::hypot(v[0], v[1]);
    EXPECT_LE(across, drop * std::tan(off) + pos_tol);
    // The range is the beam's length: at least the drop, and no longer than
    // the drop seen at the largest angle from the vertical.
    EXPECT_GE(c.range, drop - 2 * m_round - range_round);
    EXPECT_LE(c.range * std::cos(off), drop + 2 * m_round + range_round);
    if (o.zero_attitude) {
      // Heading 0: left of the track is west, and nothing moves north.
      EXPECT_NEAR(v[0], 0.0, pos_tol);
      EXPECT_LE(v[1], deg_round * m_per_deg);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Surveys, EndToEndCentre,
                         ::testing::Values(ground_case{"Level", small({"--zero-attitude"})},
                                           ground_case{"Attitude", small({})}),
                         [](const ::testing::TestParamInfo<ground_case> &i) {
                           return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------

// The binary records hold the same points as the text lines, to the
// resolution of each form, and the log does not depend on the form. 300
// measurements a scan so that the measurement-number byte wraps.
TEST(EndToEndForms, BinaryAndTextAgreePointForPoint) {
  flight f(small({"--nmeas", "300", "--duration", "0.5"}));
  ASSERT_EQ(f.run_with(10, line10(f.opt, 1)), 0) << f.console;
  const std::string text_console = f.console;
  const auto txt = read_text_points(f.dir.read("points.txt"), false);
  ASSERT_EQ(f.run_with(10, line10(f.opt, 2)), 0) << f.console;
  EXPECT_EQ(f.console, text_console);
  const std::string raw = f.dir.read("points.txt");
  ASSERT_EQ(raw.size(), 18 * txt.size());
  const auto bin = read_binary_points(raw);
  ASSERT_EQ(bin.size(), f.truth.size());

  for (std::size_t k = 0; k < bin.size(); ++k) {
    const binary_point &b = bin[k];
    const text_point &t = txt[k];
    SCOPED_TRACE("point " + std::to_string(k + 1));
    EXPECT_NEAR(b.thr * 1e-7, t.thr, thr_round + 0.5e-7 + 1e-12);
    EXPECT_NEAR(b.lat * 1e-7, t.lat, deg_round + 0.5e-7 + 1e-12);
    EXPECT_NEAR(b.lon * 1e-7, t.lon, deg_round + 0.5e-7 + 1e-12);
    EXPECT_NEAR(b.h * 1e-3, t.h, m_round + 0.5e-3 + 1e-12);
    EXPECT_EQ(ampl_field(b.ampl, 2), t.ampl);
    EXPECT_EQ(b.i, t.i & 0xFF);
    EXPECT_EQ(b.ampl, f.truth[k].ampl & 0xFF);
    // The simulator forms the time as the program does, and prints it finely
    // enough to tell a rounded count from a truncated one.
    EXPECT_NEAR(b.thr * 1e-7, f.truth[k].thr, 0.5e-7 + 1e-10);
    // The finer binary form puts the point on the terrain more tightly.
    EXPECT_NEAR(b.h * 1e-3, f.sv->relief(b.lat * 1e-7, b.lon * 1e-7), 0.0005 + range_round + 0.002);
  }
  EXPECT_EQ(bin.back().i, 300 & 0xFF);
}

TEST(EndToEndForms, OutputTypesZeroAndOneAreIdentical) {
  flight f(small({}));
  ASSERT_EQ(f.run_with(10, line10(f.opt, 0)), 0) << f.console;
  const std::string console0 = f.console, points0 = f.dir.read("points.txt"),
                    centre0 = f.dir.read("centre.txt");
  ASSERT_EQ(f.run_with(10, line10(f.opt, 1)), 0) << f.console;
  EXPECT_FALSE(points0.empty());
  EXPECT_EQ(f.dir.read("points.txt"), points0);
  EXPECT_EQ(f.dir.read("centre.txt"), centre0);
  EXPECT_EQ(f.console, console0);
}

class EndToEndMirror : public ::testing::TestWithParam<ground_case> {};

// Output type 3 reverses the sign of the scan angle: the beam (0, cos a, sin a)
// becomes (0, cos a, -sin a) in the body frame, the reflection of the true
// beam in the body's forward-right plane. Each point must be the truth point
// reflected in that plane through the aircraft.
TEST_P(EndToEndMirror, ReversedAngleReflectsEveryBeam) {
  flight f(GetParam().args);
  ASSERT_EQ(f.run_with(10, line10(f.opt, 3)), 0) << f.console;
  const auto pts = read_text_points(f.dir.read("points.txt"), false);
  ASSERT_EQ(pts.size(), f.truth.size());
  for (std::size_t k = 0; k < pts.size(); ++k) {
    const text_point &p = pts[k];
    const truth_line &t = f.truth[k];
    SCOPED_TRACE("scan " + std::to_string(t.iscan) + " measurement " + std::to_string(t.i));
    const aircraft a = f.at(t.thr);
    const double th = a.pitch * deg_rad, ph = a.roll * deg_rad, ps = a.heading * deg_rad;
    // The body's down axis in north, east, down.
    const std::array<double, 3> d = {
        std::cos(ps) * std::sin(th) * std::cos(ph) + std::sin(ps) * std::sin(ph),
        std::sin(ps) * std::sin(th) * std::cos(ph) - std::cos(ps) * std::sin(ph),
        std::cos(th) * std::cos(ph)};
    const auto v = ned(a, t.lat, t.lon, f.sv->ground(t.lat, t.lon));
    const double along_d = v[0] * d[0] + v[1] * d[1] + v[2] * d[2];
    std::array<double, 3> m;
    for (int c = 0; c < 3; ++c) m[c] = v[c] - 2 * along_d * d[c];
    EXPECT_NEAR(p.thr, t.thr, thr_round + 1e-10);
    EXPECT_NEAR(p.lat, a.lat + m[0] * lat_per_m, deg_round + 2 * range_round * lat_per_m);
    EXPECT_NEAR(p.lon, a.lon + m[1] / (std::cos(a.lat * deg_rad) * m_per_deg),
                deg_round + 2 * range_round / m_per_deg);
    EXPECT_NEAR(p.h, a.h - m[2], m_round + 2 * range_round);
    EXPECT_GT(p.h, a.h) << "a mirrored beam of this scanner points up";
  }
  // The nadir angle is the reversed angle less a quarter turn, below zero for
  // every angle the scanner records, so no scan has a centre point.
  EXPECT_EQ(f.dir.read("centre.txt"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Surveys, EndToEndMirror,
    ::testing::Values(ground_case{"Level", small({"--zero-attitude", "--no-geoid"})},
                      ground_case{"Attitude", small({"--no-geoid"})}),
    [](const ::testing::TestParamInfo<ground_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------

// Nothing carries over from one run to the next: the same input twice gives
// the same bytes in every output and on the console.
TEST(EndToEndRepeat, SameInputSameBytes) {
  flight f(small({"--lcal", "T", "--icalib", "3", "--pcorr", "0.02,0,0,0", "--naver", "2"}));
  const char *files[] = {"points.txt", "centre.txt", "test.out", "test_pcorr.out"};
  ASSERT_EQ(f.run(), 0) << f.console;
  std::vector<std::string> first;
  for (const char *n : files) {
    first.push_back(f.dir.read(n));
    EXPECT_FALSE(first.back().empty()) << n;
  }
  const std::string console = f.console;
  ASSERT_EQ(f.run(), 0) << f.console;
  EXPECT_EQ(f.console, console);
  for (std::size_t k = 0; k < std::size(files); ++k) EXPECT_EQ(f.dir.read(files[k]), first[k]);
}

// ---------------------------------------------------------------------------

struct count_case {
  const char *name;
  std::vector<std::string> args;
  long scans_read, points, centre_points;
  bool points_file;
  int gaps;
};

void PrintTo(const count_case &c, std::ostream *os) {
  *os << c.name;
}

class EndToEndCounts : public ::testing::TestWithParam<count_case> {};

// The summary counts every scan record read (including the one that ends the
// loop, or the end-of-file attempt) and every point that reached the output.
// The small flight has 40 scans of 20 measurements and no gap in time; only
// when averaging does the first point of the run come after measurement 1,
// and its gap is then taken from time 0.
TEST_P(EndToEndCounts, SummaryCountsScansAndPoints) {
  const count_case &c = GetParam();
  flight f(small(c.args));
  ASSERT_EQ(f.st.nscans, 40);
  ASSERT_EQ(f.run(), 0) << f.console;
  char line[80];
  std::snprintf(line, sizeof line, "\n Total number of scans read: %12ld \n", c.scans_read);
  EXPECT_NE(f.console.find(line), std::string::npos) << "no '" << line << "' in\n" << f.console;
  std::snprintf(line, sizeof line, "\n Total number of points output: %12ld \n", c.points);
  EXPECT_NE(f.console.find(line), std::string::npos) << "no '" << line << "' in\n" << f.console;
  int gaps = 0;
  for (const std::string &l : split_lines(f.console)) gaps += l.rfind(" ** time gap scan", 0) == 0;
  EXPECT_EQ(gaps, c.gaps);
  EXPECT_EQ(static_cast<long>(split_lines(f.dir.read("centre.txt")).size()), c.centre_points);
  EXPECT_EQ(f.dir.exists("points.txt"), c.points_file);
  if (c.points_file) {
    EXPECT_EQ(static_cast<long>(split_lines(f.dir.read("points.txt")).size()), c.points);
  }
}

// Scan k (from 0) lies at 9:30:25 + k/20 s; the window 9.50700694 to
// 9.50721528 h lets scans 6 to 20 through and stops the loop at scan 21.
INSTANTIATE_TEST_SUITE_P(
    Surveys, EndToEndCounts,
    ::testing::Values(count_case{"Whole", {}, 41, 800, 40, true, 0},
                      count_case{"Averaged", {"--naver", "3"}, 41, 240, 40, true, 1},
                      count_case{"Thinned", {"--nthin", "3"}, 41, 280, 14, true, 0},
                      count_case{"NoPointsFile", {"--points", "0"}, 41, 800, 40, false, 0},
                      count_case{
                          "Window", {"--window", "9.50700694,9.50721528"}, 21, 300, 15, true, 0}),
    [](const ::testing::TestParamInfo<count_case> &i) { return std::string(i.param.name); });

} // namespace
