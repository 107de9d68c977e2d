#include "traj/convert.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text/format.hpp"

namespace torva::traj {

namespace {

constexpr std::size_t median_sample = 1000;
constexpr std::size_t gaps_listed = 5;

// Collects the figures of the epochs written; the first spacings wait for
// the nominal spacing to be known.
class figures_builder {
public:
  explicit figures_builder(epoch_figures &f) : f_(f) {}

  void add(double thr, const ins_epoch &e, double heading) {
    const bool first = f_.epochs == 0;
    if (!first) spacing(prev_, thr);
    if (first) f_.first = thr;
    f_.last = thr;
    f_.lat.add(e.lat, first);
    f_.lon.add(e.lon, first);
    f_.h.add(e.h, first);
    f_.roll.add(e.roll, first);
    f_.pitch.add(e.pitch, first);
    f_.heading.add(heading, first);
    f_.wander.add(e.wander, first);
    ++f_.epochs;
    prev_ = thr;
  }

  void finish() {
    if (f_.nominal == 0.0) settle();
  }

private:
  void spacing(double from, double to) {
    const double s = (to - from) * 3600.0;
    f_.spacing.add(s, f_.epochs == 1);
    if (s == 0.0) ++f_.repeats;
    if (f_.nominal == 0.0) {
      waiting_.push_back({from, to});
      if (waiting_.size() == median_sample) settle();
      return;
    }
    judge({from, to});
  }

  void settle() {
    if (waiting_.empty()) return;
    std::vector<double> s;
    for (const gap &g : waiting_) s.push_back((g.to - g.from) * 3600.0);
    std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(s.size() / 2), s.end());
    f_.nominal = s[s.size() / 2];
    if (f_.nominal <= 0.0) f_.nominal = f_.spacing.hi > 0.0 ? f_.spacing.hi : 1.0;
    for (const gap &g : waiting_) judge(g);
    waiting_.clear();
    waiting_.shrink_to_fit();
  }

  void judge(const gap &g) {
    const double s = (g.to - g.from) * 3600.0;
    if (!(s > 1.5 * f_.nominal)) return;
    ++f_.gaps;
    f_.missing += s - f_.nominal;
    if (f_.gaps == 1 || s > (f_.longest.to - f_.longest.from) * 3600.0) f_.longest = g;
    if (f_.first_gaps.size() < gaps_listed) f_.first_gaps.push_back(g);
  }

  epoch_figures &f_;
  double prev_ = 0.0;
  std::vector<gap> waiting_;
};

// Whole lines leave in large pieces.
class line_buffer {
public:
  explicit line_buffer(output_sink &out) : out_(out) { buf_.resize(block + max_line_bytes); }
  char *room() { return buf_.data() + used_; }
  void commit(char *end) {
    used_ = static_cast<std::size_t>(end - buf_.data());
    if (used_ >= block) flush();
  }
  void flush() {
    if (used_ > 0) out_.write(std::string_view(buf_.data(), used_));
    used_ = 0;
  }

private:
  static constexpr std::size_t block = std::size_t{1} << 20;
  output_sink &out_;
  std::string buf_;
  std::size_t used_ = 0;
};

} // namespace

std::string hours_text(double h) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.8f", h);
  return buf;
}

double true_heading(double platform, double wander) {
  double t = std::fmod(platform - wander, 360.0);
  // Both steps are exact: the operands lie within a factor two.
  if (t > 180.0) t -= 360.0;
  if (t <= -180.0) t += 360.0;
  return t;
}

char *put_epoch_line(char *p, double thr, const ins_epoch &e) {
  // Widths hold every value the checks let through with a blank before it.
  p = text::put_fixed(p, thr, 15, time_decimals);
  p = text::put_fixed(p, e.lat, 15, position_decimals);
  p = text::put_fixed(p, e.lon, 16, position_decimals);
  p = text::put_fixed(p, e.h, 13, height_decimals);
  p = text::put_fixed(p, e.pitch, 15, attitude_decimals);
  p = text::put_fixed(p, e.roll, 15, attitude_decimals);
  p = text::put_fixed(p, true_heading(e.heading, e.wander), 15, attitude_decimals);
  *p++ = '\n';
  return p;
}

