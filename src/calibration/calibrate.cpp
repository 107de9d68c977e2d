#include "calibration/calibrate.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "calibration/adjustment.hpp"
#include "calibration/flight.hpp"
#include "calibration/interswath.hpp"
#include "calibration/manifest.hpp"
#include "calibration/outputs.hpp"
#include "calibration/refuse.hpp"
#include "calibration/report.hpp"
#include "calibration/ties.hpp"
#include "text/stop.hpp"

namespace torva::calibration {

result calibrate(const options &opt, std::string &notes) {
  if (!opt.wgs84)
    notes += "torva-calibrate: geodesy classic: the flat conversion's error is absorbed into the "
             "angles; calibrate and process with --geodesy wgs84\n";
  const auto entries = read_manifest(opt.manifest);
  std::vector<std::unique_ptr<flight>> fl;
  for (const auto &e : entries) {
    auto f = std::make_unique<flight>();
    f->name = e.name;
    f->dir = e.dir;
    try {
      read_flight(*f, opt);
    } catch (const run_stop &s) {
      refuse("flight " + e.name + ": " + trim(s.line));
    }
    fl.push_back(std::move(f));
  }
  check_installation(fl);
  const auto recordings = same_recordings(fl);

  // Every output is known now, and reserved before any work.
  outputs out(fl, opt);

  const auto started = std::chrono::steady_clock::now();
  auto seconds_since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  };

  cell_sums sums = sum_cells(fl, opt, notes);
  check_strips_apart(fl, recordings);
  tie_selection selected = select_ties(fl, opt, sums);
  std::vector<tie> &ties = selected.ties;
  std::vector<observation> obs = tie_measurements(fl, opt, sums.frame, ties);

  const double reading = seconds_since(started);
  const auto adjusting = std::chrono::steady_clock::now();
  result res;
  res.without_ties = selected.without_ties;
  res.ties = ties.size();
  res.measurements = obs.size();
  adjust(fl, ties, obs, sums.frame, opt, res);
  if (opt.timing) {
    const double adjust = seconds_since(adjusting);
    char b[200];
    std::snprintf(b, sizeof b,
                  "torva-calibrate: timing: %.3f s reading the flights and the tie measurements, "
                  "%.3f s adjusting (%zu iterations, %.3f s each)\n",
                  reading, adjust, res.iterations,
                  adjust / static_cast<double>(std::max<std::size_t>(1, res.iterations)));
    notes += b;
  }
  std::string overlap_csv;
  before_after judged;
  const bool figures = opt.overlap && judge_before_after(fl, opt, sums.frame, res, notes, judged);
  if (figures) {
    std::vector<std::string> names;
    for (const auto &f : fl) names.push_back(f->name);
    interswath_figures(judged, names, res.overlap, overlap_csv);
  }

  if (opt.solve_range && res.p[3].determined)
    notes += "torva-calibrate: the controls have no range offset: the calibrated controls leave "
             "it out; correct the scanner's ranges by it\n";
  const std::vector<std::string> &without_ties = res.without_ties;
  if (!without_ties.empty()) {
    std::string names;
    for (const auto &n : without_ties) names += (names.empty() ? "" : ", ") + n;
    notes += "torva-calibrate: in no tie cell (nothing of " +
             std::string(without_ties.size() == 1 ? "it" : "them") +
             " used; a finer --cell or a lower --min-points may find some): " + names + "\n";
  }
  out.commit(fl, res, figures ? &overlap_csv : nullptr);
  return res;
}

} // namespace torva::calibration
