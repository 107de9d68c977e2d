// Whole runs with --las on simulated flights. The LAS file is read back by
// the npm reader copc and held against what the same run wrote in its
// points file (text or binary), against the simulator's truth for the
// fields the points file lacks (range, scan angle), and, for projected
// systems, against PROJ's cs2cs. Every run is made on one thread and on
// three (run_dir), which must leave the same bytes.
#include "torva_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <proj.h>
#include <sstream>
#include <string>
#include <vector>

#include "support/binary_points.hpp"
#include "support/las_readback.hpp"
#include "support/run_dir.hpp"
#include "support/text_points.hpp"

namespace torva::testing {
namespace {

std::string join_lines(const std::vector<std::string> &lines) {
  std::string s;
  for (const std::string &l : lines) s += l + '\n';
  return s;
}

std::string last_line(const std::string &console) {
  if (console.empty() || console.back() != '\n') return "(no line end)";
  const std::size_t at = console.rfind('\n', console.size() - 2);
  return console.substr(at == std::string::npos ? 0 : at + 1);
}

// ---------------------------------------------------------------------------
// The points file as the program's users read it.

// How the text points file prints an amplitude of 0 to 255.
std::string ampl_field(int ampl) {
  const std::string s = std::to_string(static_cast<std::int8_t>(static_cast<std::uint8_t>(ampl)));
  return s.size() > 2 ? "**" : std::string(2 - s.size(), ' ') + s;
}

// ---------------------------------------------------------------------------
// What the simulator wrote: every measurement's time, range and beam angle.

struct truth_line {
  long iscan;
  int i;
  double thr, range, gon;
};

class truth_table {
public:
  explicit truth_table(const std::string &text) {
    for (const std::string &l : split_lines(text)) {
      if (l.empty() || l[0] == '#') continue;
      truth_line t{};
      double lat, lon, relief, geoid;
      int ampl;
      std::istringstream in(l);
      in >> t.iscan >> t.i >> t.thr >> lat >> lon >> relief >> geoid >> t.range >> t.gon >> ampl;
      by_number_[t.i].push_back(t);
    }
  }

  // The measurement with this number nearest in time: the same scan, as
  // scans lie a twentieth of a second apart.
  const truth_line *nearest(int i, double thr) const {
    auto it = by_number_.find(i);
    if (it == by_number_.end() || it->second.empty()) return nullptr;
    const truth_line *best = &it->second.front();
    for (const truth_line &t : it->second)
      if (std::fabs(t.thr - thr) < std::fabs(best->thr - thr)) best = &t;
    return best;
  }
  // The beam angle of a measurement number, the same in every scan.
  double gon(int i) const { return by_number_.at(i).front().gon; }

private:
  std::map<int, std::vector<truth_line>> by_number_;
};

// The LAS scan angle of a beam: the simulator's angle in gon runs from the
// right of the track through the vertical (100 gon) to the left; LAS counts
// degrees positive to the right.
double las_scan_angle(double gon) {
  return 90.0 - gon * 0.9;
}

// ---------------------------------------------------------------------------
// A simulated survey in a scratch folder, run in-process.

class flight {
public:
  explicit flight(std::vector<std::string> args) {
    args.insert(args.end(), {"--out", dir.path(""), "--truth"});
    opt = torva_sim::parse_options(args);
    sv = std::make_unique<torva_sim::survey>(opt);
    st = sv->write();
    control = dir.read(torva_sim::control_file);
  }
  flight(const flight &) = delete;
  flight &operator=(const flight &) = delete;

  // Runs with these options on the control text, with control lines
  // (numbered from 1) replaced; notes gets what went to standard error.
  int run(const run_options &opts, const std::map<int, std::string> &lines = {}) {
    auto c = split_lines(control);
    for (const auto &[n, text] : lines) c.at(static_cast<std::size_t>(n - 1)) = text;
    console.clear();
    errors.clear();
    const int status = dir.run(join_lines(c), console, &errors, opts);
    notes = errors;
    return status;
  }

  truth_table truth() const { return truth_table(dir.read(torva_sim::truth_file)); }

