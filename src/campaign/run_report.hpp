// torva's run report (torva --report FILE, layout doc/run-report.schema.json)
// as the campaign reads it: the few fields its summary and page show. Fields
// it does not know are ignored, as the schema asks of its readers; a field it
// needs that is missing or of another type refuses the document.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torva::campaign {

struct figure_range {
  double min = 0, max = 0;
};

struct run_output {
  std::string role, format, path;
  bool created = false;
};

struct run_report {
  std::string schema;        // "torva-run/1"
  std::string torva_version; // as torva --version prints it, without the name
  std::vector<std::string> arguments;
  std::string geodesy; // classic or wgs84
  std::optional<std::string> las, crs;

  // The control's misalignment (line 12: dpitch, droll, dhead, degrees);
  // none when the dialogue could not be read whole.
  std::optional<std::array<double, 3>> misalignment;
  std::vector<run_output> outputs;

  // The run summary's figures: none when the scan loop did not end (the
  // console then prints no summary).
  std::optional<std::int64_t> scans_read;
  std::int64_t points_output = 0;
  std::optional<figure_range> flight_elevation_m, ground_height_m;

  // The regression: none when it was off or not reached.
  struct regression_figures {
    std::int64_t points = 0;
    std::optional<double> bias_m, roll_slope_deg;
  };
  std::optional<regression_figures> regression;

  bool completed = false;
  int exit_status = 0;
  std::string stop_line;      // as the console has it; empty for a completed run
  std::string ends_by_signal; // SIGINT, SIGTERM, SIGHUP; empty for none

  // The output of that role, if the run's plan named one.
  const run_output *output(std::string_view role) const;
  // The exit status the program ends with: the report's own, or 128 + the
  // signal it ends by, as a shell reports it.
  int process_status() const;
};

// Reads a report's text; throws campaign_error naming what is wrong (not
// JSON, another layout, a field of the wrong type).
run_report parse_run_report(std::string_view text);

} // namespace torva::campaign
