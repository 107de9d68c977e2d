#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scanner/scan_stream.hpp"
#include "scanner_fixture.hpp"

namespace torva::testing {
namespace {

constexpr double hours_per_second = 0.0002777777777777778;
// The default header's units, widened from single precision.
constexpr double rangeunit = 0.009999999776482582;
constexpr double angleunit = 0.0024999999441206455;
constexpr double timerunit = 9.999999974752427e-07;
// 09:30:15 of the default header, in hours.
const double gps_epoch = (30 * 0.016666666666666666 + 9) + 15 * hours_per_second;

scanner_header accepted_header() {
  scanner_header h;
  h.nmeas = 4;
  h.measid = 77;
  h.scanbytes = 51;
  h.rangeunit = rangeunit;
  h.angleunit = angleunit;
  h.timerunit = timerunit;
  h.polarangleid = 4;
  h.epoch = gps_epoch;
  return h;
}

// The checks run in this order, before any notice is written.
TEST(ScanStream, StartRefusesWhatItCannotDecode) {
  struct row {
    const char *what;
    std::int16_t measid;
    std::int32_t nmeas;
    std::int8_t polarangleid;
    double angleunit;
    float b1, b2;
    bool lcal, lgeom;
    const char *stop; // start of the stop line, or "" for none
    std::int32_t period;
  } rows[] = {
      {"accepted", 77, 4, 4, angleunit, 0, 0, true, true, "", 40000},
      {"Q140", 140, 4, 4, angleunit, 0, 0, true, true, " *** only measis 77 implemented", 0},
      {"1000 measurements", 77, 1000, 4, angleunit, 0, 0, true, true, "", 40000},
      {"1001 measurements", 77, 1001, 0, angleunit, 0, 0, true, true, " *** increase iscandim", 0},
      {"polarangleid 0", 77, 4, 0, angleunit, 0, 1, true, true, " *** polarangle id", 0},
      {"polarangleid -4", 77, 4, -4, angleunit, 0, 0, true, true, " *** polarangle id", 0},
      {"angleunit 0", 77, 4, 4, 0.0, 0, 0, true, true, " *** angle unit not positive", 0},
      {"angleunit < 0", 77, 4, 4, -angleunit, 0, 0, true, true, " *** angle unit not positive", 0},
      {"angleunit NaN", 77, 4, 4, std::nan(""), 0, 0, true, true, " *** angle unit", 0},
      {"period 0.8", 77, 4, 1, 500.0, 0, 0, true, true, " *** angle unit too large", 0},
      {"period 1", 77, 4, 2, 200.0, 0, 0, true, true, "", 1},
      {"period 53333.3", 77, 4, 3, angleunit, 0, 0, true, true, "", 53333},
      {"b2 = 1", 77, 4, 4, angleunit, 0, 1, true, true, " *** calibration parameter b2", 0},
      {"b2 = -1", 77, 4, 4, angleunit, 0, -1, true, true, " *** calibration parameter b2", 0},
      {"b2 = 1, profile mode", 77, 4, 4, angleunit, 0, 1, true, false, "", 40000},
      {"b2 = 1, no calibration", 77, 4, 4, angleunit, 0, 1, false, true, "", 40000},
      {"b1/cos > 1", 77, 4, 4, angleunit, 0.9f, 0.5f, true, true, " *** calibration parameters b1",
       0},
      {"b1 = 1", 77, 4, 4, angleunit, 1, 0, true, true, "", 40000},
      {"b1 = -1", 77, 4, 4, angleunit, -1, 0, true, true, "", 40000},
      {"b1 just over 1", 77, 4, 4, angleunit, 1.0000001f, 0, true, true,
       " *** calibration parameters b1", 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    scanner_header h = accepted_header();
    h.measid = r.measid;
    h.nmeas = r.nmeas;
    h.polarangleid = r.polarangleid;
    h.angleunit = r.angleunit;
    h.b[0] = r.b1;
    h.b[1] = r.b2;
    stream_settings ctx;
    ctx.lcal = r.lcal;
    ctx.lgeom = r.lgeom;
    ctx.lsync = true;
    output_file out;
    out.capture();
    scan_stream s;
    const std::string line = stop_line([&] { start_scan_stream(s, h, ctx, out); });
    if (*r.stop) {
      EXPECT_EQ(line.rfind(r.stop, 0), 0u) << line;
      EXPECT_EQ(out.captured(), "");
    } else {
      EXPECT_EQ(line, "(no stop)");
      EXPECT_EQ(s.angleperiod, r.period);
    }
  }
}

TEST(ScanStream, TimeBaseNotices) {
  struct row {
    double header_epoch;
    bool lsync, lcal;
    double hr0;
    std::int32_t imin0;
    double sec0, dtsec;
    const char *console;
    bool syncused;
  } rows[] = {
      {gps_epoch, true, true, 0, 0, 0, 0.0,
       " File start epoch:  9.50417     9 30 15.00, dtsec:   0.00\n", true},
      {gps_epoch, false, true, 0, 0, 0, -1.5,
       " - GPS sync found, but not used\n"
       " File start epoch:  9.50417     9 30 15.00, dtsec:  -1.50\n",
       false},
      {gps_epoch, true, false, 0, 0, 0, 1234.567,
       " - Riegl calibration par not used\n"
       " File start epoch:  9.50417     9 30 15.00, dtsec:1234.57\n",
       true},
      // summed as (minutes + hours) + seconds: 0.3833333333333333
      {0.0, true, true, 0, 23, 0, 0.0,
       " - Riegl header record: no gps sync found\n"
       " File start epoch:  0.38333     0 23  0.00, dtsec:   0.00\n",
       false},
      // s is 2.3749999999999716 and prints as 2.37
      {0.0, true, true, 10, 15, 2.375, 0.0,
       " - Riegl header record: no gps sync found\n"
       " File start epoch: 10.25066    10 15  2.37, dtsec:   0.00\n",
       false},
      // s is 29.999999999998 and prints as 30.00
      {0.0, true, false, 10, 15, 30, 12345.6,
       " - Riegl calibration par not used\n"
       " - Riegl header record: no gps sync found\n"
       " File start epoch: 10.25833    10 15 30.00, dtsec:*******\n",
       false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.console);
    scanner_header h = accepted_header();
    h.epoch = r.header_epoch;
    stream_settings ctx;
    ctx.lsync = r.lsync;
    ctx.lcal = r.lcal;
    ctx.hr0 = r.hr0;
    ctx.imin0 = r.imin0;
    ctx.sec0 = r.sec0;
    ctx.dtsec = r.dtsec;
    output_file out;
    out.capture();
    scan_stream s;
    start_scan_stream(s, h, ctx, out);
    EXPECT_EQ(out.captured(), r.console);
    EXPECT_EQ(s.syncused, r.syncused);
    if (r.header_epoch == 0.0) {
      EXPECT_NEAR(s.epoch, r.hr0 + r.imin0 / 60.0 + r.sec0 / 3600.0, 1e-12);
      if (r.sec0 == 30) {
        EXPECT_EQ(s.epoch, 10.258333333333333);
      }
      if (r.imin0 == 23) {
        EXPECT_EQ(s.epoch, 0.3833333333333333);
      }
    } else {
      EXPECT_EQ(s.epoch, r.header_epoch);
    }
  }
}

TEST(ScanStream, DecodesMeasurementsWithSinglePrecisionUnits) {
  stream_fixture f;
  header_fields hf;
  hf.nmeas = 5;
  record_fields r;
  r.meas = {{150, 255, 60000, 0},
            {16777215, 0, 39999, 16777215},
            {1, 17, 40000, 1},
            {0, 128, 16777215, 500000},
            {2, 1, 80001, 1000000}};
  r.scancount = 65535;
  r.gpsflags = 0x81;
  r.scansec = 16777215;
  r.scantimer = 16777215;
  f.start(hf, {r});
  ASSERT_TRUE(f.next());
  const scan_record &s = *f.scan;
  ASSERT_EQ(s.n, 5);
  // 0.01 as stored is 0.009999999776482582: 150 counts fall short of 1.5 m
  EXPECT_EQ(s.range[0], 1.4999999664723873);
  EXPECT_EQ(s.range[1], 167772.14625000022);
  EXPECT_EQ(s.range[2], rangeunit);
  EXPECT_EQ(s.range[3], 0.0);
  // the angle period is 40000 counts: 60000 is 20000 into the second one
  EXPECT_EQ(s.angle[0], 99.99999776482582);
  EXPECT_EQ(s.angle[1], 199.9949955297634);
  EXPECT_EQ(s.angle[2], 0.0);
  EXPECT_EQ(s.angle[3], 86.07499807607383); // 16777215 mod 40000 = 17215
  EXPECT_EQ(s.angle[4], 0.004999999888241291);
  EXPECT_EQ(s.toff[0], 0.0);
  EXPECT_EQ(s.toff[1], 16.777214957641604);
  EXPECT_EQ(s.toff[2], timerunit);
  EXPECT_EQ(s.toff[3], 0.49999999873762135);
  const std::int32_t ampl[] = {255, 0, 17, 128, 1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s.ampl[i], ampl[i]) << i;
  EXPECT_EQ(s.scancount, 65535);
  EXPECT_EQ(s.gpsflags, 0x81);
  EXPECT_EQ(s.scansec, 16777215);
  EXPECT_EQ(s.scantimer, 16777215);
  EXPECT_EQ(s.scannum, 1);
}

// The remainder by the angle period, for periods of every kind.
TEST(ScanStream, AngleCountRemainder) {
  struct row {
    float angleunit;
    std::int8_t polarangleid;
    std::uint32_t count, remainder;
  } rows[] = {
      {0.0025f, 4, 39999, 39999},
      {0.0025f, 4, 40001, 1},
      {0.0025f, 4, 0, 0},
      {0.0025f, 3, 53332, 53332},
      {0.0025f, 3, 53333, 0},
      {0.0025f, 3, 16777215, 30653},
      {400.0f, 1, 16777215, 0},
      {200.0f, 1, 3, 1},
      {0.01f, 7, 5715, 1},
      {0.01f, 7, 5713, 5713},
      {1.0e-9f, 1, 16777215, 16777215},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.polarangleid) + " / " + std::to_string(r.count));
    stream_fixture f;
    header_fields hf;
    hf.nmeas = 1;
    hf.angleunit = r.angleunit;
    hf.polarangleid = r.polarangleid;
    record_fields rec;
    rec.meas = {{1000, 1, r.count, 0}};
    f.start(hf, {rec});
    ASSERT_TRUE(f.next());
    EXPECT_EQ(f.scan->angle[0], static_cast<double>(r.angleunit) * 2 * r.remainder);
  }
}

// The relative scan number follows the 16-bit counter across its wraps.
TEST(ScanStream, ScanCounter) {
  struct row {
    std::vector<std::uint16_t> counts;
    std::vector<std::int32_t> scannum;
  } rows[] = {
      {{65534, 65535, 0, 1}, {1, 2, 3, 4}},
      {{7, 8, 8}, {1, 2, 2}},
      {{0, 65535, 0, 1}, {1, 65536, 65537, 65538}},
      {{100, 99}, {1, 65536}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.counts));
    stream_fixture f;
    std::vector<std::uint32_t> zeros(r.counts.size(), 0);
    f.start(header_fields{}, records(4, r.counts, zeros, zeros));
    for (std::size_t k = 0; k < r.counts.size(); ++k) {
      ASSERT_TRUE(f.next());
      EXPECT_EQ(f.scan->scannum, r.scannum[k]) << "scan " << k + 1;
    }
  }
  // Counting on over two wraps of the counter, from a first value above 0.
  stream_fixture f;
  header_fields hf;
  hf.nmeas = 0;
  std::vector<std::uint16_t> counts;
  for (std::uint32_t k = 0; k < 140000; ++k) counts.push_back(static_cast<std::uint16_t>(1000 + k));
  std::vector<std::uint32_t> zeros(counts.size(), 0);
  f.start(hf, records(0, counts, zeros, zeros));
  int wrong = 0;
  for (std::int32_t k = 1; f.next(); ++k) wrong += f.scan->scannum != k;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(f.iscan, 140001);
}

