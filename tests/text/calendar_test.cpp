// Calendar days: day counts against dates known from elsewhere, and the
// reading of "YYYY-MM-DD".
#include <gtest/gtest.h>

#include "text/calendar.hpp"

namespace torva::testing {
namespace {

TEST(Calendar, DayCountsAndDaysOfTheYear) {
  struct row {
    calendar_date d;
    std::int64_t days; // from 1970-01-01
    std::int32_t day_of_year;
  } rows[] = {
      {{1970, 1, 1}, 0, 1},         {{1969, 12, 31}, -1, 365},
      {{1980, 1, 6}, 3657, 6}, // the origin of GPS time
      {{2000, 2, 29}, 11016, 60},   {{2000, 3, 1}, 11017, 61},
      {{1900, 3, 1}, -25508, 60}, // 1900 had no 29 February
      {{2024, 12, 31}, 20088, 366}, {{2023, 12, 31}, 19722, 365},
      {{2038, 1, 19}, 24855, 19},   {{1600, 1, 1}, -135140, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::to_string(r.d.year) + "-" + std::to_string(r.d.month) + "-" +
                 std::to_string(r.d.day));
    EXPECT_EQ(days_from_epoch(r.d), r.days);
    EXPECT_EQ(day_of_year(r.d), r.day_of_year);
  }
}

TEST(Calendar, IsoDates) {
  struct row {
    const char *text;
    std::optional<calendar_date> date;
  } rows[] = {
      {"2008-06-12 09:30:15", calendar_date{2008, 6, 12}},
      {"2008-06-12", calendar_date{2008, 6, 12}},
      {"2000-02-29", calendar_date{2000, 2, 29}},
      {"2024-12-31T23:59:59", calendar_date{2024, 12, 31}},
      {"2023-02-29", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2008-13-01", std::nullopt},
      {"2008-00-10", std::nullopt},
      {"2008-04-31", std::nullopt},
      {"2008-06-00", std::nullopt},
      {"2008-6-12 ", std::nullopt},
      {" 2008-06-12", std::nullopt},
      {"2008/06/12", std::nullopt},
      {"2008-06-1", std::nullopt},
      {"2008-+6-12", std::nullopt},
      {"          ", std::nullopt},
      {"", std::nullopt},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(parse_iso_date(r.text), r.date);
  }
}

} // namespace
} // namespace torva::testing
