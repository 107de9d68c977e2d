// campaign.csv from the run reports against campaign.csv as the console's
// text gave it: varied simulated flights (seeds, regression degrees, geoid
// or none, ground beyond the regression's 3 m, a recording cut part-way,
// figures too wide for their fields), each run whole with --report, its
// row made from the report and from the console read as the campaign read
// it before (fixed-width fields cut at their columns). Then the statuses,
// the reports that do not belong to the run, the centre file's times and
// the table's figures.
#include "torva_sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "campaign/csv.hpp"
#include "campaign/summary.hpp"
#include "support/run_dir.hpp"

namespace torva::campaign {
namespace {

namespace fs = std::filesystem;
using torva::testing::run_dir;

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string trimmed(std::string s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The summary's fields as the console prints them, read as the campaign's
// awk read them: the last word of the two totals, each range's two fields
// of 9 from column 37 (the start values 9999.00 and -9999.00 for none), the
// bias (7 from column 7) and the slope (6 from column 32), none when the
// regression took no point.
std::map<std::string, std::string> console_fields(const std::string &console) {
  std::map<std::string, std::string> f;
  std::string nreg;
  auto pair = [&](const std::string &l, const char *lo, const char *hi) {
    std::string a = trimmed(l.substr(36, 9)), b = trimmed(l.substr(45, 9));
    if (a == "9999.00" && b == "-9999.00") a = b = "";
    f[lo] = a;
    f[hi] = b;
  };
  for (const std::string &l : lines_of(console)) {
    if (l.find("Total number of scans read:") != std::string::npos)
      f["scans"] = trimmed(l.substr(l.find(':') + 1));
    if (l.find("Total number of points output:") != std::string::npos)
      f["points"] = trimmed(l.substr(l.find(':') + 1));
    if (l.rfind(" min and max flight elevation:", 0) == 0) pair(l, "airh_min_m", "airh_max_m");
    if (l.rfind(" range of ground heights:", 0) == 0) pair(l, "h_min_m", "h_max_m");
    if (l.rfind(" bias:", 0) == 0) {
      f["bias_m"] = trimmed(l.substr(6, 7));
      f["slope_deg"] = trimmed(l.substr(31, 6));
    }
    if (l.rfind(" no of points used in regression:", 0) == 0)
      nreg = trimmed(l.substr(33, l.find(',') - 33));
  }
  if (nreg.find_first_not_of('0') == std::string::npos) f["bias_m"] = f["slope_deg"] = "";
  return f;
}

struct flight_case {
  const char *name;
  const char *shows; // what the case must show: bias, no bias, asterisks, stop
  std::vector<std::string> sim;
  std::map<int, std::string> control; // lines replaced
  long cut = 0;                       // bytes of the scanner file kept, 0 for all
};

class summary_from_reports : public ::testing::TestWithParam<flight_case> {};

TEST_P(summary_from_reports, RowAsTheConsoleGaveIt) {
  const flight_case &c = GetParam();
  run_dir dir;
  std::vector<std::string> args = {"--out", dir.path(""), "--duration", "4", "--nmeas", "60"};
  args.insert(args.end(), c.sim.begin(), c.sim.end());
  torva_sim::survey(torva_sim::parse_options(args)).write();
  std::vector<std::string> control = lines_of(dir.read(torva_sim::control_file));
  for (const auto &[n, text] : c.control) control.at(static_cast<std::size_t>(n - 1)) = text;
  std::string control_text;
  for (const std::string &l : control) control_text += l + '\n';
  if (c.cut > 0) fs::resize_file(dir.path("scan.dat"), static_cast<std::uintmax_t>(c.cut));

  // The report in a folder of its own: run_dir compares the files its
  // runs on one and three threads leave, and the report's timings differ.
  fs::create_directory(dir.path("reports"));
  run_options opts;
  opts.report = "reports/run.json";
  opts.arguments = {"--report", opts.report};
  std::string console;
  const int status = dir.run(control_text, console, nullptr, opts);
  dir.write("control.txt", control_text);

  flight_entry e;
  e.name = c.name;
  e.folder = dir.path("");
  e.ran = true;
  e.exit = std::to_string(status);
  e.host = ":";
  e.runtime_s = "1.000";
  campaign_settings settings;
  settings.report = opts.report;
  const flight_summary f = summarise_flight(e, settings);
  ASSERT_TRUE(f.report) << f.report_problem;
  EXPECT_EQ(f.status, status == 0 ? "ok" : "failed");

  std::map<std::string, std::string> want = console_fields(console);
  const std::map<std::string, std::string> got = {
      {"scans", f.scans},           {"points", f.points},      {"airh_min_m", f.airh_min_m},
      {"airh_max_m", f.airh_max_m}, {"h_min_m", f.h_min_m},    {"h_max_m", f.h_max_m},
      {"bias_m", f.bias_m},         {"slope_deg", f.slope_deg}};
  for (const auto &[field, value] : got) EXPECT_EQ(value, want[field]) << field;
  if (status != 0) {
    EXPECT_EQ(f.stop, trimmed(lines_of(console).back()));
    EXPECT_EQ(f.stop.rfind("***", 0), 0u) << f.stop;
  }
  // The centre file's first and last times, as its lines begin.
  const std::vector<std::string> centre = lines_of(dir.read("centre.txt"));
  ASSERT_FALSE(centre.empty());
  std::istringstream first(centre.front()), last(centre.back());
  std::string t1, t2;
  first >> t1;
  last >> t2;
  EXPECT_EQ(f.t_first_h, t1);
  EXPECT_EQ(f.t_last_h, t2);
  char span[32];
  std::snprintf(span, sizeof span, "%.1f", (std::stod(t2) - std::stod(t1)) * 3600);
  EXPECT_EQ(f.span_s, span);

  const std::string shows = c.shows;
  if (shows == "bias") {
    EXPECT_FALSE(f.bias_m.empty());
  } else if (shows == "no bias") {
    EXPECT_TRUE(f.bias_m.empty() && f.slope_deg.empty());
  } else if (shows == "asterisks") {
    EXPECT_EQ(f.h_min_m, "*********");
  } else if (shows == "stop") {
    EXPECT_NE(status, 0);
    EXPECT_TRUE(f.scans.empty() && f.airh_min_m.empty());
  }

  // The whole row, as campaign.csv holds it.
  const csv_table t = parse_csv(campaign_csv({f}), "campaign.csv");
  ASSERT_EQ(t.rows.size(), 1u);
  for (const auto &[field, value] : got) EXPECT_EQ(t.field(0, field), value) << field;
  EXPECT_EQ(t.field(0, "host"), "local");
  EXPECT_EQ(t.field(0, "geodesy"), "classic");
}

// 49 whole scan records of 611 bytes (60 measurements: 11 + 600), then a
// cut in the 9-byte tail of the 50th, which stops the run.
constexpr long cut_in_record_50 = 210 + 611 * 49 + 605;

INSTANTIATE_TEST_SUITE_P(
    Flights, summary_from_reports,
    ::testing::Values(
        flight_case{"plain", "bias", {"--seed", "1"}, {}},
        flight_case{"degree5", "bias", {"--seed", "2", "--icalib", "5", "--heading", "200"}, {}},
        flight_case{"no_regression", "no bias", {"--seed", "3", "--icalib", "0"}, {}},
        // Heights on the datum, some 44 m above the geoid: beyond the
        // regression's 3 m, it takes no point.
        flight_case{"no_geoid", "no bias", {"--seed", "4", "--no-geoid"}, {}},
        flight_case{"sloped", "", {"--seed", "5", "--slope", "12,200", "--altitude", "900"}, {}},
        // A polynomial correction that throws the heights far out: the
        // ranges overflow their fields.
        flight_case{"wide_figures", "asterisks", {"--seed", "6", "--pcorr", "9000000,0,0,0"}, {}},
        flight_case{"cut_short", "stop", {"--seed", "7"}, {}, cut_in_record_50},
        flight_case{"thinned", "bias", {"--seed", "8", "--nthin", "3", "--naver", "4"}, {}},
        flight_case{"window", "bias", {"--seed", "9"}, {{8, "9.50722 9.50778"}}}),
    [](const auto &i) { return std::string(i.param.name); });

// What the orchestration recorded against what the summary says of the
// flight: the statuses, and which report is taken as the run's.
TEST(SummaryStatus, FromTheRecordAndTheFolder) {
  run_dir dir;
  fs::create_directory(dir.path("f"));
  dir.write("f/control.txt", "x\n");
  const char *done =
      R"({"schema": "torva-run/1", "torva_version": "1", "arguments": [], "geodesy": "wgs84",
          "options": {"las": null, "crs": null}, "control": null, "outputs": [],
          "counts": {"scans_read": 7, "points_output": 70}, "statistics": null,
          "regression": null, "end": {"result": "completed", "exit_status": 0, "stop": null,
          "ends_by_signal": null}})";
  const char *stopped_by_term =
      R"({"schema": "torva-run/1", "torva_version": "1", "arguments": [], "geodesy": "classic",
          "options": {"las": null, "crs": null}, "control": null, "outputs": [],
          "counts": {"scans_read": null, "points_output": 3}, "statistics": null,
          "regression": null, "end": {"result": "stopped", "exit_status": 1,
          "stop": {"kind": "signal", "line": " *** interrupted by SIGTERM before scan record 9"},
          "ends_by_signal": "SIGTERM"}})";
  struct row {
    const char *what;
    const char *folder; // relative to the scratch folder
    bool ran;
    const char *exit;
    int signal;
    const char *note, *report, *err;
    const char *status, *stop, *scans;
  } rows[] = {
      {"no folder", "none", true, "2", 0, "", nullptr, nullptr, "no folder", "", ""},
      {"not run", "f", false, "", 0, "", done, nullptr, "not run", "", ""},
      {"completed", "f", true, "0", 0, "", done, nullptr, "ok", "", "7"},
      {"a report of another run", "f", true, "1", 0, "", done, "torva: it broke\nmore\n", "failed",
       "torva: it broke", ""},
      {"no report, refused options", "f", true, "2", 0, "", nullptr, "--threads: bad\n", "failed",
       "--threads: bad", ""},
      {"ended by SIGTERM", "f", true, "143", 0, "", stopped_by_term, nullptr, "killed (signal 15)",
       "", ""},
      {"killed by parallel", "f", true, "-1", 9, "", done, nullptr, "killed (signal 9)", "", ""},
      {"a copy that failed", "f", true, "255", 0, "copying the folder back failed", done, nullptr,
       "failed", "copying the folder back failed", ""},
      {"a tab in the message", "f", true, "2", 0, "", nullptr, "a\tb\x1b[0m\n", "failed", "a b [0m",
       ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(dir.path("f/run.json"));
    fs::remove(dir.path("f/console.err"));
    if (r.report) dir.write("f/run.json", r.report);
    if (r.err) dir.write("f/console.err", r.err);
    flight_entry e;
    e.name = "n";
    e.folder = dir.path(r.folder);
    e.ran = r.ran;
    e.exit = r.exit;
    e.signal = r.signal;
    e.note = r.note;
    const flight_summary f = summarise_flight(e, campaign_settings{});
    EXPECT_EQ(f.status, r.status);
    EXPECT_EQ(f.stop, r.stop);
    EXPECT_EQ(f.scans, r.scans);
  }
}