// A corrupt counter that steps back on every other record adds 65,536 each
// time: the scan number runs past the top of 32 bits and wraps around
// instead of overflowing.
TEST(ScanStream, ScanNumberWrapsAtTheTopOf32Bits) {
  stream_fixture f;
  header_fields hf;
  hf.nmeas = 0;
  std::vector<std::uint16_t> counts;
  for (int k = 0; k < 65540; ++k) counts.push_back(k % 2 ? 0 : 65534);
  std::vector<std::uint32_t> zeros(counts.size(), 0);
  f.start(hf, records(0, counts, zeros, zeros));
  std::vector<std::int32_t> last;
  while (f.next()) last.push_back(f.scan->scannum);
  ASSERT_EQ(last.size(), 65540u);
  EXPECT_EQ(last[0], 1);
  EXPECT_EQ(last[1], 3);
  EXPECT_EQ(last[2], 65537);
  last.erase(last.begin(), last.end() - 6);
  // Scans 65,535 to 65,540: the step past 2^31 lands at -2^31 + 1, and from
  // there the number flips between the two ends of the range.
  EXPECT_EQ(last, (std::vector<std::int32_t>{2147418113, 2147418115, -2147483647, 2147418115,
                                             -2147483647, 2147418115}));
}

TEST(ScanStream, TimerWrapRepair) {
  struct row {
    const char *what;
    bool header_epoch, lsync;
    std::vector<std::uint32_t> timers;
    std::vector<std::int32_t> repaired;
  } rows[] = {
      {"wrap", true, false, {16760000, 50000, 60000}, {16760000, 16827216, 16837216}},
      {"wrap, no header epoch", false, true, {16760000, 50000}, {16760000, 16827216}},
      {"drop of less than 16,700,000", true, false, {1000000, 50000}, {1000000, 50000}},
      {"sync used", true, true, {16760000, 50000}, {16760000, 50000}},
      {"exactly -16,700,000", true, false, {16700000, 0}, {16700000, 16777216}},
      {"one short of it", true, false, {16699999, 0}, {16699999, 0}},
      {"found once",
       true,
       false,
       {16760000, 50000, 16760000, 50000},
       {16760000, 16827216, 33537216, 16827216}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    stream_fixture f;
    f.ctx.lsync = r.lsync;
    header_fields hf;
    if (!r.header_epoch) hf.timesource = "UTC";
    std::vector<std::uint16_t> counts;
    std::vector<std::uint32_t> secs;
    for (std::size_t k = 0; k < r.timers.size(); ++k) {
      counts.push_back(static_cast<std::uint16_t>(k));
      secs.push_back(static_cast<std::uint32_t>(100 + 20 * k));
    }
    f.start(hf, records(4, counts, secs, r.timers));
    for (std::size_t k = 0; k < r.timers.size(); ++k) {
      ASSERT_TRUE(f.next());
      EXPECT_EQ(f.scan->scantimer, r.repaired[k]) << "scan " << k + 1;
      EXPECT_EQ(f.scan->tscan, timerunit * r.repaired[k]) << "scan " << k + 1;
    }
  }
}

TEST(ScanStream, SecondsRepair) {
  struct row {
    const char *what;
    float timerunit;
    std::vector<std::uint32_t> secs, timers;
    std::vector<std::int32_t> repaired;
  } rows[] = {
      {"0.9995 s", 1.0e-6f, {11, 12}, {0, 999500}, {11, 11}},
      {"0.999 s", 1.0e-6f, {11, 12}, {0, 999000}, {11, 12}},
      // 0.999 as stored in single precision, not above itself
      {"0.9990000128746033 s", 0.999f, {11, 12}, {0, 1}, {11, 12}},
      {"1 s", 0.5f, {11, 12}, {0, 2}, {11, 11}},
      {"same second", 1.0e-6f, {11, 11}, {0, 999500}, {11, 11}},
      {"first scan", 1.0e-6f, {12, 13}, {999500, 0}, {12, 13}},
      // compared with the repaired value of the scan before
      {"chain", 1.0e-6f, {11, 12, 12, 13}, {0, 999500, 999600, 100}, {11, 11, 11, 13}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    stream_fixture f;
    header_fields hf;
    hf.timerunit = r.timerunit;
    std::vector<std::uint16_t> counts;
    for (std::size_t k = 0; k < r.secs.size(); ++k) counts.push_back(static_cast<std::uint16_t>(k));
    f.start(hf, records(4, counts, r.secs, r.timers));
    for (std::size_t k = 0; k < r.secs.size(); ++k) {
      ASSERT_TRUE(f.next());
      EXPECT_EQ(f.scan->scansec, r.repaired[k]) << "scan " << k + 1;
    }
  }
}

// The console of six scans: the first-scan line, then " scan no:" for
// scans 1 to 5 only, with the gps flags in binary.
TEST(ScanStream, ScanTimeAndScanLines) {
  stream_fixture f;
  f.ctx.dtsec = 0.123;
  const std::uint8_t flags[] = {5, 127, 128, 255, 0, 1};
  std::vector<record_fields> recs(6);
  for (int k = 0; k < 6; ++k) {
    recs[k].meas.resize(4);
    recs[k].scancount = static_cast<std::uint16_t>(7 + k);
    recs[k].gpsflags = flags[k];
    recs[k].scansec = static_cast<std::uint32_t>(34215 + k);
    recs[k].scantimer = 500000;
  }
  f.start(header_fields{}, recs);
  f.clear();
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k + 1);
    ASSERT_TRUE(f.next());
    // summed in this order (other orders differ in the last bit here)
    const double tscan = timerunit * 500000;
    EXPECT_EQ(f.scan->scantime, ((tscan + (34215 + k)) + 0.123) * hours_per_second + gps_epoch);
    EXPECT_NEAR(f.scan->scantime, 9.5 + (15 + 34215 + k + 0.5 + 0.123) / 3600.0, 1e-12);
  }
  EXPECT_FALSE(f.next());
  EXPECT_EQ(f.console(), "\n"
                         " First scan epoch (seconds from GPS init):34215.500000\n"
                         " scan no:   1   1, time (hr) 19.008506, GPS sync flags: 0000101\n"
                         " scan no:   2   2, time (hr) 19.008784, GPS sync flags: 1111111\n"
                         " scan no:   3   3, time (hr) 19.009062, GPS sync flags: *******\n"
                         " scan no:   4   4, time (hr) 19.009340, GPS sync flags: *******\n"
                         " scan no:   5   5, time (hr) 19.009617, GPS sync flags: 0000000\n");
}

