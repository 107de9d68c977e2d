// The LAS writer, read back with a reader that nobody here wrote (the npm
// package copc, run by node) and, for projected systems, checked against
// PROJ's own cs2cs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <proj.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/las_readback.hpp"
#include "support/run_dir.hpp"
#include "text/rounding.hpp"
#include "text/stop.hpp"
#include "writers/las_writer.hpp"

namespace torva::testing {
using text::binary_field;
namespace {

constexpr double deg = 3.141592653589793 / 180.0;

template <class F> std::string stop_line(F &&f) {
  try {
    f();
  } catch (const run_stop &s) {
    return s.line;
  }
  return "";
}

surface_point point(double thr, double lat, double lon, double h, std::int32_t ampl,
                    double nadir_deg, double range, std::int32_t i, std::int32_t navg = 1) {
  surface_point p;
  p.thr = thr;
  p.lat = lat;
  p.lon = lon;
  p.h = h;
  p.ampl = ampl;
  p.nadir_angle = nadir_deg * deg;
  p.range = range;
  p.i = i;
  p.navg = navg;
  return p;
}

// A scan of n points around a position, every field varied from point to
// point (a fixed sequence, the same on every run).
std::vector<surface_point> scan_near(double thr, double lat, double lon, int n, unsigned seed) {
  std::vector<surface_point> s;
  unsigned x = seed * 2654435761u + 12345u;
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) / 16777216.0; // 0 to 1
  };
  for (int k = 0; k < n; ++k)
    s.push_back(point(thr + k * 2.5e-7, lat + (next() - 0.5) * 0.02, lon + (next() - 0.5) * 0.03,
                      200.0 + (next() - 0.5) * 400.0, static_cast<std::int32_t>(next() * 256.0),
                      (next() - 0.5) * 80.0, 300.0 + next() * 900.0, k + 1,
                      1 + static_cast<std::int32_t>(next() * 4.0)));
  return s;
}

las_setup geographic_setup() {
  las_setup s;
  s.gps_date = calendar_date{2011, 9, 14};
  s.created = calendar_date{2024, 12, 31};
  s.averaged = true; // the points of scan_near() vary the count
  return s;
}

// Starts a writer on path and writes the scans through two encoders taken
// in turn, as workers would; finishes when asked to.
std::string write_scans(las_writer &w, const las_setup &setup,
                        const std::vector<std::vector<surface_point>> &scans) {
  std::ostringstream notes;
  w.start(setup, notes);
  std::unique_ptr<point_encoder> enc[2] = {w.make_encoder(), w.make_encoder()};
  encoded_points buf;
  for (std::size_t k = 0; k < scans.size(); ++k) {
    buf.clear();
    enc[k % 2]->encode(scans[k].data(), scans[k].size(), buf);
    buf.n = scans[k].size();
    w.write(buf);
  }
  return notes.str();
}

std::vector<surface_point> flatten(const std::vector<std::vector<surface_point>> &scans) {
  std::vector<surface_point> all;
  for (const auto &s : scans) all.insert(all.end(), s.begin(), s.end());
  return all;
}

// The scan angle the format should hold for a nadir angle: ours grows to
// the left, the format's to the right, within half a turn either way.
double expected_scan_angle(double nadir_rad) {
  double a = -nadir_rad / deg;
  if (a > 180.0 || a < -180.0) a = std::remainder(a, 360.0);
  return a;
}

// The header's bounds must be those of the points the reader found.
void expect_bounds_of_points(const las_readback &r) {
  const char *axes[] = {"X", "Y", "Z"};
  for (std::size_t a = 0; a < 3; ++a) {
    SCOPED_TRACE(axes[a]);
    const std::size_t c = r.column(axes[a]);
    double lo = 0.0, hi = 0.0;
    for (std::size_t k = 0; k < r.points.size(); ++k) {
      const double v = r.points[k][c];
      if (k == 0 || v < lo) lo = v;
      if (k == 0 || v > hi) hi = v;
    }
    EXPECT_EQ(r.number("min", a), lo);
    EXPECT_EQ(r.number("max", a), hi);
  }
}

// The whole file is the header, the records and the points the header
// counts, nothing more.
void expect_counts(const las_readback &r, std::size_t n) {
  EXPECT_EQ(r.points.size(), n);
  EXPECT_EQ(r.number("pointCount"), static_cast<double>(n));
  EXPECT_EQ(r.number("pointCountByReturn", 0), static_cast<double>(n));
  for (std::size_t k = 1; k < 15; ++k) EXPECT_EQ(r.number("pointCountByReturn", k), 0.0) << k;
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(r.number("legacyCounts", k), 0.0) << k;
  EXPECT_EQ(r.number("file_size"), r.number("pointDataOffset") +
                                       static_cast<double>(n) * r.number("pointDataRecordLength"));
}

// Every field of every point against what went in. Coordinates are checked
// as the integers of the binary points file (geographic) or against the
// projected values given (projected: xy[k]).
void expect_points(const las_readback &r, const std::vector<surface_point> &in,
                   std::uint16_t source_id, double gps_base,
                   const std::vector<std::pair<double, double>> *xy = nullptr,
                   double xy_tolerance = 0.0) {
  ASSERT_EQ(r.points.size(), in.size());
  const std::size_t X = r.column("X"), Y = r.column("Y"), Z = r.column("Z");
  const std::size_t fields[] = {
      r.column("ReturnNumber"),   r.column("NumberOfReturns"),   r.column("Synthetic"),
      r.column("KeyPoint"),       r.column("Withheld"),          r.column("Overlap"),
      r.column("ScannerChannel"), r.column("ScanDirectionFlag"), r.column("EdgeOfFlightLine"),
      r.column("Classification"), r.column("UserData")};
  const double field_values[] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (std::size_t k = 0; k < in.size(); ++k) {
    SCOPED_TRACE("point " + std::to_string(k));
    const std::vector<double> &v = r.points[k];
    const surface_point &p = in[k];
    if (xy) {
      EXPECT_NEAR(v[X], (*xy)[k].first, xy_tolerance);
      EXPECT_NEAR(v[Y], (*xy)[k].second, xy_tolerance);
    } else {
      EXPECT_EQ(std::llround(v[X] * 1e7), binary_field(p.lon * 10000000.0));
      EXPECT_EQ(std::llround(v[Y] * 1e7), binary_field(p.lat * 10000000.0));
    }
    EXPECT_EQ(std::llround(v[Z] * 1000.0), binary_field(p.h * 1000.0));
    EXPECT_EQ(v[r.column("Intensity")], (p.ampl & 0xFF) * 257);
    for (std::size_t f = 0; f < std::size(fields); ++f)
      EXPECT_EQ(v[fields[f]], field_values[f]) << r.columns[fields[f]];
    EXPECT_NEAR(v[r.column("ScanAngle")], expected_scan_angle(p.nadir_angle), 0.003 + 1e-9);
    EXPECT_EQ(v[r.column("PointSourceId")], source_id);
    EXPECT_NEAR(v[r.column("GpsTime")], gps_base + p.thr * 3600.0, 1e-6);
    // Single precision; beyond it, infinity.
    EXPECT_EQ(v[r.column("Range")], std::fabs(p.range) < 0x1.ffffffp127
                                        ? static_cast<double>(static_cast<float>(p.range))
                                        : std::copysign(HUGE_VAL, p.range));
    EXPECT_EQ(v[r.column("MeasurementNumber")], p.i);
    if (r.has_column("MeasurementsAveraged")) {
      EXPECT_EQ(v[r.column("MeasurementsAveraged")], p.navg);
    }
  }
}

