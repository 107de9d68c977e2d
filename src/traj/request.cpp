#include "traj/request.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sys/stat.h>

#include "text/replace_file.hpp"
#include "traj/convert.hpp"
#include "traj/sbet.hpp"
#include "traj/scanner_span.hpp"

namespace torva::traj {

namespace {

std::string quoted(const std::string &s) {
  return '"' + s + '"';
}

std::string date_text(const calendar_date &d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

// The day of an epoch at h hours of `day`.
calendar_date day_of(const calendar_date &day, double h) {
  return add_days(day, static_cast<std::int64_t>(std::floor(h / 24.0)));
}

// The output may not be one of the inputs: it is replaced only at the end,
// but then the input would be gone.
void check_distinct(const request &r) {
  struct stat out;
  if (::stat(r.output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) return;
  for (const std::string *in : {&r.input, &r.scanner}) {
    struct stat st;
    if (!in->empty() && ::stat(in->c_str(), &st) == 0 && st.st_dev == out.st_dev &&
        st.st_ino == out.st_ino)
      throw usage_error("the output " + quoted(r.output) + " is the input " + quoted(*in));
  }
}

class replacement_sink final : public output_sink {
public:
  explicit replacement_sink(const std::string &path) : path_(path) {
    const std::string why = out_.open(path);
    if (!why.empty()) fail(why);
  }
  void write(std::string_view bytes) override {
    const std::string why = out_.write(bytes);
    if (!why.empty()) fail(why);
  }
  void commit() {
    const std::string why = out_.commit();
    if (!why.empty()) fail(why);
  }

private:
  [[noreturn]] void fail(const std::string &why) {
    throw input_error("cannot write " + quoted(path_) + ": " + why);
  }
  std::string path_;
  text::file_replacement out_;
};

struct settled {
  conversion c;
  std::optional<std::pair<double, double>> core; // the window without its margin
  std::string window_line, time_line;
};

settled settle(const request &r) {
  if (r.from.has_value() != r.to.has_value()) throw usage_error("--from and --to go together");
  if (r.from && !(*r.from < *r.to)) throw usage_error("--from must come before --to");
  if (r.margin && !(*r.margin >= 0.0 && *r.margin <= 3600.0))
    throw usage_error("--margin: 0 to 3600 seconds");
  if (r.leap && r.scale == time_scale::gps)
    throw usage_error("--leap-seconds: the control's times are GPS time (--clock gps), which "
                      "has none");
  if (!r.date && r.scanner.empty()) throw usage_error("the flight's day: give --date or --scanner");
  check_distinct(r);

  settled s;
  std::optional<scanner_span> span;
  if (!r.scanner.empty()) span = read_scanner_span(r.scanner);
  if (r.date && span && span->date && !(*span->date == *r.date))
    throw usage_error("--date " + date_text(*r.date) + ": the scanner header " + quoted(r.scanner) +
                      " says " + date_text(*span->date));
  if (r.date) {
    s.c.day = *r.date;
  } else if (span->date) {
    s.c.day = *span->date;
  } else {
    throw usage_error("the scanner header " + quoted(r.scanner) +
                      " gives no day (its time source is not GPS or RTC, or its epoch text "
                      "no YYYY-MM-DD date): give --date");
  }
  const calendar_date &day = s.c.day;
  if (days_from_epoch(day) < days_from_epoch(gps_origin) || day.year > 2099)
    throw usage_error("the flight's day " + date_text(day) +
                      ": GPS time runs from 1980-01-06 (and this tool to 2099)");

  const std::optional<int> table = gps_minus_utc(day);
  s.c.scale = r.scale;
  if (r.scale == time_scale::utc) {
    if (r.leap) {
      if (*r.leap < 0 || *r.leap > 100) throw usage_error("--leap-seconds: 0 to 100");
      s.c.leap = *r.leap;
    } else if (table) {
      s.c.leap = *table;
    } else {
      throw usage_error("GPS - UTC on " + date_text(day) +
                        " is beyond the table of leap "
                        "seconds (known to " +
                        date_text(leap_table_end()) + "): give --leap-seconds");
    }
    s.time_line = "  time: hours of " + date_text(day) + " on UTC: GPS time less " +
                  std::to_string(s.c.leap) + " s (" +
                  (r.leap ? "--leap-seconds" : "GPS - UTC that day, from the table") +
                  ") for every epoch\n";
  } else {
    s.time_line = "  time: hours of " + date_text(day) + " on GPS time (GPS - UTC that day: " +
                  (table ? std::to_string(*table) + " s, not applied" : "beyond the table") + ")\n";
  }

  if (r.from) {
    const double m = r.margin.value_or(window_margin);
    s.core = {*r.from, *r.to};
    s.c.keep = {*r.from - m / 3600.0, *r.to + m / 3600.0};
    s.window_line = "  window: " + hours_text(*r.from) + " to " + hours_text(*r.to) +
                    " h (--from, --to) and " + shown(m) + " s on either side\n";
  } else if (span) {
    if (span->epoch == 0.0)
      throw usage_error("the scanner header " + quoted(r.scanner) +
                        " gives no start epoch: the scans' times come from the control input "
                        "(line 6); give --from and --to");
    if (span->scans == 0)
      throw usage_error("the scanner file " + quoted(r.scanner) +
                        " holds no scans: give --from and --to");
    const double m = r.margin.value_or(scanner_margin);
    s.core = {span->first, span->last};
    s.c.keep = {span->first - m / 3600.0, span->last + m / 3600.0};
    s.window_line = "  window: the " + std::to_string(span->scans) + " scans of " +
                    quoted(r.scanner) + ", " + hours_text(span->first) + " to " +
                    hours_text(span->last) + " h, and " + shown(m) + " s on either side\n";
  } else {
    if (r.margin) throw usage_error("--margin widens a window: give --from and --to, or --scanner");
    s.window_line = "  window: none, every epoch\n";
  }
  if (s.c.keep && (s.c.keep->first < earliest_hours || s.c.keep->second > latest_hours))
    throw usage_error("the window " + hours_text(s.c.keep->first) + " to " +
                      hours_text(s.c.keep->second) +
                      " h reaches more than three days from the flight's day");
  return s;
}

} // namespace

std::optional<double> parse_hours(std::string_view s) {
  auto number = [](std::string_view t, double &v) {
    if (t.empty() || t[0] == '+') return false;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(v);
  };
  auto digits = [](std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  double v = 0.0;
  if (s.find(':') == std::string_view::npos) {
    if (!number(s, v)) return std::nullopt;
    return v;
  }
  // hh:mm or hh:mm:ss[.s]: whole hours and minutes, minutes and seconds
  // below 60.
  const std::size_t a = s.find(':'), b = s.find(':', a + 1);
  const std::string_view hh = s.substr(0, a);
  const std::string_view mm = s.substr(a + 1, b == std::string_view::npos ? b : b - a - 1);
  const std::string_view ss = b == std::string_view::npos ? "0" : s.substr(b + 1);
  double h = 0.0, m = 0.0, sec = 0.0;
  if (!digits(hh) || !digits(mm) || ss.find(':') != std::string_view::npos ||
      !(digits(ss.substr(0, ss.find('.')))) || !number(hh, h) || !number(mm, m) ||
      !number(ss, sec) || m >= 60.0 || sec >= 60.0)
    return std::nullopt;
  return h + m / 60.0 + sec / 3600.0;
}

std::string run_conversion(const request &r) {
  const settled s = settle(r);
  std::unique_ptr<ins_source> in;
  if (r.format == input_format::sbet)
    in = std::make_unique<sbet_source>(r.input);
  else
    in = std::make_unique<text_source>(r.input, r.columns, r.angles);

  replacement_sink out(r.output);
  const conversion_result res = convert(*in, s.c, out);
  out.commit();

  const epoch_figures &w = res.written;
  char buf[256];
  std::string rep = "torva-traj: " + quoted(r.input) + " (" + in->kind() + "): ";
  std::snprintf(
      buf, sizeof buf, "%llu records, GPS week %lld %.3f s to week %lld %.3f s (%s to %s h)\n",
      static_cast<unsigned long long>(res.records), static_cast<long long>(res.first_week),
      res.first_sow, static_cast<long long>(res.last_week), res.last_sow,
      hours_text(res.file_first).c_str(), hours_text(res.file_last).c_str());
  rep += buf;
  if (const auto *t = dynamic_cast<const text_source *>(in.get()))
    rep += "  columns: named by " + t->layout_from() + "\n";
  rep += s.time_line + s.window_line;
  std::snprintf(buf, sizeof buf, "  written: %llu epochs, %s to %s h, to ",
                static_cast<unsigned long long>(w.epochs), hours_text(w.first).c_str(),
                hours_text(w.last).c_str());
  rep += buf + quoted(r.output) + "\n";
  rep += figures_lines(w);

  if (s.core && w.first > s.core->first)
    rep += "  warning: the trajectory starts at " + hours_text(w.first) +
           " h, after the window's start " + hours_text(s.core->first) +
           " h: torva takes the first epoch's values for the times before it\n";
  if (s.core && w.last < s.core->second)
    rep += "  warning: the trajectory ends at " + hours_text(w.last) +
           " h, before the window's end " + hours_text(s.core->second) +
           " h: torva takes the last epoch's values for the times after it\n";
  if (w.last < 0.0 || w.first >= 24.0)
    rep += "  warning: no epoch written falls on " + date_text(s.c.day) +
           ": is that the flight's day, and the time GPS seconds of the week?\n";
  if (s.c.scale == time_scale::utc) {
    const calendar_date a = day_of(s.c.day, w.first), b = day_of(s.c.day, w.last);
    if (const auto change = next_leap_change(a, b))
      rep += "  warning: GPS - UTC changes at " + date_text(*change) +
             " 00:00:00 UTC, inside the epochs written: they keep one offset, " +
             std::to_string(s.c.leap) +
             " s, as the scanner's clock runs on from its start without a step, so the "
             "times after it are a second off UTC\n";
  }
  return rep;
}

} // namespace torva::traj