// A wrong sync sequence is reported and the record read as it stands.
TEST(ScanStream, SyncseqWarning) {
  stream_fixture f;
  std::vector<record_fields> recs(4);
  const std::int16_t syncseq[] = {51, 50, 51, -1};
  for (int k = 0; k < 4; ++k) {
    recs[k].syncseq = syncseq[k];
    recs[k].scancount = static_cast<std::uint16_t>(k);
    recs[k].meas = {{static_cast<std::uint32_t>(1000 + k), 0, 0, 0}, {}, {}, {}};
  }
  f.start(header_fields{}, recs);
  f.clear();
  for (int k = 0; k < 4; ++k) {
    ASSERT_TRUE(f.next());
    EXPECT_EQ(f.scan->scannum, k + 1);
    EXPECT_EQ(f.scan->range[0], rangeunit * (1000 + k));
  }
  EXPECT_FALSE(f.next());
  const std::string &c = f.console();
  const std::size_t w2 = c.find(" *** warning - syncseq not ok     50           51 \n");
  const std::size_t w4 = c.find(" *** warning - syncseq not ok     -1           51 \n");
  ASSERT_NE(w2, std::string::npos) << c;
  ASSERT_NE(w4, std::string::npos) << c;
  // each before the line of its own scan
  EXPECT_LT(c.find(" scan no:   1"), w2);
  EXPECT_LT(w2, c.find(" scan no:   2"));
  EXPECT_LT(c.find(" scan no:   3"), w4);
  EXPECT_LT(w4, c.find(" scan no:   4"));
  EXPECT_EQ(c.find("warning", w2 + 6), w4 + 5);
}