  run_dir dir;
  torva_sim::options opt;
  std::unique_ptr<torva_sim::survey> sv;
  torva_sim::survey_stats st;
  std::string control, console, errors, notes;
};

run_options las_to(const std::string &file, const std::string &crs = "",
                   std::uint16_t source_id = 0) {
  run_options o;
  o.las = file;
  o.crs = crs;
  o.source_id = source_id;
  return o;
}

// A small flight: 2 s of 20 scans a second, 20 measurements a scan.
std::vector<std::string> small(std::vector<std::string> more) {
  std::vector<std::string> a = {"--duration", "2", "--nmeas", "20", "--seed", "3"};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// The simulator's scanner header starts its epoch on 2008-06-12: Adjusted
// Standard GPS Time is GPS seconds since 1980-01-06 less 10^9.
double gps_base_of_the_header_day() {
  using namespace std::chrono;
  const auto days = (sys_days{year{2008} / 6 / 12} - sys_days{year{1980} / 1 / 6}).count();
  return static_cast<double>(days) * 86400.0 - 1e9;
}

std::string gps_time_note(const std::string &las, bool dated) {
  return "LAS file \"" + las + "\": GPS time is " +
         (dated ? std::string("Adjusted Standard GPS Time, on the day 2008-06-12 of the scanner "
                              "header\n")
                : std::string("seconds of the day (GPS week time flag): the scanner header gives "
                              "no usable day\n"));
}

// ---------------------------------------------------------------------------
// The LAS file as copc reads it.

las_readback read_las_ok(const std::string &path) {
  las_readback r = read_las(path);
  EXPECT_TRUE(r.ok) << r.error;
  return r;
}

bool is_whole(double v) {
  return std::fabs(v - std::nearbyint(v)) < 1e-6;
}

// The header counts exactly the point records that follow it, nothing
// stands after them, and the bounds are those of the points.
void expect_header_describes_points(const las_readback &r, std::size_t n) {
  EXPECT_EQ(r.points.size(), n);
  EXPECT_EQ(r.number("pointCount"), static_cast<double>(n));
  EXPECT_EQ(r.number("pointCountByReturn", 0), static_cast<double>(n));
  for (std::size_t k = 1; k < 15; ++k) EXPECT_EQ(r.number("pointCountByReturn", k), 0.0) << k;
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(r.number("legacyCounts", k), 0.0) << k;
  EXPECT_EQ(r.number("file_size"), r.number("pointDataOffset") +
                                       static_cast<double>(n) * r.number("pointDataRecordLength"));
  if (n == 0 || r.points.size() != n) return;
  const char *axes[] = {"X", "Y", "Z"};
  for (std::size_t a = 0; a < 3; ++a) {
    SCOPED_TRACE(axes[a]);
    const std::size_t c = r.column(axes[a]);
    double lo = r.points[0][c], hi = lo;
    for (const auto &p : r.points) {
      lo = std::min(lo, p[c]);
      hi = std::max(hi, p[c]);
    }
    EXPECT_EQ(r.number("min", a), lo);
    EXPECT_EQ(r.number("max", a), hi);
  }
}

// The systems of a WKT record: `horizontal` alone, or compound with a
// vertical part named after the geoid grid.
PJ_CONTEXT *quiet_context() {
  PJ_CONTEXT *ctx = proj_context_create();
  proj_log_level(ctx, PJ_LOG_NONE);
  return ctx;
}

bool equivalent(PJ_CONTEXT *ctx, PJ *a, const std::string &definition) {
  PJ *b = proj_create(ctx, definition.c_str());
  PJ *na = a ? proj_normalize_for_visualization(ctx, a) : nullptr;
  PJ *nb = b ? proj_normalize_for_visualization(ctx, b) : nullptr;
  const bool same = na && nb && proj_is_equivalent_to(na, nb, PJ_COMP_EQUIVALENT);
  for (PJ *p : {b, na, nb}) proj_destroy(p);
  return same;
}

void expect_system(const std::string &wkt, const std::string &horizontal,
                   const std::string &geoid_grid) {
  PJ_CONTEXT *ctx = quiet_context();
  PJ *whole = proj_create(ctx, wkt.c_str());
  EXPECT_NE(whole, nullptr) << wkt;
  if (geoid_grid.empty()) {
    EXPECT_TRUE(equivalent(ctx, whole, horizontal)) << wkt;
  } else if (whole) {
    EXPECT_EQ(proj_get_type(whole), PJ_TYPE_COMPOUND_CRS) << wkt;
    PJ *h = proj_crs_get_sub_crs(ctx, whole, 0);
    PJ *v = proj_crs_get_sub_crs(ctx, whole, 1);
    EXPECT_TRUE(h && equivalent(ctx, h, horizontal)) << wkt;
    EXPECT_TRUE(v && proj_get_type(v) == PJ_TYPE_VERTICAL_CRS) << wkt;
    if (v) {
      EXPECT_EQ(std::string(proj_get_name(v)), "height above geoid (grid " + geoid_grid + ")");
    }
    proj_destroy(h);
    proj_destroy(v);
  }
  proj_destroy(whole);
  proj_context_destroy(ctx);
}

// The column indices of the point fields.
struct las_columns {
  explicit las_columns(const las_readback &r)
      : x(r.column("X")), y(r.column("Y")), z(r.column("Z")), intensity(r.column("Intensity")),
        angle(r.column("ScanAngle")), source(r.column("PointSourceId")), time(r.column("GpsTime")),
        range(r.column("Range")), number(r.column("MeasurementNumber")),
        averaged(r.has_column("MeasurementsAveraged") ? r.column("MeasurementsAveraged") : 0) {
    for (const char *f : {"ReturnNumber", "NumberOfReturns"}) ones.push_back(r.column(f));
    for (const char *f : {"Synthetic", "KeyPoint", "Withheld", "Overlap", "ScannerChannel",
                          "ScanDirectionFlag", "EdgeOfFlightLine", "Classification", "UserData"})
      zeros.push_back(r.column(f));
  }
  std::size_t x, y, z, intensity, angle, source, time, range, number, averaged;
  std::vector<std::size_t> ones, zeros;
};

// What a point of the LAS file must agree with besides its points-file line.
struct point_context {
  double gps_base = 0.0; // GpsTime less the point's time of day in seconds
  std::uint16_t source_id = 0;
  int naver = 1;
  const truth_table *truth = nullptr; // none: range and scan angle not checked
};

// Every field of every LAS point against the text points file's line, to
// the precision each of the two stores; the fields the text file lacks
// against the simulator.
void expect_points_match_text(const las_readback &r, const std::vector<text_point> &pts,
                              const point_context &pc) {
  ASSERT_EQ(r.points.size(), pts.size());
  const las_columns c(r);
  for (std::size_t k = 0; k < pts.size(); ++k) {
    SCOPED_TRACE("point " + std::to_string(k + 1));
    const std::vector<double> &v = r.points[k];
    const text_point &t = pts[k];
    // 10^-7 degree and millimetres in the LAS file, 10^-6 degree and
    // centimetres in the text.
    EXPECT_TRUE(is_whole(v[c.x] * 1e7) && is_whole(v[c.y] * 1e7)) << v[c.x] << " " << v[c.y];
    EXPECT_TRUE(is_whole(v[c.z] * 1e3)) << v[c.z];
    EXPECT_NEAR(v[c.x], t.lon, 0.5e-6 + 0.5e-7 + 1e-12);
    EXPECT_NEAR(v[c.y], t.lat, 0.5e-6 + 0.5e-7 + 1e-12);
    EXPECT_NEAR(v[c.z], t.h, 0.005 + 0.0005 + 1e-9);
    const double thr = (v[c.time] - pc.gps_base) / 3600.0;
    EXPECT_NEAR(thr, t.thr, 0.5e-6 + 1e-10);
    // Amplitude 0 to 255 spread over 16 bits.
    const double intensity = v[c.intensity];
    EXPECT_TRUE(is_whole(intensity / 257.0) && intensity >= 0 && intensity <= 65535) << intensity;
    EXPECT_EQ(ampl_field(static_cast<int>(std::lround(intensity / 257.0))), t.ampl) << intensity;
    EXPECT_EQ(v[c.number], t.i);
    // The count of measurements averaged is there when the run averages.
    ASSERT_EQ(r.has_column("MeasurementsAveraged"), pc.naver > 1);
    if (pc.naver > 1) {
      EXPECT_EQ(v[c.averaged], t.navg);
    }
    EXPECT_EQ(v[c.source], pc.source_id);
    for (std::size_t f : c.ones) EXPECT_EQ(v[f], 1) << r.columns[f];
    for (std::size_t f : c.zeros) EXPECT_EQ(v[f], 0) << r.columns[f];
    if (!pc.truth) continue;
    // The range of the measurement that closes the point (the only one
    // without averaging); the scan angle of the beams averaged, which are
    // the navg measurements before it, or the measurement itself.
    const truth_line *m = pc.truth->nearest(t.i, thr);
    ASSERT_NE(m, nullptr) << "no measurement " << t.i << " in the truth";
    EXPECT_NEAR(v[c.range], m->range, 0.0005 + 1e-9);
    double angle = las_scan_angle(m->gon);
    if (pc.naver > 1) {
      angle = 0.0;
      for (int j = t.i - t.navg; j < t.i; ++j) angle += las_scan_angle(pc.truth->gon(j));
      angle /= t.navg;
    }
    EXPECT_NEAR(v[c.angle], angle, 0.003 + 1e-9);
  }
}

// ---------------------------------------------------------------------------

struct text_case {
  const char *name;
  std::vector<std::string> args; // of the simulator
  std::uint16_t source_id;
};

void PrintTo(const text_case &c, std::ostream *os) {
  *os << c.name;
}

class LasRunText : public ::testing::TestWithParam<text_case> {};

// The LAS file holds the points of the text points file, in its order, and
// nothing else; the header describes them.
TEST_P(LasRunText, EveryFieldMatchesThePointsFile) {
  TORVA_NEED_NODE();
  const text_case &tc = GetParam();
  flight f(small(tc.args));
  ASSERT_EQ(f.run(las_to("points.las", "", tc.source_id)), 0) << f.console;
  const bool dated = f.opt.header_epoch;
  // One line on standard error, the same on one thread and on three.
  EXPECT_EQ(f.errors, gps_time_note("points.las", dated));

  const auto pts = read_text_points(f.dir.read(f.opt.points), f.opt.naver > 1);
  ASSERT_FALSE(pts.empty());
  const las_readback r = read_las_ok(f.dir.path("points.las"));
  ASSERT_TRUE(r.ok);
  const truth_table truth = f.truth();
  expect_points_match_text(
      r, pts, {dated ? gps_base_of_the_header_day() : 0.0, tc.source_id, f.opt.naver, &truth});
  expect_header_describes_points(r, pts.size());

  EXPECT_EQ(r.text("fileSignature"), "LASF");
  EXPECT_EQ(r.number("majorVersion"), 1);
  EXPECT_EQ(r.number("minorVersion"), 4);
  EXPECT_EQ(r.number("pointDataRecordFormat"), 6);
  EXPECT_EQ(r.number("pointDataRecordLength"), f.opt.naver > 1 ? 38 : 36);
  EXPECT_EQ(r.number("fileSourceId"), tc.source_id);
  EXPECT_EQ(r.number("globalEncoding"), dated ? 1 + 16 : 16); // GPS time kind, WKT
  EXPECT_EQ(r.text("systemIdentifier"), "RIEGL Q120/220");
  EXPECT_EQ(r.text("generatingSoftware"), "TORVA " TORVA_VERSION);
  for (std::size_t a = 0; a < 3; ++a) {
    EXPECT_EQ(r.number("scale", a), a < 2 ? 1e-7 : 0.001) << a;
    EXPECT_EQ(r.number("offset", a), 0.0) << a;
  }
  expect_system(r.wkt, "EPSG:4326", f.opt.use_geoid ? torva_sim::geoid_file : "");
}

INSTANTIATE_TEST_SUITE_P(
    Flights, LasRunText,
    ::testing::Values(text_case{"GeoidGrid", small({}), 0},
                      text_case{"NoGeoidSourceId", small({"--no-geoid"}), 4242},
                      text_case{"Averaged", small({"--naver", "3", "--nmeas", "60"}), 7},
                      text_case{"Thinned", small({"--nthin", "3", "--heading", "200"}), 0},
                      // Without the header's epoch the file has no day: seconds of the
                      // day, running past midnight.
                      text_case{"SecondsOfTheDay",
                                small({"--no-header-epoch", "--start", "23:59:55"}), 0},
                      text_case{"AttitudeLeverMisalignment",
                                small({"--lever", "1.2,-0.8,2.5", "--misalign", "0.3,-0.4,0.7",
                                       "--lat", "-45", "--lon", "-70"}),
                                65535}),
    [](const ::testing::TestParamInfo<text_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------

class LasRunBinary : public ::testing::TestWithParam<text_case> {};

// The binary points file stores 10^-7 degree and millimetres, as the
// geographic LAS file does: the very same integers, point for point.
TEST_P(LasRunBinary, SameIntegersAsTheBinaryPointsFile) {
  TORVA_NEED_NODE();
  const text_case &tc = GetParam();
  flight f(small(tc.args));
  ASSERT_EQ(f.opt.iout_type, 2);
  ASSERT_EQ(f.run(las_to("points.las", "", tc.source_id)), 0) << f.console;
  const auto pts = read_binary_points(f.dir.read(f.opt.points));
  ASSERT_FALSE(pts.empty());
  const las_readback r = read_las_ok(f.dir.path("points.las"));
  ASSERT_TRUE(r.ok);
  expect_header_describes_points(r, pts.size());
  ASSERT_EQ(r.points.size(), pts.size());
  const las_columns c(r);
  const double base = gps_base_of_the_header_day();
  for (std::size_t k = 0; k < pts.size(); ++k) {
    SCOPED_TRACE("point " + std::to_string(k + 1));
    const std::vector<double> &v = r.points[k];
    const binary_point &b = pts[k];
    EXPECT_TRUE(is_whole(v[c.x] * 1e7) && is_whole(v[c.y] * 1e7) && is_whole(v[c.z] * 1e3));
    EXPECT_EQ(std::llround(v[c.x] * 1e7), b.lon) << v[c.x];
    EXPECT_EQ(std::llround(v[c.y] * 1e7), b.lat) << v[c.y];
    EXPECT_EQ(std::llround(v[c.z] * 1e3), b.h) << v[c.z];
    EXPECT_EQ(v[c.intensity], b.ampl * 257);
    EXPECT_EQ(static_cast<int>(v[c.number]) & 0xFF, b.i);
    EXPECT_EQ(v[c.source], tc.source_id);
    EXPECT_NEAR((v[c.time] - base) / 3600.0 * 1e7, b.thr, 0.5 + 1e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flights, LasRunBinary,
    ::testing::Values(text_case{"Plain", small({"--iout-type", "2"}), 0},
                      // measurement numbers past 255: the binary file keeps the low byte
                      text_case{"AveragedLongScans",
                                small({"--iout-type", "2", "--naver", "4", "--nmeas", "600",
                                       "--duration", "0.5", "--seed", "11"}),
                                9}),
    [](const ::testing::TestParamInfo<text_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------

// Metres on the WGS 84 ellipsoid per degree of latitude and of longitude.
std::pair<double, double> metres_per_degree(double lat) {
  const double a = 6378137.0, e2 = 0.00669437999014, rad = 3.141592653589793 / 180.0;
  const double s = std::sin(lat * rad), w = 1.0 - e2 * s * s;
  return {a * (1.0 - e2) / (w * std::sqrt(w)) * rad, a / std::sqrt(w) * std::cos(lat * rad) * rad};
}

// How far v lies outside [lo, hi].
double outside(double v, double lo, double hi) {
  return v < lo ? lo - v : v > hi ? v - hi : 0.0;
}

struct projected_case {
  const char *name;
  std::vector<std::string> args;
  const char *crs;     // --crs
  const char *system;  // what it must resolve to, for cs2cs and the WKT
  bool northing_first; // cs2cs reads and writes the system's own axis order
};

void PrintTo(const projected_case &c, std::ostream *os) {
  *os << c.name;
}

class LasRunProjected : public ::testing::TestWithParam<projected_case> {};

// The same flight written geographic and projected. The geographic file
// puts each point in a cell of 10^-7 degree; cs2cs takes the projected
// point back to latitude and longitude, which must lie within a millimetre
// of that cell. A point off by more than a millimetre shows wherever it
// lies near its cell's edge, and over hundreds of points some do.
TEST_P(LasRunProjected, AgreesWithCs2csToAMillimetre) {
  TORVA_NEED_NODE();
  ASSERT_STRNE(TORVA_CS2CS, "") << "cs2cs (proj-bin) is missing: run scripts/setup";
  const projected_case &pc = GetParam();
  flight f(small(pc.args));
  ASSERT_EQ(f.run(las_to("geographic.las")), 0) << f.console;
  ASSERT_EQ(f.run(las_to("projected.las", pc.crs)), 0) << f.console;
  const las_readback g = read_las_ok(f.dir.path("geographic.las"));
  const las_readback p = read_las_ok(f.dir.path("projected.las"));
  ASSERT_TRUE(g.ok && p.ok);
  ASSERT_EQ(g.columns, p.columns);
  ASSERT_EQ(p.points.size(), g.points.size());
  ASSERT_GT(p.points.size(), 100u);
  expect_header_describes_points(p, g.points.size());
  const las_columns c(p);

  // Everything but X and Y is the same in both.
  for (std::size_t k = 0; k < p.points.size(); ++k)
    for (std::size_t col = 0; col < p.columns.size(); ++col)
      if (col != c.x && col != c.y) {
        ASSERT_EQ(p.points[k][col], g.points[k][col]) << p.columns[col] << " of point " << k + 1;
      }

  std::string input;
  for (const auto &v : p.points) {
    char line[80];
    const double first = pc.northing_first ? v[c.y] : v[c.x];
    const double second = pc.northing_first ? v[c.x] : v[c.y];
    std::snprintf(line, sizeof line, "%.4f %.4f\n", first, second);
    input += line;
  }
  f.dir.write("projected.txt", input);
  int status = 0;
  const std::string out =
      run_command(shell_quoted(TORVA_CS2CS) + " -f %.12f " + shell_quoted(pc.system) +
                      " EPSG:4326 < " + shell_quoted(f.dir.path("projected.txt")),
                  &status);
  ASSERT_EQ(status, 0) << out;
  std::istringstream lines(out);
  std::vector<std::pair<double, double>> back; // latitude, longitude
  double lat, lon, z;
  while (lines >> lat >> lon >> z) back.emplace_back(lat, lon);
  ASSERT_EQ(back.size(), p.points.size()) << out;

  double worst = 0.0;
  for (std::size_t k = 0; k < back.size(); ++k) {
    SCOPED_TRACE("point " + std::to_string(k + 1));
    const double cell_lat = std::nearbyint(g.points[k][c.y] * 1e7);
    const double cell_lon = std::nearbyint(g.points[k][c.x] * 1e7);
    const auto [north, east] = metres_per_degree(back[k].first);
    const double dn = outside(back[k].first * 1e7, cell_lat - 0.5, cell_lat + 0.5) * 1e-7 * north;
    const double de = outside(back[k].second * 1e7, cell_lon - 0.5, cell_lon + 0.5) * 1e-7 * east;
    EXPECT_LE(dn, 0.001);
    EXPECT_LE(de, 0.001);
    worst = std::max({worst, dn, de});
  }
  RecordProperty("worst_mm_outside_cell", std::to_string(worst * 1000.0));

  // A millimetre in metres; offsets on whole 100 km at or below the
  // flight's first position, the trajectory's first epoch in the window.
  for (std::size_t a = 0; a < 3; ++a) EXPECT_EQ(p.number("scale", a), 0.001) << a;
  EXPECT_EQ(p.number("offset", 2), 0.0);
  const auto &traj = f.sv->trajectory();
  auto first = std::find_if(traj.begin(), traj.end(),
                            [&](const auto &e) { return e.thr >= f.st.t1 - 1.0 / 3600.0; });
  ASSERT_NE(first, traj.end());
  char position[80];
  std::snprintf(position, sizeof position, "%.10f %.10f\n", first->lat, first->lon);
  f.dir.write("first.txt", position);
  const std::string fwd =
      run_command(shell_quoted(TORVA_CS2CS) + " -f %.4f EPSG:4326 " + shell_quoted(pc.system) +
                      " < " + shell_quoted(f.dir.path("first.txt")),
                  &status);
  ASSERT_EQ(status, 0) << fwd;
  double a1 = 0, a2 = 0;
  std::istringstream(fwd) >> a1 >> a2;
  const double fx = pc.northing_first ? a2 : a1, fy = pc.northing_first ? a1 : a2;
  EXPECT_EQ(p.number("offset", 0), std::floor(fx / 100000.0) * 100000.0) << fwd;
  EXPECT_EQ(p.number("offset", 1), std::floor(fy / 100000.0) * 100000.0) << fwd;
  expect_system(p.wkt, pc.system, f.opt.use_geoid ? torva_sim::geoid_file : "");
}

INSTANTIATE_TEST_SUITE_P(
    Flights, LasRunProjected,
    ::testing::Values(projected_case{"UtmNorth", {}, "utm", "EPSG:32632", false},
                      // southern hemisphere, west of the zone's meridian, no geoid
                      projected_case{
                          "UtmSouth",
                          {"--lat", "-45", "--lon", "-70.4", "--heading", "200", "--no-geoid"},
                          "utm",
                          "EPSG:32719",
                          false},
                      projected_case{"LambertEurope", {}, "EPSG:3035", "EPSG:3035", true}),
    [](const ::testing::TestParamInfo<projected_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------

// Every file and folder under a run's folder, by relative name, with the
// contents of the files.
std::map<std::string, std::string> folder_contents(const run_dir &dir) {
  std::map<std::string, std::string> all;
  const std::filesystem::path root = dir.path("");
  for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = std::filesystem::relative(e.path(), root).string();
    all[name] = e.is_regular_file() ? dir.read(name) : std::string("(folder)");
  }
  return all;
}

struct refusal_case {
  const char *what;
  std::map<int, std::string> lines; // control lines replaced
  const char *las;
  const char *console;
};

// A LAS file the run cannot write is refused before anything is created or
// truncated: the console holds the stop line alone, and the outputs of an
// earlier run, the inputs and the folder are as they were.
TEST(LasRun, RefusedBeforeAnyFileIsTouched) {
  const refusal_case cases[] = {
      {"profile mode",
       {{10, "1 1 1 T F 1 F"}},
       "points.las",
       " *** --las needs geographic points: the profile mode (lgeom F) has flight times for "
       "coordinates\n"},
      {"no points file",
       {{4, "0"}},
       "points.las",
       " *** --las holds the points of the points file, and line 4 names none (0)\n"},
      {"missing folder",
       {},
       "missing/points.las",
       " *** cannot create LAS file \"missing/points.las\": No such file or directory\n"},
      {"a folder", {}, "sub", " *** cannot create LAS file \"sub\": Is a directory\n"},
      {"LAZ in a missing folder",
       {},
       "missing/points.laz",
       " *** cannot create LAZ file \"missing/points.laz\": No such file or directory\n"},
      {"the scanner file",
       {},
       "scan.dat",
       " *** LAS file \"scan.dat\" and scanner file \"scan.dat\" are the same file\n"},
      {"the trajectory by another path",
       {},
       "sub/../traj.txt",
       " *** LAS file \"sub/../traj.txt\" and trajectory file \"traj.txt\" are the same file\n"},
      {"the geoid grid",
       {},
       "./geoid.txt",
       " *** LAS file \"./geoid.txt\" and geoid file \"geoid.txt\" are the same file\n"},
      {"the points file",
       {},
       "points.txt",
       " *** LAS file \"points.txt\" and points file \"points.txt\" are the same file\n"},
      {"a points file not there yet",
       {{4, "new.txt"}},
       "sub/../new.txt",
       " *** LAS file \"sub/../new.txt\" and points file \"new.txt\" are the same file\n"},
      {"the centre-point file",
       {},
       "centre.txt",
       " *** LAS file \"centre.txt\" and centre-point file \"centre.txt\" are the same file\n"},
      {"a test file",
       {},
       "test_pcorr.out",
       " *** LAS file \"test_pcorr.out\" and test file \"test_pcorr.out\" are the same file\n"},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.what);
    flight f(small({}));
    std::filesystem::create_directory(f.dir.path("sub"));
    ASSERT_EQ(f.run({}), 0) << f.console;
    const auto before = folder_contents(f.dir);
    ASSERT_FALSE(before.at("points.txt").empty());
    ASSERT_FALSE(before.at("test_pcorr.out").empty());
    EXPECT_EQ(f.run(las_to(c.las), c.lines), 1);
    EXPECT_EQ(f.console, c.console);
    EXPECT_EQ(f.notes, "");
    const auto after = folder_contents(f.dir);
    for (const auto &[name, content] : after) {
      auto it = before.find(name);
      EXPECT_TRUE(it != before.end() && it->second == content) << name << " created or changed";
    }
    for (const auto &[name, content] : before) EXPECT_TRUE(after.count(name)) << name << " removed";
  }
}

// A stop after the LAS file was created but before its first point (an
// input that cannot be read) leaves no LAS file: there is no header to
// trust, and one from an earlier run is gone with the truncation.
TEST(LasRun, StopBeforeTheStartLeavesNoLasFile) {
  const struct {
    const char *what;
    const char *file; // an input to spoil, or "" for none
    std::size_t line; // its line replaced, from 1; 0: the file cut to `keep` bytes
    const char *text; // for the line, or for control line 4 when no input is spoilt
    std::size_t keep;
    const char *stop; // in the stop line
  } cases[] = {
      {"points file cannot be created", "", 0, "missing/points.txt", 0, "missing/points.txt"},
      {"geoid grid", torva_sim::geoid_file, 3, "12 x 14", 0, "\"geoid.txt\""},
      {"trajectory", torva_sim::traj_file, 3, "abc", 0, "\"traj.txt\""},
      {"scanner header", torva_sim::scan_file, 0, "", 100, "end of file met in header"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    flight f(small({}));
    ASSERT_EQ(f.run(las_to("points.las")), 0) << f.console;
    ASSERT_TRUE(f.dir.exists("points.las"));
    std::map<int, std::string> control;
    if (!*c.file) {
      control[4] = c.text;
    } else if (c.line) {
      auto lines = split_lines(f.dir.read(c.file));
      lines.at(c.line - 1) = c.text;
      f.dir.write(c.file, join_lines(lines));
    } else {
      std::filesystem::resize_file(f.dir.path(c.file), c.keep);
    }
    EXPECT_EQ(f.run(las_to("points.las"), control), 1);
    const std::string stop = last_line(f.console);
    EXPECT_EQ(stop.substr(0, 5), " *** ") << f.console;
    EXPECT_NE(stop.find(c.stop), std::string::npos) << stop;
    EXPECT_EQ(f.notes, "");
    EXPECT_FALSE(f.dir.exists("points.las"));
  }
}

// A scanner file cut inside a record's tail stops the run in that scan.
// What the LAS file holds then is exactly what the points file holds, and
// its header counts exactly that: with nothing yet in the file at the stop
// (an early cut) and with a megabyte already in it (a late one).
TEST(LasRun, StopPartWayKeepsThePointsOfThePointsFile) {
  TORVA_NEED_NODE();
  flight f({"--duration", "10", "--nmeas", "200", "--seed", "5"});
  ASSERT_EQ(f.st.nscans, 200);
  const std::string scanner = f.dir.read(torva_sim::scan_file);
  const std::size_t n = 200, record = 11 + 10 * n;
  ASSERT_EQ(scanner.size(), 210 + 200 * record);
  const truth_table truth = f.truth();
  for (std::size_t cut_scan : {3u, 150u}) {
    SCOPED_TRACE("cut in scan " + std::to_string(cut_scan));
    // Inside the 9-byte tail that follows the measurements.
    const std::size_t keep = 210 + (cut_scan - 1) * record + 2 + 10 * n + 4;
    f.dir.write(torva_sim::scan_file, scanner.substr(0, keep));
    ASSERT_EQ(f.run(las_to("points.las")), 1) << last_line(f.console);
    EXPECT_EQ(last_line(f.console), " *** input error in \"scan.dat\": end of file inside the "
                                    "tail of scan record " +
                                        std::to_string(cut_scan) + "\n");
    const auto pts = read_text_points(f.dir.read(f.opt.points), false);
    EXPECT_EQ(pts.size(), (cut_scan - 1) * n);
    const las_readback r = read_las_ok(f.dir.path("points.las"));
    ASSERT_TRUE(r.ok);
    if (cut_scan == 150u) {
      EXPECT_GT(r.number("file_size"), 1 << 20) << "the late cut should come after a megabyte";
    }
    expect_header_describes_points(r, pts.size());
    expect_points_match_text(r, pts, {gps_base_of_the_header_day(), 0, 1, &truth});
  }
}

// A LAS file that takes no bytes: the run stops with the error, as for any
// output, and never ends as a success.
TEST(LasRun, DeviceFullStopsTheRun) {
  flight f(small({}));
  EXPECT_EQ(f.run(las_to("/dev/full")), 1);
  EXPECT_EQ(last_line(f.console),
            " *** write error on LAS file \"/dev/full\": No space left on device\n");
  EXPECT_EQ(f.console.find("Total number of"), std::string::npos) << f.console;
  EXPECT_EQ(f.notes, "");
}

} // namespace
} // namespace torva::testing
