// The run report (--report): its values held against what the same run
// printed on the console and left in its files, for runs that complete, write
// a LAS or LAZ file or stop; every report validated against
// doc/run-report.schema.json by an independent validator (Debian's python3
// with its jsonschema module); and the report's file refused before anything
// is created when it is another file of the run or cannot be written.
#include "torva_sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/las_readback.hpp"
#include "support/report_schema.hpp"
#include "support/run_dir.hpp"

namespace torva::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string last_line(const std::string &text) {
  const auto lines = lines_of(text);
  return lines.empty() ? "" : lines.back();
}

// The numbers after the label of the console line that starts with it
// (blanks before it aside); empty when there is no such line.
std::vector<double> figures(const std::string &console, const std::string &label) {
  for (const std::string &l : lines_of(console)) {
    const std::size_t at = l.find_first_not_of(' ');
    if (at == std::string::npos || l.compare(at, label.size(), label) != 0) continue;
    std::string rest = l.substr(at + label.size());
    for (char &c : rest)
      if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.')) c = ' ';
    std::vector<double> v;
    std::istringstream in(rest);
    for (double x; in >> x;) v.push_back(x);
    return v;
  }
  return {};
}

// The value as the console prints it with `decimals` decimals.
void expect_printed(const json &value, double printed, int decimals, const std::string &what) {
  ASSERT_TRUE(value.is_number()) << what << ": " << value;
  EXPECT_LE(std::fabs(value.get<double>() - printed), 0.5 * std::pow(10.0, -decimals) + 1e-9)
      << what << ": " << value << " printed as " << printed;
}

std::uint64_t size_of(const std::string &path) {
  return static_cast<std::uint64_t>(fs::file_size(path));
}

json read_json(const std::string &path) {
  std::ifstream f(path);
  return json::parse(f);
}

// A flight of 8 s with a geoid grid and a regression of degree 2, simulated
// once; each test runs in a copy of it.
class run_report : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    survey_ = new run_dir;
    const torva_sim::options opt =
        torva_sim::parse_options({"--out", survey_->path(""), "--duration", "8", "--icalib", "2"});
    torva_sim::survey(opt).write();
  }
  static void TearDownTestSuite() {
    delete survey_;
    survey_ = nullptr;
  }
  void SetUp() override {
    restore();
    fs::create_directory(dir.path("reports"));
  }
  // The survey as simulated, over whatever a case made of it.
  void restore() const {
    for (const auto &e : fs::directory_iterator(survey_->path("")))
      fs::copy(e.path(), dir.path(e.path().filename()), fs::copy_options::overwrite_existing);
  }

  // The control with lines replaced (1 to 13).
  std::string control(const std::map<int, std::string> &lines = {}) const {
    std::vector<std::string> c = lines_of(dir.read(torva_sim::control_file));
    for (const auto &[n, text] : lines) c.at(static_cast<std::size_t>(n - 1)) = text;
    std::string s;
    for (const std::string &l : c) s += l + '\n';
    return s;
  }

  // The run on one thread and on three (run_dir::run), which must leave
  // the same console, errors and files in the folder; a report goes to
  // reports/, where the two runs' timings may differ.
  struct outcome {
    int status = -1;
    std::string console, errors;
  };
  outcome run(const run_options &opts, const std::string &control_text) const {
    outcome o;
    o.status = dir.run(control_text, o.console, &o.errors, opts);
    return o;
  }
  std::string report_path(const std::string &name) const { return dir.path("reports/" + name); }

  static run_dir *survey_;
  run_dir dir;
};
run_dir *run_report::survey_ = nullptr;

run_options with_report(const std::string &path) {
  run_options o;
  o.report = path;
  o.arguments = {"--report", path};
  return o;
}

