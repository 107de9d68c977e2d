// Checks the simulator against an independent reading of the files it writes:
// the scanner file is decoded byte by byte the way the processing program
// decodes it, and every measurement is georeferenced forward from the
// trajectory file to see that it lands on the simulated ground.
#include "torva_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using torva_sim::options;
using torva_sim::survey;

namespace {

struct written {
  fs::path dir;
  options opt;
  std::unique_ptr<survey> sv;
  torva_sim::survey_stats stats;
  ~written() { fs::remove_all(dir); }
};

std::unique_ptr<written> make(std::vector<std::string> args) {
  static int serial = 0;
  auto w = std::make_unique<written>();
  w->dir = fs::temp_directory_path() /
           ("torva_sim_test_" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" +
            std::to_string(serial++));
  args.insert(args.end(), {"--out", w->dir.string(), "--truth"});
  w->opt = torva_sim::parse_options(args);
  w->sv = std::make_unique<survey>(w->opt);
  w->stats = w->sv->write();
  return w;
}

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines(const fs::path &p) {
  std::istringstream in(slurp(p));
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<double> numbers(const std::string &s) {
  std::istringstream in(s);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

std::uint32_t uint_le(const std::string &b, std::size_t off, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[off + i]);
  return v;
}

double float_le(const std::string &b, std::size_t off) {
  const std::uint32_t u = uint_le(b, off, 4);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

struct truth_line {
  long iscan;
  int i;
  double thr, lat, lon, relief, geoid, range, angle;
  int ampl;
};

std::vector<truth_line> read_truth(const fs::path &dir) {
  std::vector<truth_line> out;
  for (const std::string &l : lines(dir / torva_sim::truth_file)) {
    if (l.empty() || l[0] == '#') continue;
    truth_line t{};
    std::istringstream in(l);
    in >> t.iscan >> t.i >> t.thr >> t.lat >> t.lon >> t.relief >> t.geoid >> t.range >> t.angle >>
        t.ampl;
    out.push_back(t);
  }
  return out;
}

// One decoded measurement with its scan's tags, decoded as the program does.
struct decoded {
  long iscan;
  int i;
  double thr, range, angle;
  int ampl;
};

std::vector<decoded> decode_scan_file(const fs::path &dir, double dtsec) {
  const std::string b = slurp(dir / torva_sim::scan_file);
  const int n = static_cast<int>(uint_le(b, 12, 2));
  const int scanbytes = static_cast<int>(uint_le(b, 4, 2));
  const double ru = float_le(b, 34), au = float_le(b, 38), tu = float_le(b, 42);
  const int period = static_cast<int>(400 / au / static_cast<signed char>(b[46]));
  const std::string te = b.substr(169, 32);
  const double epoch =
      (std::stoi(te.substr(14, 2)) * 0.016666666666666666 + std::stoi(te.substr(11, 2))) +
      std::stoi(te.substr(17, 2)) * 0.0002777777777777778;

  std::vector<decoded> out;
  const std::size_t rec = 11 + 10 * static_cast<std::size_t>(n);
  EXPECT_EQ((b.size() - 210) % rec, 0u) << "file does not end on a record boundary";
  long iscan = 0;
  std::uint32_t sec_prev = 0, tfirst = 0;
  for (std::size_t pos = 210; pos + rec <= b.size(); pos += rec) {
    ++iscan;
    EXPECT_EQ(static_cast<int>(uint_le(b, pos, 2)), scanbytes);
    const std::size_t tail = pos + 2 + 10 * n;
    const std::uint32_t sec = uint_le(b, tail + 3, 3), timer = uint_le(b, tail + 6, 3);
    // Neither repair of the time tags may ever change this recording.
    if (iscan > 1 && sec > sec_prev) {
      EXPECT_LE(tu * timer, 0.9990000128746033) << "seconds repair would fire at scan " << iscan;
    }
    if (iscan == 1) tfirst = timer;
    EXPECT_GT(static_cast<double>(timer) - tfirst, -16700000.0);
    sec_prev = sec;
    for (int i = 0; i < n; ++i) {
      const std::size_t m = pos + 2 + 10 * i;
      decoded d{};
      d.iscan = iscan;
      d.i = i + 1;
      d.range = ru * uint_le(b, m, 3);
      d.ampl = static_cast<unsigned char>(b[m + 3]);
      d.angle = au * 2 * (uint_le(b, m + 4, 3) % period);
      d.thr =
          epoch + ((sec + tu * uint_le(b, m + 7, 3) + tu * timer) + dtsec) * 0.0002777777777777778;
      out.push_back(d);
    }
  }
  return out;
}

struct point {
  double lat, lon, h;
};

// Forward georeferencing from the files alone: trajectory interpolated
// linearly, attitude Rz(heading)·Ry(pitch)·Rx(roll), beam (0, cos a, sin a).
class forward_model {
public:
  explicit forward_model(const fs::path &dir) {
    for (const std::string &l : lines(dir / torva_sim::traj_file)) traj_.push_back(numbers(l));
    const auto ctl = lines(dir / torva_sim::control_file);
    lever_ = numbers(ctl[10]);
    mis_ = numbers(ctl[11]);
  }

  point at(double thr, double range, double angle_gon) {
    while (k_ + 2 < traj_.size() && traj_[k_ + 1][0] < thr) ++k_;
    const auto &p = traj_[k_], &q = traj_[k_ + 1];
    const double f = std::clamp((thr - p[0]) / (q[0] - p[0]), 0.0, 1.0);
    auto lin = [&](double a, double b) { return (1 - f) * a + f * b; };
    double ha = p[6], hb = q[6];
    if (ha > 90 && hb < -90) hb += 360;
    if (ha < -90 && hb > 90) ha += 360;
    const double lat = lin(p[1], q[1]), lon = lin(p[2], q[2]), h = lin(p[3], q[3]);
    const double th = (lin(p[4], q[4]) + mis_[0]) * 0.01745329252;
    const double ph = (lin(p[5], q[5]) + mis_[1]) * 0.01745329252;
    const double ps = (lin(ha, hb) + mis_[2]) * 0.01745329252;
    const double a = angle_gon * 0.015707963268 - 1.5707963268;
    const double fw = lever_[0], rt = lever_[1] - range * std::sin(a),
                 dn = lever_[2] + range * std::cos(a);
    using std::cos, std::sin;
    const double north = cos(ps) * cos(th) * fw +
                         (cos(ps) * sin(th) * sin(ph) - sin(ps) * cos(ph)) * rt +
                         (cos(ps) * sin(th) * cos(ph) + sin(ps) * sin(ph)) * dn;
    const double east = sin(ps) * cos(th) * fw +
                        (sin(ps) * sin(th) * sin(ph) + cos(ps) * cos(ph)) * rt +
                        (sin(ps) * sin(th) * cos(ph) - cos(ps) * sin(ph)) * dn;
    const double down = -sin(th) * fw + cos(th) * sin(ph) * rt + cos(th) * cos(ph) * dn;
    return {lat + north * 8.999280057595392e-06, lon + east / (cos(lat * 0.01745329252) * 111120.0),
            h - down};
  }

private:
  std::vector<std::vector<double>> traj_;
  std::vector<double> lever_, mis_;
  std::size_t k_ = 0;
};

// ---------------------------------------------------------------------------

struct header_case {
  std::vector<std::string> args;
  int nmeas;
  const char *clock;
  const char *source;
};

TEST(TorvaSimHeader, FieldsAtTheirOffsets) {
  const header_case cases[] = {
      {{"--duration", "1"}, 100, "09:30:15", "GPS"},
      {{"--duration", "0.2", "--nmeas", "1000", "--no-header-epoch", "--start", "23:05:07"},
       1000,
       "23:05:07",
       "UTC"},
  };
  for (const header_case &c : cases) {
    auto w = make(c.args);
    const std::string b = slurp(w->dir / torva_sim::scan_file);
    ASSERT_GE(b.size(), 210u);
    EXPECT_EQ(uint_le(b, 0, 4), 210u);
    EXPECT_EQ(uint_le(b, 4, 2), 11u + 10u * c.nmeas);
    EXPECT_EQ(b[7], 10);
    EXPECT_EQ(uint_le(b, 10, 2), 10u);
    EXPECT_EQ(uint_le(b, 12, 2), static_cast<std::uint32_t>(c.nmeas));
    EXPECT_EQ(uint_le(b, 18, 2), 77u);
    EXPECT_EQ(b[23], 8);
    EXPECT_EQ(float_le(b, 34), static_cast<double>(0.01f));
    EXPECT_EQ(float_le(b, 38), static_cast<double>(0.0025f));
    EXPECT_EQ(float_le(b, 42), static_cast<double>(1.0e-6f));
    EXPECT_EQ(b[46], 4);
    // Calibration a, b, c, d, e1..e4, eps1..eps4: everything zero except c2 = 1.
    for (int k = 0; k < 28; ++k)
      EXPECT_EQ(float_le(b, 57 + 4 * k), k == 7 ? 1.0 : 0.0) << "calibration value " << k;
    EXPECT_EQ(b.substr(180, 8), c.clock);
    EXPECT_EQ(b.substr(201, 3), c.source);
  }
}

struct flight_case {
  const char *name;
  std::vector<std::string> args;
};

void PrintTo(const flight_case &c, std::ostream *os) {
  *os << c.name;
}

class TorvaSimFlight : public ::testing::TestWithParam<flight_case> {};

TEST_P(TorvaSimFlight, DecodedMeasurementsAreTheSimulatedOnes) {
  auto w = make(GetParam().args);
  const options &o = w->opt;
  const auto dec = decode_scan_file(w->dir, o.dtsec);
  const auto truth = read_truth(w->dir);
  ASSERT_EQ(dec.size(), truth.size());
  ASSERT_EQ(static_cast<long long>(dec.size()), w->stats.nmeas);
  ASSERT_EQ(dec.back().iscan, w->stats.nscans);

  const double fan = o.swath / 0.9;
  const double tick = 1.0e-6f;
  double prev = 0;
  for (std::size_t m = 0; m < dec.size(); ++m) {
    const decoded &d = dec[m];
    const truth_line &t = truth[m];
    ASSERT_EQ(d.iscan, t.iscan);
    ASSERT_EQ(d.i, t.i);
    EXPECT_EQ(d.ampl, t.ampl);
    EXPECT_NEAR(d.range, t.range, 1e-5);
    EXPECT_NEAR(d.angle, t.angle, 1e-6);
    EXPECT_NEAR(d.thr, t.thr, 1e-10);
    EXPECT_GE(d.range, 1.5);
    // Intended angle: the fan cut into equal steps, on the counter grid.
    const double step = fan / o.nmeas;
    EXPECT_NEAR(d.angle, 100 - fan / 2 + (d.i - 0.5) * step, 0.0025 + 1e-9);
    // Intended time: scans at a steady rate, measurements timed by the angle
    // of a mirror that turns steadily through 200 gon per scan.
    const double sec = o.lead + (d.iscan - 1) / o.scan_rate + d.angle / 200 / o.scan_rate;
    EXPECT_NEAR((d.thr - w->sv->epoch_hours()) * 3600, sec, tick) << "scan " << d.iscan;
    EXPECT_GT(d.thr, prev);
    prev = d.thr;
  }
}

TEST_P(TorvaSimFlight, EveryBeamEndsOnTheGround) {
  auto w = make(GetParam().args);
  const auto dec = decode_scan_file(w->dir, w->opt.dtsec);
  const auto truth = read_truth(w->dir);
  ASSERT_EQ(dec.size(), truth.size());
  forward_model fwd(w->dir);
  long inside = 0;
  for (std::size_t m = 0; m < dec.size(); ++m) {
    const point p = fwd.at(dec[m].thr, dec[m].range, dec[m].angle);
    // The range is stored to half a centimetre; nothing else may add error.
    ASSERT_NEAR(p.h, w->sv->ground(p.lat, p.lon), 0.0051)
        << "scan " << dec[m].iscan << " measurement " << dec[m].i;
    EXPECT_NEAR((p.lat - truth[m].lat) * 111120, 0, 0.005);
    EXPECT_NEAR(w->sv->relief(p.lat, p.lon), truth[m].relief, 0.001);
    EXPECT_NEAR(w->sv->geoid(p.lat, p.lon), truth[m].geoid, 0.001);
    inside += std::fabs(truth[m].relief) < 3.0;
  }
  // The surface regression only takes points within 3 m of the geoid.
  EXPECT_GT(inside, static_cast<long>(dec.size() * 9 / 10));
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, TorvaSimFlight,
    ::testing::Values(
        flight_case{"defaults", {"--duration", "3"}},
        flight_case{"heading_across_the_seam", {"--duration", "40", "--heading", "180"}},
        flight_case{"lever_misalignment_clock_lag",
                    {"--duration", "3", "--lever", "1.5,-0.5,0.8", "--misalign", "0.4,-0.3,1.0",
                     "--dtsec", "2.5", "--lcal", "T"}},
        // Scans 2 and 3 start 0.9995 and 0.9990002 s into a new second: their
        // timers must stay below 0.999 s.
        flight_case{"scan_start_in_last_millisecond",
                    {"--duration", "8", "--scan-rate", "0.500125", "--nmeas", "300"}},
        flight_case{"sparse_trajectory_level_flight",
                    {"--duration", "5", "--traj-rate", "1", "--zero-attitude", "--latt", "F"}},
        flight_case{"wide_fan_full_scans_low_altitude",
                    {"--duration", "0.5", "--nmeas", "1000", "--swath", "120", "--altitude", "40",
                     "--scan-rate", "10"}},
        flight_case{"epoch_from_control_south_west",
                    {"--duration", "3", "--no-header-epoch", "--lsync", "F", "--lat", "-33.5",
                     "--lon", "-70.2", "--heading", "-100"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TorvaSimFlight, HeadingCrossesTheSeamWhenAskedTo) {
  auto w = make({"--duration", "40", "--heading", "180"});
  bool east = false, west = false;
  for (const auto &e : w->sv->trajectory()) {
    EXPECT_GT(e.heading, -180.0);
    EXPECT_LE(e.heading, 180.0);
    east |= e.heading > 175;
    west |= e.heading < -175;
  }
  EXPECT_TRUE(east && west);
}

TEST(TorvaSimFlight, AmplitudesCoverTheByte) {
  auto w = make({"--duration", "5"});
  const auto dec = decode_scan_file(w->dir, 0.0);
  std::vector<int> seen(256, 0);
  for (const decoded &d : dec) seen[d.ampl] = 1;
  EXPECT_TRUE(seen[0] || seen[1]);
  EXPECT_TRUE(seen[254] || seen[255]);
  EXPECT_GT(std::count(seen.begin(), seen.end(), 1), 200);
}

// ---------------------------------------------------------------------------

struct control_case {
  std::vector<std::string> args;
  int line; // 1-based line of the dialogue
  const char *expected;
};

TEST(TorvaSimControl, OptionsReachTheirLines) {
  const control_case cases[] = {
      {{}, 1, "scan.dat"},
      {{}, 2, "traj.txt"},
      {{}, 3, "geoid.txt"},
      {{"--no-geoid"}, 3, "0"},
      {{}, 4, "points.txt"},
      {{"--points", "0"}, 4, "0"},
      {{"--points", "abcdefghijklmnopqrstuvwxyz0123456789"},
       4,
       "abcdefghijklmnopqrstuvwxyz0123456789"},
      {{"--centre", "c.out"}, 5, "c.out"},
      {{"--start", "07:05:09"}, 6, "7.0 5 9.0"},
      {{}, 7, "0.000000 T"},
      {{"--dtsec", "-1.25", "--lsync", "F"}, 7, "-1.250000 F"},
      {{"--window", "9.6,9.7"}, 8, "9.60000000 9.70000000"},
      {{"--area", "60,62,8.5,9.5"}, 9, "60.000000 62.000000 8.500000 9.500000"},
      {{}, 10, "1 1 1 T F 1 T"},
      {{"--naver", "3", "--nthin", "2", "--iout-type", "2", "--latt", "F", "--lcal", "T",
        "--icalib", "5", "--lgeom", "F"},
       10,
       "3 2 2 F T 5 F"},
      {{"--lever", "1,-2,0.5"}, 11, "1.0000 -2.0000 0.5000"},
      {{"--misalign", "0.1,0.2,-0.3"}, 12, "0.1000 0.2000 -0.3000"},
      {{}, 13, "0.0000 0.0000 0.0000 0.0000"},
      {{"--pcorr", "1,2,3,4"}, 13, "1.0000 2.0000 3.0000 4.0000"},
      // Finer coefficients as given: four decimals would make them other ones.
      {{"--pcorr", "0.0012,-0.0003,0.00004,0.000002"}, 13, "0.0012 -0.0003 0.00004 0.000002"},
      {{"--pcorr", "0.123456789,-1e-7,2.5e-12,1e-300"},
       13,
       "0.123456789 -0.0000001 0.0000000000025 1e-300"},
  };
  for (const control_case &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--duration", "0.1"});
    auto w = make(args);
    const auto ctl = lines(w->dir / torva_sim::control_file);
    ASSERT_EQ(ctl.size(), 13u);
    EXPECT_EQ(ctl[c.line - 1], c.expected) << "line " << c.line;
  }
}

TEST(TorvaSimControl, DefaultWindowHoldsTheWholeFlight) {
  auto w = make({"--duration", "4"});
  const auto ctl = lines(w->dir / torva_sim::control_file);
  const auto window = numbers(ctl[7]);
  const auto &traj = w->sv->trajectory();
  const auto dec = decode_scan_file(w->dir, 0.0);
  EXPECT_LE(window[0], traj.front().thr);
  EXPECT_GE(window[1], traj.back().thr);
  EXPECT_LT(traj.front().thr, dec.front().thr);
  EXPECT_GT(traj.back().thr, dec.back().thr);
  // The control epoch and the header epoch must give the same time base.
  const auto e = numbers(ctl[5]);
  EXPECT_EQ((e[1] * 0.016666666666666666 + e[0]) + e[2] * 0.0002777777777777778,
            w->sv->epoch_hours());
}

TEST(TorvaSimGeoid, GridFileCoversTheSurveyNorthToSouth) {
  auto w = make({"--duration", "20", "--heading", "135"});
  const auto text = lines(w->dir / torva_sim::geoid_file);
  const auto hdr = numbers(text[0]);
  ASSERT_EQ(hdr.size(), 6u);
  const int nlat = static_cast<int>((hdr[1] - hdr[0]) / hdr[4] + 1.5);
  const int nlon = static_cast<int>((hdr[3] - hdr[2]) / hdr[5] + 1.5);
  ASSERT_GE(nlat, 2);
  ASSERT_GE(nlon, 2);

  // Every row starts on a line of its own; gather rows as a reader would.
  std::vector<std::vector<double>> rows;
  for (std::size_t l = 1; l < text.size(); ++l) {
    const auto v = numbers(text[l]);
    if (rows.empty() || static_cast<int>(rows.back().size()) == nlon) rows.emplace_back();
    rows.back().insert(rows.back().end(), v.begin(), v.end());
  }
  ASSERT_EQ(static_cast<int>(rows.size()), nlat);
  for (const auto &r : rows) ASSERT_EQ(static_cast<int>(r.size()), nlon);

  const double nw = static_cast<float>(rows.front().front());
  const double se = static_cast<float>(rows.back().back());
  EXPECT_EQ(w->sv->geoid(hdr[1], hdr[2]), nw);
  EXPECT_EQ(w->sv->geoid(hdr[0], hdr[3]), se);
  for (const auto &r : rows)
    for (double v : r) {
      EXPECT_GE(v, 30.0);
      EXPECT_LE(v, 50.0);
    }
  for (const truth_line &t : read_truth(w->dir)) {
    ASSERT_GT(t.lat, hdr[0] + hdr[4]);
    ASSERT_LT(t.lat, hdr[1] - hdr[4]);
    ASSERT_GT(t.lon, hdr[2] + hdr[5]);
    ASSERT_LT(t.lon, hdr[3] - hdr[5]);
  }
}

// --slope adds a plane to the relief, rising by the grade towards the
// azimuth, and the beams still end on the ground it makes.
TEST(TorvaSimTerrain, SlopeTiltsTheReliefAndTheBeamsFollowIt) {
  auto flat = make({"--duration", "3"});
  auto tilted = make({"--duration", "3", "--slope", "8,135"});
  const double c = std::cos(61.0 * 0.017453292519943295);
  const double offsets[][2] = {{0, 0}, {1000, 0}, {0, 1000}, {-700, 700}, {500, -300}};
  for (const auto &o : offsets) {
    const double lat = 61 + o[0] / 111120, lon = 9 + o[1] / (111120 * c);
    const double plane = 0.08 * (o[0] * std::cos(135 * 0.017453292519943295) +
                                 o[1] * std::sin(135 * 0.017453292519943295));
    EXPECT_NEAR(tilted->sv->relief(lat, lon) - flat->sv->relief(lat, lon), plane, 1e-6)
        << o[0] << " m north, " << o[1] << " m east";
  }
  const auto dec = decode_scan_file(tilted->dir, 0);
  forward_model fwd(tilted->dir);
  double lo = 1e9, hi = -1e9;
  for (const decoded &d : dec) {
    const point p = fwd.at(d.thr, d.range, d.angle);
    ASSERT_NEAR(p.h, tilted->sv->ground(p.lat, p.lon), 0.0051) << "scan " << d.iscan;
    lo = std::min(lo, tilted->sv->relief(p.lat, p.lon));
    hi = std::max(hi, tilted->sv->relief(p.lat, p.lon));
  }
  // 8 % across a swath of about 350 m and 180 m of track.
  EXPECT_GT(hi - lo, 20.0);
}

TEST(TorvaSimDeterminism, SeedDecidesTheSurvey) {
  auto a = make({"--duration", "2", "--seed", "7"});
  auto b = make({"--duration", "2", "--seed", "7"});
  auto c = make({"--duration", "2", "--seed", "8"});
  for (const char *f : {torva_sim::scan_file, torva_sim::traj_file, torva_sim::geoid_file}) {
    EXPECT_EQ(slurp(a->dir / f), slurp(b->dir / f)) << f;
    EXPECT_NE(slurp(a->dir / f), slurp(c->dir / f)) << f;
  }
}

// A campaign's flights share their ground when given the same terrain,
// whatever their seeds and starts; without one, each flight has its own.
TEST(TorvaSimTerrain, SharedTerrainIsTheSameForEveryFlight) {
  for (const char *world : {"flat", "wgs84"}) {
    auto a = make({"--duration", "1", "--world", world, "--seed", "3", "--terrain", "61,9,5",
                   "--buildings", "--rough"});
    auto b = make({"--duration", "1", "--world", world, "--seed", "4", "--lat", "61.004", "--lon",
                   "9.01", "--terrain", "61,9,5", "--buildings", "--rough"});
    auto c = make({"--duration", "1", "--world", world, "--seed", "3"});
    auto d = make(
        {"--duration", "1", "--world", world, "--seed", "4", "--lat", "61.004", "--lon", "9.01"});
    int differ = 0, covered = 0;
    for (int i = 0; i < 400; ++i) {
      const double lat = 61.0 + 0.00002 * (i % 20) * 13, lon = 9.0 + 0.00004 * (i / 20) * 11;
      EXPECT_EQ(a->sv->relief(lat, lon), b->sv->relief(lat, lon)) << world << " " << i;
      EXPECT_EQ(a->sv->cover_at(lat, lon), b->sv->cover_at(lat, lon)) << world << " " << i;
      EXPECT_NEAR(a->sv->geoid(lat, lon), b->sv->geoid(lat, lon), 1e-9) << world << " " << i;
      differ += c->sv->relief(lat, lon) != d->sv->relief(lat, lon);
      covered += a->sv->cover_at(lat, lon) != survey::cover::open;
    }
    EXPECT_GT(differ, 390) << world;
    EXPECT_GT(covered, 0) << world;
  }
}

// Buildings stand metres above the ground with a ridge above their eaves,
// rough patches stay within their span; beams end on them as on the ground.
TEST(TorvaSimTerrain, BuildingsAndRoughPatchesRiseFromTheGround) {
  auto plain = make({"--duration", "8", "--terrain", "61,9,5"});
  auto built = make({"--duration", "8", "--terrain", "61,9,5", "--buildings", "--rough"});
  EXPECT_EQ(slurp(plain->dir / torva_sim::traj_file), slurp(built->dir / torva_sim::traj_file));
  int on_building = 0, on_rough = 0, roofs = 0, edges = 0;
  double highest = 0;
  const auto dec = decode_scan_file(built->dir, 0);
  forward_model fwd(built->dir);
  for (const decoded &d : dec) {
    const point p = fwd.at(d.thr, d.range, d.angle);
    const double above = built->sv->relief(p.lat, p.lon) - plain->sv->relief(p.lat, p.lon);
    switch (built->sv->cover_at(p.lat, p.lon)) {
    case survey::cover::building:
      ++on_building;
      EXPECT_GE(above, 4.0);
      EXPECT_LE(above, 11.0);
      highest = std::max(highest, above);
      break;
    case survey::cover::rough:
      ++on_rough;
      EXPECT_GE(above, 0.0);
      EXPECT_LE(above, 0.6);
      break;
    case survey::cover::open:
      EXPECT_EQ(above, 0.0);
      break;
    case survey::cover::vegetation:
      ADD_FAILURE() << "vegetation where none was asked for";
      break;
    }
    // On a wall the beam ends where it passes the roof's edge: its end lies
    // between the open ground and the roof there. Elsewhere it ends on the
    // surface to the centimetre of the range (and on a roof as steep as 1,
    // to what that centimetre moves it sideways).
    const double surface = built->sv->ground(p.lat, p.lon);
    // A beam that ends at a feature's edge, where the ground jumps, may be
    // put across it by the centimetre of its range.
    const double step = 0.1 / 111120;
    bool edge = false;
    for (const auto &o :
         {std::array<double, 2>{step, 0}, {-step, 0}, {0, 2 * step}, {0, -2 * step}})
      edge |= built->sv->cover_at(p.lat + o[0], p.lon + o[1]) != built->sv->cover_at(p.lat, p.lon);
    if (edge) {
      ++edges;
      continue;
    }
    if (built->sv->cover_at(p.lat, p.lon) == survey::cover::building) {
      EXPECT_LE(p.h, surface + 0.0081) << "scan " << d.iscan;
      EXPECT_GE(p.h, plain->sv->ground(p.lat, p.lon) - 0.0051) << "scan " << d.iscan;
      roofs += std::fabs(p.h - surface) <= 0.0081;
    } else {
      // The centimetre of the range also moves the end sideways, by up to
      // half of it, where rough patches and roofs slope up to 0.6 and 1.
      const double slack = survey::cover::rough == built->sv->cover_at(p.lat, p.lon) ? 0.003 : 0;
      ASSERT_NEAR(p.h, surface, 0.0051 + slack) << "scan " << d.iscan;
    }
  }
  EXPECT_GT(roofs, 30);
  EXPECT_LT(edges, static_cast<int>(dec.size() / 100));
  EXPECT_GT(on_building, 50);
  EXPECT_GT(on_rough, 50);
  EXPECT_GT(highest, 6.0);
}

// Range noise moves each range and nothing else, with the asked spread; a
// hidden misalignment moves the beams but leaves the control file as it is.
TEST(TorvaSimErrors, NoiseAndHiddenMisalignment) {
  auto clean = make({"--duration", "3"});
  auto noisy = make({"--duration", "3", "--range-noise", "0.05"});
  auto hidden = make({"--duration", "3", "--hidden-misalign", "0,0.5,0"});
  auto known = make({"--duration", "3", "--misalign", "0,0.5,0"});
  const auto a = read_truth(clean->dir), b = read_truth(noisy->dir), h = read_truth(hidden->dir),
             k = read_truth(known->dir);
  ASSERT_EQ(a.size(), b.size());
  double s = 0, s2 = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].lat, b[i].lat);
    const double d = b[i].range - a[i].range;
    s += d, s2 += d * d;
  }
  const double n = static_cast<double>(a.size()), mean = s / n;
  const double sd = std::sqrt(s2 / n - mean * mean);
  EXPECT_NEAR(mean, 0.0, 4 * 0.05 / std::sqrt(n));
  // The difference of two roundings to the centimetre adds 0.01²/6.
  EXPECT_NEAR(sd, std::sqrt(0.05 * 0.05 + 0.01 * 0.01 / 6), 0.002);

  EXPECT_EQ(slurp(hidden->dir / torva_sim::control_file),
            slurp(clean->dir / torva_sim::control_file));
  EXPECT_NE(slurp(known->dir / torva_sim::control_file),
            slurp(clean->dir / torva_sim::control_file));
  ASSERT_EQ(h.size(), k.size());
  for (std::size_t i = 0; i < h.size(); ++i) {
    ASSERT_EQ(h[i].range, k[i].range) << i;
    ASSERT_EQ(h[i].lat, k[i].lat) << i;
  }
  EXPECT_NE(slurp(hidden->dir / torva_sim::scan_file), slurp(clean->dir / torva_sim::scan_file));
}

// Gross errors: the asked share of the ranges, and only those, carry a
// blunder of 1 to 5 m of either sign; the same seed gives the same ones, and
// another gross seed others, over an unchanged noise.
TEST(TorvaSimErrors, GrossErrorsAreTheAskedShareOfBlunders) {
  auto noisy = make({"--duration", "3", "--range-noise", "0.02"});
  auto gross = make({"--duration", "3", "--range-noise", "0.02", "--gross", "0.05"});
  auto again = make({"--duration", "3", "--range-noise", "0.02", "--gross", "0.05"});
  auto other = make({"--duration", "3", "--range-noise", "0.02", "--gross", "0.05,99"});
  const auto a = read_truth(noisy->dir), g = read_truth(gross->dir), r = read_truth(again->dir),
             o = read_truth(other->dir);
  ASSERT_EQ(a.size(), g.size());
  ASSERT_EQ(a.size(), o.size());
  std::size_t hit = 0, both = 0, positive = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(g[i].range, r[i].range) << i;
    const double d = g[i].range - a[i].range;
    if (d == 0) continue;
    ++hit;
    positive += d > 0;
    // The blunder, to the centimetre the range is stored in.
    EXPECT_GE(std::fabs(d), 1.0 - 0.0051) << i;
    EXPECT_LE(std::fabs(d), 5.0 + 0.0051) << i;
    both += o[i].range != a[i].range;
  }
  const double n = static_cast<double>(a.size()), share = static_cast<double>(hit) / n;
  EXPECT_NEAR(share, 0.05, 4 * std::sqrt(0.05 * 0.95 / n));
  EXPECT_NEAR(static_cast<double>(positive) / static_cast<double>(hit), 0.5,
              4 * 0.5 / std::sqrt(static_cast<double>(hit)));
  // Another seed picks other measurements: they meet by chance only.
  EXPECT_LT(static_cast<double>(both), 0.05 * static_cast<double>(hit) + 4 * std::sqrt(0.05 * hit));
}

// A range offset lengthens every recorded range by itself, to the
// centimetre the ranges are stored in, and leaves the ground points be.
TEST(TorvaSimErrors, RangeOffsetLengthensEveryRange) {
  auto clean = make({"--duration", "3"});
  auto offset = make({"--duration", "3", "--range-offset", "0.25"});
  const auto a = read_truth(clean->dir), b = read_truth(offset->dir);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].lat, b[i].lat) << i;
    ASSERT_NEAR(b[i].range - a[i].range, 0.25, 0.0101) << i;
  }
  EXPECT_EQ(slurp(offset->dir / torva_sim::control_file),
            slurp(clean->dir / torva_sim::control_file));
}

