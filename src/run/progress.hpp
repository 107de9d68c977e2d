// A one-line progress display on a terminal: share of the scanner file read,
// measurements per second and time left. Standard output never sees it.
#pragma once

#include "text/cache_line.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace torva {

class alignas(own_cache_lines) progress_meter {
public:
  using clock = std::function<double()>;              // seconds, never going back
  using sink = std::function<void(std::string_view)>; // where the line is drawn

  static constexpr double refresh_interval = 0.25;  // seconds between two drawings
  static constexpr double checks_per_second = 20.0; // clock readings aimed at

  // Draws on standard error when that is a terminal; does nothing
  // otherwise. total_bytes: the scanner file's size (0 if not known).
  static progress_meter on_stderr(std::uint64_t total_bytes);

  progress_meter() = default; // does nothing
  progress_meter(std::uint64_t total_bytes, sink out, clock now);
  progress_meter(progress_meter &&other) noexcept { *this = std::move(other); }
  progress_meter &operator=(progress_meter &&other) noexcept;
  ~progress_meter();

  bool active() const { return static_cast<bool>(out_); }

  // Once per scan, with the bytes of the scanner file read and the
  // measurements seen so far. Reads the clock only every so many
  // measurements, about checks_per_second times a second.
  void update(std::uint64_t bytes, std::uint64_t measurements) {
    if (measurements >= next_check_) check(bytes, measurements);
  }

  // Erases the line, for other output to the same terminal; the next
  // drawing puts it back.
  void clear();
  // Erases the line for good: at the end of the run and at a stop.
  void finish();

  // The text of the line (without carriage return or padding).
  static std::string format(std::uint64_t total_bytes, std::uint64_t bytes,
                            std::uint64_t measurements, double seconds);

private:
  static constexpr std::uint64_t never = ~std::uint64_t{0};
  void check(std::uint64_t bytes, std::uint64_t measurements);

  sink out_;
  clock now_;
  std::uint64_t total_ = 0;
  double start_ = 0.0, last_draw_ = 0.0;
  std::uint64_t next_check_ = never; // a meter that draws nothing never gets past update()
  std::size_t shown_ = 0;            // characters on the terminal line now
};

} // namespace torva