// The centre file's first and last times: the first word of the first and
// last lines that hold one; none unless both are decimal numbers.
TEST(SummaryCentre, FirstAndLastTimes) {
  run_dir dir;
  fs::create_directory(dir.path("f"));
  dir.write("f/control.txt", "x\n");
  struct row {
    const char *centre, *first, *last, *span;
  } rows[] = {
      {"   9.5000000 61 9\n   9.5010000 61 9\n", "9.5000000", "9.5010000", "3.6"},
      {"\n  \n\t9.5 a\n9.75 b\n\n   \n", "9.5", "9.75", "900.0"},
      {"9.5 a\n9.6 b", "9.5", "9.6", "360.0"},
      {"9.5\n", "9.5", "9.5", "0.0"},
      {"-0.5 a\n1. b\n", "-0.5", "1.", "5400.0"},
      {"9.5 a\n******* b\n", "", "", ""},
      {"x9.5 a\n9.6 b\n", "", "", ""},
      {"", "", "", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.centre);
    dir.write("f/centre.txt", r.centre);
    dir.write(
        "f/run.json",
        R"({"schema": "torva-run/1", "torva_version": "1", "arguments": [], "geodesy": "classic",
          "options": {"las": null, "crs": null}, "control": null,
          "outputs": [{"role": "centre", "format": "text", "path": "centre.txt", "created": true}],
          "counts": {"scans_read": 2, "points_output": 70}, "statistics": null,
          "regression": null, "end": {"result": "completed", "exit_status": 0, "stop": null,
          "ends_by_signal": null}})");
    flight_entry e;
    e.folder = dir.path("f");
    e.ran = true;
    e.exit = "0";
    const flight_summary f = summarise_flight(e, campaign_settings{});
    EXPECT_EQ(f.t_first_h, r.first);
    EXPECT_EQ(f.t_last_h, r.last);
    EXPECT_EQ(f.span_s, r.span);
  }
}

