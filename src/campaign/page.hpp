// campaign-report.html: one page that stands alone (no script, nothing
// fetched, the pictures inlined), for a client as much as for the crew:
// when, by what and with which options and controls it was made, the
// flights, the overlap check against its quality level, the boresight
// calibration with the controls each flight was processed with, the
// swath-separation picture and each flight's quick look. Its tables fit a
// window 1280 pixels wide: a table too wide for it goes on in a second
// part below, its first columns repeated.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "campaign/summary.hpp"

namespace torva::campaign {

struct page_inputs {
  std::string manifest;                   // the manifest's name, for the title
  std::string made_utc;                   // when the page is made, "YYYY-MM-DD HH:MM:SS UTC"
  std::string tool_version;               // the version of the TORVA build that makes it
  std::vector<std::string> torva_options; // as the campaign was given them
  campaign_settings settings;
  std::vector<flight_summary> flights;
  // The flights whose LAS files the overlap check compared, in its order,
  // and for each its quick-look picture (PNG bytes) or why there is none.
  std::vector<std::size_t> strips;
  std::vector<std::optional<std::string>> looks;
  std::vector<std::string> look_problems;
  // The check's outputs: its table, what it printed, its picture.
  std::string overlap_csv, overlap_log;
  std::optional<std::string> overlap_png;
  // torva-calibrate's tables beside the manifest, when there.
  std::optional<std::string> calibration_csv, calibration_overlap_csv;
};

// The page's text. Throws campaign_error for a table that is not CSV.
std::string campaign_page(const page_inputs &in);

// How each flight's misalignment (control line 12, from its run report)
// stands to a calibration.csv: "calibrated", "before calibration", "same
// either way" (the estimate leaves the controls as they were), "other
// values", or "unknown" (no run report, or a table without the columns).
// The values compare within half a unit of the table's last digit.
std::vector<std::string> processed_with(const std::vector<flight_summary> &flights,
                                        const std::string &calibration_csv);

} // namespace torva::campaign
