// The campaign page: where and how it was made, headers in words, tables
// split to fit the window with their key columns in every part and every
// other column once, the judged figures' colours (a pair not judged fails
// nothing), names escaped exactly once, columns it does not know shown by
// their names; and which controls the flights were processed with against
// a calibration.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "campaign/digest.hpp"
#include "campaign/page.hpp"
#include "support/run_dir.hpp"

namespace torva::campaign {
namespace {

using torva::testing::run_dir;

flight_summary flight(const std::string &name, const std::string &folder,
                      std::optional<std::array<double, 3>> misalignment) {
  flight_summary f;
  f.entry.name = name;
  f.entry.folder = folder;
  f.entry.ran = true;
  f.entry.exit = "0";
  f.entry.host = ":";
  f.status = "ok";
  if (misalignment) {
    run_report r;
    r.torva_version = "1.1.0";
    r.geodesy = "classic";
    r.arguments = {"--report", "run.json", "--las", "points.las"};
    r.misalignment = misalignment;
    f.report = r;
  }
  return f;
}

const char *calibration = "parameter,control,estimate,correction,sigma,determined\n"
                          "roll,-0.010000,0.039992,0.049992,0.0000712,yes\n"
                          "pitch,0.020000,,,,no\n"
                          "heading,0.030000,0.131384,0.101384,0.000873,yes\n";

TEST(ProcessedWith, ControlLine12AgainstTheCalibration) {
  struct row {
    const char *what;
    std::optional<std::array<double, 3>> misalignment; // pitch, roll, heading
    const char *with;
  } rows[] = {
      {"the estimate, pitch kept", std::array<double, 3>{0.02, 0.039992, 0.131384}, "calibrated"},
      {"the estimate within the last digit", std::array<double, 3>{0.0200004, 0.0399924, 0.1313836},
       "calibrated"},
      {"the controls it started from", std::array<double, 3>{0.02, -0.01, 0.03},
       "before calibration"},
      {"a pitch of its own", std::array<double, 3>{0.021, 0.039992, 0.131384}, "other values"},
      {"a digit off", std::array<double, 3>{0.02, 0.039993, 0.131384}, "other values"},
      {"no run report", std::nullopt, "unknown"},
  };
  std::vector<flight_summary> flights;
  for (const row &r : rows) flights.push_back(flight(r.what, "/x", r.misalignment));
  const std::vector<std::string> with = processed_with(flights, calibration);
  for (std::size_t k = 0; k < flights.size(); ++k) EXPECT_EQ(with[k], rows[k].with) << rows[k].what;

  // A calibration that leaves the controls as they are; columns with their
  // units in their names; tables the comparison cannot use.
  const std::vector<flight_summary> zero = {flight("z", "/x", std::array<double, 3>{0, 0, 0})};
  EXPECT_EQ(processed_with(zero, "parameter,control,estimate\nroll,0.0,0.0\npitch,0.0,\n"
                                 "heading,0.0,\n")[0],
            "same either way");
  EXPECT_EQ(processed_with(zero, "parameter,control_deg,estimate_deg\nroll,0.0,0.5\npitch,0.0,\n"
                                 "heading,0.0,\n")[0],
            "before calibration");
  for (const char *bad :
       {"parameter,control\nroll,0\npitch,0\nheading,0\n",
        "parameter,control,estimate\nroll,0,0\npitch,0,0\n",
        "parameter,control,estimate\nroll,x,0\npitch,0,0\nheading,0,0\n", "parameter,\"open\n"})
    EXPECT_EQ(processed_with(zero, bad)[0], "unknown") << bad;
}

std::vector<std::string> all(const std::string &s, const std::string &pattern) {
  std::vector<std::string> out;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

TEST(Page, MadeOfItsInputsEscapedOnceAndSplitToFit) {
  run_dir dir;
  std::filesystem::create_directories(dir.path("a"));
  dir.write("a/control.txt", "scan.dat\ntraj.txt\n");
  page_inputs in;
  in.manifest = "flights <day 1>.txt";
  in.made_utc = "2024-05-02 11:40:00 UTC";
  in.tool_version = "9.9.9";
  in.torva_options = {"--las", "points.las", "--crs", "EPSG:32632 +x"};
  const std::string odd = "north <1> & \"a\" &amp;";
  in.flights = {
      flight(odd, dir.path("a"), std::array<double, 3>{0.02, 0.039992, 0.131384}),
      flight(std::string(300, 's'), dir.path("b"), std::array<double, 3>{0.02, -0.01, 0.03})};
  in.flights[0].report->crs = "EPSG:32632";
  in.flights[1].report->crs = "EPSG:32632";
  in.strips = {0, 1};
  in.looks = {std::string("PNG1"), std::nullopt};
  in.look_problems = {"", "cut short"};
  in.overlap_csv = "strip_a,strip_b,cells,mean_dz_m,rmsdz_m,max_abs_dz_m,p95_abs_dz_m,"
                   "tilt_m_per_100m,verdict,overlap_cells,left_out_cells,precision_a_m,"
                   "precision_b_m,centre_x,centre_y,a_column_of_later_days_m\n"
                   "a/points.las,b/points.las,148,0.01,0.05,0.2,0.1,0.01,fail,150,2,0.01,0.07,"
                   "500123.456,6700123.456,42\n"
                   "a/points.las,c/points.las,3,0.01,0.5,0.9,0.1,0.01,not judged,3,0,0.01,0.01,"
                   "500123.456,6700123.456,43\n";
  in.overlap_log = "coordinates: projected, metre\n"
                   "cell 10 m; smooth cells: at least 10 points\n"
                   "quality level QL2 (USGS): precision 0.06 m, RMSDz 0.08 m, max |dz| 0.16 m\n"
                   "\nverdict: fail QL2 (a & b)\n";
  in.overlap_png = std::string("PNG0");
  in.calibration_csv = calibration;
  const std::string page = campaign_page(in);

  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("<title>Campaign report: flights &lt;day 1&gt;.txt</title>"),
            std::string::npos);
  // Provenance.
  auto fact = [&](const std::string &field) {
    const std::vector<std::string> v =
        all(page, "<tr data-field=\"" + field + "\"><th>[^<]*</th><td>([^<]*)</td>");
    return v.empty() ? std::string("(none)") : v[0];
  };
  EXPECT_EQ(fact("made"), "2024-05-02 11:40:00 UTC");
  EXPECT_EQ(fact("made_by"), "torva-campaign of TORVA 9.9.9");
  EXPECT_EQ(fact("torva_version"), "1.1.0");
  EXPECT_EQ(fact("torva_options").substr(0, 46), "--las points.las --crs &#39;EPSG:32632 +x&#39;");
  EXPECT_EQ(fact("crs"), "EPSG:32632");
  EXPECT_EQ(fact("cell"), "10 m");
  EXPECT_EQ(fact("coordinates"), "projected, metre");
  EXPECT_EQ(fact("quality").substr(0, 9), "QL2 (USGS");
  // The control's digest and content.
  EXPECT_NE(page.find(sha256_hex("scan.dat\ntraj.txt\n")), std::string::npos);
  EXPECT_NE(page.find("<pre>scan.dat\ntraj.txt\n</pre>"), std::string::npos);

  // The name escaped once, everywhere it shows.
  const std::string escaped = "north &lt;1&gt; &amp; &quot;a&quot; &amp;amp;";
  EXPECT_GE(all(page, "(" + std::regex_replace(escaped, std::regex("[&;]"), "\\$&") + ")").size(),
            4u);
  EXPECT_EQ(page.find("north <1>"), std::string::npos);
  EXPECT_EQ(page.find("&amp;lt;"), std::string::npos);

  // Headers in words; a column of later days by its own name.
  EXPECT_NE(page.find("<th data-col=\"rmsdz_m\">RMSDz (m)</th>"), std::string::npos);
  EXPECT_NE(page.find("<th data-col=\"a_column_of_later_days_m\">a_column_of_later_days_m</th>"),
            std::string::npos);
  EXPECT_NE(page.find(">Run time (s)</th>"), std::string::npos);

  // The overlap table in parts: each with the two strips' columns, every
  // other column in one part only.
  const std::vector<std::string> parts =
      all(page,
          "<table (?:id=\"overlap\" )?data-table=\"overlap\" data-part=\"[0-9]+\">([^]*?)</table>");
  ASSERT_GE(parts.size(), 2u) << "16 columns do not fit one part";
  std::map<std::string, int> seen;
  for (const std::string &p : parts) {
    const std::vector<std::string> cols = all(p, "<th data-col=\"([^\"]*)\"");
    ASSERT_GE(cols.size(), 3u);
    EXPECT_EQ(cols[0], "strip_a");
    EXPECT_EQ(cols[1], "strip_b");
    for (std::size_t k = 2; k < cols.size(); ++k) ++seen[cols[k]];
  }
  EXPECT_EQ(seen.size(), 14u);
  for (const auto &[col, n] : seen) EXPECT_EQ(n, 1) << col;

  // Colours against QL2: the judged pair's figures, the precision of each
  // strip; the pair not judged fails nothing.
  const std::vector<std::string> rms = all(page, "<td data-col=\"rmsdz_m\" class=\"([^\"]*)\"");
  EXPECT_EQ(rms, (std::vector<std::string>{"num good", "num unjudged"}));
  const std::vector<std::string> max =
      all(page, "<td data-col=\"max_abs_dz_m\" class=\"([^\"]*)\"");
  EXPECT_EQ(max, (std::vector<std::string>{"num bad", "num unjudged"}));
  const std::vector<std::string> verdict = all(page, "<td data-col=\"verdict\" class=\"([^\"]*)\"");
  EXPECT_EQ(verdict, (std::vector<std::string>{"text bad", "text unjudged"}));
  const std::vector<std::string> pb =
      all(page, "<td data-col=\"precision_b_m\" class=\"([^\"]*)\"");
  EXPECT_EQ(pb, (std::vector<std::string>{"num bad", "num good"}));
  EXPECT_NE(page.find("<p id=\"verdict\">verdict: fail QL2 (a &amp; b)</p>"), std::string::npos);

  // The calibration and the controls each flight was processed with.
  const std::vector<std::string> with =
      all(page, "<td data-col=\"processed_with\" class=\"[^\"]*\">([^<]*)</td>");
  EXPECT_EQ(with, (std::vector<std::string>{"calibrated", "before calibration"}));
  // The pictures: the check's, a flight's under its name, and why the
  // other has none.
  EXPECT_NE(page.find("id=\"separation\" alt=\"swath separation\" src=\"data:image/png;base64," +
                      base64("PNG0") + "\""),
            std::string::npos);
  EXPECT_NE(page.find("<figcaption>" + escaped + "</figcaption><img class=\"look\""),
            std::string::npos);
  EXPECT_NE(page.find("base64," + base64("PNG1")), std::string::npos);
  EXPECT_NE(page.find("<p>no picture: cut short</p>"), std::string::npos);
}

} // namespace
} // namespace torva::campaign