conversion_result convert(ins_source &in, const conversion &c, output_sink &out) {
  conversion_result r;
  week_clock clock(c.day, c.scale, c.leap);
  figures_builder figures(r.written);
  line_buffer lines(out);
  ins_epoch e;
  double prev = 0.0;
  while (in.next(e)) {
    const double thr = clock.hours(e.sow);
    if (r.records > 0 && thr < prev)
      in.refuse("time goes back: " + shown(e.sow) + " s of the week (" + hours_text(thr) +
                " h) after " + hours_text(prev) + " h");
    if (r.records == 0) {
      r.file_first = thr;
      r.first_week = clock.week();
      r.first_sow = e.sow;
    }
    r.file_last = thr;
    r.last_week = clock.week();
    r.last_sow = e.sow;
    ++r.records;
    prev = thr;
    if (c.keep && (thr < c.keep->first || thr > c.keep->second)) continue;
    if (thr < earliest_hours || thr > latest_hours)
      in.refuse("the epoch falls at " + hours_text(thr) +
                " h of the flight's day, more than three days from it: is the day right?");
    figures.add(thr, e, true_heading(e.heading, e.wander));
    lines.commit(put_epoch_line(lines.room(), thr, e));
  }
  lines.flush();
  figures.finish();
  if (r.records == 0) throw input_error('"' + in.name() + "\": holds no epochs");
  if (r.written.epochs == 0)
    throw input_error('"' + in.name() + "\": no epoch in the window " + hours_text(c.keep->first) +
                      " to " + hours_text(c.keep->second) + " h; the file runs from " +
                      hours_text(r.file_first) + " to " + hours_text(r.file_last) + " h");
  return r;
}

std::string figures_lines(const epoch_figures &f) {
  char buf[512];
  std::string s;
  if (f.epochs > 1) {
    const double span = (f.last - f.first) * 3600.0;
    std::snprintf(buf, sizeof buf,
                  "  rate: %.2f Hz (spacing %.6f s, %.6f to %.6f s), %llu epochs over %.3f s\n",
                  1.0 / f.nominal, f.nominal, f.spacing.lo, f.spacing.hi,
                  static_cast<unsigned long long>(f.epochs), span);
    s += buf;
    if (f.gaps == 0) {
      std::snprintf(buf, sizeof buf, "  gaps: none longer than %.6f s\n", 1.5 * f.nominal);
      s += buf;
    } else {
      std::snprintf(buf, sizeof buf,
                    "  gaps: %llu longer than %.6f s, %.3f s missing in all; the longest %.6f s "
                    "after %.8f h\n",
                    static_cast<unsigned long long>(f.gaps), 1.5 * f.nominal, f.missing,
                    (f.longest.to - f.longest.from) * 3600.0, f.longest.from);
      s += buf;
      for (const gap &g : f.first_gaps) {
        std::snprintf(buf, sizeof buf, "    %.8f to %.8f h (%.6f s)\n", g.from, g.to,
                      (g.to - g.from) * 3600.0);
        s += buf;
      }
    }
    if (f.repeats > 0) {
      std::snprintf(buf, sizeof buf, "  warning: %llu epochs repeat the time of the one before\n",
                    static_cast<unsigned long long>(f.repeats));
      s += buf;
    }
  }
  std::snprintf(buf, sizeof buf,
                "  latitude %.7f to %.7f deg, longitude %.7f to %.7f deg, height %.3f to %.3f m\n",
                f.lat.lo, f.lat.hi, f.lon.lo, f.lon.hi, f.h.lo, f.h.hi);
  s += buf;
  std::snprintf(buf, sizeof buf,
                "  roll %.4f to %.4f deg, pitch %.4f to %.4f deg, heading %.4f to %.4f deg "
                "(true), wander angle %.4f to %.4f deg\n",
                f.roll.lo, f.roll.hi, f.pitch.lo, f.pitch.hi, f.heading.lo, f.heading.hi,
                f.wander.lo, f.wander.hi);
  s += buf;
  return s;
}

} // namespace torva::traj
