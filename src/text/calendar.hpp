// Calendar days: the day a recording was made, as read from a header text,
// and day counts between days for time scales that run on from an origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace torva {

struct calendar_date {
  std::int32_t year = 0, month = 0, day = 0; // proleptic Gregorian

  friend bool operator==(const calendar_date &, const calendar_date &) = default;
};

// Days from 1970-01-01 to d (negative before it).
constexpr std::int64_t days_from_epoch(const calendar_date &d) {
  // Counting years from March puts the leap day at the end of the year.
  const std::int64_t y = static_cast<std::int64_t>(d.year) - (d.month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

constexpr bool is_leap_year(std::int32_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

constexpr std::int32_t days_in_month(std::int32_t y, std::int32_t m) {
  constexpr std::int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap_year(y) ? 29 : days[m - 1];
}

// 1 for January 1st.
constexpr std::int32_t day_of_year(const calendar_date &d) {
  return static_cast<std::int32_t>(days_from_epoch(d) - days_from_epoch({d.year, 1, 1}) + 1);
}

// The day of "YYYY-MM-DD" at the start of s: four digits, a dash, two
// digits, a dash, two digits, naming a day that exists. Anything else,
// blanks included, gives no day.
constexpr std::optional<calendar_date> parse_iso_date(std::string_view s) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto number = [s](std::size_t from, std::size_t n) -> std::int32_t {
    std::int32_t v = 0;
    for (std::size_t k = from; k < from + n; ++k) {
      if (s[k] < '0' || s[k] > '9') return -1;
      v = v * 10 + (s[k] - '0');
    }
    return v;
  };
  const calendar_date d{number(0, 4), number(5, 2), number(8, 2)};
  if (d.year < 0 || d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
  if (d.day > days_in_month(d.year, d.month)) return std::nullopt;
  return d;
}

} // namespace torva