// Every figure of a complete run's report against the console and the
// files: the summary's counts and six ranges, the regression, the time
// base, the trajectory's epochs, the control and the files' sizes. The
// report changes nothing else.
TEST_F(run_report, CompleteRunSaysWhatTheConsoleAndTheFilesSay) {
  const outcome plain = run({}, control());
  ASSERT_EQ(plain.status, 0) << last_line(plain.console);
  const std::string plain_points = dir.read("points.txt"), plain_centre = dir.read("centre.txt");
  const outcome o = run(with_report("reports/run.json"), control());
  ASSERT_EQ(o.status, 0) << last_line(o.console);
  EXPECT_EQ(o.console, plain.console);
  EXPECT_EQ(o.errors, plain.errors);
  EXPECT_EQ(dir.read("points.txt"), plain_points);
  EXPECT_EQ(dir.read("centre.txt"), plain_centre);
  const std::string &console = o.console;
  const json r = read_json(report_path("run.json"));

  EXPECT_EQ(r["schema"], "torva-run/1");
  EXPECT_EQ(r["torva_version"], TORVA_VERSION);
  EXPECT_EQ(r["arguments"], json::array({"--report", "reports/run.json"}));
  EXPECT_EQ(r["threads"], 3); // the second of run_dir's runs
  EXPECT_EQ(r["options"]["threads"], 3);
  EXPECT_EQ(r["options"]["report"], "reports/run.json");
  EXPECT_EQ(r["options"]["las"], nullptr);
  EXPECT_EQ(r["options"]["max_epochs"], nullptr);
  EXPECT_EQ(r["options"]["trajectory_frame"], nullptr);
  EXPECT_EQ(r["options"]["frame_epoch"], nullptr);
  EXPECT_EQ(r["options"]["strict_datum"], false);
  EXPECT_EQ(r["geodesy"], "classic");

  // The control as read, line by line.
  const auto ctl = lines_of(control());
  const json &c = r["control"];
  EXPECT_EQ(c["scanner_file"], ctl[0]);
  EXPECT_EQ(c["trajectory_file"], ctl[1]);
  EXPECT_EQ(c["geoid_file"], ctl[2]);
  EXPECT_EQ(c["points_file"], ctl[3]);
  EXPECT_EQ(c["centre_file"], ctl[4]);
  double t1 = 0, t2 = 0;
  ASSERT_EQ(std::sscanf(ctl[7].c_str(), "%lf %lf", &t1, &t2), 2);
  EXPECT_EQ(c["t1"], t1);
  EXPECT_EQ(c["t2"], t2);
  EXPECT_EQ(c["icalib"], 2);
  EXPECT_EQ(c["lgeom"], true);

  // The inputs and outputs with their sizes.
  ASSERT_EQ(r["inputs"].size(), 3u);
  const char *roles[] = {"scanner", "trajectory", "geoid"};
  for (std::size_t k = 0; k < 3; ++k) {
    const json &in = r["inputs"][k];
    EXPECT_EQ(in["role"], roles[k]);
    EXPECT_EQ(in["path"], ctl[k]);
    EXPECT_EQ(in["bytes"], size_of(dir.path(ctl[k])));
  }
  std::map<std::string, json> out;
  for (const json &f : r["outputs"]) out[f["role"]] = f;
  ASSERT_EQ(out.size(), 4u) << r["outputs"];
  const std::pair<const char *, std::string> files[] = {{"points", ctl[3]},
                                                        {"centre", ctl[4]},
                                                        {"test_pcorr", "test_pcorr.out"},
                                                        {"test_calibration", "test.out"}};
  for (const auto &[role, path] : files) {
    SCOPED_TRACE(role);
    EXPECT_EQ(out[role]["path"], path);
    EXPECT_EQ(out[role]["format"], "text");
    EXPECT_EQ(out[role]["created"], true);
    EXPECT_EQ(out[role]["bytes"], size_of(dir.path(path)));
  }

  // The counts: the summary's and the files' lines.
  const json &n = r["counts"];
  EXPECT_EQ(n["scans_read"], figures(console, "Total number of scans read:").at(0));
  EXPECT_EQ(n["points_output"], figures(console, "Total number of points output:").at(0));
  EXPECT_EQ(n["points_output"], lines_of(dir.read("points.txt")).size());
  EXPECT_EQ(n["centre_points"], lines_of(dir.read("centre.txt")).size());
  EXPECT_EQ(n["trajectory_epochs"], figures(console, "GPS read:").at(0));
  // The simulator's 100 measurements a scan, in every record read (the last
  // count of scans is the record that ended the run).
  EXPECT_EQ(n["measurements"], 100 * (n["scans_read"].get<int>() - 1));

  // The six ranges, unrounded.
  const std::pair<const char *, const char *> pairs[] = {
      {"laser_range_m", "min and max laser range measured:"},
      {"flight_elevation_m", "min and max flight elevation:"},
      {"ground_height_m", "range of ground heights:"},
      {"polynomial_correction_m", "min and max polynomial correction:"}};
  const json &st = r["statistics"];
  for (const auto &[field, label] : pairs) {
    const auto v = figures(console, label);
    ASSERT_EQ(v.size(), 2u) << label;
    expect_printed(st[field]["min"], v[0], 2, field);
    expect_printed(st[field]["max"], v[1], 2, field);
  }
  const auto latlon = figures(console, "range of output lat/lon:");
  ASSERT_EQ(latlon.size(), 4u);
  expect_printed(st["output_lat"]["min"], latlon[0], 4, "lat min");
  expect_printed(st["output_lat"]["max"], latlon[1], 4, "lat max");
  expect_printed(st["output_lon"]["min"], latlon[2], 4, "lon min");
  expect_printed(st["output_lon"]["max"], latlon[3], 4, "lon max");

  // The regression's lines.
  const json &g = r["regression"];
  const auto used = figures(console, "no of points used in regression:");
  ASSERT_EQ(used.size(), 2u);
  EXPECT_EQ(g["points"], used[0]);
  EXPECT_EQ(g["parameters"], used[1]);
  EXPECT_EQ(g["degree"], 2);
  EXPECT_EQ(g["singularities"], 0);
  double bias = 0, slope = 0;
  const std::size_t at = console.find("\n bias:");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(std::sscanf(console.c_str() + at, "\n bias: %lf m, slope (roll0): %lf", &bias, &slope),
            2);
  expect_printed(g["bias_m"], bias, 2, "bias");
  expect_printed(g["roll_slope_deg"], slope, 2, "slope");
  ASSERT_EQ(g["coefficients"].size(), 3u);
  EXPECT_EQ(g["coefficients"][0], g["bias_m"]);
  EXPECT_EQ(g["roll_slope_deg"].get<double>(),
            -(57.29577951289617 * g["coefficients"][1].get<double>() * 0.01));
  expect_printed(g["coefficients"][2], figures(console, "polynomial coefficients :").at(0), 4,
                 "x² coefficient");

  // The time base: the header's epoch and day, and dtsec.
  const json &tb = r["time_base"];
  const auto epoch = figures(console, "File start epoch:");
  ASSERT_EQ(epoch.size(), 5u);
  EXPECT_EQ(tb["epoch_from"], "header");
  EXPECT_EQ(tb["gps_sync"], "used");
  expect_printed(tb["epoch_h"], epoch[0], 5, "epoch");
  expect_printed(tb["dtsec_s"], epoch[4], 2, "dtsec");
  EXPECT_EQ(tb["header_date"], "2008-06-12");

  const json &e = r["end"];
  EXPECT_EQ(e["result"], "completed");
  EXPECT_EQ(e["exit_status"], 0);
  EXPECT_EQ(e["stage"], "finish");
  EXPECT_EQ(e["stop"], nullptr);
  EXPECT_EQ(e["ends_by_signal"], nullptr);
  double stages = 0;
  for (const auto &[name, s] : r["timings"]["stages_s"].items()) stages += s.get<double>();
  EXPECT_EQ(r["timings"]["stages_s"].size(), 5u);
  EXPECT_NEAR(stages, r["timings"]["wall_s"].get<double>(), 1e-3);

  EXPECT_VALID_REPORTS({report_path("run.json")});
}

