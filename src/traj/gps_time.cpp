#include "traj/gps_time.hpp"

#include <cmath>

namespace torva::traj {

namespace {

struct leap_step {
  calendar_date from; // the first UTC day with the new offset
  int offset;         // GPS − UTC, seconds
};

// Every leap second since the GPS origin (IERS Bulletin C). Bulletin C 70
// (July 2025) announced none for the end of December 2025, so the offset is
// known through 2026-06-30, the next day one could be inserted at.
constexpr leap_step steps[] = {
    {{1981, 7, 1}, 1},  {{1982, 7, 1}, 2},  {{1983, 7, 1}, 3},  {{1985, 7, 1}, 4},
    {{1988, 1, 1}, 5},  {{1990, 1, 1}, 6},  {{1991, 1, 1}, 7},  {{1992, 7, 1}, 8},
    {{1993, 7, 1}, 9},  {{1994, 7, 1}, 10}, {{1996, 1, 1}, 11}, {{1997, 7, 1}, 12},
    {{1999, 1, 1}, 13}, {{2006, 1, 1}, 14}, {{2009, 1, 1}, 15}, {{2012, 7, 1}, 16},
    {{2015, 7, 1}, 17}, {{2017, 1, 1}, 18},
};
constexpr calendar_date table_end{2026, 6, 30};

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

} // namespace

calendar_date leap_table_end() {
  return table_end;
}

std::optional<int> gps_minus_utc(const calendar_date &d) {
  const std::int64_t day = days_from_epoch(d);
  if (day < days_from_epoch(gps_origin) || day > days_from_epoch(table_end)) return std::nullopt;
  int offset = 0;
  for (const leap_step &s : steps)
    if (day >= days_from_epoch(s.from)) offset = s.offset;
  return offset;
}

std::optional<calendar_date> next_leap_change(const calendar_date &from, const calendar_date &to) {
  const std::optional<int> start = gps_minus_utc(from);
  if (!start) return std::nullopt;
  for (const leap_step &s : steps) {
    const std::int64_t day = days_from_epoch(s.from);
    if (day > days_from_epoch(from) && day <= days_from_epoch(to)) return s.from;
  }
  return std::nullopt;
}

calendar_date add_days(const calendar_date &d, std::int64_t n) {
  // Days to a civil date with the year counted from March, as
  // days_from_epoch counts them.
  const std::int64_t z = days_from_epoch(d) + n + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<std::int32_t>(year), static_cast<std::int32_t>(month),
          static_cast<std::int32_t>(day)};
}

int day_of_week(const calendar_date &d) {
  // 1970-01-01 was a Thursday.
  const std::int64_t r = (days_from_epoch(d) + 4) % 7;
  return static_cast<int>(r < 0 ? r + 7 : r);
}

week_clock::week_clock(const calendar_date &day, time_scale scale, int leap)
    : midnight_((days_from_epoch(day) - days_from_epoch(gps_origin)) * 86400 +
                (scale == time_scale::utc ? leap : 0)) {}

double week_clock::hours(double sow) {
  if (!started_) {
    const std::int64_t noon = midnight_ + 43200;
    const std::int64_t w = floor_div(noon, seconds_per_week);
    double best = 0.0;
    for (std::int64_t k = w - 1; k <= w + 1; ++k) {
      const double off = std::fabs(static_cast<double>(k * seconds_per_week - noon) + sow);
      if (k == w - 1 || off < best) {
        best = off;
        week_start_ = k * seconds_per_week;
      }
    }
    started_ = true;
  } else if (sow < last_sow_ - seconds_per_week / 2) {
    week_start_ += seconds_per_week;
  } else if (sow > last_sow_ + seconds_per_week / 2) {
    week_start_ -= seconds_per_week;
  }
  last_sow_ = sow;
  // The whole seconds between the week's start and midnight are exact; the
  // sum with the seconds of the week rounds once, the division once more.
  return (static_cast<double>(week_start_ - midnight_) + sow) / 3600.0;
}

} // namespace torva::traj
