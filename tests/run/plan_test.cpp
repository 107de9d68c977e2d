// What a run's plan derives from the control record and the command line.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "run/control.hpp"
#include "run/plan.hpp"
#include "text/stop.hpp"

namespace torva {
namespace {

run_control control_with(std::int32_t iout_type, std::int32_t icalib, const char *points,
                         const char *geoid, bool lcal, bool lgeom) {
  run_control c;
  c.scanfile = control_name("scan.dat");
  c.gpsfile = control_name("my gps.txt  ");
  c.geoidfile = control_name(geoid);
  c.scanptfile = control_name(points);
  c.centerfile = control_name("centre.txt");
  c.iout_type = iout_type;
  c.icalib = icalib;
  c.lcal = lcal;
  c.lgeom = lgeom;
  c.naver = 1;
  return c;
}

TEST(RunPlan, SwitchesFollowTheControl) {
  const struct {
    std::int32_t iout_type, icalib;
    const char *points, *geoid;
    bool lcal, lgeom;
    // What the plan says.
    points_format format;
    std::int32_t isign, npar;
    bool lout, lregr, lgeoid, calibrated;
  } cases[] = {
      {0, 0, "p.txt", "0", false, true, points_format::text, 1, 1, true, false, false, false},
      {1, 2, "p.txt", "g.gtx", true, true, points_format::text, 1, 3, true, true, true, true},
      {2, 5, "p.bin", "0", true, false, points_format::binary, 1, 6, true, true, false, false},
      {3, 1, "0", "g.gtx", false, true, points_format::text, -1, 2, false, false, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "iout_type " << c.iout_type << " icalib " << c.icalib);
    const run_control ctl = control_with(c.iout_type, c.icalib, c.points, c.geoid, c.lcal, c.lgeom);
    const run_plan p = resolve(ctl, {});
    EXPECT_EQ(p.writers.format, c.format);
    EXPECT_EQ(p.isign, c.isign);
    EXPECT_EQ(p.georef.isign, c.isign);
    EXPECT_EQ(p.npar, c.npar);
    EXPECT_EQ(p.lout, c.lout);
    EXPECT_EQ(p.output.lout, c.lout);
    EXPECT_EQ(p.lregr, c.lregr);
    EXPECT_EQ(p.output.lregr, c.lregr);
    EXPECT_EQ(p.writers.regression, c.lregr);
    EXPECT_EQ(p.lgeoid, c.lgeoid);
    EXPECT_EQ(p.calibrated, c.calibrated);
    EXPECT_EQ(p.output.test_cal, c.calibrated);
    // Paths lose their trailing blanks only; a file turned off has none.
    EXPECT_EQ(p.scanner_path, "scan.dat");
    EXPECT_EQ(p.trajectory_path, "my gps.txt");
    EXPECT_EQ(p.writers.centre_file, "centre.txt");
    EXPECT_EQ(p.writers.points_file, c.lout ? c.points : "");
    EXPECT_EQ(p.geoid_path, c.lgeoid ? c.geoid : "");
    EXPECT_EQ(p.writers.las.geoid_file, p.geoid_path);
    // The record itself keeps its 36-character names.
    EXPECT_EQ(p.control.scanfile, ctl.scanfile);
  }
}

TEST(RunPlan, StagesTakeTheControlsValuesAndTheOptions) {
  run_control c = control_with(1, 0, "p.txt", "0", true, true);
  c.hr0 = 10.0;
  c.imin0 = 5;
  c.sec0 = 1.5;
  c.dtsec = -0.25;
  c.lsync = true;
  c.latmin = 1.0;
  c.latmax = 2.0;
  c.lonmin = 3.0;
  c.lonmax = 4.0;
  c.dx = 0.1;
  c.dy = 0.2;
  c.dz = 0.3;
  c.dpitch = 0.4;
  c.droll = 0.5;
  c.dhead = 0.6;
  c.pcorr1 = 1.1;
  c.pcorr2 = 1.2;
  c.pcorr3 = 1.3;
  c.pcorr4 = 1.4;
  c.naver = 3;
  run_options o;
  o.las = "out.laz";
  o.crs = "utm";
  o.source_id = 7;
  o.conversion = geodesy::wgs84;
  o.threads = 3;
  const run_plan p = resolve(c, o);

  const stream_settings &s = p.stream;
  EXPECT_EQ(s.hr0, 10.0);
  EXPECT_EQ(s.imin0, 5);
  EXPECT_EQ(s.sec0, 1.5);
  EXPECT_EQ(s.dtsec, -0.25);
  EXPECT_TRUE(s.lsync && s.lcal && s.lgeom);

  const georef_settings &g = p.georef;
  EXPECT_EQ(g.dtsec, -0.25);
  const double window[] = {g.latmin, g.latmax, g.lonmin, g.lonmax};
  const double mount[] = {g.dx, g.dy, g.dz, g.dpitch, g.droll, g.dhead};
  const double pcorr[] = {g.pcorr1, g.pcorr2, g.pcorr3, g.pcorr4};
  EXPECT_EQ(std::vector<double>(std::begin(window), std::end(window)),
            (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
  EXPECT_EQ(std::vector<double>(std::begin(mount), std::end(mount)),
            (std::vector<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}));
  EXPECT_EQ(std::vector<double>(std::begin(pcorr), std::end(pcorr)),
            (std::vector<double>{1.1, 1.2, 1.3, 1.4}));
  EXPECT_TRUE(g.lgeom && g.lcal);
  EXPECT_EQ(g.conversion, geodesy::wgs84);

  EXPECT_EQ(p.output.naver, 3);
  EXPECT_TRUE(p.writers.averaged);
  EXPECT_TRUE(p.writers.las.averaged);
  EXPECT_EQ(p.writers.las_file, "out.laz");
  EXPECT_EQ(p.writers.las.crs, "utm");
  EXPECT_EQ(p.writers.las.source_id, 7);
  EXPECT_EQ(p.options.threads, 3u);
}

std::string stop_of(const run_control &c, const run_options &o = {}) {
  try {
    check_options(resolve(c, o));
  } catch (const run_stop &s) {
    return s.line;
  }
  return "";
}

TEST(RunPlan, SwitchesOutOfRangeAndOptionsTheControlCannotServe) {
  run_options las;
  las.las = "p.las";
  run_options wgs84;
  wgs84.conversion = geodesy::wgs84;
  const struct {
    std::int32_t iout_type, icalib;
    bool lgeom;
    const run_options &opts;
    std::string stop; // "" for none; what the stop line says otherwise
  } cases[] = {
      {3, 5, true, {}, ""},
      {4, 0, true, {}, "*** iout_type wrong, check input"},
      {1, 6, true, {}, "*** icalib too large"},
      {1, -1, true, {}, "*** icalib negative, check input"},
      {9, 9, true, {}, "*** iout_type wrong, check input"}, // the type is checked first
      {1, 0, true, las, ""},
      {1, 0, false, las, "*** --las needs geographic points"},
      {1, 0, false, wgs84, "*** --geodesy wgs84 needs geographic points"},
  };
  for (const auto &c : cases) {
    const std::string got =
        stop_of(control_with(c.iout_type, c.icalib, "p.txt", "0", false, c.lgeom), c.opts);
    if (c.stop.empty())
      EXPECT_EQ(got, "") << c.iout_type << " " << c.icalib;
    else
      EXPECT_NE(got.find(c.stop), std::string::npos) << got;
  }
}

} // namespace
} // namespace torva
