// The projector's interpolation against PROJ at every point, over scan
// lines of the sizes and places a survey gives.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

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