// The ellipsoid world's beam: the ground point it returns lies on the
// straight line from the aircraft (lever arm, then range along the beam) in
// geocentric coordinates, at the terrain's height there; the flight's steps
// cover the distance asked for on the ellipsoid's radii.
TEST(TorvaSimWorld, Wgs84BeamEndsOnTheStraightLineAtTheGround) {
  const double pi = 3.14159265358979323846, a = 6378137.0, f = 1.0 / 298.257223563;
  const double e2 = f * (2.0 - f);
  auto ecef = [&](double lat, double lon, double h) {
    const double s = std::sin(lat * pi / 180), c = std::cos(lat * pi / 180);
    const double n = a / std::sqrt(1.0 - e2 * s * s);
    return std::array<double, 3>{(n + h) * c * std::cos(lon * pi / 180),
                                 (n + h) * c * std::sin(lon * pi / 180), (n * (1 - e2) + h) * s};
  };
  const struct {
    double lat, lon, h;
    torva_sim::vec3 arm, beam;
  } cases[] = {
      {61.0, 9.0, 340.0, {0, 0, 0}, {0, 0, 1}},
      {61.0, 9.0, 1400.0, {0.4, -0.2, 1.1}, {0.1, -0.5, 0.86}},
      {-38.0, 179.999, 2500.0, {0, 0, 0}, {-0.6, 0.3, 0.74}},
      {79.0, -120.0, 5000.0, {1, 2, 3}, {0.3, 0.5, 0.81}},
  };
  const torva_sim::world w(torva_sim::world_kind::wgs84, 60.0, 9.0);
  auto ground = [](double lat, double lon) { return 40.0 + 3.0 * std::sin(lat * 50) + lon * 0.01; };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.lat) + ", " + std::to_string(c.lon));
    const double norm = std::hypot(c.beam[0], c.beam[1], c.beam[2]);
    const torva_sim::vec3 u = {c.beam[0] / norm, c.beam[1] / norm, c.beam[2] / norm};
    const torva_sim::beam_hit hit = w.cast(c.lat, c.lon, c.h, c.arm, u, 0.0, ground);
    // North, east, down at the aircraft in geocentric axes.
    const double sf = std::sin(c.lat * pi / 180), cf = std::cos(c.lat * pi / 180);
    const double sl = std::sin(c.lon * pi / 180), cl = std::cos(c.lon * pi / 180);
    const std::array<double, 3> nv = {-sf * cl, -sf * sl, cf}, ev = {-sl, cl, 0},
                                dv = {-cf * cl, -cf * sl, -sf};
    const auto air = ecef(c.lat, c.lon, c.h);
    std::array<double, 3> line{};
    for (int k = 0; k < 3; ++k)
      line[k] = air[k] + (c.arm[0] + hit.range * u[0]) * nv[k] +
                (c.arm[1] + hit.range * u[1]) * ev[k] + (c.arm[2] + hit.range * u[2]) * dv[k];
    const auto at = ecef(hit.lat, hit.lon, ground(hit.lat, hit.lon));
    EXPECT_LT(std::hypot(line[0] - at[0], line[1] - at[1], line[2] - at[2]), 1e-6);
    EXPECT_LE(std::fabs(hit.lon - c.lon), 1.0) << "the longitude runs on past 180";
  }
  // A step of 1 km north, then 1 km east, on the radii of curvature.
  double lat = 61.0, lon = 9.0;
  w.move(lat, lon, 1000.0, 0.0);
  // The meridian's arc, to the third order, by its radius half way.
  const double s = std::sin((61.0 + lat) / 2 * pi / 180), wv = std::sqrt(1 - e2 * s * s);
  EXPECT_NEAR((lat - 61.0) * pi / 180 * a * (1 - e2) / (wv * wv * wv), 1000.0, 1e-6);
  const double lat1 = lat;
  w.move(lat, lon, 0.0, 1000.0);
  EXPECT_EQ(lat, lat1);
  const double s1 = std::sin(lat1 * pi / 180);
  EXPECT_NEAR((lon - 9.0) * pi / 180 * a / std::sqrt(1 - e2 * s1 * s1) * std::cos(lat1 * pi / 180),
              1000.0, 1e-6);
}

