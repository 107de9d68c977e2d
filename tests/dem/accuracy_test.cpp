// The accuracy against checkpoints, figure by figure against a hand
// computation, and the standard's rules: the class, the warnings, the
// checkpoints that cannot be tested, the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dem/accuracy.hpp"

namespace torva::dem {
namespace {

const std::string utm = "EPSG:32632";

// A model of 10 × 10 cells of 2 m, heights 100 + x/8 (east of its west
// edge, exact in single precision), a void in cell (7, 7).
double height(double x) {
  return 100 + (x - 500000) / 8;
}
raster<float> tilted() {
  raster<float> r(frame{500000, 6000020, 2, 10, 10}, 0);
  for (int w = 0; w < 10; ++w)
    for (int c = 0; c < 10; ++c) r.at(c, w) = static_cast<float>(height(r.f.x(c)));
  r.at(7, 7) = no_value;
  return r;
}

// Checkpoints on the model with given errors (model minus checkpoint =
// dz), spread over its western half, clear of the void.
std::vector<checkpoint> on_model(const std::vector<double> &dz, land_cover cover, int first = 0) {
  std::vector<checkpoint> out;
  for (std::size_t i = 0; i < dz.size(); ++i) {
    const double x = 500001 + static_cast<double>((i * 7) % 11),
                 y = 6000001 + static_cast<double>((i * 5) % 12);
    out.push_back(
        {"P" + std::to_string(first + static_cast<int>(i)), x, y, height(x) - dz[i], cover});
  }
  return out;
}

TEST(Accuracy, FiguresAreTheHandComputation) {
  const raster<float> model = tilted();
  // NVA errors 0.02, -0.01, 0.03, 0.00, -0.04: mean 0, RMSE √(0.003/5).
  const std::vector<double> nva = {0.02, -0.01, 0.03, 0.00, -0.04};
  const std::vector<double> vva = {0.10, -0.20, 0.05};
  std::vector<checkpoint> cps = on_model(nva, land_cover::nva);
  for (const checkpoint &c : on_model(vva, land_cover::vva, 10)) cps.push_back(c);
  accuracy_params p;
  p.checkpoint_rmse = 0.01;
  const accuracy_report r = assess_accuracy(cps, utm, surface_of(model), utm, p);
  EXPECT_EQ(r.nva.tested, 5);
  EXPECT_EQ(r.vva.tested, 3);
  EXPECT_NEAR(r.nva.mean, 0.0, 1e-6);
  EXPECT_NEAR(r.nva.rmse, std::sqrt(0.003 / 5), 1e-6);
  EXPECT_NEAR(r.nva.sd, std::sqrt(0.003 / 4), 1e-6);
  EXPECT_NEAR(r.nva.min, -0.04, 1e-6);
  EXPECT_NEAR(r.nva.max, 0.03, 1e-6);
  EXPECT_NEAR(r.nva.with_checkpoints, std::sqrt(0.003 / 5 + 0.0001), 1e-6);
  EXPECT_NEAR(r.nva.edition1, 1.96 * std::sqrt(0.003 / 5), 1e-6);
  EXPECT_NEAR(r.vva.mean, -0.05 / 3, 1e-6);
  EXPECT_NEAR(r.vva.rmse, std::sqrt((0.01 + 0.04 + 0.0025) / 3), 1e-6);
  // |dz| sorted 0.05, 0.10, 0.20: the 95th percentile at rank 1.9.
  EXPECT_NEAR(r.vva.edition1, 0.10 + 0.9 * 0.10, 1e-6);
  EXPECT_NEAR(r.all.rmse, std::sqrt((0.003 + 0.0525) / 8), 1e-6);
  // NVA with the checkpoints: 0.0268 m, within 5 cm, not 2.5 cm.
  ASSERT_TRUE(r.class_cm.has_value());
  EXPECT_EQ(*r.class_cm, 5);
  // Five NVA checkpoints: fewer than 30.
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_NE(r.warnings[0].find("fewer than the 30"), std::string::npos) << r.warnings[0];
  const std::string csv = accuracy_csv(r);
  EXPECT_NE(csv.find("\nnva,5,5,0,0,0.0000,0.0274,0.0245,0.0265,-0.0400,0.0300,0.0480,5\n"),
            std::string::npos)
      << csv;
  EXPECT_NE(csv.find("\nvva,3,3,0,0,-0.0167,0.1607,0.1323,0.1327,-0.2000,0.1000,0.1900,\n"),
            std::string::npos)
      << csv;
  const std::string table = accuracy_table(r);
  EXPECT_NE(table.find("Tested to meet the 5-cm RMSE_V vertical accuracy class"), std::string::npos)
      << table;
}

// The class is the finest whose limit the NVA with the checkpoints' error
// meets: Edition 2's own example, 1.00 cm of fit with 2.0 cm checkpoints,
// is 2.24 cm, of the 2.5-cm class; 5.1 cm is of the 10-cm class.
TEST(Accuracy, TheClassIsTheFinestTheNvaMeets) {
  const raster<float> model = tilted();
  struct row {
    double dz, checkpoints, cls;
  };
  for (const row &t : {row{0.01, 0.02, 2.5}, row{0.0099, 0.0, 1}, row{0.0101, 0.0, 2.5},
                       row{0.051, 0.0, 10}, row{3.0, 0.5, 333.3}}) {
    // Errors ±dz: RMSE dz, mean 0.
    std::vector<double> dz(30);
    for (std::size_t i = 0; i < dz.size(); ++i) dz[i] = i % 2 ? t.dz : -t.dz;
    accuracy_params p;
    p.checkpoint_rmse = t.checkpoints;
    const accuracy_report r =
        assess_accuracy(on_model(dz, land_cover::nva), utm, surface_of(model), utm, p);
    EXPECT_NEAR(r.nva.with_checkpoints, std::hypot(t.dz, t.checkpoints), 1e-6);
    ASSERT_TRUE(r.class_cm.has_value()) << t.dz;
    EXPECT_EQ(*r.class_cm, t.cls) << t.dz;
  }
  std::vector<double> far(30, 4.0);
  const accuracy_report r =
      assess_accuracy(on_model(far, land_cover::nva), utm, surface_of(model), utm);
  EXPECT_FALSE(r.class_cm.has_value());
  EXPECT_NE(accuracy_table(r).find("No vertical accuracy class"), std::string::npos);
}

// A surface 6 cm too high over 30 checkpoints of 1 cm noise: the mean
// shows the bias, and against the 10-cm class it is more than a quarter.
TEST(Accuracy, ABiasedSurfaceShowsItsBias) {
  raster<float> model = tilted();
  for (float &v : model.v) v += 0.06f;
  std::vector<double> dz(30);
  for (std::size_t i = 0; i < dz.size(); ++i)
    dz[i] = (i % 3 == 0 ? 0.01 : i % 3 == 1 ? -0.01 : 0.0);
  const accuracy_report r =
      assess_accuracy(on_model(dz, land_cover::nva), utm, surface_of(model), utm);
  EXPECT_NEAR(r.nva.mean, 0.06, 2e-4);
  EXPECT_NEAR(r.nva.sd, std::sqrt(20 * 0.0001 / 29), 2e-4);
  ASSERT_TRUE(r.class_cm.has_value());
  EXPECT_EQ(*r.class_cm, 10);
  ASSERT_EQ(r.warnings.size(), 1u) << accuracy_table(r);
  EXPECT_NE(r.warnings[0].find("a bias"), std::string::npos) << r.warnings[0];
  // Against a 1-cm class named: a blunder each, and the class not met.
  accuracy_params p;
  p.target_class_cm = 1;
  p.checkpoint_rmse = 0.008;
  const accuracy_report t =
      assess_accuracy(on_model(dz, land_cover::nva), utm, surface_of(model), utm, p);
  std::string all;
  for (const std::string &w : t.warnings) all += w + "\n";
  EXPECT_NE(all.find("does not meet the 1-cm class"), std::string::npos) << all;
  EXPECT_NE(all.find("not twice as fine"), std::string::npos) << all;
  EXPECT_NE(all.find("30 NVA checkpoints beyond three times"), std::string::npos) << all;
  for (const checkpoint_result &c : t.results) EXPECT_EQ(c.status, checkpoint_status::blunder);
  EXPECT_NEAR(t.nva.mean, r.nva.mean, 1e-12) << "blunders stay in the figures";
}

// Checkpoints outside the model or in its voids are listed, not dropped
// and not counted; with no NVA checkpoint there is no class.
TEST(Accuracy, CheckpointsOutsideOrInVoidsAreListed) {
  const raster<float> model = tilted();
  std::vector<checkpoint> cps = {
      {"in", 500003, 6000003, 100.375, land_cover::nva},
      {"void", 500015, 6000005, 101.875, land_cover::nva}, // cell (7, 7)
      {"west", 499999.9, 6000010, 100, land_cover::vva},
      {"north", 500010, 6000020.1, 101, land_cover::nva},
  };
  const accuracy_report r = assess_accuracy(cps, utm, surface_of(model), utm);
  EXPECT_EQ(r.results[0].status, checkpoint_status::tested);
  EXPECT_NEAR(r.results[0].dz, 0.0, 1e-5);
  EXPECT_EQ(r.results[1].status, checkpoint_status::in_void);
  EXPECT_EQ(r.results[2].status, checkpoint_status::outside);
  EXPECT_EQ(r.results[3].status, checkpoint_status::outside);
  EXPECT_EQ(r.nva.checkpoints, 3);
  EXPECT_EQ(r.nva.tested, 1);
  EXPECT_EQ(r.nva.in_void, 1);
  EXPECT_EQ(r.nva.outside, 1);
  EXPECT_EQ(r.vva.outside, 1);
  EXPECT_TRUE(std::isnan(r.vva.rmse));
  const std::string table = accuracy_table(r), csv = checkpoint_csv(r);
  EXPECT_NE(table.find("void: in a void of the model, not tested"), std::string::npos) << table;
  EXPECT_NE(table.find("west: outside the model, not tested"), std::string::npos) << table;
  EXPECT_NE(table.find("north: outside the model"), std::string::npos) << table;
  EXPECT_NE(csv.find("\nvoid,500015.000,6000005.000,101.8750,nva,,,void\n"), std::string::npos)
      << csv;
  const accuracy_report none = assess_accuracy({cps[2]}, utm, surface_of(model), utm);
  EXPECT_FALSE(none.class_cm.has_value());
  EXPECT_NE(accuracy_table(none).find("no NVA checkpoint was tested"), std::string::npos);
}

TEST(Accuracy, ReadsCheckpointsAndRefusesWhatItCannotRead) {
  const auto cps = parse_checkpoints("# surveyed 2024-05-02\nID,X,Y,Z,Cover\r\n"
                                     "A1, 500001.5,6000002.25 ,100.125,NVA\n\n"
                                     "A2,500003,6000004,-3e-1,vva\n",
                                     "cp.csv");
  ASSERT_EQ(cps.size(), 2u);
  EXPECT_EQ(cps[0].id, "A1");
  EXPECT_EQ(cps[0].x, 500001.5);
  EXPECT_EQ(cps[0].y, 6000002.25);
  EXPECT_EQ(cps[0].z, 100.125);
  EXPECT_EQ(cps[0].cover, land_cover::nva);
  EXPECT_EQ(cps[1].z, -0.3);
  EXPECT_EQ(cps[1].cover, land_cover::vva);
  const std::string head = "id,x,y,z,cover\n";
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "no header"},
      {"x,y,z,id,cover\n", "the header must be"},
      {head + "A,1,2,3\n", "line 2: 5 values expected, 4 found"},
      {head + "A,1,2,nan,nva\n", "not a finite number"},
      {head + "A,1,2,1e999,nva\n", "not a finite number"},
      {head + "A,1,2x,3,nva\n", "not a finite number"},
      {head + "A,1,2,3,forest\n", "nva or vva"},
      {head + ",1,2,3,nva\n", "without an id"},
      {head + "A,1,2,3,nva\nA,4,5,6,vva\n", "line 3: checkpoint A is given twice"},
  };
  for (const auto &[text, why] : bad) {
    try {
      parse_checkpoints(text, "cp.csv");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const refusal &e) {
      EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind("cp.csv", 0), 0u) << e.what();
    }
  }
}

TEST(Accuracy, RefusesCheckpointsAndAModelInDifferentSystems) {
  const raster<float> model = tilted();
  const auto cps = on_model({0.01}, land_cover::nva);
  EXPECT_THROW(assess_accuracy(cps, "EPSG:32633", surface_of(model), utm), refusal);
  EXPECT_THROW(assess_accuracy(cps, "", surface_of(model), utm), refusal);
  EXPECT_THROW(assess_accuracy(cps, "EPSG:32632+5773", surface_of(model), utm), refusal);
  // One system said two ways is one system.
  EXPECT_NO_THROW(assess_accuracy(cps, "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs",
                                  surface_of(model), utm));
  accuracy_params p;
  p.checkpoint_rmse = -1;
  EXPECT_THROW(assess_accuracy(cps, utm, surface_of(model), utm, p), refusal);
  p = {};
  p.target_class_cm = 0;
  EXPECT_THROW(assess_accuracy(cps, utm, surface_of(model), utm, p), refusal);
}

} // namespace
} // namespace torva::dem
