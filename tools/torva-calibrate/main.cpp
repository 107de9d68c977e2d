// torva-calibrate: the command line of the boresight calibration
// (calibration/calibrate.hpp), its table on standard output and its notes
// on standard error.
#include <cmath>
#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "calibration/calibrate.hpp"
#include "calibration/report.hpp"

namespace {

using namespace torva::calibration;

double to_number(const std::string &name, const std::string &v) {
  std::size_t used = 0;
  double x = 0;
  try {
    x = std::stod(v, &used);
  } catch (const std::exception &) {
    used = 0;
  }
  if (used != v.size() || !std::isfinite(x))
    throw std::invalid_argument(name + ": not a number: " + v);
  return x;
}

std::string usage() {
  return R"(usage: torva-calibrate MANIFEST [options]

Estimates the boresight misalignment (roll, pitch, heading) of one
installation from the overlaps of the campaign's flights. MANIFEST is the
manifest of torva-campaign: one flight folder a line, each with its control.
Planar tie patches are found where two or more strips overlap; the angles are
adjusted, every trial re-georeferencing the tie measurements with the
program's own kernel, until the strips agree on every patch (point-to-plane
least squares, Huber loss). Writes control.calibrated.txt beside each flight's
control (only the misalignment values changed) and calibration.csv (and
calibration-overlap.csv) beside the manifest, all together or none, and
prints the table.

Options:
  --control NAME     the flights' control file (default control.txt)
  --geodesy G        classic (default) or wgs84, as the flights are processed
  --cell M           tie cell size, m (10)
  --min-points N     points of a strip for a cell to count for it (10)
  --max-rms M        plane residual RMS of a smooth cell, m (0.05)
  --max-slope DEG    steeper cells are left out, degrees (30)
  --max-ties N       tie cells used at most (4000)
  --max-iterations N  iterations of the adjustment at most (20); one that
                     has not converged by then is refused
  --min-sensitivity M  m of RMS tie movement per degree below which an angle
                     is not determined (0.03)
  --solve range      a range offset too, in metres, as a fourth unknown
                     (reported; the controls have no line for it)
  --min-range-sensitivity M  the same for the range offset, m per m (0.01)
  --no-overlap       no interswath figures before and after (they cost two
                     more passes over every flight)
  --timing           the seconds of reading and of each iteration, on
                     standard error
  -h, --help         this text

Exit status: 0 on success, 1 when the flights are refused, 2 on a bad command.
)";
}

options parse_options(const std::vector<std::string> &args, bool *help) {
  options o;
  bool have_manifest = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    auto value = [&]() -> const std::string & {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "-h" || a == "--help") {
      if (help) *help = true;
    } else if (a == "--control") {
      o.control = value();
      if (o.control.empty() || o.control.find('/') != std::string::npos)
        throw std::invalid_argument("--control: a file name inside each flight folder");
    } else if (a == "--geodesy") {
      const std::string &v = value();
      if (v != "classic" && v != "wgs84")
        throw std::invalid_argument("--geodesy: classic or wgs84");
      o.wgs84 = v == "wgs84";
    } else if (a == "--cell") {
      o.cell = to_number(a, value());
      if (!(o.cell >= 0.5 && o.cell <= 1000)) throw std::invalid_argument("--cell: 0.5 to 1000 m");
    } else if (a == "--min-points") {
      const double v = to_number(a, value());
      if (!(v >= 4 && v <= 1e6) || v != std::floor(v))
        throw std::invalid_argument("--min-points: a whole number from 4");
      o.min_points = static_cast<int>(v);
    } else if (a == "--max-rms") {
      o.max_rms = to_number(a, value());
      if (!(o.max_rms > 0)) throw std::invalid_argument("--max-rms: more than 0");
    } else if (a == "--max-slope") {
      o.max_slope = to_number(a, value());
      if (!(o.max_slope > 0 && o.max_slope < 90))
        throw std::invalid_argument("--max-slope: between 0 and 90 degrees");
    } else if (a == "--max-ties") {
      const double v = to_number(a, value());
      if (!(v >= 1 && v <= 1e6) || v != std::floor(v))
        throw std::invalid_argument("--max-ties: a whole number from 1");
      o.max_ties = static_cast<int>(v);
    } else if (a == "--max-iterations") {
      const double v = to_number(a, value());
      if (!(v >= 1 && v <= 1000) || v != std::floor(v))
        throw std::invalid_argument("--max-iterations: a whole number from 1 to 1000");
      o.max_iterations = static_cast<int>(v);
    } else if (a == "--solve") {
      const std::string &v = value();
      if (v != "range") throw std::invalid_argument("--solve: range (a range offset)");
      o.solve_range = true;
    } else if (a == "--min-range-sensitivity") {
      o.min_range_sensitivity = to_number(a, value());
      if (!(o.min_range_sensitivity >= 0))
        throw std::invalid_argument("--min-range-sensitivity: 0 or more");
    } else if (a == "--no-overlap") {
      o.overlap = false;
    } else if (a == "--timing") {
      o.timing = true;
    } else if (a == "--min-sensitivity") {
      o.min_sensitivity = to_number(a, value());
      if (!(o.min_sensitivity >= 0)) throw std::invalid_argument("--min-sensitivity: 0 or more");
    } else if (!a.empty() && a[0] == '-') {
      throw std::invalid_argument("unknown option " + a);
    } else if (!have_manifest) {
      o.manifest = a;
      have_manifest = true;
    } else {
      throw std::invalid_argument("one manifest only: " + a);
    }
  }
  if (!have_manifest && !(help && *help)) throw std::invalid_argument("no manifest given");
  return o;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  options opt;
  bool help = false;
  try {
    opt = parse_options(args, &help);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "torva-calibrate: %s\n%s", e.what(), usage().c_str());
    return 2;
  }
  if (help) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  std::string notes;
  try {
    const result r = calibrate(opt, notes);
    std::fputs(notes.c_str(), stderr);
    std::fputs(table(r).c_str(), stdout);
    return 0;
  } catch (const std::bad_alloc &) {
    std::fputs(notes.c_str(), stderr);
    std::fputs("torva-calibrate: out of memory\n", stderr);
  } catch (const std::exception &e) {
    std::fputs(notes.c_str(), stderr);
    std::fprintf(stderr, "torva-calibrate: %s\n", e.what());
  }
  return 1;
}
