#include "run/progress.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace torva {

namespace {

void write_stderr(std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(2, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return; // a display that cannot be drawn is no reason to stop
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string duration_text(double s) {
  if (!std::isfinite(s) || s < 0.0 || s > 99.0 * 3600.0) return "--:--";
  const auto t = static_cast<long long>(std::llround(s));
  char buf[32];
  if (t >= 3600)
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", t / 3600, t / 60 % 60, t % 60);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld", t / 60, t % 60);
  return buf;
}

} // namespace

progress_meter progress_meter::on_stderr(std::uint64_t total_bytes) {
  if (!::isatty(2)) return {};
  return progress_meter(total_bytes, write_stderr, steady_seconds);
}

progress_meter::progress_meter(std::uint64_t total_bytes, sink out, clock now)
    : out_(std::move(out)), now_(std::move(now)), total_(total_bytes) {
  start_ = last_draw_ = now_();
  next_check_ = 0;
}

progress_meter::~progress_meter() {
  finish();
}

progress_meter &progress_meter::operator=(progress_meter &&other) noexcept {
  if (this == &other) return *this;
  finish();
  out_ = std::move(other.out_);
  now_ = std::move(other.now_);
  total_ = other.total_;
  start_ = other.start_;
  last_draw_ = other.last_draw_;
  next_check_ = other.next_check_;
  shown_ = other.shown_;
  // The line now belongs to this meter alone.
  other.out_ = nullptr;
  other.shown_ = 0;
  other.next_check_ = never;
  return *this;
}

std::string progress_meter::format(std::uint64_t total_bytes, std::uint64_t bytes,
                                   std::uint64_t measurements, double seconds) {
  char buf[128];
  const double rate = seconds > 0.0 ? measurements / seconds : 0.0;
  if (total_bytes == 0) {
    std::snprintf(buf, sizeof buf, "%.0f meas/s", rate);
    return buf;
  }
  const double share = std::min(1.0, static_cast<double>(bytes) / static_cast<double>(total_bytes));
  // The bytes read so far, at the pace so far, tell the time the rest takes.
  const double left = bytes > 0 && seconds > 0.0 ? seconds * (1.0 - share) / share : std::nan("");
  std::snprintf(buf, sizeof buf, "%5.1f %% of the scanner file  %.0f meas/s  %s left",
                100.0 * share, rate, duration_text(left).c_str());
  return buf;
}

void progress_meter::check(std::uint64_t bytes, std::uint64_t measurements) {
  if (!out_) return;
  const double t = now_();
  const double elapsed = t - start_;
  // Aim the next reading of the clock checks_per_second ahead at the
  // pace so far; until there is a pace, read it at every scan.
  const double pace = elapsed > 0.0 ? measurements / elapsed : 0.0;
  next_check_ = measurements +
                std::max<std::uint64_t>(1, static_cast<std::uint64_t>(pace / checks_per_second));
  if (t - last_draw_ < refresh_interval) return;
  last_draw_ = t;
  const std::string text = format(total_, bytes, measurements, elapsed);
  std::string line = "\r" + text;
  if (shown_ > text.size()) line.append(shown_ - text.size(), ' ');
  shown_ = text.size();
  out_(line);
}

void progress_meter::clear() {
  if (!out_ || shown_ == 0) return;
  std::string line = "\r";
  line.append(shown_, ' ');
  line += '\r';
  shown_ = 0;
  out_(line);
}

void progress_meter::finish() {
  clear();
  out_ = nullptr;
  next_check_ = never;
}

} // namespace torva