// Whether PROJ takes a WKT for the same system as a definition. WKT 1
// leaves out a northing-first axis order, and LAS puts easting in X
// anyway: the order is not compared.
bool same_system(const std::string &wkt, const std::string &definition) {
  PJ_CONTEXT *ctx = proj_context_create();
  proj_log_level(ctx, PJ_LOG_NONE);
  PJ *a = proj_create(ctx, wkt.c_str());
  PJ *b = proj_create(ctx, definition.c_str());
  PJ *na = a ? proj_normalize_for_visualization(ctx, a) : nullptr;
  PJ *nb = b ? proj_normalize_for_visualization(ctx, b) : nullptr;
  const bool same = na && nb && proj_is_equivalent_to(na, nb, PJ_COMP_EQUIVALENT);
  for (PJ *p : {a, b, na, nb}) proj_destroy(p);
  proj_context_destroy(ctx);
  return same;
}

// The parts of a compound system in a WKT: the horizontal one must be the
// definition, the vertical one must name the grid.
void expect_compound(const std::string &wkt, const std::string &horizontal,
                     const std::string &grid) {
  PJ_CONTEXT *ctx = proj_context_create();
  proj_log_level(ctx, PJ_LOG_NONE);
  PJ *c = proj_create(ctx, wkt.c_str());
  ASSERT_NE(c, nullptr) << wkt;
  EXPECT_EQ(proj_get_type(c), PJ_TYPE_COMPOUND_CRS);
  PJ *h = proj_crs_get_sub_crs(ctx, c, 0);
  PJ *v = proj_crs_get_sub_crs(ctx, c, 1);
  const char *h_wkt = h ? proj_as_wkt(ctx, h, PJ_WKT2_2019, nullptr) : nullptr;
  EXPECT_TRUE(h_wkt && same_system(h_wkt, horizontal)) << wkt;
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(proj_get_type(v), PJ_TYPE_VERTICAL_CRS);
  EXPECT_NE(std::string(proj_get_name(v)).find(grid), std::string::npos) << proj_get_name(v);
  for (PJ *p : {h, v, c}) proj_destroy(p);
  proj_context_destroy(ctx);
}

std::size_t expected_data_offset(const las_readback &r) {
  return las_writer::header_size + 54 + (r.wkt.size() + 1) + 54 + r.extras.size() * 192;
}