TEST(ScanStream, EndOfTheFile) {
  struct row {
    const char *what;
    std::int16_t nmeas;
    std::size_t extra; // bytes of a third record present
    bool input_error;
  } rows[] = {
      {"at a record start", 4, 0, false},
      {"inside the sync sequence", 4, 1, false},
      {"after the sync sequence", 4, 2, false},
      {"inside the measurements", 4, 41, false},
      {"before the tail", 4, 42, true},
      {"inside the tail", 4, 50, true},
      {"no measurements, inside the sync sequence", 0, 1, false},
      {"no measurements, before the tail", 0, 2, true},
      {"no measurements, inside the tail", 0, 10, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    stream_fixture f;
    header_fields hf;
    hf.nmeas = r.nmeas;
    auto recs = records(r.nmeas, {1, 2, 3}, {100, 101, 102}, {0, 0, 0});
    bytes third;
    recs[2].encode(third);
    third.data.resize(r.extra);
    recs.pop_back();
    f.start(hf, recs, third);
    ASSERT_TRUE(f.next());
    ASSERT_TRUE(f.next());
    f.clear();
    if (r.input_error) {
      EXPECT_EQ(stop_line([&] { f.next(); }),
                " *** input error in \"" + f.path() +
                    "\": end of file inside the tail of scan record 3");
    } else {
      EXPECT_FALSE(f.next());
      // Where the file ended and what the cut record held.
      EXPECT_EQ(f.s.cut_at, 210u + 2u * (11u + 10u * r.nmeas) + r.extra);
      EXPECT_EQ(f.s.cut_bytes, r.extra);
    }
    EXPECT_EQ(f.console(), "");
  }
}

// Without measurements a record is its sync sequence and its tail.
TEST(ScanStream, RecordsWithoutMeasurements) {
  for (std::int16_t nmeas : {std::int16_t{0}, std::int16_t{-3}}) {
    SCOPED_TRACE(nmeas);
    stream_fixture f;
    header_fields hf;
    hf.nmeas = nmeas;
    hf.scanbytes = 11;
    f.start(hf, records(nmeas, {40, 41, 42}, {100, 101, 102}, {0, 250000, 500000}));
    f.clear();
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(f.next());
      EXPECT_EQ(f.scan->n, 0);
      EXPECT_EQ(f.scan->scannum, k + 1);
      EXPECT_EQ(f.scan->scansec, 100 + k);
      EXPECT_EQ(f.scan->scantimer, 250000 * k);
    }
    EXPECT_FALSE(f.next());
    EXPECT_EQ(f.console().find("warning"), std::string::npos);
  }
}

