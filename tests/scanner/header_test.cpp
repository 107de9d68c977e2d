#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "scanner/header.hpp"
#include "scanner/scan_stream.hpp"
#include "scanner_fixture.hpp"

namespace torva::testing {
namespace {

// Report lines 1 and 2 and the content lines of the default header.
const std::string report_start =
    "\n"
    " RIEGL Q120/220 HEADER bytes: 210, bytes pr scan:   51, protocol id: 3\n"
    " scanner output: measid      77 \n"
    " - range\n"
    " - intensity\n"
    " - angle\n"
    " - synctimer\n";

// A header whose calibration parameters all differ, so that a field read
// from the wrong offset or printed in the wrong place shows.
header_fields calibrated_header() {
  header_fields h;
  const float a[3] = {1.5f, -0.25f, 12346.0f}, b[3] = {0.001f, -0.002f, 0.0f},
              c[3] = {0.0f, 1.0f, 0.0f}, d[3] = {99.5f, 1234.5678f, -3.0f};
  const float e[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}};
  const float eps[4] = {0.5f, -0.5f, 0.125f, 2.0f};
  for (int k = 0; k < 3; ++k) {
    h.a[k] = a[k];
    h.b[k] = b[k];
    h.c[k] = c[k];
    h.d[k] = d[k];
    for (int j = 0; j < 4; ++j) h.e[j][k] = e[j][k];
  }
  for (int j = 0; j < 4; ++j) h.eps[j] = eps[j];
  return h;
}

TEST(Header, ReportsAndDecodesTheLongLayout) {
  scanner_file_fixture f;
  bytes b = calibrated_header().encode();
  b.u8(0xA7); // first byte after the header
  f.open(b);
  const scanner_header h = readhdr(f.in, f.out);

  EXPECT_EQ(f.console(), report_start +
                             " bytes pr meas:   10, measurements per scan:    4\n"
                             " range,angle and timer units:    0.010000    0.002500    0.000001\n"
                             " instrument id: Q240i-80 polarangle id:     4 \n"
                             " time epoch: 2008-06-12 09:30:15             "
                             " hr,min,sec =           9           30           15 \n"
                             " time source: GPS      syncflag: 0000101\n"
                             " RIEGL calibration parameters:\n"
                             " a   1.500     -.2500     0.1235E+05\n"
                             " b  0.1000E-02 -.2000E-02  0.000    \n"
                             " c   0.000      1.000      0.000    \n"
                             " d   99.50      1235.     -3.000    \n"
                             " e1  1.000      0.000      0.000     eps1 0.5000    \n"
                             " e2  0.000      1.000      0.000     eps2 -.5000    \n"
                             " e3  0.000      0.000      1.000     eps3 0.1250    \n"
                             " e4 -1.000      0.000      0.000     eps4  2.000    \n"
                             "\n");

  EXPECT_EQ(h.nmeas, 4);
  EXPECT_EQ(h.scanbytes, 51);
  EXPECT_EQ(h.measid, 77);
  EXPECT_EQ(h.polarangleid, 4);
  // Widened from single precision, not re-read as decimal.
  EXPECT_EQ(h.rangeunit, 0.009999999776482582);
  EXPECT_EQ(h.angleunit, 0.0024999999441206455);
  EXPECT_EQ(h.timerunit, 9.999999974752427e-07);
  EXPECT_NEAR(h.epoch, 9.0 + 30.0 / 60.0 + 15.0 / 3600.0, 1e-12);
  EXPECT_EQ(h.a[2], 12346.0f);
  EXPECT_EQ(h.b[1], -0.002f);
  EXPECT_EQ(h.c[1], 1.0f);
  EXPECT_EQ(h.d[0], 99.5f);
  EXPECT_EQ(h.e[3][0], -1.0f);
  EXPECT_EQ(h.e[2][2], 1.0f);
  EXPECT_EQ(h.eps[0], 0.5f);
  EXPECT_EQ(h.eps[3], 2.0f);

  const unsigned char *next = f.in.take(1);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(*next, 0xA7);
}

// hdrbytes decides the layout: up to 47 the short one, from 48 the long
// one, of which exactly 210 bytes are read whatever hdrbytes says.
TEST(Header, LayoutFollowsHdrbytes) {
  struct row {
    std::int32_t hdrbytes;
    bool q140;
  } rows[] = {{47, true}, {0, true}, {-1, true}, {48, false}, {210, false}, {5000, false}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.hdrbytes);
    scanner_file_fixture f;
    bytes b;
    if (r.q140) {
      q140_fields q;
      q.hdrbytes = r.hdrbytes;
      b = q.encode();
    } else {
      header_fields hf;
      hf.hdrbytes = r.hdrbytes;
      b = hf.encode();
    }
    // A marker after the header; the long layout has room for 163 more
    // bytes before its end, which must be skipped over.
    b.u8(0x5C).zeros(300);
    f.open(b);
    const scanner_header h = readhdr(f.in, f.out);
    EXPECT_EQ(h.measid, r.q140 ? 140 : 77);
    const unsigned char *next = f.in.take(1);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(*next, 0x5C);
    EXPECT_EQ(f.console().substr(0, 21),
              r.q140 ? "\n RIEGL Q140 HEADER b" : "\n RIEGL Q120/220 HEAD");
  }
}

