// Boresight self-calibration from the overlaps of a campaign's strips
// (torva-calibrate). Planar tie patches are found in the overlaps; the
// misalignment angles are then adjusted so that the strips' points on each
// patch lie on one plane, every point placed by the program's own
// georeferencer at every trial.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace torva::calibration {

struct options {
  std::filesystem::path manifest;
  std::string control = "control.txt";
  bool wgs84 = false;            // the geodesy the flights are processed with
  double cell = 10.0;            // tie cell size, m
  int min_points = 10;           // points of a strip for a cell to count for it
  double max_rms = 0.05;         // plane residual RMS of a smooth cell, m
  double max_slope = 30.0;       // degrees: steeper cells are walls or edges
  int max_ties = 4000;           // tie cells used at most
  double min_sensitivity = 0.03; // m of RMS movement per degree for a determined angle
  // ... and per metre for a determined range offset: a range offset moves
  // the points mostly as the planes do, and what is left (cos θ across the
  // swath) is a few per cent of it.
  double min_range_sensitivity = 0.01;
  int max_iterations = 20;  // an adjustment not converged by then is refused
  bool solve_range = false; // a range offset as a fourth unknown
  bool overlap = true;      // interswath figures before and after (torva-overlap)
  bool timing = false;      // seconds of reading and adjusting, on standard error
};

// The adjusted parameters, in the order of the table: the three angles
// (degrees) and, with --solve range, a range offset (metres).
inline constexpr std::array<const char *, 4> parameter_names = {"roll", "pitch", "heading",
                                                                "range (m)"};

struct parameter_result {
  double control = 0;     // degrees, as in the flights' controls
  double estimate = 0;    // degrees; the control's value when not determined
  double sigma = 0;       // degrees; 0 when not determined
  double sensitivity = 0; // RMS movement of the tie points, m per degree
  bool determined = false;
};

struct result {
  std::array<parameter_result, 4> p;
  std::array<std::array<double, 4>, 4> correlation{}; // among the determined ones
  std::size_t parameters = 3;                         // of p: 4 with the range offset
  std::size_t ties = 0, measurements = 0, iterations = 0;
  std::size_t rejected = 0;             // tie measurements given no weight as gross errors
  double rms_before = 0, rms_after = 0; // weighted point-to-plane RMS, m
  double sigma0 = 0;                    // a posteriori unit weight, m
  std::string overlap; // the pairs' interswath figures before and after, as printed
  std::vector<std::string> without_ties; // flights in no tie cell
};

// Runs the whole calibration: reads, solves, writes control.calibrated.txt
// beside each flight's control, calibration.csv and calibration-overlap.csv
// beside the manifest, all together or none, and returns the result; the
// lines for standard error go to `notes`, as they come. Throws
// std::runtime_error with the reason on refusal.
result calibrate(const options &opt, std::string &notes);

} // namespace torva::calibration