// Both record layouts: with the count of measurements averaged (38 bytes)
// and without it (36).
TEST(LasWriter, EveryFieldOfEveryPointReadsBack) {
  TORVA_NEED_NODE();
  run_dir dir;
  // Edge cases first: the ends of the coordinate ranges, halves of the
  // last unit, amplitudes at the byte's ends and beyond, scan angles at
  // and past half a turn, counts at the field's end, ranges at and beyond
  // the single-precision range. Records are made two at a time, so the
  // odd ones out sit next to ordinary ones.
  std::vector<std::vector<surface_point>> scans = {{
      point(9.5, 47.123456789, 8.987654321, 432.1234, 0, 0.0, 1.5, 1),
      point(9.5000001, -33.9249, 18.4241, -12.3456, 255, 30.0, 3000.123, 1000),
      point(23.999, -89.9999999, -179.9999999, 8848.86, 128, -30.0, 850.001, 2, 5),
      point(0.0, 89.9999999, 179.9999999, -430.5, 127, 179.999, 0.0, 999, 999),
      point(25.5, 0.0, 0.0, 0.0, 1, -180.0, 1e-3, 65535, 65535),
      point(12.0, 12.00000005, -0.00000005, 0.0005, 300, 200.0, 512.25, 0, 0),
      point(12.0, -12.00000005, 0.00000015, -0.0005, -1, -90.0, 7.75, 3, 2),
      point(12.0, 2.5e-7, -1.5e-7, 1234.5675, 64, 90.0, 99.5, 4, 3), // exact halves
      point(12.0, 1.0, 2.0, 3.0, 9, 10.0, 3.4028234663852886e38, 5), // the largest float
      point(12.0, 1.0, 2.0, 3.0, 9, 10.0, 0x1.ffffffp127, 6),        // rounds to infinity
      point(12.0, 1.0, 2.0, 3.0, 9, 10.0, -1e300, 7),
  }};
  for (unsigned s = 0; s < 3; ++s) scans.push_back(scan_near(10.0 + s * 0.05, 60.2, 9.7, 400, s));
  const std::vector<surface_point> all = flatten(scans);

  struct layout {
    bool averaged;
    std::size_t record_length;
    std::vector<las_extra> extras;
  };
  const layout layouts[] = {
      {true,
       38,
       {{"Range", "float", 4},
        {"MeasurementNumber", "unsigned", 2},
        {"MeasurementsAveraged", "unsigned", 2}}},
      {false, 36, {{"Range", "float", 4}, {"MeasurementNumber", "unsigned", 2}}},
  };
  for (const layout &l : layouts) {
    SCOPED_TRACE(l.averaged ? "averaged" : "not averaged");
    const std::string path = dir.path(l.averaged ? "averaged.las" : "single.las");
    las_setup setup = geographic_setup();
    setup.source_id = 4242;
    setup.averaged = l.averaged;
    {
      las_writer w(path);
      write_scans(w, setup, scans);
      EXPECT_EQ(w.points_written(), all.size());
      w.finish();
    }

    const las_readback r = read_las(path);
    ASSERT_TRUE(r.ok) << r.error;
    // On 2011-09-14, GPS second 10^9 came at 01:46:40.
    expect_points(r, all, 4242, -6400.0);
    expect_counts(r, all.size());
    expect_bounds_of_points(r);

    EXPECT_EQ(r.text("fileSignature"), "LASF");
    EXPECT_EQ(r.number("majorVersion"), 1);
    EXPECT_EQ(r.number("minorVersion"), 4);
    EXPECT_EQ(r.number("pointDataRecordFormat"), 6);
    EXPECT_EQ(r.number("pointDataRecordLength"), static_cast<double>(l.record_length));
    EXPECT_EQ(las_record_length(l.averaged), l.record_length);
    EXPECT_EQ(r.number("headerLength"), 375);
    EXPECT_EQ(r.number("fileSourceId"), 4242);
    EXPECT_EQ(r.number("globalEncoding"), 1 + 16); // Adjusted Standard GPS Time, WKT
    EXPECT_EQ(r.text("systemIdentifier"), "RIEGL Q120/220");
    EXPECT_EQ(r.text("generatingSoftware"), "TORVA " TORVA_VERSION);
    EXPECT_EQ(r.number("fileCreationDayOfYear"), 366);
    EXPECT_EQ(r.number("fileCreationYear"), 2024);
    EXPECT_EQ(r.number("evlrCount"), 0);
    EXPECT_EQ(r.number("waveformDataOffset"), 0);
    for (std::size_t a = 0; a < 3; ++a) {
      EXPECT_EQ(r.number("scale", a), a < 2 ? 1e-7 : 0.001) << a;
      EXPECT_EQ(r.number("offset", a), 0.0) << a;
    }

    EXPECT_EQ(r.number("vlrCount"), 2);
    ASSERT_EQ(r.vlrs.size(), 2u);
    EXPECT_EQ(r.vlrs[0].user, "LASF_Projection");
    EXPECT_EQ(r.vlrs[0].record, 2112);
    EXPECT_TRUE(r.wkt_terminated);
    EXPECT_TRUE(same_system(r.wkt, "EPSG:4326")) << r.wkt;
    EXPECT_EQ(r.vlrs[1].user, "LASF_Spec");
    EXPECT_EQ(r.vlrs[1].record, 4);
    EXPECT_EQ(r.vlrs[1].length, l.extras.size() * 192u);
    EXPECT_EQ(r.number("pointDataOffset"), static_cast<double>(expected_data_offset(r)));
    ASSERT_EQ(r.extras.size(), l.extras.size());
    for (std::size_t k = 0; k < l.extras.size(); ++k) {
      EXPECT_EQ(r.extras[k].name, l.extras[k].name);
      EXPECT_EQ(r.extras[k].type, l.extras[k].type);
      EXPECT_EQ(r.extras[k].length, l.extras[k].length);
    }
  }
}

// Large batches go to the file without a copy, small ones through the
// buffer: both ways, in every order, end up as one sequence of points.
TEST(LasWriter, BatchesLargeAndSmallReadBackInOrder) {
  TORVA_NEED_NODE();
  run_dir dir;
  const std::string path = dir.path("points.las");
  // Straight to the file at the start, buffered, appended to the buffer
  // until it drains, straight to the file again, buffered to the end.
  const std::vector<std::vector<surface_point>> scans = {
      scan_near(10.0, 60.2, 9.7, 4000, 1), scan_near(10.1, 60.3, 9.8, 7, 2),
      scan_near(10.2, 60.1, 9.6, 30000, 3), scan_near(10.3, 60.4, 9.5, 3200, 4),
      scan_near(10.4, 60.2, 9.9, 5, 5)};
  const std::vector<surface_point> all = flatten(scans);
  {
    las_writer w(path);
    write_scans(w, geographic_setup(), scans);
    EXPECT_EQ(w.points_written(), all.size());
    w.finish();
  }
  const las_readback r = read_las(path);
  ASSERT_TRUE(r.ok) << r.error;
  expect_points(r, all, 0, -6400.0);
  expect_counts(r, all.size());
  expect_bounds_of_points(r);
}

// The GPS time field and the header bit that says which time it is, from
// the scanner header's day; the anchors are GPS calendar facts.
TEST(LasWriter, GpsTimeFromTheScannerHeadersDay) {
  TORVA_NEED_NODE();
  struct row {
    std::optional<calendar_date> day;
    double thr;
    double gps_time;
    bool adjusted;
    const char *note;
  } rows[] = {
      // GPS second 10^9: 2011-09-14 01:46:40
      {calendar_date{2011, 9, 14}, 1.0 + 46.0 / 60.0 + 40.0 / 3600.0, 0.0, true,
       "Adjusted Standard GPS Time, on the day 2011-09-14"},
      // the origin of GPS time
      {calendar_date{1980, 1, 6}, 0.0, -1e9, true, "on the day 1980-01-06"},
      // Thursday of GPS week 1483, 10:00
      {calendar_date{2008, 6, 12}, 10.0, 1483 * 604800.0 + 4 * 86400.0 + 36000.0 - 1e9, true,
       "on the day 2008-06-12"},
      // past midnight the time runs on into the next day
      {calendar_date{2008, 6, 12}, 24.5, 1483 * 604800.0 + 5 * 86400.0 + 1800.0 - 1e9, true,
       "on the day 2008-06-12"},
      // no day, or one before GPS time began: seconds of the day
      {std::nullopt, 10.0, 36000.0, false, "seconds of the day"},
      {calendar_date{1980, 1, 5}, 10.0, 36000.0, false, "seconds of the day"},
  };
  for (const row &rw : rows) {
    SCOPED_TRACE(rw.note);
    run_dir dir;
    const std::string path = dir.path("t.las");
    las_setup setup = geographic_setup();
    setup.gps_date = rw.day;
    std::string notes;
    {
      las_writer w(path);
      notes = write_scans(w, setup, {{point(rw.thr, 50.0, 10.0, 100.0, 9, 0.0, 400.0, 1)}});
      w.finish();
    }
    EXPECT_NE(notes.find(rw.note), std::string::npos) << notes;
    EXPECT_EQ(notes.find("LAS file \"" + path + "\": GPS time is "), 0u) << notes;
    EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 1) << notes;
    const las_readback r = read_las(path);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.points.size(), 1u);
    EXPECT_NEAR(r.points[0][r.column("GpsTime")], rw.gps_time, 1e-6);
    EXPECT_EQ(r.number("globalEncoding"), rw.adjusted ? 17 : 16);
  }
}