// The same flight without a header epoch, its GPS synchronisation not used,
// without a geoid grid or the regression, without a points file, in the
// profile mode, with binary points; every report valid.
TEST_F(run_report, RunsOfOtherKinds) {
  const struct {
    const char *what;
    std::map<int, std::string> lines;
    bool utc_header;    // the header's time source "UTC": no GPS synchronisation
    const char *format; // of the points file, "" for none
    const char *gps_sync;
  } cases[] = {
      {"no geoid, no regression, binary points",
       {{3, "0"}, {10, "1 1 2 T F 0 T"}},
       false,
       "binary",
       "used"},
      {"no points file", {{4, "0"}}, false, "", "used"},
      {"the profile mode", {{10, "1 1 1 T F 1 F"}}, false, "text", "used"},
      {"header epoch not used", {{7, "0.5 F"}}, false, "text", "unused"},
      {"no header epoch", {}, true, "text", "none"},
  };
  std::vector<std::string> reports;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    restore();
    if (c.utc_header) {
      std::string scan = dir.read("scan.dat");
      scan.replace(201, 3, "UTC");
      dir.write("scan.dat", scan);
    }
    reports.push_back(report_path("run" + std::to_string(reports.size()) + ".json"));
    const outcome o = run(with_report(reports.back()), control(c.lines));
    ASSERT_EQ(o.status, 0) << last_line(o.console);
    const json r = read_json(reports.back());
    const json &first = r["outputs"][0];
    if (*c.format) {
      EXPECT_EQ(first["role"], "points");
      EXPECT_EQ(first["format"], c.format);
      EXPECT_EQ(first["bytes"], size_of(dir.path("points.txt")));
    } else {
      EXPECT_EQ(first["role"], "centre");
    }
    EXPECT_EQ(r["counts"]["points_output"],
              figures(o.console, "Total number of points output:").at(0));
    const bool regression = *c.format && (!c.lines.count(10) || c.lines.at(10)[10] != '0');
    EXPECT_EQ(r["regression"].is_null(), !regression);
    EXPECT_EQ(r["inputs"].size(), c.lines.count(3) ? 2u : 3u);
    const json &tb = r["time_base"];
    EXPECT_EQ(tb["gps_sync"], c.gps_sync);
    EXPECT_EQ(tb["epoch_from"], c.utc_header ? "control" : "header");
    EXPECT_EQ(tb["header_date"].is_null(), c.utc_header);
    expect_printed(tb["epoch_h"], figures(o.console, "File start epoch:").at(0), 5, "epoch");
    expect_printed(tb["dtsec_s"], figures(o.console, "File start epoch:").at(4), 2, "dtsec");
  }
  EXPECT_VALID_REPORTS(reports);
}

