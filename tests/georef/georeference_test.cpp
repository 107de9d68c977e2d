#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "georef/rig.hpp"
#include "reference/geoid.hpp"
#include "scanner/calibration.hpp"
#include "scanner/header.hpp"
#include "text/stop.hpp"

namespace torva::testing {
namespace {

constexpr double pi = 3.14159265358979323846;
double rad(double deg) {
  return deg * pi / 180.0;
}

// Offsets of the point from the aircraft at (60, 10), in metres north and
// east, with the flat conversion the program uses.
double north_of(const surface_point &p, double lat = 60.0) {
  return (p.lat - lat) * 111120.0;
}
double east_of(const surface_point &p, double lat = 60.0, double lon = 10.0) {
  return (p.lon - lon) * std::cos(rad(lat)) * 111120.0;
}

TEST(MeasurementTime, SumsSecondsThenTurnsThemIntoHours) {
  EXPECT_NEAR(measurement_time(10.0, 7.0, 0.25, 0.5, -3.75), 10.0 + 4.0 / 3600.0, 1e-13);
  EXPECT_NEAR(measurement_time(9.5, 0.0, 0.0, 0.0, 0.0), 9.5, 0.0);
  EXPECT_NEAR(measurement_time(0.0, 3600.0, 0.0, 0.0, 1800.0), 1.5, 1e-15);

  rig g;
  g.scan->scansec = 7;
  g.scan->tscan = 0.25;
  g.ctx.dtsec = -3.75;
  g.scan->n = 1;
  g.scan->range[0] = 100.0;
  g.scan->angle[0] = 100.0;
  g.scan->toff[0] = 0.5;
  g.scan->ampl[0] = 1;
  const georef_settings set = resolve(g.ctx, {}).georef;
  georeferencer geo(set, g.traj, nullptr, nullptr);
  measurement_result r;
  angle_memo memo = geo.make_memo();
  ASSERT_EQ(geo.measure(*g.scan, 10.0, 1, g.traj.cursor, memo, r), measurement_use::used);
  const surface_point &p = r.p;
  EXPECT_NEAR(p.thr, 10.0 + 4.0 / 3600.0, 1e-13);
}

// The reading stage hands each scan the cursor the serial queries would
// leave: measurement times running forward, backward, to and fro across
// several epochs, exactly on an epoch, not a number, and behind the range
// gate, against the kernel's own walk.
TEST(CursorAfter, StandsWhereTheScansQueriesLeaveIt) {
  rig g;
  trajectory &t = g.traj;
  const int n = 12;
  for (auto *v : {&t.thr, &t.lat, &t.lon, &t.h, &t.pitch, &t.roll, &t.heading})
    v->assign(n + 1, 0.0);
  t.speed.assign(n + 1, 0.0f);
  for (int k = 1; k <= n; ++k) {
    t.thr[k] = 10.0 + (k - 4) * 0.1 / 3600.0; // epochs 0.1 s apart, the 4th at 10 h
    t.lat[k] = 60.0;
    t.lon[k] = 10.0;
    t.h[k] = 500.0;
  }
  t.thr[7] = t.thr[6]; // a repeated epoch
  t.ngps = n;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char *name;
    std::vector<double> toff; // seconds after 10 h
    std::vector<double> range;
    std::int32_t start;
  } cases[] = {
      {"forward", {0.0, 0.05, 0.12, 0.31}, {}, 1},
      {"backward", {0.31, 0.12, 0.05, 0.0}, {}, 1},
      {"to and fro", {0.05, 0.42, -0.2, 0.25, 0.6, 0.1}, {}, 2},
      {"on an epoch", {0.2, 0.2, 0.3}, {}, 1},
      {"past the last epoch", {0.1, 5.0}, {}, 1},
      {"not a number", {nan, 0.15, nan}, {}, 1},
      {"only not a number", {nan, nan}, {}, 3},
      {"latest behind the gate", {0.05, 0.7, 0.1}, {100.0, 1.0, 100.0}, 1},
      {"all behind the gate", {0.5, 0.7}, {1.0, 0.5}, 2},
      {"cursor ahead already", {0.0, 0.1}, {}, 9},
  };
  for (const auto &c : cases) {
    scan_record &scan = *g.scan;
    scan.n = static_cast<std::int32_t>(c.toff.size());
    scan.scansec = 0;
    scan.tscan = 0.0;
    for (int m = 0; m < scan.n; ++m) {
      scan.toff[m] = c.toff[m];
      scan.range[m] = c.range.empty() ? 100.0 : c.range[m];
      scan.angle[m] = 100.0;
      scan.ampl[m] = 1;
    }
    const georef_settings set = resolve(g.ctx, {}).georef;
    georeferencer geo(set, t, nullptr, nullptr);
    angle_memo memo = geo.make_memo();
    measurement_result r;
    std::int32_t walked = c.start;
    for (std::int32_t i = 1; i <= scan.n; ++i) geo.measure(scan, 10.0, i, walked, memo, r);
    EXPECT_EQ(geo.cursor_after(scan, 10.0, c.start), walked) << c.name;
  }
}

// The memo's table is shared by the run's threads and filled by whichever
// needs a slot first. Several threads looking up more angles than it has
// slots, each in its own order and many times over, must get exactly the
// library's values every time: from a slot they filled, one another thread
// filled, or their own room when the slot is taken. Angles whose bits are
// the table's markers of an empty or busy slot must never be taken for
// values kept.
TEST(AngleMemo, SharedByThreadsGivesTheLibraryValuesBitForBit) {
  scanner_header h;
  h.c[1] = 1.0f;
  for (int j = 0; j < 4; ++j) {
    h.e[j][0] = 0.01f * static_cast<float>(j + 1);
    h.e[j][1] = 1.0f;
    h.e[j][2] = -0.02f * static_cast<float>(j);
    h.eps[j] = 0.001f * static_cast<float>(j);
  }
  const riegl_beam_model cal(h);
  const std::int32_t isign = -1;
  angle_table table(isign, &cal);

  // 20,000 angles on an encoder grid, more than the table's slots.
  std::vector<double> gons;
  for (int k = 0; k < 20000; ++k) gons.push_back(0.005 * (k * 7 % 40000));
  for (std::uint64_t bits : {~std::uint64_t{0}, ~std::uint64_t{1}})
    gons.push_back(std::bit_cast<double>(bits));
  const double gon_to_rad = 0.015707963268, half_pi = 1.5707963268;
  const auto same = [](double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) ||
           (std::isnan(a) && std::isnan(b));
  };