TEST(Header, EndOfFileInTheHeader) {
  header_fields hf;
  hf.hdrbytes = 48;
  const bytes full = hf.encode();
  const bytes q140 = q140_fields{}.encode();
  auto first = [&full](std::size_t n) {
    return bytes{std::vector<unsigned char>(full.data.begin(), full.data.begin() + n)};
  };
  std::string report_48 = report_start;
  report_48.replace(report_48.find("210"), 3, " 48");
  struct row {
    const char *what;
    bytes file;
    std::string console;
  } rows[] = {
      {"empty file", {}, ""},
      {"46 bytes", first(46), ""},
      // the long layout is chosen, its first 26 bytes reported, then its
      // end is missing
      {"47 bytes", first(47), report_48},
      {"209 bytes", first(209), report_48},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    scanner_file_fixture f;
    f.open(r.file);
    EXPECT_EQ(stop_line([&] { readhdr(f.in, f.out); }), " *** end of file met in header");
    EXPECT_EQ(f.console(), r.console);
  }
  // A short header needs its 47 bytes and no more.
  scanner_file_fixture f;
  f.open(q140);
  EXPECT_EQ(readhdr(f.in, f.out).measid, 140);
}

TEST(Header, RefusedHeaders) {
  const std::string lines_1_2 =
      "\n RIEGL Q120/220 HEADER bytes: 210, bytes pr scan:   51, protocol id: 3\n";
  struct row {
    std::int8_t headerid;
    std::int16_t measid;
    std::int8_t parid;
    std::string console; // after lines 1 and 2
    std::string stop;
  } rows[] = {
      {9, 77, 8, "", " *** error in header: headerid is not 10:    9 "},
      {-3, 5, 9, "", " *** error in header: headerid is not 10:   -3 "},
      {10, 93, 8,
       " scanner output: measid      93 \n - range\n - intensity\n - angle\n - meas qual\n"
       " - synctimer\n",
       " *** only measid 77 is implemented"},
      // measid is refused before parIDmain is looked at
      {10, 2, 9, " scanner output: measid       2 \n", " *** only measid 77 is implemented"},
      {10, 16, 8, " scanner output: measid      16 \n - meas qual\n",
       " *** only measid 77 is implemented"},
      {10, 77, 9, report_start.substr(lines_1_2.size()),
       " *** error in header: parIDmain not 8:    9 "},
      {10, 77, -128, report_start.substr(lines_1_2.size()),
       " *** error in header: parIDmain not 8: -128 "},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.stop + " measid " + std::to_string(r.measid));
    header_fields hf;
    hf.headerid = r.headerid;
    hf.measid = r.measid;
    hf.parid = r.parid;
    scanner_file_fixture f;
    f.open(hf.encode());
    EXPECT_EQ(stop_line([&] { readhdr(f.in, f.out); }), r.stop);
    EXPECT_EQ(f.console(), lines_1_2 + r.console);
  }
}

