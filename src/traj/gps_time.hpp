// GPS time as an INS trajectory gives it (seconds of the GPS week) on the
// time axis of a run: hours from midnight of the flight's day, on the clock
// the scanner keeps, GPS time or UTC.
#pragma once

#include <cstdint>
#include <optional>

#include "text/calendar.hpp"

namespace torva::traj {

enum class time_scale { gps, utc };

inline constexpr calendar_date gps_origin{1980, 1, 6}; // GPS week 0 starts here, 00:00 UTC
inline constexpr std::int64_t seconds_per_week = 604800;

// GPS − UTC in whole seconds during the UTC day d: 0 from the origin on,
// 18 since 2017-01-01. None before the origin or after the last day the
// table knows (leap_table_end): a leap second is announced six months
// ahead, so the days after that are not known yet.
std::optional<int> gps_minus_utc(const calendar_date &d);
calendar_date leap_table_end();

// The first day from which gps_minus_utc(day) differs from
// gps_minus_utc(from), searching up to and including `to`; none when the
// offset stays the same (or a day is beyond the table).
std::optional<calendar_date> next_leap_change(const calendar_date &from, const calendar_date &to);

calendar_date add_days(const calendar_date &d, std::int64_t n);
// 0 for Sunday, the first day of a GPS week.
int day_of_week(const calendar_date &d);

// Turns seconds of the GPS week into hours after midnight of `day` on the
// clock of the run, for epochs given in file order. The first epoch takes
// the week that puts it nearest to noon of the day (so anything within
// three and a half days of it is placed right); later ones follow it: a
// drop of more than half a week is the next week (the rollover at Sunday
// 00:00 GPS time), a rise of more than half a week the one before.
//
// On UTC the day's midnight is `leap` seconds later in GPS time, and that
// one offset holds for every epoch: the scanner counts elapsed seconds from
// its start epoch, so its clock does not step at a leap second either.
class week_clock {
public:
  week_clock(const calendar_date &day, time_scale scale, int leap);

  double hours(double sow);
  // The GPS week of the last epoch given to hours().
  std::int64_t week() const { return week_start_ / seconds_per_week; }

private:
  std::int64_t midnight_;       // GPS seconds from the origin
  std::int64_t week_start_ = 0; // GPS seconds from the origin
  double last_sow_ = 0.0;
  bool started_ = false;
};

} // namespace torva::traj