flight_summary finished(const std::string &name, double bias, double slope, int width = 7) {
  flight_summary f;
  f.entry.name = name;
  f.entry.ran = true;
  f.entry.exit = "0";
  f.status = "ok";
  run_report r;
  r.regression = run_report::regression_figures{10, bias, slope};
  f.report = r;
  char b[64];
  std::snprintf(b, sizeof b, "%.2f", bias);
  f.bias_m = b;
  std::snprintf(b, sizeof b, "%.2f", slope);
  f.slope_deg = std::string(b).size() > static_cast<std::size_t>(width - 1) ? "******" : b;
  return f;
}

// The table: its columns as the campaign has always printed them, the stop
// lines, the count, and the mean and spread of the unrounded figures of
// the flights that finished with figures that fit their fields.
TEST(SummaryTable, ColumnsCountsAndTheCampaignsFigures) {
  std::vector<flight_summary> flights = {finished("a", 1.004, 0.5), finished("b", 1.996, 0.3),
                                         finished("c", 6, 0.7), finished("wide", -999.99, 1000)};
  flight_summary failed;
  failed.entry.name = "a much longer name";
  failed.status = "killed (signal 9)";
  failed.stop = "*** stopped";
  flights.push_back(failed);
  const std::string t = summary_table(flights, "/x/campaign.csv");
  const std::vector<std::string> lines = lines_of(t);
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], "flight              status              scans    points    start (h)  "
                      "   end (h) span (s)    flight elev (m)       ground h (m)  bias (m) "
                      "slope (deg)");
  EXPECT_EQ(lines[1].substr(0, 41), "a                   ok                   ");
  EXPECT_NE(t.find("\na much longer name: *** stopped\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\n5 flights: 4 finished, 1 not\n"), std::string::npos) << t;
  // 1.004, 1.996 and 6: mean 3, deviations -1.996, -1.004 and 3.
  const double sd = std::sqrt((1.996 * 1.996 + 1.004 * 1.004 + 9) / 2);
  char want[128];
  std::snprintf(want, sizeof want,
                "bias over 3 flights:       mean    3.000 m,   spread (sd) %.3f m", sd);
  EXPECT_NE(t.find(want), std::string::npos) << t;
  EXPECT_NE(t.find("roll slope over 3 flights: mean    0.500 deg, spread (sd) 0.200 deg"),
            std::string::npos)
      << t;
  EXPECT_EQ(lines.back(), "summary: /x/campaign.csv");
  // One flight: no spread.
  const std::string one = summary_table({finished("a", 1, 0.5)}, "c.csv");
  EXPECT_NE(one.find("mean    1.000 m,   spread (sd) - m"), std::string::npos) << one;
  EXPECT_TRUE(all_finished({finished("a", 1, 0.5)}));
  EXPECT_FALSE(all_finished(flights));
}

