// One whole run around a fuzzed scanner file: the control input, the
// trajectory and the geoid grid are fixed and small, made for the seed
// files (a flight at 61 N 9 E from 9:30:15 on).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "harness.hpp"
#include "run/driver.hpp"
#include "text/output.hpp"
#include "text/record_reader.hpp"

namespace {

const char trajectory_text[] =
    "9.5038888889 61.000000000 9.000000000 336.228 2.19830 -1.90347 59.87424\n"
    "9.5041666667 61.000272260 9.000961812 335.838 2.17026 -2.06516 59.56671\n"
    "9.5044444444 61.000547002 9.001920624 335.482 2.10855 -2.28514 59.26378\n"
    "9.5047222222 61.000824171 9.002876469 335.166 2.01496 -2.24026 58.96865\n"
    "9.5050000000 61.001103682 9.003829415 334.894 1.89216 -1.69343 58.68446\n"
    "9.5052777778 61.001385427 9.004779566 334.669 1.74370 -0.67858 58.41421\n"
    "9.5055555556 61.001669278 9.005727056 334.496 1.57385 0.49727 58.16077\n"
    "9.5058333333 61.001955082 9.006672052 334.375 1.38748 1.43809 57.92682\n";

// Three rows of three nodes around the flight; the south-west node is
// missing.
const char geoid_text[] = "60.9 61.1 8.9 9.1 0.1 0.1\n"
                          "38.1 38.0 37.9\n"
                          "37.7 37.6 37.5\n"
                          "9999.0 37.2 37.1\n";

// Geographic points with calibration, geoid, lever arm, misalignment and a
// regression of degree 2 to a text file; then the profile mode with
// averaging and thinning to a binary file, the control epoch and a position
// window, without geoid.
const char *const controls[] = {
    "scan.dat\ntraj.txt\ngeoid.txt\npoints.txt\ncentre.txt\n"
    "9.0 30 15.0\n0.0 T\n9.50361111 9.50590278\n-90 90 -180 180\n1 1 1 T T 2 T\n"
    "0.5 0.2 -0.3\n0.1 -0.2 0.3\n0.01 0.001 0.0001 0.00001\n",
    "scan.dat\ntraj.txt\n0\npoints.bin\ncentre.txt\n"
    "9.0 30 15.0\n0.5 F\n9.50361111 9.50590278\n60 62 8 10\n3 2 2 T F 5 F\n"
    "0 0 0\n0 0 0\n0 0 0 0\n",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace torva;
  // The fixed files are written once: a run only reads them.
  static const struct fixed_files {
    fuzz::scratch_dir dir;
    fixed_files() {
      dir.write("traj.txt", trajectory_text);
      dir.write("geoid.txt", geoid_text);
    }
  } fixed;
  const fuzz::scratch_dir &dir = fixed.dir;

  dir.write("scan.dat", data, size);
  for (const char *control : controls) {
    const fuzz::descriptor_check descriptors;
    output_file console, errors;
    console.capture("standard output");
    errors.capture("standard error");
    int status;
    {
      const fuzz::scratch_dir::visit here(dir);
      text::line_source in;
      in.from_text(control, "control input");
      status = run(in, console, errors);
    }
    descriptors.check();
    const std::string &text = console.captured();
    fuzz::check_console(text);
    fuzz::check_console(errors.captured());
    if (status == 1) {
      const std::string_view stop = fuzz::last_line(text);
      fuzz::check_stop_line(stop);
      // run() turns every exception into a stop line; on a few kilobytes of
      // input, one that is not a stop is a fault all the same.
      if (stop.starts_with(" *** unexpected error") || stop.starts_with(" *** out of memory"))
        fuzz::finding("an exception other than a stop", stop);
    } else if (status != 0) {
      fuzz::finding("exit status neither 0 nor 1");
    }
  }
  return 0;
}