TEST(ScanStream, SkipLineEveryTenThousandthScan) {
  struct row {
    std::int32_t iscan, scannum;
    double scantime;
    const char *console;
  } rows[] = {
      {9999, 9999, 9.5, ""},
      {10000, 12345, 9.5, "  10000 12345  9.50000 skipped, before t1\n"},
      {20000, 1234567, 9.123456, "  20000******  9.12346 skipped, before t1\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.iscan);
    auto scan = std::make_unique<scan_record>();
    scan->scannum = r.scannum;
    scan->scantime = r.scantime;
    EXPECT_EQ(skip_lines(r.iscan, *scan), r.console);
  }
}

// Every scan before t1: only scans 10,000 and 20,000 write the skip line.
TEST(ScanStream, SkipLinesEveryTenThousandScans) {
  stream_fixture f;
  header_fields hf;
  hf.nmeas = 0;
  std::vector<std::uint16_t> counts;
  std::vector<std::uint32_t> secs;
  for (std::uint32_t k = 0; k < 20001; ++k) {
    counts.push_back(static_cast<std::uint16_t>(k));
    secs.push_back(100 + k);
  }
  f.start(hf, records(0, counts, secs, std::vector<std::uint32_t>(counts.size(), 0)));
  f.clear();
  int read = 0;
  for (; read_scan(f.s, f.in, f.iscan, *f.scan); ++f.iscan, ++read)
    f.out.write(skip_lines(f.iscan, *f.scan));
  EXPECT_EQ(read, 20001);
  const std::string &c = f.console();
  std::string skip_lines;
  for (std::size_t at = c.find("skipped"); at != std::string::npos;
       at = c.find("skipped", at + 1)) {
    const std::size_t from = c.rfind('\n', at) + 1;
    skip_lines += c.substr(from, c.find('\n', at) + 1 - from);
  }
  EXPECT_EQ(skip_lines, "  10000 10000 12.30944 skipped, before t1\n"
                        "  20000 20000 15.08722 skipped, before t1\n");
}

} // namespace
} // namespace torva::testing