TEST(Header, ShortLayoutIsReportedThenRefusedByTheStream) {
  for (std::int8_t angleid : {std::int8_t{3}, std::int8_t{4}}) {
    SCOPED_TRACE(static_cast<int>(angleid));
    q140_fields q;
    q.hdrbytes = 40;
    q.scanbytes = 1011;
    q.measbytes = 12;
    q.nmeas = 100;
    q.rangeunit = 0.005f;
    q.angleunit = 0.01f;
    q.timerunit = 4.0e-6f;
    q.angleid = angleid;
    scanner_file_fixture f;
    f.open(q.encode());
    const scanner_header h = readhdr(f.in, f.out);
    EXPECT_EQ(f.console(), std::string("\n"
                                       " RIEGL Q140 HEADER bytes:  40, bytes pr scan: 1011 bytes "
                                       "pr meas:   12\n"
                                       " measurements per scan:  100\n"
                                       " range,angle and timer units:    0.005000    0.010000    "
                                       "0.000004\n"
                                       "\n") +
                               (angleid == 3 ? " *** warning: header angleid is not 4 !!\n" : ""));
    EXPECT_EQ(h.measid, 140);
    EXPECT_EQ(h.nmeas, 100);
    EXPECT_EQ(h.scanbytes, 1011);
    EXPECT_EQ(h.rangeunit, static_cast<double>(0.005f));
    EXPECT_EQ(h.timerunit, static_cast<double>(4.0e-6f));
    EXPECT_EQ(h.epoch, 0.0);
    EXPECT_EQ(h.polarangleid, 0);

    f.clear();
    stream_settings ctx;
    scan_stream s;
    EXPECT_EQ(stop_line([&] { start_scan_stream(s, h, ctx, f.out); }),
              " *** only measis 77 implemented");
    EXPECT_EQ(f.console(), "");
  }
}

TEST(Header, StartEpochFromTimeSource) {
  struct row {
    const char *source;
    const char *epoch;
    int hour, minute, second;
  } rows[] = {
      {"GPS", "2008-06-12 09:30:15", 9, 30, 15},
      {"RTC", "2008-06-12 09:30:15", 9, 30, 15},
      {"GPS time", "2008-06-12 23:59:59", 23, 59, 59},
      {"UTC", "2008-06-12 09:30:15", 0, 0, 0},
      {"gps", "2008-06-12 09:30:15", 0, 0, 0},
      {" GPS", "2008-06-12 09:30:15", 0, 0, 0},
      // blanks inside a field are passed over; an all-blank field is 0
      {"GPS", "2008-06-12 9 : 5:  ", 9, 5, 0},
      {"RTC", "", 0, 0, 0},
      // with another source the fields are not looked at
      {"UTC", "2008-06-12 xx:yy:zz", 0, 0, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.source) + " / " + r.epoch);
    header_fields hf;
    hf.timesource = r.source;
    hf.timeepoch = r.epoch;
    scanner_file_fixture f;
    f.open(hf.encode());
    const scanner_header h = readhdr(f.in, f.out);
    const double expected = r.hour + r.minute / 60.0 + r.second / 3600.0;
    EXPECT_NEAR(h.epoch, expected, 1e-12);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, " hr,min,sec =%12d %12d %12d \n", r.hour, r.minute,
                  r.second);
    std::string epoch_text = r.epoch;
    epoch_text.resize(32, ' ');
    EXPECT_NE(f.console().find(" time epoch: " + epoch_text + numbers), std::string::npos);
  }
  // The sums are taken in the program's order, with its constants:
  // 00:23:00 gives 0.3833333333333333, not 0.38333333333333336.
  header_fields hf;
  hf.timeepoch = "2008-06-12 00:23:00";
  scanner_file_fixture f;
  f.open(hf.encode());
  EXPECT_EQ(readhdr(f.in, f.out).epoch, 0.3833333333333333);
}