TEST(LasWriter, UtmZoneOfTheFirstPoint) {
  struct row {
    double lat, lon;
    const char *crs;
  } rows[] = {
      {60.0, 9.5, "EPSG:32632"},
      {-33.9, 18.4, "EPSG:32734"},
      {0.0, 0.0, "EPSG:32631"},
      {-0.000001, -0.1, "EPSG:32730"},
      {10.0, -179.99, "EPSG:32601"},
      {10.0, 179.99, "EPSG:32660"},
      {10.0, 180.0, "EPSG:32601"},
      {10.0, -180.0, "EPSG:32601"},
      {10.0, 540.0 - 3.0, "EPSG:32660"},
      {71.9, 10.0, "EPSG:32632"},
      {-80.0, 10.0, "EPSG:32732"},
      // southern Norway belongs to zone 32 from 3 E
      {60.5, 5.3, "EPSG:32632"},
      {60.5, 2.9, "EPSG:32631"},
      {64.0, 5.3, "EPSG:32631"},
      // Svalbard: zones 31, 33, 35 and 37 only
      {78.0, 8.0, "EPSG:32631"},
      {78.0, 9.0, "EPSG:32633"},
      {78.0, 20.9, "EPSG:32633"},
      {78.0, 21.0, "EPSG:32635"},
      {78.0, 33.0, "EPSG:32637"},
      {78.0, 42.0, "EPSG:32638"},
      {84.0, 10.0, "EPSG:32633"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.lat) + " " + std::to_string(r.lon));
    EXPECT_EQ(utm_crs_for(r.lat, r.lon), r.crs);
  }
  for (double lat : {84.01, -80.01, 90.0, std::nan("")})
    EXPECT_NE(stop_line([&] { utm_crs_for(lat, 10.0); }).find("lies outside the UTM zones"),
              std::string::npos)
        << lat;
  EXPECT_NE(stop_line([&] { utm_crs_for(10.0, std::nan("")); }), "");
}

// Projected coordinates against cs2cs, point by point, to a millimetre;
// the WKT record against the system asked for. Whatever the unit, the
// offsets are round (100 km, or a power of ten of the unit below it) and
// the scale a millimetre or finer that still reaches some hundreds of
// kilometres from the first point.
TEST(LasWriter, ProjectedCoordinatesAgreeWithCs2cs) {
  TORVA_NEED_NODE();
  ASSERT_STRNE(TORVA_CS2CS, "") << "cs2cs (proj-bin) is missing: run scripts/setup";
  const std::string utm32 = "+proj=utm +zone=32 +datum=WGS84 +units=";
  struct row {
    std::string option;
    double lat, lon;
    std::string system;  // for cs2cs and the WKT comparison: a code or a PROJ string
    bool northing_first; // cs2cs writes the system's own axis order
    double unit;         // metres per unit of the system
    const char *geoid;
    double step, scale; // of the offsets and of X and Y, in the system's unit
    double far;         // degrees south of the first point for one more scan; 0: none
  } rows[] = {
      {"utm", 60.0, 9.5, "EPSG:32632", false, 1.0, "", 1e5, 0.001, 4.0},
      {"utm", -33.9, 18.4, "EPSG:32734", false, 1.0, "geoid_za.txt", 1e5, 0.001, 0.0},
      {"EPSG:3035", 50.0, 10.0, "EPSG:3035", true, 1.0, "", 1e5, 0.001, 0.0},
      {"EPSG:2056", 46.95, 7.44, "EPSG:2056", false, 1.0, "ch.txt", 1e5, 0.001, 0.0},
      {"EPSG:2263", 40.7, -73.9, "EPSG:2263", false, 1200.0 / 3937.0, "", 1e5, 0.001, 4.0},
      // cs2cs reads the same system by its code
      {"+proj=utm +zone=33 +datum=WGS84", 48.2, 16.4, "EPSG:32633", false, 1.0, "", 1e5, 0.001,
       0.0},
      // Northings of thousands of units: the offsets must be 100 km in the
      // unit, not 100,000 units.
      {utm32 + "km", 60.0, 9.5, utm32 + "km", false, 1000.0, "", 100.0, 1e-6, 4.0},
      {utm32 + "km", -33.9, 9.5, utm32 + "km", false, 1000.0, "", 100.0, 1e-6, 4.0},
      {utm32 + "cm", 60.0, 9.5, utm32 + "cm", false, 0.01, "", 1e7, 0.1, 4.0},
      {utm32 + "mm", 60.0, 9.5, utm32 + "mm", false, 0.001, "", 1e8, 1.0, 4.0},
      {utm32 + "ft", 60.0, 9.5, utm32 + "ft", false, 0.3048, "", 1e5, 0.001, 4.0},
      {utm32 + "in", 60.0, 9.5, utm32 + "in", false, 0.0254, "", 1e6, 0.01, 4.0},
      {utm32 + "mi", 60.0, 9.5, utm32 + "mi", false, 1609.344, "", 10.0, 1.0 / 1609344.0, 4.0},
  };
  for (const row &rw : rows) {
    SCOPED_TRACE(rw.option + " at latitude " + std::to_string(rw.lat));
    run_dir dir;
    const std::string path = dir.path("p.las");
    std::vector<std::vector<surface_point>> scans;
    scans.push_back({point(9.0, rw.lat, rw.lon, 321.0, 50, 1.0, 600.0, 1)});
    for (unsigned s = 0; s < 4; ++s)
      scans.push_back(scan_near(9.0 + s * 0.01, rw.lat + 0.05 * s, rw.lon - 0.07 * s, 60, s + 7));
    if (rw.far > 0.0) scans.push_back(scan_near(9.1, rw.lat - rw.far, rw.lon, 60, 11));
    const std::vector<surface_point> all = flatten(scans);

    las_setup setup = geographic_setup();
    setup.crs = rw.option;
    setup.first_lat = rw.lat;
    setup.first_lon = rw.lon;
    setup.geoid_file = rw.geoid;
    {
      las_writer w(path);
      write_scans(w, setup, scans);
      w.finish();
    }

    // cs2cs takes a PROJ string as the target in words of its own after
    // +to; PROJ's own functions take it as a system with +type=crs.
    const bool proj_string = rw.system[0] == '+';
    const std::string cs2cs_target = proj_string ? "+to " + rw.system : shell_quoted(rw.system);
    const std::string system = proj_string ? rw.system + " +type=crs" : rw.system;
    std::string input;
    for (const surface_point &p : all) {
      char line[80];
      std::snprintf(line, sizeof line, "%.12f %.12f\n", p.lat, p.lon);
      input += line;
    }
    dir.write("in.txt", input);
    int status = 0;
    const std::string out = run_command(shell_quoted(TORVA_CS2CS) + " -f %.10f EPSG:4326 " +
                                            cs2cs_target + " < " + shell_quoted(dir.path("in.txt")),
                                        &status);
    ASSERT_EQ(status, 0) << out;
    std::vector<std::pair<double, double>> xy;
    std::istringstream lines(out);
    double a, b, z;
    while (lines >> a >> b >> z)
      xy.push_back(rw.northing_first ? std::pair{b, a} : std::pair{a, b});
    ASSERT_EQ(xy.size(), all.size()) << out;

    const las_readback r = read_las(path);
    ASSERT_TRUE(r.ok) << r.error;
    expect_points(r, all, 0, -6400.0, &xy, 0.001 / rw.unit);
    expect_counts(r, all.size());
    expect_bounds_of_points(r);
    // A millimetre or finer, offsets rounded down from the first point.
    EXPECT_LE(r.number("scale", 0) * rw.unit, 0.001 + 1e-12);
    EXPECT_DOUBLE_EQ(r.number("scale", 0), rw.scale);
    EXPECT_DOUBLE_EQ(r.number("scale", 1), rw.scale);
    EXPECT_EQ(r.number("scale", 2), 0.001);
    EXPECT_DOUBLE_EQ(r.number("offset", 0), std::floor(xy[0].first / rw.step) * rw.step);
    EXPECT_DOUBLE_EQ(r.number("offset", 1), std::floor(xy[0].second / rw.step) * rw.step);
    EXPECT_EQ(r.number("offset", 2), 0.0);
    if (*rw.geoid)
      expect_compound(r.wkt, system, rw.geoid);
    else
      EXPECT_TRUE(same_system(r.wkt, system)) << r.wkt;
  }
}

