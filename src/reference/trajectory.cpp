#include "reference/trajectory.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "text/format.hpp"
#include "text/stop.hpp"

namespace torva {

namespace {
constexpr double deg_to_rad = 0.01745329252;
constexpr double metres_per_degree = 111194.0;

// A value as the file most likely wrote it: the shortest text that reads
// back as the same double.
std::string as_written(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The epochs are interpolated with their values as they stand, so a
// latitude past a pole, or a longitude that jumps across the antimeridian
// between two epochs (179.99, then -179.99), would put the measurements
// between them anywhere on the globe.
void check_epoch(const text::record_reader &rec, const double *v, bool has_previous,
                 double previous_time, double previous_lon, long previous_line) {
  const text::line_source &src = rec.source();
  const std::string in = "*** input error in " + src.label() + ", line";
  if (!(v[1] >= -90.0 && v[1] <= 90.0))
    stop(in + " " + std::to_string(src.number()) + ": latitude " + as_written(v[1]) +
         " lies outside -90 to 90");
  if (has_previous && std::fabs(v[2] - previous_lon) > 180.0)
    stop(in + "s " + std::to_string(previous_line) + " and " + std::to_string(src.number()) +
         ": the longitude jumps from " + as_written(previous_lon) + " to " + as_written(v[2]) +
         " between the epochs at " + as_written(previous_time) + " h and " + as_written(v[0]) +
         " h; write the longitudes without the jump (on past 180, or below -180)");
}

// Room for slot i and the buffer slot after it; the tables grow
// geometrically, so memory follows the epochs kept.
void make_room(trajectory &traj, std::int32_t i) {
  const auto slots = static_cast<std::size_t>(i) + 2;
  if (traj.thr.size() >= slots) return;
  for (auto *v : {&traj.thr, &traj.lat, &traj.lon, &traj.h, &traj.pitch, &traj.roll, &traj.heading})
    v->resize(slots, 0.0);
  traj.speed.resize(slots, 0.0f);
}

// The epoch count of the statistics line: six columns, as many as it takes
// for the millions a long window holds.
int count_width(std::int32_t n) {
  int w = 1;
  for (; n >= 10; n /= 10) ++w;
  return w > 6 ? w : 6;
}

} // namespace

void read_trajectory(trajectory &traj, text::line_source &file, double t1, double t2, bool latt,
                     output_file &console, std::int32_t max_epochs) {
  const bool classic = max_epochs <= 0;
  // Three slots at least: epoch 1 copies the speed of epoch 2.
  const std::size_t slots = classic ? trajectory::nmax + 1 : 3;
  for (auto *v : {&traj.thr, &traj.lat, &traj.lon, &traj.h, &traj.pitch, &traj.roll, &traj.heading})
    v->assign(slots, 0.0);
  traj.speed.assign(slots, 0.0f);

  const double lo = t1 - 1.0 / 3600.0, hi = t2 + 1.0 / 3600.0;
  text::record_reader rec(file);
  std::int32_t i = 1;
  long previous_line = 0;
  for (;;) {
    rec.begin();
    double v[7] = {};
    if (!rec.reals(v, latt ? 7 : 4)) break;
    if (latt && v[6] > 180.0) v[6] -= 360.0;
    if (v[0] < lo) continue;
    if (v[0] > hi) break;
    check_epoch(rec, v, i > 1, traj.thr[i - 1], traj.lon[i - 1], previous_line);
    previous_line = file.number();
    if (!classic) make_room(traj, i);
    traj.thr[i] = v[0];
    traj.lat[i] = v[1];
    traj.lon[i] = v[2];
    traj.h[i] = v[3];
    traj.pitch[i] = v[4];
    traj.roll[i] = v[5];
    traj.heading[i] = v[6];
    ++i;
    if (classic && i >= trajectory::nmax) stop("*** too many gps points - increase nmax");
    if (!classic && i - 1 > max_epochs)
      stop("*** too many gps points in the time window: more than --max-epochs " +
           std::to_string(max_epochs));
  }
  traj.ngps = i - 1;
  traj.cursor = 1;

  // The starting values are single-precision constants, as they print when
  // fewer than two epochs were kept.
  double spmin = 9999.9f, spmax = 0.0f;
  float vmin = 9999.9f, vmax = -9999.9f;
  for (std::int32_t k = 2; k <= traj.ngps; ++k) {
    double dt = (traj.thr[k] - traj.thr[k - 1]) * 3600.0;
    double dlat = traj.lat[k] - traj.lat[k - 1];
    double dlon = (traj.lon[k] - traj.lon[k - 1]) * std::cos(traj.lat[k] * deg_to_rad);
    double d = metres_per_degree * std::sqrt(dlat * dlat + dlon * dlon);
    traj.speed[k] = static_cast<float>(d / dt * 3.6);
    if (dt < spmin) spmin = dt;
    if (dt > spmax) spmax = dt;
    if (traj.speed[k] < vmin) vmin = traj.speed[k];
    if (traj.speed[k] > vmax) vmax = traj.speed[k];
  }
  traj.speed[1] = traj.speed[2];

  console.line("");
  console.line(text::line(" GPS read:")
                   .integer(traj.ngps, count_width(traj.ngps))
                   .text(" gps/attitude data, min max spacing (sec):")
                   .fixed(spmin, 9, 2)
                   .fixed(spmax, 9, 2)
                   .str());
  console.line(text::line(" minimum and maximum velocity (km/h): ")
                   .fixed(vmin, 8, 1)
                   .fixed(vmax, 8, 1)
                   .str());
}

std::int32_t advance_cursor(const trajectory &traj, double t, std::int32_t k) {
  if (traj.ngps < 2) stop("*** fewer than 2 gps points in the time window");
  const double *thr = traj.thr.data();
  while (k < traj.ngps - 1 && thr[k + 1] < t) ++k;
  return k;
}

aircraft_state trajectory_at(const trajectory &traj, double t, std::int32_t &cursor) {
  const std::int32_t k = advance_cursor(traj, t, cursor);
  cursor = k;

  const double t0 = traj.thr[k], t1 = traj.thr[k + 1];
  double f;
  if (t1 == t0) {
    // A zero-length interval has no slope: take the side the time is on.
    f = t < t0 ? 0.0 : 1.0;
  } else {
    f = (t - t0) / (t1 - t0);
    if (f < 0.0) f = 0.0;
    if (f > 1.0) f = 1.0;
  }
  const double g = 1.0 - f;
  aircraft_state s;
  s.k = k;
  s.f = f;
  s.lat = g * traj.lat[k] + f * traj.lat[k + 1];
  s.lon = g * traj.lon[k] + f * traj.lon[k + 1];
  s.h = g * traj.h[k] + f * traj.h[k + 1];
  s.pitch = g * traj.pitch[k] + f * traj.pitch[k + 1];
  s.roll = g * traj.roll[k] + f * traj.roll[k + 1];
  double a = traj.heading[k], b = traj.heading[k + 1];
  if (a > 90.0 && b < -90.0) b += 360.0;
  if (a < -90.0 && b > 90.0) a += 360.0;
  s.heading = g * a + f * b;
  s.speed = g * static_cast<double>(traj.speed[k]) + f * static_cast<double>(traj.speed[k + 1]);
  return s;
}

} // namespace torva
