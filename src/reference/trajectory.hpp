// The flight trajectory inside the processing window, and the aircraft
// state at any measurement time by linear interpolation.
#pragma once

#include <cstdint>
#include <vector>

#include "text/output.hpp"
#include "text/record_reader.hpp"

namespace torva {

struct aircraft_state {
  double lat = 0.0, lon = 0.0, h = 0.0;
  double pitch = 0.0, roll = 0.0, heading = 0.0;
  double speed = 0.0; // km/h
  std::int32_t k = 0;
  double f = 0.0;
};

// Parallel tables numbered from 1, as the epochs are.
struct trajectory {
  static constexpr std::int32_t nmax = 48801;
  std::vector<double> thr, lat, lon, h, pitch, roll, heading;
  std::vector<float> speed;
  std::int32_t ngps = 0;
  std::int32_t cursor = 1;
};

// Loads the epochs from t1 − 1 s to t2 + 1 s and writes the statistics.
// max_epochs 0 keeps the classic fixed table of nmax slots and its stop;
// above 0 the tables grow with the epochs kept, up to that many.
void read_trajectory(trajectory &traj, text::line_source &file, double t1, double t2, bool latt,
                     output_file &console, std::int32_t max_epochs = 0);

// The aircraft state at time t (hours). The search for the interval starts
// at cursor and only moves forward, so the answer for a time behind the
// cursor depends on the queries made before: a run that splits its queries
// over threads hands each part the cursor the queries before it left.
// Reads nothing but traj and cursor; safe on many threads, each with its
// own cursor.
aircraft_state trajectory_at(const trajectory &traj, double t, std::int32_t &cursor);

// Where the cursor stands after a query at time t, without the state.
std::int32_t advance_cursor(const trajectory &traj, double t, std::int32_t cursor);

// The same, with the trajectory's own cursor.
inline aircraft_state trajectory_at(trajectory &traj, double t) {
  return trajectory_at(traj, t, traj.cursor);
}

} // namespace torva