// Coordinates as PROJ's command-line programs give them, one line per
// point: the first three numbers of each.
std::vector<std::array<double, 3>> coordinates_from(const std::string &program,
                                                    const std::string &arguments,
                                                    const std::string &input, const run_dir &dir) {
  dir.write("in.txt", input);
  int status = 0;
  const std::string out = run_command(
      shell_quoted(program) + " " + arguments + " < " + shell_quoted(dir.path("in.txt")), &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::array<double, 3>> xyz;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::array<double, 3> c{};
    std::istringstream in(line);
    if (in >> c[0] >> c[1] >> c[2]) xyz.push_back(c);
  }
  return xyz;
}

// The trajectory in another frame than WGS 84: every point against cs2cs
// given the same frame, epoch and system, X, Y and Z (PROJ's, or the
// points' own above a geoid grid) to a millimetre. ITRF2014 to ETRS89 is
// checked once more against cct on the pipeline written out here from the
// EUREF rotation rates of ETRF2014 (0.085, 0.531 and -0.770 mas a year since
// 1989), not from PROJ's database; and against the same points taken from
// WGS 84 by PROJ's null transformation, which misses the plate's motion.
TEST(LasWriter, DatumChangesAgreeWithCs2csAndCct) {
  TORVA_NEED_NODE();
  ASSERT_STRNE(TORVA_CS2CS, "") << "cs2cs (proj-bin) is missing: run scripts/setup";
  ASSERT_STRNE(TORVA_CCT, "") << "cct (proj-bin) is missing: run scripts/setup";
  const std::string euref_etrf2014 =
      "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=cart "
      "+ellps=GRS80 +step +proj=helmert +drx=0.000085 +dry=0.000531 +drz=-0.00077 "
      "+t_epoch=1989 +convention=position_vector +step +inv +proj=cart +ellps=GRS80 +step "
      "+proj=utm +zone=32 +ellps=GRS80";
  struct row {
    const char *what;
    std::string frame; // "" for WGS 84 as always
    double epoch;      // NaN: none
    std::string crs;
    double lat, lon;
    const char *geoid;
    bool heights;        // Z is PROJ's, not the point's
    bool northing_first; // cs2cs writes the system's own axis order
    const char *note;    // in the notes; "" for none about the datum
    std::string cct;     // a pipeline for cct to agree with too
  } rows[] = {
      {"WGS 84 to ETRS89 as always", "", std::nan(""), "EPSG:25832", 50.0, 9.0, "", false, false,
       "through \"Inverse of ETRS89 to WGS 84 (1) + UTM zone 32N\", accurate to 1 m, more than "
       "the 0.1 m of --max-datum-error",
       ""},
      {"ITRF2014 at 2026.9 to ETRS89", "EPSG:7912", 2026.9, "EPSG:25832", 50.0, 9.0, "", true,
       false, "", euref_etrf2014},
      {"ITRF2014 at 2026.9 to NAD83(2011)", "EPSG:7912", 2026.9, "EPSG:6339", 47.0, -123.0, "",
       true, false, "", ""},
      {"ETRS89 to DHDN through the BETA2007 grid", "EPSG:4937", std::nan(""), "EPSG:31467", 50.0,
       9.0, "", true, true, "accurate to 0.9 m", ""},
      {"ellipsoidal heights to EGM96 heights", "", std::nan(""), "EPSG:32632+5773", 61.0, 9.5, "",
       true, false, "through \"WGS 84 to EGM96 height (1) + UTM zone 32N\", accurate to 1 m", ""},
      {"heights above a geoid grid stay", "EPSG:7912", 2026.9, "EPSG:25832", 50.0, 9.0, "geoid.txt",
       false, false, "", euref_etrf2014},
  };
  std::vector<std::array<double, 3>> as_always, from_itrf; // rows 0 and 1, the same points
  for (const row &rw : rows) {
    SCOPED_TRACE(rw.what);
    run_dir dir;
    const std::string path = dir.path("p.las");
    std::vector<std::vector<surface_point>> scans;
    for (unsigned k = 0; k < 4; ++k)
      scans.push_back(scan_near(9.0 + k * 0.01, rw.lat + 0.004 * k, rw.lon - 0.006 * k, 80, k + 3));
    const std::vector<surface_point> all = flatten(scans);
    las_setup setup = geographic_setup();
    setup.crs = rw.crs;
    setup.first_lat = rw.lat;
    setup.first_lon = rw.lon;
    setup.geoid_file = rw.geoid;
    setup.datum.frame = rw.frame;
    setup.datum.epoch = rw.epoch;
    std::string notes;
    {
      las_writer w(path);
      notes = write_scans(w, setup, scans);
      w.finish();
    }
    if (*rw.note) {
      EXPECT_NE(notes.find(rw.note), std::string::npos) << notes;
    } else {
      EXPECT_EQ(notes.find("PROJ takes"), std::string::npos) << notes;
    }

    const las_readback r = read_las(path);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.points.size(), all.size());
    const std::size_t X = r.column("X"), Y = r.column("Y"), Z = r.column("Z");
    const bool with_epoch = !std::isnan(rw.epoch);
    std::string input, lonlat;
    for (const surface_point &p : all) {
      char line[160];
      std::snprintf(line, sizeof line,
                    with_epoch ? "%.12f %.12f %.6f %.4f\n" : "%.12f %.12f %.6f\n", p.lat, p.lon,
                    p.h, rw.epoch);
      input += line;
      std::snprintf(line, sizeof line, "%.12f %.12f %.6f %.4f\n", p.lon, p.lat, p.h, rw.epoch);
      lonlat += line;
    }
    const std::string source =
        rw.frame.empty() ? (rw.heights ? "EPSG:4979" : "EPSG:4326") : rw.frame;
    auto expected = coordinates_from(TORVA_CS2CS, "-f %.10f " + source + " " + shell_quoted(rw.crs),
                                     input, dir);
    ASSERT_EQ(expected.size(), all.size());
    for (auto &e : expected)
      if (rw.northing_first) std::swap(e[0], e[1]);
    std::vector<std::array<double, 3>> by_cct;
    if (!rw.cct.empty()) {
      // cct takes the pipeline word by word.
      by_cct = coordinates_from(TORVA_CCT, "-d 10 " + rw.cct, lonlat, dir);
      ASSERT_EQ(by_cct.size(), all.size());
    }
    double worst = 0.0, worst_cct = 0.0;
    for (std::size_t k = 0; k < all.size(); ++k) {
      SCOPED_TRACE("point " + std::to_string(k));
      const std::vector<double> &v = r.points[k];
      const double z = rw.heights ? expected[k][2] : all[k].h;
      EXPECT_NEAR(v[X], expected[k][0], 0.001);
      EXPECT_NEAR(v[Y], expected[k][1], 0.001);
      EXPECT_NEAR(v[Z], z, 0.001);
      worst = std::max({worst, std::fabs(v[X] - expected[k][0]), std::fabs(v[Y] - expected[k][1]),
                        std::fabs(v[Z] - z)});
      if (by_cct.empty()) continue;
      const double zc = rw.heights ? by_cct[k][2] : all[k].h;
      EXPECT_NEAR(v[X], by_cct[k][0], 0.001);
      EXPECT_NEAR(v[Y], by_cct[k][1], 0.001);
      EXPECT_NEAR(v[Z], zc, 0.001);
      worst_cct = std::max({worst_cct, std::fabs(v[X] - by_cct[k][0]),
                            std::fabs(v[Y] - by_cct[k][1]), std::fabs(v[Z] - zc)});
    }
    RecordProperty(std::string("worst_mm_against_cs2cs ") + rw.what,
                   std::to_string(worst * 1000.0));
    if (!by_cct.empty())
      RecordProperty(std::string("worst_mm_against_cct ") + rw.what,
                     std::to_string(worst_cct * 1000.0));
    if (*rw.geoid)
      expect_compound(r.wkt, rw.crs, rw.geoid);
    else
      EXPECT_TRUE(same_system(r.wkt, rw.crs)) << r.wkt;
    std::vector<std::array<double, 3>> &keep = &rw == &rows[0] ? as_always : from_itrf;
    if (&rw == &rows[0] || &rw == &rows[1])
      for (const auto &p : r.points) keep.push_back({p[X], p[Y], p[Z]});
  }
  // Europe has moved some 2.5 cm a year to the north-east in ITRF since
  // ETRS89 was fixed to it in 1989: nearly a metre by 2026.9, by which
  // ETRS89 coordinates lie south-west of the ITRF ones taken for them.
  ASSERT_EQ(as_always.size(), from_itrf.size());
  double east = 0.0, north = 0.0;
  for (std::size_t k = 0; k < as_always.size(); ++k) {
    east += from_itrf[k][0] - as_always[k][0];
    north += from_itrf[k][1] - as_always[k][1];
  }
  east /= static_cast<double>(as_always.size());
  north /= static_cast<double>(as_always.size());
  EXPECT_LT(east, -0.6);
  EXPECT_LT(north, -0.5);
  EXPECT_NEAR(std::hypot(east, north), 0.95, 0.05) << east << " " << north;
  RecordProperty("itrf2014_2026.9_less_wgs84_null_east_north_m",
                 std::to_string(east) + " " + std::to_string(north));
}

