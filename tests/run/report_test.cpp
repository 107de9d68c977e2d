// Banner, parameter echo and run summary, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "run/control.hpp"
#include "run/driver.hpp"
#include "run/summary.hpp"

namespace torva {
namespace {

std::string banner(const run_control &ctx) {
  output_file console;
  console.capture();
  print_banner(resolve(ctx, {}), console);
  return console.captured();
}

std::string summary(const run_control &ctx, const run_totals &totals = {}) {
  output_file console;
  console.capture();
  report_summary(resolve(ctx, {}), totals, console);
  return console.captured();
}

const char *const head = "\n"
                         " === TORVA === output Q240 scanner surface points\n";

TEST(Banner, NoticesByPointsOutputAndThinning) {
  const char *const zero_echo =
      " Offset/misalignment parameters used:   0.00  0.00  0.00  0.00  0.00  0.00\n"
      " Polynomial coefficients used:    0.0000   0.0000   0.0000   0.0000\n";
  const struct {
    bool lout;
    int nthin;
    std::string notices;
  } cases[] = {
      {true, 1, ""},
      {true, 0, ""},
      {true, -5, ""},
      {true, 2, " - Thinned output, every:           2  scan\n"},
      {false, 1, " *** only vertical output\n"},
      {false, 3,
       " *** only vertical output\n"
       " - Thinned output, every:           3  scan\n"},
  };
  for (const auto &c : cases) {
    run_control ctx;
    ctx.scanptfile = control_name(c.lout ? "points.txt" : "0");
    ctx.nthin = c.nthin;
    EXPECT_EQ(banner(ctx), head + c.notices + zero_echo) << c.lout << " " << c.nthin;
  }
}

TEST(Banner, ParameterEchoRoundsAndOverflows) {
  run_control ctx;
  ctx.scanptfile = control_name("points.txt");
  ctx.nthin = 1;
  ctx.dx = 1.234;
  ctx.dy = -0.005;  // just beyond the half in binary: -0.01
  ctx.dz = 123.456; // fills the 6 columns
  ctx.dpitch = -0.004;
  ctx.droll = 1000.0; // 1000.00 needs 7
  ctx.dhead = -99.99;
  ctx.pcorr1 = 0.00005;
  ctx.pcorr2 = -1234.56789; // -1234.5679 needs 10
  ctx.pcorr3 = 12345.6789;
  ctx.pcorr4 = -0.12345;
  EXPECT_EQ(banner(ctx),
            std::string(head) +
                " Offset/misalignment parameters used:   1.23 -0.01123.46  0.00******-99.99\n"
                " Polynomial coefficients used:    0.0001******************  -0.1235\n");
}

TEST(Summary, StartValuesWhenNothingWasSampled) {
  run_control ctx;
  ctx.scanptfile = control_name("0");
  ctx.centerfile = control_name("centre.txt");
  EXPECT_EQ(
      summary(ctx),
      "\n"
      " Total number of scans read:            1 \n"
      " Total number of points output:            0 \n"
      " min and max laser range measured:    9999.00 -9999.00\n"
      " min and max flight elevation:        9999.00 -9999.00\n"
      " range of ground heights:             9999.00 -9999.00\n"
      " min and max polynomial correction:   9999.00 -9999.00\n"
      " range of output lat/lon:  9999.0000-9999.0000 9999.0000-9999.0000\n"
      "\n"
      " scanpt data (thr,lat,lon,h,ampl,i) output on: 0                                   \n"
      " center pts (thr,lat,lon,h,ampl,i,airh,range): centre.txt                          \n");
}

TEST(Summary, ValuesOverflowAndRegressionHeadline) {
  run_control ctx;
  ctx.scanptfile = control_name("abcdefghijklmnopqrstuvwxyz0123456789");
  ctx.centerfile = control_name(" 0");
  run_totals totals;
  totals.iscan = 123456;
  totals.npts = 2147483647;
  totals.nreg = 7;
  ctx.icalib = 2; // three parameters, with the points file on
  run_statistics &st = totals.stats;
  st.range_min = 1.5;
  st.range_max = 1234567.0;
  st.airh_min = 299.995; // above the half in binary
  st.airh_max = 300.0;
  st.h_min = -0.004;
  st.h_max = 2.5;
  st.pcorr_min = -0.125; // an exact tie: to the even -0.12
  st.pcorr_max = 0.0;
  st.lat_out_min = -89.99995; // below the half in binary
  st.lat_out_max = -12345.6;
  st.lon_out_min = -180.0;
  st.lon_out_max = 179.99999;
  EXPECT_EQ(summary(ctx, totals),
            "\n"
            " Total number of scans read:       123456 \n"
            " Total number of points output:   2147483647 \n"
            " min and max laser range measured:       1.50*********\n"
            " min and max flight elevation:         300.00   300.00\n"
            " range of ground heights:                0.00     2.50\n"
            " min and max polynomial correction:     -0.12     0.00\n"
            " range of output lat/lon:   -89.9999********** -180.0000  180.0000\n"
            "\n"
            " scanpt data (thr,lat,lon,h,ampl,i) output on: "
            "abcdefghijklmnopqrstuvwxyz0123456789\n"
            " center pts (thr,lat,lon,h,ampl,i,airh,range):  0                                  \n"
            " Regression of surface relative to geoid:\n"
            " no of points used in regression:            7 , parameters:            3 \n");
}

} // namespace
} // namespace torva