// The truth of an elevation model, asked for, changes nothing else the
// survey writes.
TEST(TorvaSimTruth, ItsOptionsLeaveTheSurveyAsItWas) {
  const std::vector<std::string> args = {"--duration", "4",    "--buildings",   "--rough",
                                         "--gross",    "0.01", "--range-noise", "0.03"};
  auto plain = make(args);
  std::vector<std::string> more = args;
  more.insert(more.end(), {"--truth-classes", "--checkpoints", "25"});
  auto told = make(more);
  for (const char *f : {torva_sim::scan_file, torva_sim::traj_file, torva_sim::geoid_file,
                        torva_sim::control_file, torva_sim::truth_file})
    EXPECT_EQ(slurp(plain->dir / f), slurp(told->dir / f)) << f;
  EXPECT_FALSE(fs::exists(plain->dir / torva_sim::classes_file));
  EXPECT_FALSE(fs::exists(plain->dir / torva_sim::checkpoints_file));
  EXPECT_TRUE(fs::exists(told->dir / torva_sim::classes_file));
  EXPECT_TRUE(fs::exists(told->dir / torva_sim::checkpoints_file));
}

// Each measurement's class is what its beam met, told by where the
// recorded measurement lands (forward from the files alone) above the bare
// earth: the ground on it, vegetation at the height its class says, houses
// metres up, blunders a metre or more off what the beam met.
TEST(TorvaSimTruth, ClassesNameWhatEachBeamMet) {
  auto w = make({"--duration", "10", "--nmeas", "400", "--buildings", "--rough", "--vegetation",
                 "--gross", "0.01", "--truth-classes", "--seed", "9"});
  const auto dec = decode_scan_file(w->dir, 0);
  const auto truth = read_truth(w->dir);
  const auto cls = lines(w->dir / torva_sim::classes_file);
  ASSERT_EQ(cls.size(), dec.size() + 1);
  EXPECT_EQ(cls[0], "# iscan i class terrain");
  forward_model fwd(w->dir);
  std::map<int, int> count;
  for (std::size_t m = 0; m < dec.size(); ++m) {
    const std::vector<double> c = numbers(cls[m + 1]);
    ASSERT_EQ(c.size(), 4u);
    ASSERT_EQ(static_cast<long>(c[0]), dec[m].iscan);
    ASSERT_EQ(static_cast<int>(c[1]), dec[m].i);
    const int k = static_cast<int>(c[2]);
    ++count[k];
    const point p = fwd.at(dec[m].thr, dec[m].range, dec[m].angle);
    const double above = p.h - w->sv->geoid(p.lat, p.lon) - w->sv->terrain(p.lat, p.lon);
    // The bare earth where the beam met what it met, as written.
    EXPECT_NEAR(c[3], w->sv->terrain(truth[m].lat, truth[m].lon), 1e-4);
    const auto at = w->sv->cover_at(truth[m].lat, truth[m].lon);
    const std::string where = "scan " + std::to_string(dec[m].iscan) + " beam " +
                              std::to_string(dec[m].i) + " class " + std::to_string(k);
    // The centimetre of the range, and up to half of it sideways on slopes
    // as steep as a roof's.
    constexpr double slack = 0.012;
    switch (k) {
    case 2:
      ASSERT_NEAR(above, 0, slack) << where;
      break;
    case 3:
      // A rough patch (its edge a truth line's rounding from the beam's
      // end), or vegetation under half a metre.
      ASSERT_NE(at == survey::cover::open ? w->sv->cover_at(p.lat, p.lon) : at,
                survey::cover::building)
          << where;
      ASSERT_GE(above, -slack) << where;
      ASSERT_LE(above, (at == survey::cover::vegetation ? 0.5 : 0.6) + slack) << where;
      break;
    case 4:
    case 5:
      ASSERT_EQ(at, survey::cover::vegetation) << where;
      ASSERT_GE(above, (k == 4 ? 0.5 : 2.0) - slack) << where;
      ASSERT_LE(above, (k == 4 ? 2.0 : 25.0) + slack) << where;
      // Under the crown's top where the beam met it (the crowns' sides are
      // steep: 5 cm for the range's centimetre sideways).
      ASSERT_LE(above, w->sv->canopy(truth[m].lat, truth[m].lon) + 0.05)
          << "under the crown's top; " << where;
      break;
    case 6:
      ASSERT_GE(above, -slack) << where;
      ASSERT_LE(above, 11.0) << where;
      break;
    case 7:
    case 18:
      // A blunder of 1 to 5 m along a beam within 35° of the vertical.
      if (k == 7)
        ASSERT_LT(p.h, truth[m].relief + w->sv->geoid(p.lat, p.lon) - 0.8) << where;
      else
        ASSERT_GT(p.h, truth[m].relief + w->sv->geoid(p.lat, p.lon) + 0.8) << where;
      break;
    default:
      FAIL() << where;
    }
  }
  for (const int k : {2, 3, 5, 6, 7, 18}) EXPECT_GT(count[k], 50) << "class " << k;
  const double n = static_cast<double>(dec.size());
  EXPECT_NEAR((count[7] + count[18]) / n, 0.01, 4 * std::sqrt(0.01 * 0.99 / n));
}