TEST(LasWriter, GeographicWithGeoidIsACompoundSystemNamingTheGrid) {
  TORVA_NEED_NODE();
  run_dir dir;
  const std::string path = dir.path("g.las");
  las_setup setup = geographic_setup();
  setup.geoid_file = "egm \"2008\" grid.txt"; // quotes cannot stand in a WKT name
  {
    las_writer w(path);
    write_scans(w, setup, {scan_near(9.0, -41.3, 174.8, 20, 3)});
    w.finish();
  }
  const las_readback r = read_las(path);
  ASSERT_TRUE(r.ok) << r.error;
  expect_compound(r.wkt, "EPSG:4326", "egm '2008' grid.txt");
  expect_counts(r, 20);
}

// Whatever cannot go into the file stops the run with the point named;
// what was written before stays readable.
TEST(LasWriter, PointsTheFileCannotHoldStopTheRun) {
  TORVA_NEED_NODE();
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct row {
    const char *crs;
    surface_point p;
    const char *why;
  } rows[] = {
      {"", point(9.0, 50.0, 10.0, 3.0e6, 1, 0.0, 1.0, 1),
       "outside what the file's scale and offset"},
      {"", point(9.0, 50.0, 10.0, -2.2e6, 1, 0.0, 1.0, 1), "outside what the file's scale"},
      {"", point(9.0, nan, 10.0, 100.0, 1, 0.0, 1.0, 1), "coordinate that is not a finite number"},
      {"", point(9.0, 50.0, inf, 100.0, 1, 0.0, 1.0, 1), "coordinate that is not a finite number"},
      {"utm", point(9.0, 50.0, 10.0, -inf, 1, 0.0, 1.0, 1), "coordinate that is not a finite"},
      {"", point(9.0, 50.0, 10.0, 100.0, 1, nan, 1.0, 1), "nadir angle that is not a number"},
      {"", point(9.0, 50.0, 10.0, 100.0, 1, 0.0, 1.0, 70000), "measurement number outside 0 to"},
      {"", point(9.0, 50.0, 10.0, 100.0, 1, 0.0, 1.0, -1), "measurement number outside"},
      {"", point(9.0, 50.0, 10.0, 100.0, 1, 0.0, 1.0, 1, 65536), "measurements averaged outside"},
      // three thousand kilometres south of the first point
      {"utm", point(9.0, 23.0, 10.0, 100.0, 1, 0.0, 1.0, 1), "outside what the file's scale"},
      {"utm", point(9.0, 95.0, 10.0, 100.0, 1, 0.0, 1.0, 1),
       "cannot be projected to WGS 84 / UTM zone 32N"},
      {"utm", point(9.0, nan, 10.0, 100.0, 1, 0.0, 1.0, 1), "cannot be projected"},
  };
  for (const row &rw : rows) {
    SCOPED_TRACE(rw.why);
    run_dir dir;
    const std::string path = dir.path("s.las");
    const std::vector<surface_point> good = scan_near(9.0, 50.0, 10.0, 30, 1);
    las_setup setup = geographic_setup();
    setup.crs = rw.crs;
    setup.first_lat = 50.0;
    setup.first_lon = 10.0;
    {
      las_writer w(path);
      write_scans(w, setup, {good});
      auto enc = w.make_encoder();
      encoded_points buf;
      // A scan as long as a real one, so that projected scans are
      // interpolated where they can be.
      std::vector<surface_point> bad = scan_near(9.1, 50.0, 10.0, 100, 2);
      bad.insert(bad.begin() + 2, rw.p);
      const std::string line = stop_line([&] { enc->encode(bad.data(), bad.size(), buf); });
      EXPECT_EQ(
          line.rfind(" *** LAS file \"" + path + "\": the point at 9.0000000 h (latitude ", 0), 0u)
          << line;
      EXPECT_NE(line.find(rw.why), std::string::npos) << line;
      w.abandon();
    }
    const las_readback r = read_las(path);
    ASSERT_TRUE(r.ok) << r.error;
    expect_counts(r, good.size());
    expect_bounds_of_points(r);
  }
}

