// GPS seconds of the week onto the run's hours: leap seconds, the week's
// rollover, a flight past midnight, the day a leap second is inserted.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "traj/gps_time.hpp"

namespace torva::traj {
namespace {

TEST(LeapSeconds, TheTableDayByDay) {
  struct row {
    calendar_date day;
    std::optional<int> offset;
  } rows[] = {
      {{1980, 1, 5}, std::nullopt}, // before GPS time
      {{1980, 1, 6}, 0},
      {{1981, 6, 30}, 0},
      {{1981, 7, 1}, 1},
      {{1987, 12, 31}, 4},
      {{1988, 1, 1}, 5},
      {{1998, 12, 31}, 12},
      {{1999, 1, 1}, 13},
      {{2005, 12, 31}, 13},
      {{2006, 1, 1}, 14},
      {{2008, 6, 12}, 14},
      {{2012, 6, 30}, 15},
      {{2012, 7, 1}, 16},
      {{2015, 6, 30}, 16},
      {{2015, 7, 1}, 17},
      {{2016, 12, 31}, 17},
      {{2017, 1, 1}, 18},
      {{2025, 12, 31}, 18},
      {{2026, 6, 30}, 18},
      {{2026, 7, 1}, std::nullopt}, // not announced yet
  };
  for (const row &r : rows)
    EXPECT_EQ(gps_minus_utc(r.day), r.offset)
        << r.day.year << "-" << r.day.month << "-" << r.day.day;
  EXPECT_EQ(leap_table_end(), (calendar_date{2026, 6, 30}));
  EXPECT_EQ(next_leap_change({2016, 12, 31}, {2017, 1, 1}), (calendar_date{2017, 1, 1}));
  EXPECT_EQ(next_leap_change({2016, 12, 30}, {2016, 12, 31}), std::nullopt);
  EXPECT_EQ(next_leap_change({2017, 1, 1}, {2017, 1, 2}), std::nullopt);
  EXPECT_EQ(next_leap_change({2015, 1, 1}, {2018, 1, 1}), (calendar_date{2015, 7, 1}));
}

TEST(Calendar, DaysOnAndWeekdays) {
  for (std::int64_t n = -800000; n <= 800000; n += 997) {
    const calendar_date d = add_days({2000, 2, 29}, n);
    ASSERT_EQ(days_from_epoch(d), days_from_epoch({2000, 2, 29}) + n) << n;
    ASSERT_TRUE(d.month >= 1 && d.month <= 12 && d.day >= 1 &&
                d.day <= days_in_month(d.year, d.month))
        << n;
  }
  EXPECT_EQ(add_days({2016, 12, 31}, 1), (calendar_date{2017, 1, 1}));
  EXPECT_EQ(add_days({2017, 1, 1}, -1), (calendar_date{2016, 12, 31}));
  EXPECT_EQ(day_of_week(gps_origin), 0);
  EXPECT_EQ(day_of_week({2008, 6, 12}), 4);
  EXPECT_EQ(day_of_week({2016, 12, 31}), 6);
  EXPECT_EQ(day_of_week({2017, 1, 1}), 0);
  EXPECT_EQ(day_of_week({1969, 12, 31}), 3);
}

TEST(WeekClock, HoursOfTheDayOnEitherClock) {
  struct row {
    const char *what;
    calendar_date day;
    time_scale scale;
    int leap;
    std::vector<double> sow;
    std::vector<double> hours;
    std::int64_t last_week;
  };
  const row rows[] = {
      {"a Thursday morning, GPS time",
       {2008, 6, 12},
       time_scale::gps,
       0,
       {4 * 86400 + 9.5 * 3600, 4 * 86400 + 9.5 * 3600 + 0.005},
       {9.5, (9.5 * 3600 + 0.005) / 3600},
       1483},
      {"past midnight in mid-week",
       {2008, 6, 12},
       time_scale::gps,
       0,
       {4 * 86400 + 86390.0, 5 * 86400 + 10.0},
       {86390.0 / 3600, 86410.0 / 3600},
       1483},
      {"past the week's end: Saturday night into Sunday",
       {2008, 6, 14},
       time_scale::gps,
       0,
       {604790.0, 604799.995, 0.0, 10.0},
       {86390.0 / 3600, 86399.995 / 3600, 24.0, 86410.0 / 3600},
       1484},
      {"on UTC, GPS time less the day's leap seconds",
       {2008, 6, 12},
       time_scale::utc,
       14,
       {4 * 86400 + 9.5 * 3600 + 14},
       {9.5},
       1483},
      // 23:59:50 UTC on 2016-12-31 is 604807 s of week 1929, that is 7 s of
      // week 1930; the leap second 23:59:60 follows, and 21 s later it is
      // 00:00:10 UTC, which the scanner's running clock shows as 00:00:11.
      {"across the leap second of 2016-12-31, on that day's 17 s",
       {2016, 12, 31},
       time_scale::utc,
       17,
       {7.0, 28.0},
       {86390.0 / 3600, 86411.0 / 3600},
       1930},
      {"the day after, on its 18 s",
       {2017, 1, 1},
       time_scale::utc,
       18,
       {28.0},
       {10.0 / 3600},
       1930},
  };
  for (const row &r : rows) {
    week_clock clock(r.day, r.scale, r.leap);
    for (std::size_t k = 0; k < r.sow.size(); ++k)
      EXPECT_NEAR(clock.hours(r.sow[k]), r.hours[k], 1e-14) << r.what << ", epoch " << k;
    EXPECT_EQ(clock.week(), r.last_week) << r.what;
  }
}

TEST(WeekClock, TheFirstEpochTakesTheWeekNearestTheDay) {
  // Whatever the seconds of the week, the first epoch lands within half a
  // week of the day's noon; the next ones follow it.
  for (const calendar_date day : {calendar_date{2008, 6, 12}, calendar_date{2008, 6, 8},
                                  calendar_date{2008, 6, 14}, calendar_date{2016, 12, 31}}) {
    for (double sow = 0; sow < 604800; sow += 3599.5) {
      week_clock clock(day, time_scale::gps, 0);
      const double h = clock.hours(sow);
      EXPECT_GE(h, 12 - 84.0) << sow;
      EXPECT_LT(h, 12 + 84.0) << sow;
      // Its time of day is the seconds of the week's.
      EXPECT_NEAR(std::fmod(h * 3600 + 2 * 604800.0, 86400.0), std::fmod(sow, 86400.0), 1e-6);
    }
  }
  // A drop of more than half a week is the next week; any other drop is a
  // time going back, for the caller to refuse.
  week_clock clock({2008, 6, 12}, time_scale::gps, 0);
  const double a = clock.hours(4 * 86400);
  EXPECT_LT(clock.hours(4 * 86400 - 10), a);
}

} // namespace
} // namespace torva::traj
