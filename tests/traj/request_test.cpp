// A conversion as the command line asks for it: the day and window from
// the options or the scanner header, the clock, and the requests refused
// before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_dir.hpp"
#include "support/sbet_file.hpp"
#include "support/scanner_file.hpp"
#include "traj/request.hpp"

namespace torva::traj {
namespace {

using torva::testing::run_dir;
using torva::testing::sbet_bytes;
using torva::testing::sbet_epoch;
using torva::testing::week_seconds;

// Epochs every 0.1 s over [start, end] hours of a day of the week.
std::string sbet_span(int weekday, double start, double end) {
  std::vector<sbet_epoch> v;
  for (double h = start; h <= end + 1e-12; h += 0.1 / 3600) {
    sbet_epoch e;
    e.sow = week_seconds(weekday, h);
    e.lat = 61;
    e.lon = 9;
    e.h = 400;
    v.push_back(e);
  }
  return sbet_bytes(v);
}

// A scanner file with its epoch text and scans at these seconds after it.
torva::testing::bytes scanner(const std::string &timeepoch, const std::string &source,
                              std::vector<std::uint32_t> seconds) {
  torva::testing::header_fields h;
  h.nmeas = 1;
  h.timeepoch = timeepoch;
  h.timesource = source;
  torva::testing::bytes b = h.encode();
  std::uint16_t count = 0;
  for (std::uint32_t s : seconds) {
    torva::testing::record_fields r;
    r.meas = {{1000, 10, 100, 0}};
    r.scancount = ++count;
    r.scansec = s;
    r.scantimer = 250000; // a quarter second into it
    r.encode(b);
  }
  return b;
}

std::vector<double> times_of(const std::string &lines) {
  std::vector<double> t;
  for (std::size_t from = 0; from < lines.size();) {
    t.push_back(std::stod(lines.substr(from, 16)));
    from = lines.find('\n', from) + 1;
  }
  return t;
}

TEST(Request, DayAndWindowFromTheScannerHeader) {
  run_dir dir;
  // Thursday 2008-06-12: epochs from 9:00 to 10:00; scans 10 s to 70 s
  // after 09:30:15, so from 9.50694 h to 9.52361 h (a quarter second on).
  dir.write("in.sbet", sbet_span(4, 9.0, 10.0));
  dir.write("scan.dat", scanner("2008-06-12 09:30:15", "GPS", {10, 40, 70}));
  request r;
  r.input = dir.path("in.sbet");
  r.output = dir.path("traj.txt");
  r.scanner = dir.path("scan.dat");
  const std::string report = run_conversion(r);
  const std::vector<double> t = times_of(dir.read("traj.txt"));
  ASSERT_FALSE(t.empty());
  const double first = 9.5 + (15 + 10.25) / 3600, last = 9.5 + (15 + 70.25) / 3600;
  EXPECT_GE(t.front(), first - 30.0 / 3600);
  EXPECT_LT(t.front(), first - 29.9 / 3600);
  EXPECT_LE(t.back(), last + 30.0 / 3600);
  EXPECT_GT(t.back(), last + 29.9 / 3600);
  EXPECT_NE(report.find("time: hours of 2008-06-12 on GPS time (GPS - UTC that day: 14 s, not "
                        "applied)"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("window: the 3 scans of"), std::string::npos) << report;

  // A narrower margin, and the window of the options instead.
  r.margin = 0.0;
  run_conversion(r);
  const std::vector<double> tight = times_of(dir.read("traj.txt"));
  EXPECT_GE(tight.front(), first);
  EXPECT_LE(tight.back(), last);
  r.margin.reset();
  r.from = 9.25;
  r.to = 9.75;
  run_conversion(r);
  const std::vector<double> opt = times_of(dir.read("traj.txt"));
  EXPECT_NEAR(opt.front(), 9.25 - 1.0 / 3600, 0.1 / 3600);
  EXPECT_NEAR(opt.back(), 9.75 + 1.0 / 3600, 0.1 / 3600);
}

TEST(Request, TheClockOfTheControlsTimes) {
  run_dir dir;
  // 2016-12-31 09:30 UTC is 17 s later in GPS time.
  dir.write("in.sbet", sbet_span(6, 9.5 + 17.0 / 3600, 9.6));
  request r;
  r.input = dir.path("in.sbet");
  r.output = dir.path("traj.txt");
  r.date = calendar_date{2016, 12, 31};
  r.scale = time_scale::utc;
  const std::string report = run_conversion(r);
  EXPECT_NEAR(times_of(dir.read("traj.txt")).front(), 9.5, 0.5e-11);
  EXPECT_NE(report.find("time: hours of 2016-12-31 on UTC: GPS time less 17 s (GPS - UTC that "
                        "day, from the table) for every epoch"),
            std::string::npos)
      << report;
  r.leap = 20;
  run_conversion(r);
  EXPECT_NEAR(times_of(dir.read("traj.txt")).front(), 9.5 - 3.0 / 3600, 0.5e-11);
}

TEST(Request, EpochsOffTheFlightsDayAreNamed) {
  run_dir dir;
  dir.write("in.sbet", sbet_span(4, 9.0, 9.1)); // a Thursday
  request r;
  r.input = dir.path("in.sbet");
  r.output = dir.path("traj.txt");
  for (const auto &[day, off] :
       {std::pair{calendar_date{2008, 6, 12}, false}, std::pair{calendar_date{2008, 6, 10}, true},
        std::pair{calendar_date{2008, 6, 13}, true}}) {
    r.date = day;
    const std::string report = run_conversion(r);
    EXPECT_EQ(report.find("warning: no epoch written falls on") != std::string::npos, off)
        << day.day << "\n"
        << report;
  }
}

TEST(Request, RefusedBeforeAnythingIsWritten) {
  run_dir dir;
  dir.write("in.sbet", sbet_span(4, 9.0, 9.1));
  dir.write("scan.dat", scanner("2008-06-12 09:30:15", "GPS", {10}));
  dir.write("scan-utc.dat", scanner("2008-06-12 09:30:15", "UTC", {10}));
  dir.write("scan-noday.dat", scanner("12.06.2008 09:30:15", "GPS", {10}));
  dir.write("empty.dat", scanner("2008-06-12 09:30:15", "GPS", {}));
  dir.write("traj.txt", "old\n");
  struct row {
    const char *what;
    std::function<void(request &)> set;
    const char *message;
  } rows[] = {
      {"no day", [](request &) {}, "the flight's day: give --date or --scanner"},
      {"--from without --to", [](request &q) { q.from = 9.0; }, "--from and --to go together"},
      {"an empty window",
       [](request &q) {
         q.date = calendar_date{2008, 6, 12};
         q.from = 9.5;
         q.to = 9.5;
       },
       "--from must come before --to"},
      {"a day before GPS time",
       [](request &q) {
         q.date = calendar_date{1979, 12, 31};
       },
       "GPS time runs from 1980-01-06"},
      {"leap seconds on GPS time",
       [](request &q) {
         q.date = calendar_date{2008, 6, 12};
         q.leap = 14;
       },
       "--leap-seconds: the control's times are GPS time"},
      {"UTC beyond the table",
       [](request &q) {
         q.date = calendar_date{2027, 3, 1};
         q.scale = time_scale::utc;
       },
       "GPS - UTC on 2027-03-01 is beyond the table of leap seconds (known to 2026-06-30): give "
       "--leap-seconds"},
      {"the day given and the header's differ",
       [&](request &q) {
         q.date = calendar_date{2008, 6, 13};
         q.scanner = dir.path("scan.dat");
       },
       "--date 2008-06-13: the scanner header"},
      {"a header without epoch",
       [&](request &q) {
         q.date = calendar_date{2008, 6, 12};
         q.scanner = dir.path("scan-utc.dat");
       },
       "gives no start epoch: the scans' times come from the control input (line 6); give --from "
       "and --to"},
      {"a header without a day", [&](request &q) { q.scanner = dir.path("scan-noday.dat"); },
       "gives no day"},
      {"a scanner file without scans", [&](request &q) { q.scanner = dir.path("empty.dat"); },
       "holds no scans"},
      {"a margin without a window",
       [](request &q) {
         q.date = calendar_date{2008, 6, 12};
         q.margin = 5.0;
       },
       "--margin widens a window"},
      {"the output is the input",
       [&](request &q) {
         q.date = calendar_date{2008, 6, 12};
         q.output = q.input;
       },
       "is the input"},
      {"the output is the scanner file",
       [&](request &q) {
         q.scanner = dir.path("scan.dat");
         q.output = dir.path("scan.dat");
       },
       "is the input"},
      {"a window days away",
       [](request &q) {
         q.date = calendar_date{2008, 6, 12};
         q.from = 100.0;
         q.to = 101.0;
       },
       "reaches more than three days from the flight's day"},
  };
  for (const row &r : rows) {
    request q;
    q.input = dir.path("in.sbet");
    q.output = dir.path("traj.txt");
    r.set(q);
    try {
      run_conversion(q);
      ADD_FAILURE() << r.what << ": not refused";
    } catch (const usage_error &e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos)
          << r.what << ": " << e.what();
    }
    EXPECT_EQ(dir.read("traj.txt"), "old\n") << r.what;
  }
  EXPECT_EQ(dir.read("in.sbet"), sbet_span(4, 9.0, 9.1));
}

TEST(Request, ADamagedInputLeavesTheOutputAsItWas) {
  run_dir dir;
  std::string bytes = sbet_span(4, 9.0, 9.5);           // 18,001 records, some 2 MB of lines
  bytes[17000 * 136 + 8 + 7] = static_cast<char>(0x7F); // latitude: 0x7F.. is NaN or huge
  bytes[17000 * 136 + 8 + 6] = static_cast<char>(0xF8);
  dir.write("in.sbet", bytes);
  dir.write("traj.txt", "old\n");
  request q;
  q.input = dir.path("in.sbet");
  q.output = dir.path("traj.txt");
  q.date = calendar_date{2008, 6, 12};
  try {
    run_conversion(q);
    ADD_FAILURE() << "not refused";
  } catch (const input_error &e) {
    EXPECT_NE(std::string(e.what()).find("record 17001 (byte 2312000): latitude is not a finite "
                                         "number"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(dir.read("traj.txt"), "old\n");
  // No temporary left beside it.
  std::size_t names = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(dir.path(""))) ++names;
  EXPECT_EQ(names, 2u);
}

TEST(Request, TimesOnTheCommandLine) {
  struct row {
    const char *text;
    std::optional<double> hours;
  } rows[] = {
      {"9.5", 9.5},
      {"-0.25", -0.25},
      {"25", 25.0},
      {"09:30", 9.5},
      {"9:30:36", 9.51},
      {"23:59:59.5", 23.0 + 59.0 / 60 + 59.5 / 3600},
      {"24:00:10", 24.0 + 10.0 / 3600},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"9:60", std::nullopt},
      {"9:30:60", std::nullopt},
      {"9:30:x", std::nullopt},
      {"-9:30", std::nullopt},
      {"9:30:10:5", std::nullopt},
      {"+9.5", std::nullopt},
      {"nan", std::nullopt},
      {"9.5h", std::nullopt},
      {"9:-3", std::nullopt},
  };
  for (const row &r : rows) {
    const std::optional<double> h = parse_hours(r.text);
    ASSERT_EQ(h.has_value(), r.hours.has_value()) << r.text;
    if (h) {
      EXPECT_NEAR(*h, *r.hours, 1e-12) << r.text;
    }
  }
}

} // namespace
} // namespace torva::traj
