#include "traj/ins_source.hpp"

#include <charconv>
#include <cmath>

#include "text/stop.hpp"

namespace torva::traj {

std::string shown(double v) {
  char buf[40];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 10);
  return std::string(buf, r.ptr);
}

std::string reason_of(const run_stop &s) {
  const std::size_t at = s.line.find("*** ");
  return at == std::string::npos ? s.line : s.line.substr(at + 4);
}

void ins_source::refuse(const std::string &what) const {
  throw input_error('"' + name_ + "\": " + where() + ": " + what);
}

void ins_source::check(const ins_epoch &e) const {
  // Beyond these no aircraft flies; most often the file is not what it was
  // taken for (degrees read as radians, seconds of the day or of GPS time).
  struct limit {
    const char *what;
    double v, lo, hi;
    const char *unit;
  };
  const limit limits[] = {
      {"GPS seconds of the week", e.sow, 0.0, 604800.0, " s"},
      {"latitude", e.lat, -90.0, 90.0, " deg"},
      {"longitude", e.lon, -360.0, 360.0, " deg"},
      {"height", e.h, -10000.0, 100000.0, " m"},
      {"roll", e.roll, -180.0, 180.0, " deg"},
      {"pitch", e.pitch, -90.0, 90.0, " deg"},
      {"heading", e.heading, -720.0, 720.0, " deg"},
      {"wander angle", e.wander, -720.0, 720.0, " deg"},
  };
  for (const limit &l : limits) {
    if (!std::isfinite(l.v)) refuse(std::string(l.what) + " is not a finite number");
    if (l.v < l.lo || l.v > l.hi)
      refuse(std::string(l.what) + " " + shown(l.v) + l.unit + " is out of range (" + shown(l.lo) +
             " to " + shown(l.hi) + l.unit + ")");
  }
  // A week has 604,800 seconds: the next one starts again at 0.
  if (e.sow == 604800.0) refuse("GPS seconds of the week 604800 s: a week ends before that");
}

} // namespace torva::traj