// A LAS or LAZ file: its kind, size and the points its header counts, which
// are those of the points file.
TEST_F(run_report, LasFileWithItsPoints) {
  std::vector<std::string> reports;
  for (const char *las : {"p.las", "p.laz"}) {
    SCOPED_TRACE(las);
    run_options opts = with_report(report_path(std::string(las) + ".json"));
    opts.las = las;
    opts.max_epochs = 1000;
    opts.datum.frame = "EPSG:7912";
    opts.datum.epoch = 2026.9;
    opts.datum.max_error = 2.0; // ITRF2014 to WGS 84 is rated 2 m here: no warning
    const outcome o = run(opts, control());
    ASSERT_EQ(o.status, 0) << last_line(o.console);
    reports.push_back(opts.report);
    const json r = read_json(reports.back());
    EXPECT_EQ(r["options"]["las"], las);
    EXPECT_EQ(r["options"]["max_epochs"], 1000);
    EXPECT_EQ(r["options"]["trajectory_frame"], "EPSG:7912");
    EXPECT_EQ(r["options"]["frame_epoch"], 2026.9);
    EXPECT_EQ(r["options"]["max_datum_error"], 2.0);
    const json &f = r["outputs"].back();
    EXPECT_EQ(f["role"], "las");
    EXPECT_EQ(f["format"], std::string(las).substr(2));
    EXPECT_EQ(f["path"], las);
    EXPECT_EQ(f["bytes"], size_of(dir.path(las)));
    EXPECT_EQ(f["points"], lines_of(dir.read("points.txt")).size());
    const std::string bytes = dir.read(las);
    ASSERT_GE(bytes.size(), 255u);
    std::uint64_t count = 0;
    for (int k = 7; k >= 0; --k) count = count << 8 | static_cast<unsigned char>(bytes[247 + k]);
    EXPECT_EQ(f["points"], count);
  }
  EXPECT_VALID_REPORTS(reports);
}