// Checkpoints lie on the bare earth under the swath with the noise asked
// for, never on a house, a third of them in vegetated cover; their heights
// on the points' datum.
TEST(TorvaSimTruth, CheckpointsLieOnTheBareEarthWithTheirNoise) {
  for (const bool geoid : {true, false}) {
    std::vector<std::string> args = {"--duration",   "20",      "--buildings",
                                     "--vegetation", "--rough", "--checkpoints",
                                     "300,0.05",     "--seed",  "4"};
    if (!geoid) args.push_back("--no-geoid");
    auto w = make(args);
    const auto rows = lines(w->dir / torva_sim::checkpoints_file);
    ASSERT_EQ(rows.size(), 303u);
    EXPECT_EQ(rows[0].rfind("# torva-sim checkpoints", 0), 0u);
    EXPECT_NE(rows[0].find(geoid ? "above the geoid grid geoid.txt" : "WGS 84 ellipsoid"),
              std::string::npos)
        << rows[0];
    EXPECT_NE(rows[1].find("0.050 m"), std::string::npos) << rows[1];
    EXPECT_EQ(rows[2], "id,x,y,z,cover");
    double sum = 0, sq = 0;
    int vva = 0;
    for (std::size_t k = 3; k < rows.size(); ++k) {
      std::istringstream in(rows[k]);
      std::string id, x, y, z, cover;
      std::getline(in, id, ','), std::getline(in, x, ','), std::getline(in, y, ',');
      std::getline(in, z, ','), std::getline(in, cover);
      EXPECT_EQ(id,
                "CP" + std::string(4 - std::to_string(k - 2).size(), '0') + std::to_string(k - 2));
      const double lon = std::stod(x), lat = std::stod(y);
      const double dz =
          std::stod(z) - w->sv->terrain(lat, lon) - (geoid ? 0 : w->sv->geoid(lat, lon));
      sum += dz, sq += dz * dz;
      const auto at = w->sv->cover_at(lat, lon);
      EXPECT_NE(at, survey::cover::building);
      EXPECT_EQ(cover == "vva", at == survey::cover::vegetation || at == survey::cover::rough)
          << rows[k];
      vva += cover == "vva";
    }
    EXPECT_EQ(vva, 100);
    const double mean = sum / 300, sd = std::sqrt(sq / 300 - mean * mean);
    EXPECT_NEAR(mean, 0, 4 * 0.05 / std::sqrt(300.0));
    EXPECT_NEAR(sd, 0.05, 0.05 * 4 / std::sqrt(600.0));
  }
}

