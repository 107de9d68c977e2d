// The projector's interpolation against PROJ at every point, over scan
// lines of the sizes and places a survey gives.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <proj.h>
#include <proj_experimental.h>

#include "georef/crs.hpp"
#include "support/long_wkt.hpp"
#include "support/run_dir.hpp"
#include "text/stop.hpp"
#include "writers/las_writer.hpp"

namespace torva::testing {
namespace {

struct batch {
  std::vector<double> lon, lat;
};

// A scan line of n points across the track at a heading, swath wide
// (metres), with the jitter of uneven ground.
batch scan_line(double lat, double lon, double heading_deg, double swath, int n) {
  batch b;
  const double metres_per_degree = 111195.0;
  const double h = heading_deg * 3.141592653589793 / 180.0;
  unsigned x = 12345u;
  for (int k = 0; k < n; ++k) {
    x = x * 1664525u + 1013904223u;
    const double jitter = ((x >> 8) / 16777216.0 - 0.5) * 2.0; // metres
    const double across = swath * (static_cast<double>(k) / (n - 1) - 0.5);
    // across the track: perpendicular to the heading
    const double north = -std::sin(h) * across + std::cos(h) * jitter;
    const double east = std::cos(h) * across + std::sin(h) * jitter;
    b.lat.push_back(lat + north / metres_per_degree);
    b.lon.push_back(lon + east / (metres_per_degree * std::cos(lat * 3.141592653589793 / 180.0)));
  }
  return b;
}

TEST(CrsProjector, InterpolatedScansStayWithinATenthOfAMillimetre) {
  struct row {
    const char *crs;
    double unit; // metres
    double lat, lon, heading, swath;
    int n;
    bool interpolated;
  } rows[] = {
      {"EPSG:32632", 1.0, 60.0, 9.5, 30.0, 1200.0, 1000, true},
      // three degrees from the central meridian, where the scale changes most
      {"EPSG:32632", 1.0, 47.0, 11.9, 90.0, 5000.0, 1000, true},
      // far north the longitudes spread: halves of the scan are interpolated
      {"EPSG:32633", 1.0, 78.5, 15.0, 170.0, 3000.0, 1000, true},
      {"EPSG:32633", 1.0, 83.5, 20.0, 175.0, 6000.0, 1000, true},
      {"EPSG:32734", 1.0, -33.9, 18.4, 0.0, 2000.0, 500, true},
      {"EPSG:3035", 1.0, 50.0, 10.0, 45.0, 2000.0, 1000, true},
      {"EPSG:2263", 1200.0 / 3937.0, 40.7, -73.9, 120.0, 2000.0, 1000, true},
      {"EPSG:2056", 1.0, 46.95, 7.44, 10.0, 1500.0, 1000, true},
      // along a parallel or a meridian: a flat extent
      {"EPSG:32632", 1.0, 55.0, 9.0, 0.0, 1500.0, 800, true},
      {"EPSG:32632", 1.0, 55.0, 9.0, 90.0, 1500.0, 800, true},
      // too wide, or too short, to interpolate
      {"EPSG:32632", 1.0, 55.0, 9.0, 45.0, 300000.0, 1000, false},
      {"EPSG:32632", 1.0, 55.0, 9.0, 45.0, 1000.0, 31, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.crs) + " at " + std::to_string(r.lat) + " " + std::to_string(r.lon) +
                 ", swath " + std::to_string(r.swath));
    batch b = scan_line(r.lat, r.lon, r.heading, r.swath, r.n);
    std::vector<double> ex = b.lon, ey = b.lat, ix = b.lon, iy = b.lat;
    crs_projector p(r.crs, r.unit);
    p.project_exactly(ex.data(), ey.data(), ex.size());
    p.project(ix.data(), iy.data(), ix.size());
    EXPECT_EQ(p.exact() == 0, r.interpolated) << p.exact() << " exact parts";
    EXPECT_EQ(p.interpolated() > 0, r.interpolated) << p.interpolated() << " interpolated parts";
    double worst = 0.0;
    for (std::size_t k = 0; k < ex.size(); ++k) {
      ASSERT_TRUE(std::isfinite(ex[k]));
      worst = std::max({worst, std::fabs(ix[k] - ex[k]), std::fabs(iy[k] - ey[k])});
    }
    EXPECT_LE(worst * r.unit, crs_projector::interpolation_tolerance);
  }
}

// Points that cannot be projected come back as infinity on either path,
// and do not spoil the others.
TEST(CrsProjector, PointsThatCannotBeProjectedComeBackInfinite) {
  const double nan = std::nan("");
  for (int n : {10, 1000}) {
    SCOPED_TRACE(n);
    batch b = scan_line(60.0, 9.5, 30.0, 1200.0, n);
    b.lat[3] = nan;
    b.lon[5] = HUGE_VAL;
    std::vector<double> ex = b.lon, ey = b.lat, ix = b.lon, iy = b.lat;
    crs_projector p("EPSG:32632");
    p.project_exactly(ex.data(), ey.data(), ex.size());
    p.project(ix.data(), iy.data(), ix.size());
    for (std::size_t k = 0; k < ex.size(); ++k) {
      if (k == 3 || k == 5) {
        EXPECT_EQ(ix[k], HUGE_VAL);
        EXPECT_EQ(iy[k], HUGE_VAL);
        EXPECT_EQ(ex[k], HUGE_VAL);
        continue;
      }
      EXPECT_NEAR(ix[k], ex[k], 1e-4) << k;
      EXPECT_NEAR(iy[k], ey[k], 1e-4) << k;
    }
  }
  // Beyond the pole the whole scan is projected point by point.
  batch b = scan_line(60.0, 9.5, 30.0, 1200.0, 100);
  b.lat[50] = 95.0;
  crs_projector p("EPSG:32632");
  p.project(b.lon.data(), b.lat.data(), b.lon.size());
  EXPECT_EQ(p.exact(), 1u);
  EXPECT_EQ(b.lon[50], HUGE_VAL);
  EXPECT_TRUE(std::isfinite(b.lon[49]));
}

// A run's system reached from the trajectory's frame, heights and all.
las_crs from_frame(const std::string &frame, double epoch, const std::string &target) {
  las_crs c;
  c.projected = true;
  c.definition = target;
  c.frame = frame;
  c.epoch = epoch;
  c.three_d = true;
  c.heights = true;
  return c;
}

// Ground under a scan line: a slope, a wave and the roofs of a few houses.
std::vector<double> heights_under(const batch &b, double base, double relief) {
  std::vector<double> h;
  for (std::size_t k = 0; k < b.lon.size(); ++k) {
    const double t = static_cast<double>(k) / static_cast<double>(b.lon.size());
    double v = base + relief * (t + 0.3 * std::sin(17.0 * t));
    if (k % 97 < 6) v += 25.0;
    h.push_back(v);
  }
  return h;
}

// Through a datum change the heights change with the positions, and the
// positions with the heights: the interpolation with its slope along the
// height stays within a tenth of a millimetre of PROJ in all three.
TEST(CrsProjector, InterpolatedScansWithHeightsStayWithinATenthOfAMillimetre) {
  struct row {
    const char *what;
    las_crs crs;
    double lat, lon, heading, swath, base, relief;
  } rows[] = {
      {"ITRF2014 to ETRS89, the plate's motion", from_frame("EPSG:7912", 2026.9, "EPSG:25832"),
       50.0, 9.0, 30.0, 1200.0, 100.0, 300.0},
      {"ITRF2014 to NAD83(2011) over mountains", from_frame("EPSG:7912", 2026.9, "EPSG:6339"), 47.0,
       -123.0, 120.0, 3000.0, 0.0, 2500.0},
      {"ellipsoidal heights to EGM96 heights", from_frame("", HUGE_VAL, "EPSG:32632+5773"), 61.0,
       9.5, 45.0, 1500.0, 500.0, 1000.0},
      {"a lake: one height", from_frame("EPSG:7912", 2026.9, "EPSG:25832"), 50.0, 9.0, 90.0, 1200.0,
       120.0, 0.0},
      {"ETRS89 to its own UTM zone", from_frame("EPSG:4937", HUGE_VAL, "EPSG:25832"), 55.0, 9.0,
       0.0, 1500.0, 50.0, 200.0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    batch b = scan_line(r.lat, r.lon, r.heading, r.swath, 1000);
    const std::vector<double> h = heights_under(b, r.base, r.relief);
    std::vector<double> ex = b.lon, ey = b.lat, ez = h, ix = b.lon, iy = b.lat, iz = h;
    crs_projector p(r.crs);
    p.project_exactly(ex.data(), ey.data(), ez.data(), ex.size());
    p.project(ix.data(), iy.data(), iz.data(), ix.size());
    EXPECT_EQ(p.exact(), 0u);
    EXPECT_GT(p.interpolated(), 0u);
    double worst = 0.0, moved = 0.0;
    for (std::size_t k = 0; k < ex.size(); ++k) {
      ASSERT_TRUE(std::isfinite(ex[k]) && std::isfinite(ez[k])) << k;
      worst = std::max(
          {worst, std::fabs(ix[k] - ex[k]), std::fabs(iy[k] - ey[k]), std::fabs(iz[k] - ez[k])});
      moved = std::max(moved, std::fabs(ez[k] - h[k]));
    }
    EXPECT_LE(worst, crs_projector::interpolation_tolerance);
    RecordProperty(std::string("worst_mm ") + r.what, std::to_string(worst * 1000.0));
    // The heights did go through PROJ: a datum change moves them by
    // millimetres to centimetres, a geoid by tens of metres.
    if (r.crs.frame != "EPSG:4937") {
      EXPECT_GT(moved, 0.0005);
    }
  }
}

TEST(CrsProjector, PointsWithoutAHeightComeBackInfinite) {
  for (int n : {10, 1000}) {
    SCOPED_TRACE(n);
    batch b = scan_line(50.0, 9.0, 30.0, 1200.0, n);
    std::vector<double> h = heights_under(b, 100.0, 50.0);
    h[4] = std::nan("");
    std::vector<double> ex = b.lon, ey = b.lat, ez = h, ix = b.lon, iy = b.lat, iz = h;
    crs_projector p(from_frame("EPSG:7912", 2026.9, "EPSG:25832"));
    p.project_exactly(ex.data(), ey.data(), ez.data(), ex.size());
    p.project(ix.data(), iy.data(), iz.data(), ix.size());
    for (std::size_t k = 0; k < ex.size(); ++k) {
      if (k == 4) {
        for (double v : {ex[k], ey[k], ez[k], ix[k], iy[k], iz[k]}) EXPECT_EQ(v, HUGE_VAL);
        continue;
      }
      EXPECT_NEAR(ix[k], ex[k], 1e-4) << k;
      EXPECT_NEAR(iz[k], ez[k], 1e-4) << k;
    }
  }
}

TEST(CrsProjector, CheckedValuesOfTheCommandLine) {
  EXPECT_EQ(crs_option_error("utm"), "");
  EXPECT_EQ(crs_option_error("EPSG:32632"), "");
  EXPECT_EQ(crs_option_error("+proj=utm +zone=33 +datum=WGS84"), "");
  EXPECT_EQ(crs_option_error("+proj=tmerc +lat_0=0 +lon_0=15 +k=0.9996 +x_0=500000 +ellps=GRS80 "
                             "+towgs84=0,0,0 +units=m"),
            "");
  EXPECT_NE(crs_option_error("EPSG:4326"), "");
  EXPECT_NE(crs_option_error("+proj=longlat +datum=WGS84"), "");
}

TEST(CrsOption, TrajectoryFrames) {
  struct row {
    const char *value;
    const char *refusal; // the start of the message; "" when taken
    const char *frame;
    double epoch; // NaN: none
  } rows[] = {
      {"EPSG:7912@2026.9", "", "EPSG:7912", 2026.9},
      {"EPSG:9000@2026.5", "", "EPSG:9000", 2026.5}, // ITRF2014 in two dimensions
      {"EPSG:4937", "", "EPSG:4937", std::nan("")},
      {"EPSG:6319", "", "EPSG:6319", std::nan("")},
      {"EPSG:4979", "", "EPSG:4979", std::nan("")}, // WGS 84, an ensemble of frames
      {"EPSG:4937@2026.9", "", "EPSG:4937", 2026.9},
      {"+proj=longlat +ellps=GRS80", "", "+proj=longlat +ellps=GRS80", std::nan("")},
      {"EPSG:7912", "\"EPSG:7912\" (ITRF2014) is a dynamic frame", "", 0},
      {"EPSG:9989", "\"EPSG:9989\" (ITRF2020) is a dynamic frame", "", 0},
      {"EPSG:7912@", "the epoch after @ is a decimal year", "", 0},
      {"EPSG:7912@2026.9y", "the epoch after @ is a decimal year", "", 0},
      {"EPSG:7912@nan", "the epoch after @ is a decimal year", "", 0},
      {"EPSG:7912@26.9", "an epoch of 26.9 is no decimal year from 1900 to 2100", "", 0},
      {"EPSG:7912@20269", "an epoch of 20269 is no decimal year", "", 0},
      {"@2026.9", "give a geographic system", "", 0},
      {"", "give a geographic system", "", 0},
      {"EPSG:25832", "\"EPSG:25832\" is a projected system; give the geographic system", "", 0},
      {"EPSG:4978", "\"EPSG:4978\" is a geocentric system", "", 0},
      {"EPSG:5773", "\"EPSG:5773\" is a vertical system", "", 0},
      {"EPSG:4258+5941", "\"EPSG:4258+5941\" is a system with heights of its own", "", 0},
      {"bogus", "PROJ does not know \"bogus\"", "", 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.value);
    datum_options d;
    const std::string error = trajectory_frame_error(r.value, d);
    if (*r.refusal) {
      EXPECT_EQ(error.rfind(r.refusal, 0), 0u) << error;
      continue;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(d.frame, r.frame);
    if (std::isnan(r.epoch)) {
      EXPECT_TRUE(std::isnan(d.epoch)) << d.epoch;
    } else {
      EXPECT_EQ(d.epoch, r.epoch);
    }
  }
}

// What the command line can tell before the flight's place is known:
// heights of their own need a geoid model PROJ has here, and strictness
// needs some transformation within the limit.
TEST(CrsOption, DatumChangesJudgedOnTheCommandLine) {
  struct row {
    const char *crs, *frame;
    double epoch;
    bool strict;
    double max_error;
    std::vector<std::string> refusal; // pieces of the message, the first at its start
  } rows[] = {
      {"", "", std::nan(""), true, 0.1, {}},
      {"EPSG:25832", "", std::nan(""), false, 0.1, {}},
      {"EPSG:25832",
       "",
       std::nan(""),
       true,
       0.1,
       {"--strict-datum: from WGS 84 to ETRS89 / UTM zone 32N", "accurate to 1 m"}},
      {"EPSG:25832", "", std::nan(""), true, 1.0, {}},
      {"EPSG:32632", "", std::nan(""), true, 0.0, {}}, // a conversion alone is exact
      {"EPSG:25832", "EPSG:7912", 2026.9, true, 0.1, {}},
      {"EPSG:25832", "EPSG:4937", std::nan(""), true, 0.0, {}},
      {"utm",
       "EPSG:7912",
       2026.9,
       true,
       0.1,
       {"--strict-datum: from ITRF2014 to WGS 84 / UTM zone 32N", "accurate to 2.01 m"}},
      {"EPSG:32632+5773", "", std::nan(""), false, 0.1, {}},
      {"EPSG:32632+5773", "EPSG:7912", 2026.9, false, 0.1, {}},
      {"EPSG:5972",
       "",
       std::nan(""),
       false,
       0.1,
       {"--crs: PROJ has no geoid model here for the heights of \"ETRS89 / UTM zone 32N + NN2000 "
        "height\"",
        "no_kv_HREF2018B_NN2000_EUREF89.tif", "/usr/share/proj", "PROJ downloads nothing"}},
      {"EPSG:25832+5941",
       "EPSG:4937",
       std::nan(""),
       false,
       0.1,
       {"--crs: PROJ has no geoid model here", "no_kv_HREF2018B_NN2000_EUREF89.tif"}},
      {"EPSG:25832+5783",
       "",
       std::nan(""),
       false,
       0.1,
       {"--crs: PROJ finds no geoid model for the heights of \"ETRS89 / UTM zone 32N + DHHN92 "
        "height\""}},
      {"", "EPSG:7912", 2026.9, false, 0.1, {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.crs) + " from " + r.frame);
    datum_options d;
    d.frame = r.frame;
    d.epoch = r.epoch;
    d.strict = r.strict;
    d.max_error = r.max_error;
    const std::string error = datum_option_error(r.crs, d);
    if (r.refusal.empty()) {
      EXPECT_EQ(error, "");
      continue;
    }
    EXPECT_EQ(error.rfind(r.refusal[0], 0), 0u) << error;
    for (const std::string &piece : r.refusal)
      EXPECT_NE(error.find(piece), std::string::npos) << piece << "\n" << error;
  }
}

// UTM zone 32N on ITRF2014 itself, which EPSG has no code for.
std::string utm32_on_itrf2014() {
  PJ_CONTEXT *ctx = proj_context_create();
  PJ *geographic = proj_create(ctx, "EPSG:9000");
  PJ *utm = proj_create_conversion_utm(ctx, 32, 1);
  PJ *cs = proj_create_cartesian_2D_cs(ctx, PJ_CART2D_EASTING_NORTHING, nullptr, 0);
  PJ *crs = proj_create_projected_crs(ctx, "ITRF2014 / UTM zone 32N", geographic, utm, cs);
  const char *wkt = crs ? proj_as_wkt(ctx, crs, PJ_WKT2_2019, nullptr) : nullptr;
  const std::string s = wkt ? wkt : "";
  for (PJ *p : {geographic, utm, cs, crs}) proj_destroy(p);
  proj_context_destroy(ctx);
  return s;
}

// A frame that moves against another needs the date of the coordinates:
// a dynamic target without an epoch is refused on the command line, and a
// transformation that turns out to depend on the date stops the run when
// the LAS file starts, rather than taking the frame's reference epoch.
TEST(CrsOption, ATransformationThatDependsOnTheDateNeedsTheEpoch) {
  const std::string itrf_utm = utm32_on_itrf2014();
  ASSERT_NE(itrf_utm, "");
  datum_options d;
  d.frame = "EPSG:4937";
  EXPECT_EQ(datum_option_error(itrf_utm, d)
                .rfind("--crs: \"ITRF2014 / UTM zone 32N\" is in a dynamic frame", 0),
            0u)
      << datum_option_error(itrf_utm, d);
  std::string line;
  try {
    resolve_las_crs(itrf_utm, 50.0, 9.0, "", d);
  } catch (const run_stop &s) {
    line = s.line;
  }
  EXPECT_EQ(line.rfind(" *** LAS output: from ETRS89 to ITRF2014 / UTM zone 32N PROJ's "
                       "transformation depends on the date (the flight's first point moves by 0.",
                       0),
            0u)
      << line;
  EXPECT_NE(line.find("--trajectory-frame EPSG:4937@2026.9"), std::string::npos) << line;
  d.epoch = 2026.9;
  EXPECT_EQ(datum_option_error(itrf_utm, d), "");
  EXPECT_NO_THROW(resolve_las_crs(itrf_utm, 50.0, 9.0, "", d));
}

// The WKT record counts its bytes in 16 bits: a system whose WKT (with the
// height system of a geoid grid named as long as a control line allows)
// would not fit is refused on the command line, before anything is
// created; one that fits is written.
TEST(CrsOption, SystemsWhoseWktALasFileCannotHoldAreRefused) {
  const std::string grid(36, 'g');
  const auto wkt_size = [](std::size_t name, const std::string &geoid) {
    return resolve_las_crs(utm32_named(name), 60.0, 9.5, geoid).wkt.size();
  };
  const std::size_t plain = wkt_size(1000, ""), compound = wkt_size(1000, grid);
  // The compound system repeats the name in its own.
  ASSERT_EQ(wkt_size(1001, ""), plain + 1);
  ASSERT_EQ(wkt_size(1001, grid), compound + 2);
  const std::size_t fits = 1000 + (las_wkt_limit - plain);
  const std::size_t fits_with_grid = 1000 + (las_wkt_limit - compound) / 2;
  struct row {
    const char *name;
    std::size_t name_length, geoid_name_length;
    const char *refusal; // "" when taken
  } rows[] = {
      {"at the limit", fits, 0, ""},
      {"a byte past it", fits + 1, 0, "bytes, and a LAS file's WKT record holds at most 65534"},
      {"at the limit with a geoid grid", fits_with_grid, 36, ""},
      {"past it with a geoid grid", fits_with_grid + 1, 36,
       "bytes with the height system of a geoid grid (line 3), and a LAS file's WKT record holds "
       "at most 65534"},
      {"fits without a geoid grid only", fits, 36, "with the height system of a geoid grid"},
      {"120 kB", 120000, 36, "the system's WKT takes 120"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string crs = utm32_named(r.name_length);
    const std::string error = crs_option_error(crs, r.geoid_name_length);
    if (*r.refusal) {
      EXPECT_EQ(error.rfind("the system's WKT takes ", 0), 0u) << error.substr(0, 200);
      EXPECT_NE(error.find(r.refusal), std::string::npos) << error.substr(0, 200);
      EXPECT_LT(error.size(), 200u);
      continue;
    }
    EXPECT_EQ(error, "");
    run_dir dir;
    las_writer w(dir.path("p.las"));
    las_setup setup;
    setup.crs = crs;
    setup.first_lat = 60.0;
    setup.first_lon = 9.5;
    setup.geoid_file = r.geoid_name_length > 0 ? grid : "";
    std::ostringstream notes;
    EXPECT_NO_THROW(w.start(setup, notes));
    EXPECT_NO_THROW(w.finish());
    // Within a byte of the limit: the compound system grows by two.
    EXPECT_LE(w.format().crs.wkt.size(), las_wkt_limit);
    EXPECT_GE(w.format().crs.wkt.size() + 1, las_wkt_limit);
  }
}

} // namespace
} // namespace torva::testing