// The day of the recording goes with the start epoch: only when the run
// takes the epoch from the header, and only a day that exists.
TEST(Header, DayOfTheRecording) {
  struct row {
    const char *source;
    const char *epoch;
    std::optional<calendar_date> date;
  } rows[] = {
      {"GPS", "2008-06-12 09:30:15", calendar_date{2008, 6, 12}},
      {"RTC", "2011-09-14 01:46:40", calendar_date{2011, 9, 14}},
      {"GPS", "2024-02-29 23:59:59", calendar_date{2024, 2, 29}},
      // another time source: no epoch from the header, no day
      {"UTC", "2008-06-12 09:30:15", std::nullopt},
      // midnight reads as no epoch; the run's times come from the control input
      {"GPS", "2008-06-12 00:00:00", std::nullopt},
      {"GPS", "2023-02-29 09:30:15", std::nullopt},
      {"GPS", "12.06.2008 09:30:15", std::nullopt},
      {"GPS", "2008 06 12 09:30:15", std::nullopt},
      {"GPS", "           09:30:15", std::nullopt},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.source) + " / " + r.epoch);
    header_fields hf;
    hf.timesource = r.source;
    hf.timeepoch = r.epoch;
    scanner_file_fixture f;
    f.open(hf.encode());
    EXPECT_EQ(readhdr(f.in, f.out).date, r.date);
  }
}

TEST(Header, TimeEpochFieldThatIsNotANumberStops) {
  struct row {
    const char *source;
    const char *epoch;
    const char *field;
  } rows[] = {
      {"GPS", "2008-06-12 0x:30:15", "hour \"0x\""},
      {"RTC", "2008-06-12 09:3a:15", "minute \"3a\""},
      {"GPS", "2008-06-12 09:30:-1", "second \"-1\""},
      {"GPS", "2008-06-12 +9:30:15", "hour \"+9\""},
      // A control byte is quoted as '?', so the stop stays one line.
      {"GPS", "2008-06-12 0\n:30:15", "hour \"0?\""},
      {"RTC", "2008-06-12 09:\r\x7f:15", "minute \"??\""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.epoch);
    header_fields hf;
    hf.timesource = r.source;
    hf.timeepoch = r.epoch;
    scanner_file_fixture f;
    f.open(hf.encode());
    const std::string line = stop_line([&] { readhdr(f.in, f.out); });
    EXPECT_EQ(line.rfind(" *** input error in \"" + f.path() + "\"", 0), 0u) << line;
    EXPECT_NE(line.find(r.field), std::string::npos) << line;
    EXPECT_EQ(line.find_first_of("\n\r\x7f"), std::string::npos) << line;
  }
}