// The flight list the orchestration writes: columns by their names, in any
// order, others ignored; a line of the wrong width is refused with its
// number.
TEST(SummaryFlightList, ColumnsByName) {
  const std::vector<flight_entry> f =
      parse_flight_list("note\tfolder\textra\tindex\tname\tran\texit\tsignal\thost\truntime_s\n"
                        "\t/a\tx\t0\tStrip 2, \"east\"\t1\t0\t0\t:\t1.5\n"
                        "ssh failed\t/b c\t\t1\tb\t0\t\t\t\t\n",
                        "list");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].name, "Strip 2, \"east\"");
  EXPECT_EQ(f[0].folder, "/a");
  EXPECT_TRUE(f[0].ran);
  EXPECT_EQ(f[0].runtime_s, "1.5");
  EXPECT_EQ(f[1].index, 1u);
  EXPECT_EQ(f[1].folder, "/b c");
  EXPECT_EQ(f[1].note, "ssh failed");
  EXPECT_FALSE(f[1].ran);
  struct bad {
    const char *text, *message;
  } refusals[] = {
      {"", "list: no header line"},
      {"name\tfolder\n", "list: no column index"},
      {"index\tname\tfolder\n0\ta\n", "list:2: 2 fields, the header has 3"},
      {"index\tname\tfolder\nx\ta\t/b\n", "list:2: index 'x' is not a whole number"},
      {"index\tname\tfolder\tsignal\n0\ta\t/b\t300\n", "list:2: signal '300' is not a signal"},
  };
  for (const bad &b : refusals) {
    try {
      parse_flight_list(b.text, "list");
      ADD_FAILURE() << "took " << b.text;
    } catch (const std::exception &e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
}

} // namespace
} // namespace torva::campaign
