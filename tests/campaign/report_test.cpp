// Reading torva's run report: the fields the campaign takes, whatever else
// the document holds (a later torva may add fields), and a clear refusal of
// a document that is not a run report of the layout it knows.
#include <gtest/gtest.h>

#include <string>

#include "campaign/error.hpp"
#include "campaign/run_report.hpp"

namespace torva::campaign {
namespace {

// A report as torva writes one, with fields the reader does not know added
// at every level.
std::string report(const std::string &end = R"({"result": "completed", "exit_status": 0,
    "stage": "finish", "stop": null, "ends_by_signal": null, "later": 1})",
                   const std::string &counts = R"({"scans_read": 101, "measurements": 10100,
    "points_output": 10000, "centre_points": 101, "trajectory_epochs": 80})") {
  return R"({"schema": "torva-run/1", "torva_version": "1.1.0", "arguments": ["--report", "r.json"],
  "options": {"threads": 2, "las": "points.las", "crs": "utm", "source_id": 0,
              "geodesy": "wgs84", "max_epochs": null, "report": "r.json", "later": [1, 2]},
  "threads": 2, "geodesy": "wgs84",
  "control": {"scanner_file": "scan.dat", "dpitch": 0.02, "droll": -0.01, "dhead": 0.03,
              "later": "x"},
  "inputs": [],
  "outputs": [{"role": "centre", "format": "text", "path": "centre.txt", "created": true,
               "bytes": 10, "later": true},
              {"role": "las", "format": "laz", "path": "p.laz", "created": false, "bytes": null,
               "points": null}],
  "time_base": null, "counts": )" +
         counts + R"(,
  "statistics": {"laser_range_m": null, "flight_elevation_m": {"min": 334.45, "max": 335.71},
                 "ground_height_m": null, "polynomial_correction_m": null, "output_lat": null,
                 "output_lon": null},
  "regression": {"degree": 1, "parameters": 2, "points": 9000, "singularities": 0,
                 "bias_m": -1.78, "roll_slope_deg": 0.14, "coefficients": [-1.78, 0.1]},
  "end": )" +
         end + R"(, "timings": {"wall_s": 1}, "later_field": {"anything": null}})";
}

TEST(RunReport, FieldsTakenOthersIgnored) {
  const run_report r = parse_run_report(report());
  EXPECT_EQ(r.torva_version, "1.1.0");
  EXPECT_EQ(r.arguments, (std::vector<std::string>{"--report", "r.json"}));
  EXPECT_EQ(r.geodesy, "wgs84");
  EXPECT_EQ(*r.las, "points.las");
  EXPECT_EQ(*r.crs, "utm");
  ASSERT_TRUE(r.misalignment);
  EXPECT_EQ((*r.misalignment)[0], 0.02);
  EXPECT_EQ((*r.misalignment)[1], -0.01);
  EXPECT_EQ((*r.misalignment)[2], 0.03);
  ASSERT_NE(r.output("centre"), nullptr);
  EXPECT_TRUE(r.output("centre")->created);
  EXPECT_FALSE(r.output("las")->created);
  EXPECT_EQ(r.output("points"), nullptr);
  EXPECT_EQ(*r.scans_read, 101);
  EXPECT_EQ(r.points_output, 10000);
  EXPECT_EQ(r.flight_elevation_m->max, 335.71);
  EXPECT_FALSE(r.ground_height_m);
  EXPECT_EQ(r.regression->points, 9000);
  EXPECT_EQ(*r.regression->bias_m, -1.78);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(r.process_status(), 0);
}

TEST(RunReport, EndingsAndTheStatusTheyGive) {
  const run_report term = parse_run_report(report(
      R"({"result": "stopped", "exit_status": 1, "stage": "scans",
          "stop": {"kind": "signal", "line": " *** interrupted by SIGTERM before scan record 9"},
          "ends_by_signal": "SIGTERM"})",
      R"({"scans_read": null, "points_output": 30})"));
  EXPECT_FALSE(term.completed);
  EXPECT_EQ(term.stop_line, " *** interrupted by SIGTERM before scan record 9");
  EXPECT_EQ(term.process_status(), 143);
  EXPECT_FALSE(term.scans_read);
  const run_report stop = parse_run_report(report(
      R"({"result": "stopped", "exit_status": 1, "stage": "inputs",
          "stop": {"kind": "stop", "line": " *** x"}, "ends_by_signal": null})"));
  EXPECT_EQ(stop.process_status(), 1);
}

TEST(RunReport, Refusals) {
  struct row {
    std::string text;
    const char *message;
  } rows[] = {
      {"not json", "not JSON"},
      {"[1, 2]", "the document is no object"},
      {R"({"torva_version": "1"})", "no report.schema"},
      {R"({"schema": "gdal/1"})", "not a run report: schema \"gdal/1\""},
      {R"({"schema": "torva-run/2"})",
       "schema \"torva-run/2\": this campaign reads torva-run/1 only"},
      {R"({"schema": 1})", "report.schema is not text"},
      {report(R"({"result": "finished", "exit_status": 0, "stop": null, "ends_by_signal": null})"),
       "end.result \"finished\" is neither completed nor stopped"},
      {report(R"({"result": "completed", "exit_status": 0, "stop": null, "ends_by_signal": null})",
              R"({"scans_read": "101", "points_output": 1})"),
       "counts.scans_read is not a whole number"},
      {report(R"({"result": "completed", "stop": null, "ends_by_signal": null})"),
       "no end.exit_status"},
  };
  for (const row &r : rows) {
    try {
      parse_run_report(r.text);
      ADD_FAILURE() << "took " << r.text;
    } catch (const campaign_error &e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos)
          << e.what() << " for " << r.text.substr(0, 60);
    }
  }
}

} // namespace
} // namespace torva::campaign