// A run that stops still has its report: that it stopped, where and with
// which line (the console's last), and what it had done by then; what
// it never reached is null.
TEST_F(run_report, StoppedRunSaysWhereAndWhy) {
  const struct {
    const char *what;
    std::function<void(const run_dir &)> spoil;
    std::map<int, std::string> lines;
    std::string cut_control; // the control input cut after this many lines, "" for whole
    const char *stage;
    bool control, plan, clock, trajectory;
  } cases[] = {
      {"control input that ends early",
       [](const run_dir &) {},
       {},
       "7",
       "control",
       false,
       false,
       false,
       false},
      {"switch out of range",
       [](const run_dir &) {},
       {{10, "1 1 4 T F 2 T"}},
       "",
       "setup",
       true,
       false,
       false,
       false},
      {"scanner file missing",
       [](const run_dir &d) { fs::remove(d.path("scan.dat")); },
       {},
       "",
       "setup",
       true,
       false,
       false,
       false},
      {"trajectory latitude past the pole",
       [](const run_dir &d) {
         auto t = lines_of(d.read("traj.txt"));
         t[40].replace(t[40].find(" 61.0"), 5, " 95.0");
         std::string s;
         for (const auto &l : t) s += l + '\n';
         d.write("traj.txt", s);
       },
       {},
       "",
       "inputs",
       true,
       true,
       false,
       false},
      {"trajectory that ends early",
       [](const run_dir &d) { d.write("traj.txt", lines_of(d.read("traj.txt")).at(0) + '\n'); },
       {},
       "",
       "scans",
       true,
       true,
       true,
       true},
  };
  std::vector<std::string> reports;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil(dir);
    std::string text = control(c.lines);
    if (!c.cut_control.empty()) {
      const auto l = lines_of(text);
      text.clear();
      for (int k = 0; k < std::stoi(c.cut_control); ++k)
        text += l[static_cast<std::size_t>(k)] + '\n';
    }
    reports.push_back(report_path("stop" + std::to_string(reports.size()) + ".json"));
    const outcome o = run(with_report(reports.back()), text);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.errors, "");
    ASSERT_TRUE(fs::exists(reports.back())) << last_line(o.console);
    const json r = read_json(reports.back());
    const json &e = r["end"];
    EXPECT_EQ(e["result"], "stopped");
    EXPECT_EQ(e["exit_status"], 1);
    EXPECT_EQ(e["stage"], c.stage);
    EXPECT_EQ(e["stop"]["kind"], "stop");
    EXPECT_EQ(e["stop"]["line"], last_line(o.console));
    EXPECT_EQ(r["control"].is_null(), !c.control);
    EXPECT_EQ(r["inputs"].empty(), !c.plan);
    EXPECT_EQ(r["outputs"].empty(), !c.plan);
    EXPECT_EQ(r["time_base"].is_null(), !c.clock);
    EXPECT_EQ(r["counts"]["trajectory_epochs"].is_null(), !c.trajectory);
    EXPECT_EQ(r["counts"]["scans_read"], nullptr);
    EXPECT_EQ(r["statistics"], nullptr);
    EXPECT_EQ(r["regression"], nullptr);
    for (const json &f : r["outputs"]) {
      EXPECT_EQ(f["created"], true) << f;
      EXPECT_EQ(f["bytes"], size_of(dir.path(f["path"].get<std::string>()))) << f;
    }
    EXPECT_EQ(r["counts"]["points_output"],
              dir.exists("points.txt") ? lines_of(dir.read("points.txt")).size() : 0);
    restore();
  }
  EXPECT_VALID_REPORTS(reports);
}

// A report's file that could not be put in place at the end stops the run
// before anything is created.
TEST_F(run_report, FileThatCannotBeWrittenIsRefusedBeforeTheRun) {
  fs::create_directory(dir.path("folder"));
  dir.write("plain", "x\n");
  fs::create_directory(dir.path("ro"));
  fs::permissions(dir.path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
  struct target {
    std::string path, reason;
  };
  std::vector<target> targets = {
      {"folder", "it is a directory"},
      {"no/such/run.json", "No such file or directory"},
      {"plain/run.json", "Not a directory"},
  };
  // sysfs takes no file from anyone; a read-only folder stops all but root.
  if (fs::is_directory("/sys/kernel"))
    targets.push_back({"/sys/kernel/torva-run.json", "Permission denied"});
  if (::geteuid() != 0) targets.push_back({"ro/run.json", "Permission denied"});
  for (const target &t : targets) {
    SCOPED_TRACE(t.path);
    const outcome o = run(with_report(t.path), control());
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.console, " *** cannot write run report \"" + t.path + "\": " + t.reason + "\n");
    for (const char *f : {"points.txt", "centre.txt", "test.out", "test_pcorr.out"})
      EXPECT_FALSE(dir.exists(f)) << f;
  }
  fs::permissions(dir.path("ro"), fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(dir.path("ro")));
  EXPECT_TRUE(fs::is_directory(dir.path("folder")));
}

