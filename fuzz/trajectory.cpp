// The trajectory file: epochs of time, position and attitude, kept inside
// the processing window, then the aircraft state at measurement times.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "harness.hpp"
#include "reference/trajectory.hpp"
#include "text/output.hpp"
#include "text/record_reader.hpp"
#include "text/stop.hpp"

namespace {

// The window of the seed files, 9:30:00 to 9:30:36.
constexpr double t1 = 9.5, t2 = 9.51;

// A file written with attitude has seven values on its first line: read
// such a file with attitude, any other without, so that both record forms
// are fuzzed.
bool with_attitude(std::string_view text) {
  text = text.substr(0, text.find('\n'));
  int values = 0;
  bool in_value = false;
  for (char c : text) {
    const bool separator = c == ' ' || c == ',' || c == '\t' || c == '\r';
    if (!separator && !in_value) ++values;
    in_value = !separator;
  }
  return values >= 7;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace torva;
  // The tables hold 48,801 epochs: one set, reused, not allocated anew for
  // every input.
  static trajectory traj;
  static std::string text;
  text.assign(reinterpret_cast<const char *>(data), size);

  text::line_source file;
  file.from_text(text, "\"traj.txt\"");
  output_file out;
  out.capture("standard output");
  try {
    read_trajectory(traj, file, t1, t2, with_attitude(text), out);
  } catch (const run_stop &s) {
    fuzz::check_stop_line(s.line);
    return 0;
  }
  fuzz::check_console(out.captured());
  for (std::int32_t k = 1; k <= traj.ngps; ++k) {
    for (double v : {traj.thr[k], traj.lat[k], traj.lon[k], traj.h[k], traj.pitch[k], traj.roll[k],
                     traj.heading[k]})
      if (!std::isfinite(v)) fuzz::finding("a trajectory value read as a number is not finite");
  }
  // States at every epoch, between neighbours and beyond both ends.
  try {
    if (traj.ngps >= 1) trajectory_at(traj, traj.thr[1] - 1.0);
    for (std::int32_t k = 1; k <= traj.ngps; ++k) {
      trajectory_at(traj, traj.thr[k]);
      if (k < traj.ngps) trajectory_at(traj, 0.5 * (traj.thr[k] + traj.thr[k + 1]));
    }
    if (traj.ngps >= 1) trajectory_at(traj, traj.thr[traj.ngps] + 1.0);
  } catch (const run_stop &s) {
    fuzz::check_stop_line(s.line);
  }
  return 0;
}