// The range and timer units that no scanner has (not a number, infinite,
// a metre or a second per count and more) stop the reading of the header
// right after the units line, naming the field; units just below the bound
// pass, in both layouts.
TEST(Header, RangeAndTimerUnitsThatNoScannerHasStop) {
  const float inf = std::numeric_limits<float>::infinity();
  struct row {
    bool q140;
    float range, timer;
    const char *stop; // after the file's name; "" when the header is read
  } rows[] = {
      {false, std::numeric_limits<float>::quiet_NaN(), 1e-6f,
       "header range unit nan is not a finite number"},
      {false, inf, 1e-6f, "header range unit inf is not a finite number"},
      {false, -inf, 1e-6f, "header range unit -inf is not a finite number"},
      {false, 1e30f, 1e-6f, "header range unit 1e+30 is too large: 1 m per count or more"},
      {false, -1.0f, 1e-6f, "header range unit -1 is too large: 1 m per count or more"},
      {false, 0.01f, std::numeric_limits<float>::quiet_NaN(),
       "header timer unit nan is not a finite number"},
      {false, 0.01f, inf, "header timer unit inf is not a finite number"},
      {false, 0.01f, 1e30f, "header timer unit 1e+30 is too large: 1 s per count or more"},
      {false, 0.01f, 1.0f, "header timer unit 1 is too large: 1 s per count or more"},
      {false, 0.99f, 0.999f, ""},
      {true, inf, 4e-6f, "header range unit inf is not a finite number"},
      {true, 0.005f, 1e30f, "header timer unit 1e+30 is too large: 1 s per count or more"},
      {true, 0.005f, 4e-6f, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.q140 ? "Q140 " : "") + std::to_string(r.range) + " / " +
                 std::to_string(r.timer));
    bytes b;
    if (r.q140) {
      q140_fields q;
      q.rangeunit = r.range;
      q.timerunit = r.timer;
      b = q.encode();
    } else {
      header_fields hf;
      hf.rangeunit = r.range;
      hf.timerunit = r.timer;
      b = hf.encode();
    }
    scanner_file_fixture f;
    f.open(b);
    const std::string line = stop_line([&] { readhdr(f.in, f.out); });
    if (*r.stop) {
      EXPECT_EQ(line, " *** input error in \"" + f.path() + "\": " + r.stop);
      const std::string console = f.console();
      EXPECT_EQ(console.substr(console.rfind('\n', console.size() - 2) + 1, 29),
                " range,angle and timer units:");
    } else {
      EXPECT_EQ(line, "(no stop)");
    }
  }
}

// The report quotes the header's texts as stored, except that a control
// byte shows as '?': a newline in them can neither split a report line nor
// start a forged one. Other bytes, beyond 127 too, are kept.
TEST(Header, ControlBytesInHeaderTextsShowAsQuestionMarks) {
  header_fields hf;
  hf.instrid = std::string{'Q', '2', '\n', '0', 'i', '\x7f', '8', '\0'};
  hf.timeepoch = "2008-06-12 09:30:15 \x1b[2J\tok\xe9";
  hf.timesource = "GPS\n ***";
  scanner_file_fixture f;
  f.open(hf.encode());
  const scanner_header h = readhdr(f.in, f.out);
  EXPECT_NEAR(h.epoch, 9.0 + 30.0 / 60.0 + 15.0 / 3600.0, 1e-12);
  const std::string &c = f.console();
  EXPECT_NE(c.find("\n instrument id: Q2?0i?8? polarangle id:     4 \n"), std::string::npos) << c;
  EXPECT_NE(c.find("\n time epoch: 2008-06-12 09:30:15 ?[2J?ok\xe9    "
                   " hr,min,sec =           9           30           15 \n"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("\n time source: GPS? *** syncflag: 0000101\n"), std::string::npos) << c;
  // As many lines as the report of a clean header.
  scanner_file_fixture clean;
  clean.open(header_fields{}.encode());
  readhdr(clean.in, clean.out);
  EXPECT_EQ(std::count(c.begin(), c.end(), '\n'),
            std::count(clean.console().begin(), clean.console().end(), '\n'));
}

// protid has two columns, syncflag seven binary digits; values that do not
// fit are asterisks.
TEST(Header, ProtidAndSyncflagFields) {
  struct row {
    std::int8_t protid, syncflag;
    const char *protid_text, *syncflag_text;
  } rows[] = {
      {3, 5, " 3", "0000101"},     {99, 0, "99", "0000000"},   {100, 127, "**", "1111111"},
      {-1, -128, "-1", "*******"}, {-10, -1, "**", "*******"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(static_cast<int>(r.protid));
    header_fields hf;
    hf.protid = r.protid;
    hf.syncflag = r.syncflag;
    scanner_file_fixture f;
    f.open(hf.encode());
    readhdr(f.in, f.out);
    const std::string &c = f.console();
    EXPECT_NE(c.find(std::string(", protocol id:") + r.protid_text + "\n"), std::string::npos);
    EXPECT_NE(c.find(std::string(" time source: GPS      syncflag: ") + r.syncflag_text + "\n"),
              std::string::npos);
  }
}

} // namespace
} // namespace torva::testing