// What only the writing shows (a full device) comes at the end: a complete
// run becomes a stop, its line last on the console after everything the
// run printed; a stopped run keeps its own stop line last, and says on
// standard error that it has no report.
TEST_F(run_report, ReportThatFailsAtTheEnd) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const outcome plain = run({}, control());
  ASSERT_EQ(plain.status, 0);
  const outcome o = run(with_report("/dev/full"), control());
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.console, plain.console + " *** cannot write run report \"/dev/full\": No space "
                                       "left on device\n");

  dir.write("traj.txt", lines_of(dir.read("traj.txt")).at(0) + '\n');
  const outcome stopped = run(with_report("/dev/full"), control());
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(last_line(stopped.console), " *** fewer than 2 gps points in the time window");
  EXPECT_EQ(stopped.errors, "torva: no run report: cannot write run report \"/dev/full\": No "
                            "space left on device\n");
}

// A run that stops before its files are checked never writes its report
// over a file the control names: an input, or an output of an earlier run.
TEST_F(run_report, EarlyStopLeavesTheControlsFilesAlone) {
  const struct {
    const char *report;
    const char *why; // on standard error; "" when the report is written
  } cases[] = {
      {"traj.txt", "run report \"traj.txt\" and trajectory file \"traj.txt\" are the same file"},
      {"./points.txt", "run report \"./points.txt\" and points file \"points.txt\" are the same "
                       "file"},
      {"test.out", "run report \"test.out\" and test file \"test.out\" are the same file"},
      {"reports/elsewhere.json", ""},
  };
  dir.write("points.txt", "an earlier run's points\n");
  dir.write("test.out", "an earlier run's samples\n");
  fs::remove(dir.path("scan.dat"));
  const std::string traj = dir.read("traj.txt");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.report);
    const outcome o = run(with_report(c.report), control());
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(last_line(o.console).find("scan.dat"), std::string::npos) << o.console;
    EXPECT_EQ(dir.read("traj.txt"), traj);
    EXPECT_EQ(dir.read("points.txt"), "an earlier run's points\n");
    EXPECT_EQ(dir.read("test.out"), "an earlier run's samples\n");
    if (*c.why) {
      EXPECT_EQ(o.errors, "torva: no run report: " + std::string(c.why) + "\n");
    } else {
      EXPECT_EQ(o.errors, "");
      EXPECT_EQ(read_json(dir.path(c.report))["end"]["stage"], "setup");
    }
  }
}

// The schema is strict: a report with a field missing, a field it does not
// describe, a value of the wrong kind or another version fails.
TEST_F(run_report, SchemaRefusesWhatItDoesNotDescribe) {
  const outcome o = run(with_report(report_path("run.json")), control());
  ASSERT_EQ(o.status, 0);
  const json good = read_json(report_path("run.json"));
  const std::function<void(json &)> spoils[] = {
      [](json &r) { r.erase("end"); },
      [](json &r) { r["schema"] = "torva-run/2"; },
      [](json &r) { r["counts"]["points"] = 1; },
      [](json &r) { r["statistics"]["ground_height_m"]["min"] = "0.5"; },
      [](json &r) { r["end"]["stage"] = "somewhere"; },
      [](json &r) { r["outputs"][0]["bytes"] = -1; },
  };
  std::vector<std::string> bad;
  for (const auto &spoil : spoils) {
    json r = good;
    spoil(r);
    bad.push_back(report_path("bad" + std::to_string(bad.size()) + ".json"));
    std::ofstream(bad.back()) << r.dump();
  }
  if (std::string(TORVA_PYTHON).empty()) GTEST_SKIP() << "no python3";
  int status = 0;
  const std::string out = schema_complaints(bad, &status);
  if (status == 77) GTEST_SKIP() << out;
  EXPECT_EQ(status, 1) << out;
  for (const std::string &b : bad)
    EXPECT_NE(out.find(b + ":"), std::string::npos) << b << "\n" << out;
}

} // namespace
} // namespace torva::testing