// A stop part-way: the file keeps the points written and a header that
// counts exactly those, whether the writer is abandoned or just destroyed;
// a file never started is removed.
TEST(LasWriter, StopPartWayLeavesAHeaderThatMatchesThePoints) {
  TORVA_NEED_NODE();
  for (bool explicit_abandon : {true, false}) {
    SCOPED_TRACE(explicit_abandon ? "abandoned" : "destroyed");
    run_dir dir;
    const std::string path = dir.path("part.las");
    std::vector<std::vector<surface_point>> scans;
    for (unsigned s = 0; s < 3; ++s) scans.push_back(scan_near(9.0 + s, 45.0, 7.0 + s, 200, s));
    {
      las_writer w(path);
      write_scans(w, geographic_setup(), scans);
      if (explicit_abandon) w.abandon();
    }
    const las_readback r = read_las(path);
    ASSERT_TRUE(r.ok) << r.error;
    expect_counts(r, 600);
    expect_bounds_of_points(r);
    expect_points(r, flatten(scans), 0, -6400.0);
  }

  for (bool explicit_abandon : {true, false}) {
    run_dir dir;
    const std::string path = dir.path("never.las");
    {
      las_writer w(path);
      EXPECT_TRUE(std::filesystem::exists(path));
      if (explicit_abandon) w.abandon();
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << explicit_abandon;
  }

  // A start that fails leaves no file either.
  run_dir dir;
  const std::string path = dir.path("polar.las");
  {
    las_writer w(path);
    las_setup setup = geographic_setup();
    setup.crs = "utm";
    setup.first_lat = 85.0;
    std::ostringstream notes;
    EXPECT_NE(stop_line([&] { w.start(setup, notes); }).find("outside the UTM zones"),
              std::string::npos);
    EXPECT_EQ(notes.str(), "");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// The disk fills part-way (a file size limit in a child process): the
// writes that failed are cut off, the header counts what is left.
TEST(LasWriter, WriteErrorPartWayLeavesAHeaderThatMatchesThePoints) {
  TORVA_NEED_NODE();
  run_dir dir;
  const std::string path = dir.path("full.las");
  std::vector<std::vector<surface_point>> scans;
  for (unsigned s = 0; s < 80; ++s) scans.push_back(scan_near(9.0 + s * 0.001, 45.0, 7.0, 1000, s));
  const std::size_t limit = std::size_t{5} << 19; // 2.5 MiB: two buffers go through, not three

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    int code = 3;
    {
      las_writer w(path);
      const std::string line = stop_line([&] {
        write_scans(w, geographic_setup(), scans);
        w.finish();
      });
      if (line.rfind(" *** write error on LAS file \"" + path + "\": File too large", 0) == 0)
        code = 0;
      w.abandon();
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "no write error, or another message";

  const las_readback r = read_las(path);
  ASSERT_TRUE(r.ok) << r.error;
  const std::size_t n = r.points.size();
  EXPECT_GT(n, 0u);
  EXPECT_LT(n, 80000u);
  EXPECT_LE(r.number("file_size"), static_cast<double>(limit));
  expect_counts(r, n);
  expect_bounds_of_points(r);
  std::vector<surface_point> all = flatten(scans);
  all.resize(n);
  expect_points(r, all, 0, -6400.0);
}

TEST(LasWriter, DevicesAreWrittenButNeverRemoved) {
  struct row {
    const char *path;
    const char *stop; // "" for a run that finishes
  } rows[] = {
      {"/dev/full", " *** write error on LAS file \"/dev/full\": No space left on device"},
      {"/dev/null", ""},
  };
  for (const row &rw : rows) {
    SCOPED_TRACE(rw.path);
    if (!std::filesystem::exists(rw.path)) GTEST_SKIP() << rw.path << " is missing";
    std::string line;
    {
      las_writer w(rw.path);
      line = stop_line([&] {
        write_scans(w, geographic_setup(), {scan_near(9.0, 45.0, 7.0, 100, 1)});
        w.finish();
      });
      w.abandon();
    }
    EXPECT_EQ(line, rw.stop);
    struct stat st {};
    ASSERT_EQ(::stat(rw.path, &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }
}

// A file that cannot be finished is removed where it is: through a link
// (the link stays, as the next run writes through it again), and never a
// file that has taken its name since.
TEST(LasWriter, AbandonedFileIsRemovedThroughLinksAndOnlyItself) {
  struct row {
    const char *what;
    const char *link_to; // what the LAS name links to, "" for no link
    bool renamed_over;   // another file takes the name after creation
    std::vector<std::pair<std::string, std::filesystem::file_type>> left;
  } rows[] = {
      {"plain file", "", false, {}},
      {"link to a file", "t.las", false, {{"out.las", std::filesystem::file_type::symlink}}},
      {"another file renamed over it",
       "",
       true,
       {{"out.las", std::filesystem::file_type::regular}}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    run_dir dir;
    const std::string path = dir.path("out.las");
    if (*r.link_to) std::filesystem::create_symlink(r.link_to, path);
    {
      las_writer w(path);
      if (r.renamed_over) {
        dir.write("other.las", "someone else's\n");
        std::filesystem::rename(dir.path("other.las"), path);
      }
      w.abandon();
    }
    std::vector<std::pair<std::string, std::filesystem::file_type>> left;
    for (const auto &e : std::filesystem::directory_iterator(dir.path("")))
      left.emplace_back(e.path().filename().string(), e.symlink_status().type());
    EXPECT_EQ(left, r.left);
    if (r.renamed_over) {
      EXPECT_EQ(dir.read("out.las"), "someone else's\n");
    }
  }
}

TEST(LasWriter, FilesThatCannotBeCreatedOrGoneBackToAreRefused) {
  run_dir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string pipe_path = "/proc/self/fd/" + std::to_string(fds[1]);
  struct row {
    std::string path, reason;
  } rows[] = {
      {dir.path("no/such/folder.las"), "No such file or directory"},
      {dir.path(""), "Is a directory"},
      {pipe_path, "Illegal seek (its header is completed at the end of the run, so it must be a "
                  "file)"},
  };
  for (const row &rw : rows) {
    SCOPED_TRACE(rw.path);
    EXPECT_EQ(stop_line([&] { las_writer w(rw.path); }),
              " *** cannot create LAS file \"" + rw.path + "\": " + rw.reason);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

// Encoders on threads of their own, each with its own PROJ objects, give
// the bytes one encoder gives alone.
TEST(LasWriter, EncodersOnSeveralThreadsAgreeWithOne) {
  run_dir dir;
  las_writer w(dir.path("t.las"));
  las_setup setup = geographic_setup();
  setup.crs = "utm";
  setup.first_lat = 60.0;
  setup.first_lon = 9.5;
  std::ostringstream notes;
  w.start(setup, notes);

  std::vector<std::vector<surface_point>> scans;
  for (unsigned s = 0; s < 16; ++s) scans.push_back(scan_near(9.0 + s * 0.001, 60.0, 9.5, 500, s));
  std::vector<std::string> alone(scans.size()), together(scans.size());
  {
    auto enc = w.make_encoder();
    encoded_points buf;
    for (std::size_t k = 0; k < scans.size(); ++k) {
      buf.clear();
      enc->encode(scans[k].data(), scans[k].size(), buf);
      alone[k] = std::string(buf.bytes.view());
    }
  }
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < 4; ++t)
    workers.emplace_back([&, t] {
      auto enc = w.make_encoder();
      encoded_points buf;
      for (int round = 0; round < 5; ++round)
        for (std::size_t k = t; k < scans.size(); k += 4) {
          buf.clear();
          enc->encode(scans[k].data(), scans[k].size(), buf);
          together[k] = std::string(buf.bytes.view());
        }
    });
  for (auto &th : workers) th.join();
  for (std::size_t k = 0; k < scans.size(); ++k) {
    EXPECT_EQ(alone[k].size(), scans[k].size() * las_record_length(setup.averaged)) << k;
    EXPECT_TRUE(alone[k] == together[k]) << "scan " << k;
  }
  w.abandon();
}

TEST(LasWriter, RunsThatCannotHaveALasFileAreRefused) {
  EXPECT_EQ(stop_line([] { check_las_run(true, true); }), "");
  EXPECT_EQ(stop_line([] { check_las_run(false, true); }),
            " *** --las needs geographic points: the profile mode (lgeom F) has flight times for "
            "coordinates");
  EXPECT_EQ(stop_line([] { check_las_run(true, false); }),
            " *** --las holds the points of the points file, and line 4 names none (0)");
  EXPECT_NE(stop_line([] { check_las_run(false, false); }), "");
}

} // namespace
} // namespace torva::testing
