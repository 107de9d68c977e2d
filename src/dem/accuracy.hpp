// Vertical accuracy of an elevation model against surveyed checkpoints, by
// the ASPRS Positional Accuracy Standards for Digital Geospatial Data,
// Edition 2 (2023):
// - each checkpoint's error dz is the model minus the checkpoint, the model
//   taken between its cell centres (bilinear) under the checkpoint; one
//   outside the model or where a cell it needs is a void is listed, not
//   tested;
// - accuracy is RMSE alone (Edition 2 dropped the 95 % confidence figures):
//   the non-vegetated vertical accuracy (NVA) from the checkpoints on open
//   ground, the vegetated (VVA) from those in vegetation, reported as found
//   (Edition 2 dropped its pass or fail); each also with the checkpoints'
//   own error added in quadrature, √(RMSE² + RMSE_checkpoints²), the
//   product's accuracy by Edition 2;
// - the class: the finest of the classes below whose limit the NVA with
//   the checkpoints' error meets ("tested to meet an X-cm RMSE_V vertical
//   accuracy class"); the standard lets a project name any X, these are the
//   classes its examples list;
// - warnings: fewer than 30 NVA checkpoints (Edition 2's minimum), a mean
//   error beyond 25 % of the class (a bias to look into), checkpoints less
//   than twice as accurate as the class, and blunders: NVA errors beyond
//   three times the class (listed, never left out of the figures).
// The Edition 1 (2014) figures, which the USGS lidar base requirements
// still quote, come beside them: NVA at 95 % confidence as 1.96 × RMSE and
// VVA as the 95th percentile of |dz|.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dem/raster.hpp"

namespace torva::dem {

class raster_file;

// The thresholds of the standard, in one place.
struct asprs_edition2 {
  static constexpr const char *name =
      "ASPRS Positional Accuracy Standards for Digital Geospatial Data, Edition 2 (2023)";
  static constexpr int min_nva_checkpoints = 30;
  // Vertical accuracy classes, NVA RMSE_V at most this many centimetres.
  static constexpr std::array<double, 10> classes_cm = {1,  2.5,  5,    10,  15,
                                                        20, 33.3, 66.7, 100, 333.3};
  static constexpr double max_mean_share = 0.25;   // of the class, for the mean error
  static constexpr double blunder_factor = 3.0;    // times the class, for an NVA error
  static constexpr double checkpoint_factor = 2.0; // checkpoints this many times as accurate
  // Edition 1 (2014), for comparison.
  static constexpr double edition1_nva_factor = 1.96; // NVA at 95 % confidence
  static constexpr double edition1_vva_percentile = 95.0;
};

enum class land_cover { nva, vva };

struct checkpoint {
  std::string id;
  double x = 0, y = 0, z = 0;
  land_cover cover = land_cover::nva;
};

// Checkpoints from CSV text: a header `id,x,y,z,cover` (these columns, in
// this order, any case), then one checkpoint a line; cover is nva (open
// ground) or vva (vegetated). Lines starting with '#' and blank lines are
// skipped. Refuses (refusal) a line it cannot read, naming it, a number that
// is not finite and an id given twice. `name` names the input in messages.
std::vector<checkpoint> parse_checkpoints(std::string_view text, const std::string &name);

// The model as the assessment sees it: where it lies, and its height at a
// position (NaN in a void).
struct model_surface {
  frame extent;
  std::function<double(double, double)> height;
};
model_surface surface_of(const raster<float> &model);
model_surface surface_of(const raster_file &model);

enum class checkpoint_status { tested, blunder, outside, in_void };

struct checkpoint_result {
  checkpoint cp;
  checkpoint_status status = checkpoint_status::tested;
  double model_z = no_value, dz = no_value;
};

struct vertical_stats {
  int checkpoints = 0, tested = 0, outside = 0, in_void = 0;
  double mean = no_value, sd = no_value, rmse = no_value, min = no_value, max = no_value;
  double with_checkpoints = no_value; // √(rmse² + checkpoint_rmse²)
  double edition1 = no_value;         // 1.96 RMSE (NVA) or the 95th percentile of |dz| (VVA)
};

struct accuracy_params {
  double checkpoint_rmse = 0;            // m, the checkpoints' own vertical accuracy
  std::optional<double> target_class_cm; // the class the model must meet, when named
};

struct accuracy_report {
  std::vector<checkpoint_result> results; // in the checkpoints' order
  vertical_stats nva, vva, all;
  double checkpoint_rmse = 0;
  std::optional<double> class_cm;  // the finest class the NVA meets
  std::optional<double> target_cm; // the class named, if any
  std::vector<std::string> warnings;
};

// Assesses a model against checkpoints. Both must be in one system (each
// given with its CRS, refused otherwise: refusal).
accuracy_report assess_accuracy(const std::vector<checkpoint> &checkpoints,
                                const std::string &checkpoints_crs, const model_surface &model,
                                const std::string &model_crs, const accuracy_params &p = {});

// accuracy.csv: one line for each cover (nva, vva, all) with the counts and
// figures in metres, the class on the nva line.
std::string accuracy_csv(const accuracy_report &r);
// One line for each checkpoint: its position and cover, the model's height,
// dz and whether it was tested.
std::string checkpoint_csv(const accuracy_report &r);
// The report as a text table for a console: the figures, the class, the
// warnings and the checkpoints not tested.
std::string accuracy_table(const accuracy_report &r);

} // namespace torva::dem