  {
    // The markers first, on empty slots.
    angle_table fresh(isign, &cal);
    angle_memo memo(fresh);
    for (std::uint64_t bits : {~std::uint64_t{0}, ~std::uint64_t{1}}) {
      const double gon = std::bit_cast<double>(bits);
      EXPECT_TRUE(std::isnan(memo.at(gon).sin_a) && std::isnan(memo.at(gon).tan_a1));
      EXPECT_TRUE(std::isnan(memo.rotation(gon, 1).m4[0]));
    }
  }

  const int nthreads = 4;
  std::vector<int> wrong(nthreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < nthreads; ++t)
      threads.emplace_back([&, t] {
        angle_memo memo(table);
        for (int pass = 0; pass < 3; ++pass)
          for (std::size_t n = 0; n < gons.size(); ++n) {
            // Every thread walks the angles in an order of its own.
            const std::size_t k = t % 2 ? gons.size() - 1 - n : (n * 7919 + t) % gons.size();
            const double gon = gons[k];
            const double a = gon * isign * gon_to_rad, a1 = a - half_pi;
            const angle_table::entry &e = memo.at(gon);
            if (!same(e.sin_a, std::sin(a)) || !same(e.cos_a, std::cos(a)) ||
                !same(e.sin_a1, std::sin(a1)) || !same(e.cos_a1, std::cos(a1)) ||
                !same(e.tan_a1, std::tan(a1)))
              ++wrong[t];
            const int facet = static_cast<int>((k + pass) % 4);
            riegl_rotation want;
            prepare_rotation(cal.calibration(), std::cos(a), std::sin(a), facet, want);
            const riegl_rotation &got = memo.rotation(gon, facet);
            for (int i = 0; i < 9; ++i) wrong[t] += !same(got.m4[i], want.m4[i]);
            for (int i = 0; i < 3; ++i) wrong[t] += !same(got.nr[i], want.nr[i]);
          }
      });
  }
  for (int t = 0; t < nthreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Closed-form shots with r = 100 m from 500 m at (60, 10). A wrong sign or
// axis moves the point by metres; the tolerance is a micrometre.
struct geo_case {
  const char *name;
  double nadir_deg;
  flight f;
  double dx, dy, dz;
  double dpitch, droll, dhead;
  std::int32_t isign;
  double north, east, h;
};

TEST(Georeference, ClosedFormShotsInTheGeographicMode) {
  const double r = 100.0;
  const double s30 = r * std::sin(rad(30.0)), c30 = r * std::cos(rad(30.0));
  const double s5 = r * std::sin(rad(5.0)), c5 = r * std::cos(rad(5.0));
  const flight level{};
  flight east_bound{};
  east_bound.heading = 90.0;
  flight south_bound{};
  south_bound.heading = 180.0;
  flight nose_up{};
  nose_up.pitch = 5.0;
  flight right_down{};
  right_down.roll = 5.0;
  flight nose_up_east{};
  nose_up_east.pitch = 5.0;
  nose_up_east.heading = 90.0;
  flight right_down_east{};
  right_down_east.roll = 5.0;
  right_down_east.heading = 90.0;
  flight pitch3_head80{};
  pitch3_head80.pitch = 3.0;
  pitch3_head80.heading = 80.0;
  flight across_seam{};
  across_seam.heading = -270.0; // the same direction as 90

  const geo_case cases[] = {
      {"vertical shot", 0.0, level, 0, 0, 0, 0, 0, 0, 1, 0.0, 0.0, 500.0 - r},
      {"30 deg left lands west", 30.0, level, 0, 0, 0, 0, 0, 0, 1, 0.0, -s30, 500.0 - c30},
      {"30 deg right lands east", -30.0, level, 0, 0, 0, 0, 0, 0, 1, 0.0, s30, 500.0 - c30},
      {"heading 90, dx 10 m", 0.0, east_bound, 10, 0, 0, 0, 0, 0, 1, 0.0, 10.0, 500.0 - r},
      {"heading 90, 30 deg left lands north", 30.0, east_bound, 0, 0, 0, 0, 0, 0, 1, s30, 0.0,
       500.0 - c30},
      {"heading 180, 30 deg left lands east", 30.0, south_bound, 0, 0, 0, 0, 0, 0, 1, 0.0, s30,
       500.0 - c30},
      {"heading -270 as 90", 0.0, across_seam, 10, 0, 0, 0, 0, 0, 1, 0.0, 10.0, 500.0 - r},
      {"pitch 5 moves north", 0.0, nose_up, 0, 0, 0, 0, 0, 0, 1, s5, 0.0, 500.0 - c5},
      {"roll 5 moves west", 0.0, right_down, 0, 0, 0, 0, 0, 0, 1, 0.0, -s5, 500.0 - c5},
      {"roll 5 heading 90 moves north", 0.0, right_down_east, 0, 0, 0, 0, 0, 0, 1, s5, 0.0,
       500.0 - c5},
      {"roll 5 turns 30 deg right into 25", -30.0, right_down, 0, 0, 0, 0, 0, 0, 1, 0.0,
       r * std::sin(rad(25.0)), 500.0 - r * std::cos(rad(25.0))},
      {"pitch 5 tilts a 30 deg shot forward", -30.0, nose_up, 0, 0, 0, 0, 0, 0, 1,
       c30 * std::sin(rad(5.0)), s30, 500.0 - c30 * std::cos(rad(5.0))},
      {"pitch 5 heading 90 moves east", 0.0, nose_up_east, 0, 0, 0, 0, 0, 0, 1, 0.0, s5,
       500.0 - c5},
      {"misalignments are added", 0.0, pitch3_head80, 10, 0, 0, 2.0, 0.0, 10.0, 1, 0.0,
       10.0 * std::cos(rad(5.0)) + s5, 500.0 - c5 + 10.0 * std::sin(rad(5.0))},
      {"droll is added", 0.0, level, 0, 0, 0, 0.0, 5.0, 0.0, 1, 0.0, -s5, 500.0 - c5},
      {"lever arm right and down", 0.0, level, 0, 3, 2, 0, 0, 0, 1, 0.0, 3.0, 500.0 - r - 2.0},
      {"iout_type 3 mirrors", 30.0, level, 0, 0, 0, 0, 0, 0, -1, 0.0, s30, 500.0 - c30},
  };
  for (const geo_case &c : cases) {
    SCOPED_TRACE(c.name);
    rig g;
    g.fly(c.f);
    g.ctx.dx = c.dx;
    g.ctx.dy = c.dy;
    g.ctx.dz = c.dz;
    g.ctx.dpitch = c.dpitch;
    g.ctx.droll = c.droll;
    g.ctx.dhead = c.dhead;
    g.ctx.iout_type = c.isign == 1 ? 1 : 3; // 3 mirrors the scan angles
    // With the sign reversed a raw 300 + 33.3 gon lands where 100 − 33.3 gon
    // lands otherwise: the swath is mirrored.
    const double gon =
        c.isign == 1 ? gon_for_nadir(c.nadir_deg) : 300.0 + c.nadir_deg * 400.0 / 360.0;
    surface_point p;
    ASSERT_TRUE(g.shoot(r, gon, p));
    EXPECT_NEAR(north_of(p), c.north, 1e-6);
    EXPECT_NEAR(east_of(p), c.east, 1e-6);
    EXPECT_NEAR(p.h, c.h, 1e-6);
    EXPECT_EQ(p.airh, 500.0);
    EXPECT_EQ(p.range, r);
  }
}

TEST(Georeference, LongitudeUsesTheCosineOfTheAircraftLatitude) {
  // Heading 90: 10 m forward is east, −100 km to the right is north. The
  // east offset is turned into degrees at the aircraft's 60 degrees, not at
  // the point's 60.9 (which would move it by 2.5e-6 degrees).
  rig g;
  flight f;
  f.heading = 90.0;
  g.fly(f);
  g.ctx.dx = 10.0;
  g.ctx.dy = -100000.0;
  surface_point p;
  ASSERT_TRUE(g.shoot(100.0, 100.0, p));
  EXPECT_NEAR(p.lat - 60.0, 100000.0 / 111120.0, 1e-9);
  EXPECT_NEAR(p.lon - 10.0, 10.0 / (std::cos(rad(60.0)) * 111120.0), 1e-10);
}

TEST(Georeference, PointCarriesTheMeasurement) {
  rig g;
  g.scan->gpsflags = 0x55;
  surface_point p;
  p.navg = 7;
  ASSERT_TRUE(g.shoot(120.0, gon_for_nadir(-10.0), p, nullptr, nullptr, 3, 201));
  EXPECT_EQ(p.thr, 10.0);
  EXPECT_EQ(p.i, 3);
  EXPECT_EQ(p.ampl, 201);
  EXPECT_EQ(p.flags, 0x55);
  EXPECT_EQ(p.navg, 1);
  EXPECT_EQ(p.range, 120.0);
  EXPECT_NEAR(p.nadir_angle, rad(-10.0), 1e-10);
  EXPECT_EQ(p.pcorr, 0.0);
}

TEST(Georeference, NadirAngleKeepsTheMirroredTurn) {
  // a = −angle·k, a′ = a − π/2: a raw 300 gon under iout_type 3 is a full
  // turn below the vertical, not reduced.
  rig g;
  g.ctx.iout_type = 3;
  surface_point p;
  ASSERT_TRUE(g.shoot(100.0, 300.0, p));
  EXPECT_NEAR(p.nadir_angle, -2.0 * pi, 1e-9);
  EXPECT_NEAR(p.h, 400.0, 1e-6);
}

TEST(Georeference, RangeGateAtOnePointFiveMetres) {
  rig g;
  surface_point p;
  g.traj.ngps = 0; // any trajectory query would stop the run
  // 150 counts of a single-precision 0.01 m unit.
  EXPECT_FALSE(g.shoot(150 * static_cast<double>(0.01f), 100.0, p));
  EXPECT_FALSE(g.shoot(0.0, 100.0, p));
  EXPECT_EQ(g.ctx.stats.range_min, 9999.0);
  EXPECT_EQ(g.ctx.stats.airh_max, -9999.0);
  EXPECT_THROW(g.shoot(1.5, 100.0, p), run_stop);

  g.fly(flight{});
  ASSERT_TRUE(g.shoot(1.5, 100.0, p));
  EXPECT_EQ(g.ctx.stats.range_min, 1.5);
  EXPECT_EQ(g.ctx.stats.range_max, 1.5);
}

TEST(Georeference, WindowLimitsCountAsInside) {
  struct window_case {
    double latmin, latmax, lonmin, lonmax;
    bool used;
  } cases[] = {
      {60.0, 61.0, 9.0, 11.0, true},        {59.0, 60.0, 9.0, 11.0, true},
      {59.0, 61.0, 10.0, 11.0, true},       {59.0, 61.0, 9.0, 10.0, true},
      {60.000001, 61.0, 9.0, 11.0, false},  {59.0, 59.999999, 9.0, 11.0, false},
      {59.0, 61.0, 10.000001, 11.0, false}, {59.0, 61.0, 9.0, 9.999999, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.latmin << " " << c.latmax << " " << c.lonmin << " " << c.lonmax);
    rig g;
    g.ctx.latmin = c.latmin;
    g.ctx.latmax = c.latmax;
    g.ctx.lonmin = c.lonmin;
    g.ctx.lonmax = c.lonmax;
    g.ctx.iscan = 1; // a used point would reach "test_pcorr.out" ...
    g.fly(flight{60.0, 10.0, 101.0});
    surface_point p;
    EXPECT_EQ(g.shoot(100.0, 100.0, p), c.used);
    EXPECT_EQ(g.ctx.stats.range_max, c.used ? 100.0 : -9999.0);
    EXPECT_EQ(g.ctx.stats.airh_min, c.used ? 101.0 : 9999.0);
    EXPECT_EQ(g.ctx.stats.pcorr_min, c.used ? 0.0 : 9999.0);
    EXPECT_EQ(g.test_pcorr.str().empty(), !c.used); // ... and a dropped one not
  }
}

TEST(Georeference, StatisticsFollowUsedMeasurementsOnly) {
  rig g;
  g.fly(flight{60.0, 10.0, 300.0});
  surface_point p;
  for (double r : {50.0, 120.0, 80.0}) ASSERT_TRUE(g.shoot(r, 100.0, p));
  EXPECT_FALSE(g.shoot(1.0, 100.0, p));
  g.fly(flight{60.0, 10.0, 250.0});
  ASSERT_TRUE(g.shoot(60.0, 100.0, p));
  g.ctx.latmax = 59.0; // the aircraft leaves the window
  g.fly(flight{60.0, 10.0, 100.0});
  EXPECT_FALSE(g.shoot(500.0, 100.0, p));

  const run_statistics &st = g.ctx.stats;
  EXPECT_EQ(st.range_min, 50.0);
  EXPECT_EQ(st.range_max, 120.0);
  EXPECT_EQ(st.airh_min, 250.0);
  EXPECT_EQ(st.airh_max, 300.0);
  // The output pairs belong to the output stage.
  EXPECT_EQ(st.h_min, 9999.0);
  EXPECT_EQ(st.lat_out_max, -9999.0);
}

// x = 2 hm and −1 hm from 45 degree shots landing 1 m above the datum.
TEST(Georeference, PolynomialCorrection) {
  struct pcorr_case {
    double nadir_deg, p1, p2, p3, p4;
    double x, pcorr;
    const char *line;
  } cases[] = {
      // 1·4 + 0.1·8 + 0.01·16 + 0.001·32
      {45.0, 1.0, 0.1, 0.01, 0.001, 2.0, 4.992, "  200.000    1.000    4.992\n"},
      // 1 − 1 + 1 − 1
      {-45.0, 1.0, 1.0, 1.0, 1.0, -1.0, 0.0, " -100.000    1.000    0.000\n"},
      // 0.5·4 − 0.25·8 + 2·16: a coefficient on the wrong power shows
      {-45.0, 0.5, -0.25, 2.0, 0.0, -2.0, 2.0 + 2.0 + 32.0, " -200.000    1.000   36.000\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    rig g;
    g.ctx.iscan = 1;
    g.ctx.pcorr1 = c.p1;
    g.ctx.pcorr2 = c.p2;
    g.ctx.pcorr3 = c.p3;
    g.ctx.pcorr4 = c.p4;
    const double drop = std::fabs(c.x) * 100.0; // vertical part of the shot
    g.fly(flight{60.0, 10.0, drop + 1.0});
    surface_point p;
    ASSERT_TRUE(g.shoot(drop / std::cos(rad(45.0)), gon_for_nadir(c.nadir_deg), p));
    EXPECT_NEAR(p.pcorr, c.pcorr, 1e-8);
    EXPECT_NEAR(p.h, 1.0 - c.pcorr, 1e-8);
    EXPECT_EQ(g.ctx.stats.pcorr_min, p.pcorr);
    EXPECT_EQ(g.ctx.stats.pcorr_max, p.pcorr);
    EXPECT_EQ(g.test_pcorr.str(), c.line);
  }
}

TEST(Georeference, AcrossTrackDistanceIsPositiveToTheLeft) {
  // The "test_pcorr.out" line shows 100·x: +50 m for a 30 degree shot to the
  // left, −50 m to the right; the height before the correction is 1 m.
  const double drop = 100.0 * std::cos(rad(30.0));
  for (double nadir : {30.0, -30.0}) {
    rig g;
    g.ctx.iscan = 501;
    g.fly(flight{60.0, 10.0, drop + 1.0});
    surface_point p;
    ASSERT_TRUE(g.shoot(100.0, gon_for_nadir(nadir), p));
    EXPECT_EQ(g.test_pcorr.str(),
              nadir > 0 ? "   50.000    1.000    0.000\n" : "  -50.000    1.000    0.000\n");
  }
}

TEST(Georeference, TestPcorrSamplesEveryFiveHundredthScanNearTheGeoid) {
  struct sample_case {
    std::int32_t iscan;
    double h; // before the correction
    bool written;
  } cases[] = {
      {1, 2.5, true},    {501, -2.5, true}, {1001, 0.0, true}, {2, 2.5, false},
      {500, 2.5, false}, {1, 3.0, false},   {1, -3.0, false},  {1, 2.9999999, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.iscan << " " << c.h);
    rig g;
    g.ctx.iscan = c.iscan;
    g.fly(flight{60.0, 10.0, 100.0 + c.h});
    surface_point p;
    ASSERT_TRUE(g.shoot(100.0, 100.0, p));
    EXPECT_EQ(!g.test_pcorr.str().empty(), c.written);
  }
}

// Heights 1 m above the datum; profile mode with V = 360 km/h.
struct profile_case {
  const char *name;
  flight f;
  double nadir_deg;
  double along_m, across_m, drop; // expected offsets (m) and r·cosθ·cos(φ + a′)
  bool moving;
};

TEST(Georeference, ProfileModeGivesFlightTimes) {
  const double r = 100.0, v = 360000.0; // metres per hour
  flight pitched{60.0, 10.0, 500.0, 5.0, 0.0, 0.0, 360.0f};
  flight rolled{60.0, 10.0, 500.0, 0.0, 10.0, 0.0, 360.0f};
  flight turned{60.0, 10.0, 500.0, 0.0, 0.0, 90.0, 360.0f}; // heading plays no part
  flight hovering{60.0, 10.0, 500.0, 5.0, 0.0, 0.0, 0.0f};
  flight unknown{60.0, 10.0, 500.0, 5.0, 0.0, 0.0, std::numeric_limits<float>::quiet_NaN()};
  const profile_case cases[] = {
      {"pitch 5, 30 deg left", pitched, 30.0, r * std::sin(rad(5.0)), -r * std::sin(rad(30.0)),
       r * std::cos(rad(5.0)) * std::cos(rad(30.0)), true},
      {"roll 10, 30 deg right", rolled, -30.0, 0.0, r * std::sin(rad(20.0)),
       r * std::cos(rad(20.0)), true},
      {"heading and lever arm ignored", turned, 0.0, 0.0, 0.0, r, true},
      {"zero speed", hovering, 30.0, 0.0, 0.0, r * std::cos(rad(5.0)) * std::cos(rad(30.0)), false},
      {"speed not a number", unknown, 30.0, 0.0, 0.0, r * std::cos(rad(5.0)) * std::cos(rad(30.0)),
       false},
  };
  for (const profile_case &c : cases) {
    SCOPED_TRACE(c.name);
    rig g;
    g.ctx.lgeom = false;
    g.ctx.lcal = true; // no calibration in this mode: none is given
    g.ctx.iscan = 1;   // sampled for "test.out" in the geographic mode
    g.ctx.dx = 10.0;
    g.ctx.dy = 3.0;
    g.ctx.dz = 2.0;
    g.fly(c.f);
    surface_point p;
    ASSERT_TRUE(g.shoot(r, gon_for_nadir(c.nadir_deg), p));
    if (c.moving) {
      EXPECT_NEAR(p.lat, 10.0 + c.along_m / v, 1e-13);
      EXPECT_NEAR(p.lon, c.across_m / v, 1e-13);
    } else {
      EXPECT_EQ(p.lat, 10.0);
      EXPECT_EQ(p.lon, 0.0);
    }
    EXPECT_NEAR(p.h, 500.0 - c.drop - 2.0, 1e-9);
    EXPECT_EQ(g.test_cal.str(), "");
  }
}

// N = 1000·(lon − 9) + 50·(lat − 59) metres on a grid from (59, 9) to (61, 11).
geoid_grid sloping_geoid() {
  geoid_grid grid;
  grid.lat_south = 59.0;
  grid.lat_north = 61.0;
  grid.lon_west = 9.0;
  grid.lon_east = 11.0;
  grid.dlat = 2.0;
  grid.dlon = 2.0;
  grid.nlat = 2;
  grid.nlon = 2;
  grid.values = {0.0f, 2000.0f, 100.0f, 2100.0f};
  return grid;
}

TEST(Georeference, GeoidAtThePointInTheGeographicMode) {
  rig g;
  const geoid_grid grid = sloping_geoid();
  surface_point p;
  ASSERT_TRUE(g.shoot(100.0, gon_for_nadir(30.0), p, &grid));
  const double lon = 10.0 - 50.0 / (0.5 * 111120.0); // 50 m west
  EXPECT_NEAR(p.lon, lon, 1e-11);
  EXPECT_NEAR(p.h, 500.0 - 100.0 * std::cos(rad(30.0)) - (1000.0 * (lon - 9.0) + 50.0), 1e-6);
}

TEST(Georeference, GeoidAtTheAircraftInTheProfileMode) {
  rig g;
  g.ctx.lgeom = false;
  g.fly(flight{60.0, 10.0, 500.0, 0.0, 0.0, 0.0, 360.0f});
  const geoid_grid grid = sloping_geoid();
  surface_point p;
  ASSERT_TRUE(g.shoot(100.0, gon_for_nadir(30.0), p, &grid));
  EXPECT_NEAR(p.h, 500.0 - 100.0 * std::cos(rad(30.0)) - 1050.0, 1e-6);
}

TEST(Georeference, MissingGeoidValueIsSubtractedAsIs) {
  rig g;
  geoid_grid grid = sloping_geoid();
  for (float &v : grid.values) v = 9999.0f;
  surface_point p;
  ASSERT_TRUE(g.shoot(100.0, 100.0, p, &grid));
  EXPECT_NEAR(p.h, 400.0 - 9999.0, 1e-6);
}

// Calibration with the rotation axis along the scanner's y axis and zero
// beam and reflection terms turns (r, θ) into q = (r sin θ, 0, r cos θ) + d.
riegl_beam_model plain_calibration(float d1, float d2, float d3) {
  scanner_header h;
  h.c[1] = 1.0f;
  h.d[0] = d1;
  h.d[1] = d2;
  h.d[2] = d3;
  return riegl_beam_model(h);
}

TEST(Georeference, CalibratedVectorReplacesThePlainOne) {
  rig g;
  g.ctx.lcal = true;
  g.ctx.iscan = 1;
  g.scan->scannum = 1;
  const riegl_beam_model cal = plain_calibration(1.0f, 2.0f, 3.0f);
  surface_point p;
  // 30 degrees right: forward = −q2 = −2, right = q3 = 50 + 3, down = q1.
  ASSERT_TRUE(g.shoot(100.0, gon_for_nadir(-30.0), p, nullptr, &cal));
  const double down = 100.0 * std::cos(rad(30.0)) + 1.0;
  EXPECT_NEAR(north_of(p), -2.0, 1e-6);
  EXPECT_NEAR(east_of(p), 53.0, 1e-6);
  EXPECT_NEAR(p.h, 500.0 - down, 1e-6);
  EXPECT_EQ(g.test_cal.str(), "test      1     1   1  -30.0   60.0 r   -2.00   53.00   87.60 u "
                              "   0.00   50.00   86.60\n");

  // The lever arm is added to the calibrated vector too.
  g.ctx.dx = 10.0;
  g.ctx.dy = 20.0;
  g.ctx.dz = 30.0;
  ASSERT_TRUE(g.shoot(100.0, gon_for_nadir(-30.0), p, nullptr, &cal, 11));
  EXPECT_NEAR(north_of(p), 8.0, 1e-6);
  EXPECT_NEAR(east_of(p), 73.0, 1e-6);
  EXPECT_NEAR(p.h, 500.0 - down - 30.0, 1e-6);
}

TEST(Georeference, TestOutSamplesTenthMeasurementsOfTenthScans) {
  const riegl_beam_model cal = plain_calibration(0.0f, 0.0f, 0.0f);
  for (std::int32_t iscan : {1, 2, 10, 11, 21, 500, 501}) {
    rig g;
    g.ctx.lcal = true;
    g.ctx.iscan = iscan;
    surface_point p;
    std::string expected;
    for (std::int32_t i : {1, 2, 10, 11, 21, 30}) {
      ASSERT_TRUE(g.shoot(100.0, 100.0, p, nullptr, &cal, i));
      if (iscan % 10 == 1 && i % 10 == 1) expected += "x";
    }
    const std::string &text = g.test_cal.str();
    std::string marks;
    for (std::size_t at = 0; (at = text.find("test ", at)) != std::string::npos; at += 5)
      marks += "x";
    EXPECT_EQ(marks, expected) << "iscan " << iscan;
  }
}

} // namespace
} // namespace torva::testing