TEST(TorvaSimOptions, RejectsWhatCannotBeSimulatedOrWritten) {
  const std::vector<std::vector<std::string>> bad = {
      {"--nmeas", "1001"},
      {"--nmeas", "0"},
      {"--swath", "170"},
      {"--scan-rate", "0.05"},
      {"--altitude", "5"},
      {"--duration", "0.01"},
      {"--points", "abcdefghijklmnopqrstuvwxyz0123456789x"},
      {"--centre", ""},
      {"--lcal", "yes"},
      {"--lever", "1,2"},
      {"--seed", "12abc"},
      {"--start", "25:00:00"},
      {"--dtsec", "11"},
      {"--seed"},
      {"--bogus"},
      {"--slope", "30,0"},
      {"--slope", "-1,0"},
      {"--slope", "5"},
      {"--world", "round"},
      {"--world"},
      {"--terrain", "61,9"},
      {"--terrain", "95,9,1"},
      {"--terrain", "61,9,x"},
      {"--range-noise", "-0.1"},
      {"--range-noise", "nan"},
      {"--hidden-misalign", "0,0.1"},
      {"--hidden-misalign", "0,20,0"},
      {"--range-offset", "11"},
      {"--range-offset", "x"},
      {"--gross", "1.5"},
      {"--gross", "-0.01"},
      {"--gross", "nan"},
      {"--gross", "0.05,x"},
      {"--gross", "0.05,1,2"},
      {"--checkpoints", "-1"},
      {"--checkpoints", "100001"},
      {"--checkpoints", "10,2"},
      {"--checkpoints", "10,x"},
      {"--checkpoints", "10,0.1,3"},
  };
  for (const auto &args : bad)
    EXPECT_THROW(torva_sim::parse_options(args), std::invalid_argument) << args[0];
  EXPECT_NO_THROW(torva_sim::parse_options({"--nmeas", "1000", "--dtsec", "10"}));
}

} // namespace
