#include "run/report.hpp"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "run/distinct_files.hpp"
#include "run/interrupt.hpp"
#include "text/replace_file.hpp"
#include "text/stop.hpp"

namespace torva {

namespace {

// Fields in the order they are written, as the schema lists them.
using json = nlohmann::ordered_json;

constexpr const char *schema_version = "torva-run/1";

constexpr const char *stage_names[run_stages] = {"control", "setup", "inputs", "scans", "finish"};

double seconds_between(std::chrono::steady_clock::time_point a,
                       std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Bytes of a regular file (through links); null for anything else or none.
json size_of(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return static_cast<std::uint64_t>(st.st_size);
}

json options_json(const run_options &o) {
  return {
      {"threads", o.threads},
      {"las", o.las.empty() ? json(nullptr) : json(o.las)},
      {"crs", o.crs.empty() ? json(nullptr) : json(o.crs)},
      {"source_id", o.source_id},
      {"geodesy", o.conversion == geodesy::wgs84 ? "wgs84" : "classic"},
      {"max_epochs", o.max_epochs > 0 ? json(o.max_epochs) : json(nullptr)},
      {"trajectory_frame", o.datum.frame.empty() ? json(nullptr) : json(o.datum.frame)},
      {"frame_epoch", std::isnan(o.datum.epoch) ? json(nullptr) : json(o.datum.epoch)},
      {"max_datum_error", o.datum.max_error},
      {"strict_datum", o.datum.strict},
      {"report", o.report},
  };
}

json control_json(const run_control &c) {
  return {
      {"scanner_file", file_path(c.scanfile)},
      {"trajectory_file", file_path(c.gpsfile)},
      {"geoid_file", file_path(c.geoidfile)},
      {"points_file", file_path(c.scanptfile)},
      {"centre_file", file_path(c.centerfile)},
      {"hr0", c.hr0},
      {"imin0", c.imin0},
      {"sec0", c.sec0},
      {"dtsec", c.dtsec},
      {"lsync", c.lsync},
      {"t1", c.t1},
      {"t2", c.t2},
      {"latmin", c.latmin},
      {"latmax", c.latmax},
      {"lonmin", c.lonmin},
      {"lonmax", c.lonmax},
      {"naver", c.naver},
      {"nthin", c.nthin},
      {"iout_type", c.iout_type},
      {"latt", c.latt},
      {"lcal", c.lcal},
      {"icalib", c.icalib},
      {"lgeom", c.lgeom},
      {"dx", c.dx},
      {"dy", c.dy},
      {"dz", c.dz},
      {"dpitch", c.dpitch},
      {"droll", c.droll},
      {"dhead", c.dhead},
      {"pcorr1", c.pcorr1},
      {"pcorr2", c.pcorr2},
      {"pcorr3", c.pcorr3},
      {"pcorr4", c.pcorr4},
  };
}

json inputs_json(const run_plan &p) {
  json in = json::array();
  auto add = [&](const char *role, const std::string &path) {
    in.push_back({{"role", role}, {"path", path}, {"bytes", size_of(path)}});
  };
  add("scanner", p.scanner_path);
  add("trajectory", p.trajectory_path);
  if (p.lgeoid) add("geoid", p.geoid_path);
  return in;
}

json outputs_json(const run_plan &p, const run_writers &writers) {
  json out = json::array();
  const std::vector<std::string> &created = writers.created();
  auto add = [&](const char *role, const char *format, const std::string &path) -> json & {
    bool made = false;
    for (const std::string &c : created) made = made || c == path;
    out.push_back({{"role", role},
                   {"format", format},
                   {"path", path},
                   {"created", made},
                   {"bytes", made ? size_of(path) : json(nullptr)}});
    return out.back();
  };
  const writer_plan &w = p.writers;
  if (!w.points_file.empty())
    add("points", w.format == points_format::binary ? "binary" : "text", w.points_file);
  add("centre", "text", w.centre_file);
  add("test_pcorr", "text", "test_pcorr.out");
  add("test_calibration", "text", "test.out");
  if (!w.las_file.empty()) {
    const las_writer *las = writers.las();
    json &entry = add("las", las && las->compressed() ? "laz" : "las", w.las_file);
    entry["points"] =
        las && !entry["bytes"].is_null() ? json(las->points_in_file()) : json(nullptr);
  }
  return out;
}

// A pair that took no value keeps the start values the console prints as
// 9999.00 and -9999.00.
json pair_json(double lo, double hi) {
  if (lo == 9999.0 && hi == -9999.0) return nullptr;
  return {{"min", lo}, {"max", hi}};
}

json statistics_json(const run_statistics &st) {
  return {
      {"laser_range_m", pair_json(st.range_min, st.range_max)},
      {"flight_elevation_m", pair_json(st.airh_min, st.airh_max)},
      {"ground_height_m", pair_json(st.h_min, st.h_max)},
      {"polynomial_correction_m", pair_json(st.pcorr_min, st.pcorr_max)},
      {"output_lat", pair_json(st.lat_out_min, st.lat_out_max)},
      {"output_lon", pair_json(st.lon_out_min, st.lon_out_max)},
  };
}

json time_base_json(const run_record &r) {
  if (!r.clock_known) return nullptr;
  const char *sync = r.epoch_from == epoch_source::header_synchronised     ? "used"
                     : r.epoch_from == epoch_source::header_unsynchronised ? "unused"
                                                                           : "none";
  json date = nullptr;
  if (r.date) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", r.date->year, r.date->month, r.date->day);
    date = text;
  }
  return {
      {"epoch_from", r.epoch_from == epoch_source::control ? "control" : "header"},
      {"gps_sync", sync},
      {"epoch_h", r.epoch},
      {"dtsec_s", r.control ? json(r.control->dtsec) : json(nullptr)},
      {"header_date", date},
  };
}

json counts_json(const run_record &r, const run_writers &writers) {
  const run_totals &t = r.totals;
  return {
      {"scans_read", r.counted ? json(t.iscan) : json(nullptr)},
      {"measurements", r.counted ? json(t.measurements) : json(nullptr)},
      {"points_output", t.npts},
      {"centre_points", writers.centre_lines()},
      {"trajectory_epochs", r.trajectory_epochs ? json(*r.trajectory_epochs) : json(nullptr)},
  };
}

json regression_json(const run_record &r, const run_writers &writers) {
  if (!r.regression || !r.plan) return nullptr;
  const regression_result &g = *r.regression;
  return {
      {"degree", r.plan->npar - 1},
      {"parameters", r.plan->npar},
      {"points", writers.regression_points()},
      {"singularities", g.nsing},
      {"bias_m", g.b.empty() ? json(nullptr) : json(g.b[0])},
      {"roll_slope_deg", g.slope},
      {"coefficients", g.b},
  };
}

const char *signal_name(int sig) {
  switch (sig) {
  case 0:
    return nullptr;
  case SIGINT:
    return "SIGINT";
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  default:
    return "other";
  }
}

json end_json(const run_record &r, int exit_status) {
  static constexpr const char *kinds[] = {"completed", "stop", "signal", "out_of_memory",
                                          "unexpected_error"};
  const int sig = interrupting_signal();
  const char *name = signal_name(sig);
  return {
      {"result", r.ending == run_ending::completed ? "completed" : "stopped"},
      {"exit_status", exit_status},
      {"stage", stage_names[static_cast<int>(r.stage)]},
      {"stop", r.ending == run_ending::completed
                   ? json(nullptr)
                   : json{{"kind", kinds[static_cast<int>(r.ending)]}, {"line", r.stop_line}}},
      {"ends_by_signal", name ? json(name) : json(nullptr)},
  };
}

json timings_json(const run_record &r) {
  const auto now = std::chrono::steady_clock::now();
  json stages = json::object();
  for (int k = 0; k <= static_cast<int>(r.stage); ++k) stages[stage_names[k]] = r.stage_seconds[k];
  stages[stage_names[static_cast<int>(r.stage)]] =
      r.stage_seconds[static_cast<int>(r.stage)] + seconds_between(r.stage_started, now);
  return {{"wall_s", seconds_between(r.started, now)}, {"stages_s", stages}};
}

// For a run that stopped before its files were checked: the report against
// every file its control named so far and the LAS file, inputs and outputs
// alike (this run created none of the outputs, but each may be the user's),
// and the standard streams.
std::string same_file_refusal(const run_record &r, standard_streams streams) {
  std::vector<named_file> others;
  if (streams.in >= 0) others.push_back({"standard input", "", streams.in});
  if (streams.out >= 0) others.push_back({"standard output", "", streams.out});
  if (r.control) {
    const run_control &c = *r.control;
    const std::pair<const char *, const std::string *> names[] = {
        {"scanner file", &c.scanfile},
        {"trajectory file", &c.gpsfile},
        {"geoid file", &c.geoidfile},
        {"points file", &c.scanptfile},
        {"centre-point file", &c.centerfile}};
    for (const auto &[role, name] : names)
      if (std::string path = file_path(*name); !path.empty())
        others.push_back({role, std::move(path)});
    others.push_back({"test file", "test_pcorr.out"});
    others.push_back({"test file", "test.out"});
  }
  if (!r.options.las.empty()) others.push_back({"LAS file", r.options.las});
  try {
    check_distinct_files(others, {{"run report", r.options.report}});
  } catch (const run_stop &s) {
    const std::size_t at = s.line.find("*** ");
    return at == std::string::npos ? s.line : s.line.substr(at + 4);
  }
  return {};
}

} // namespace

run_record::run_record(const run_options &o)
    : options(o), started(std::chrono::steady_clock::now()), stage_started(started) {}

void run_record::enter(run_stage s) {
  const auto now = std::chrono::steady_clock::now();
  stage_seconds[static_cast<int>(stage)] += seconds_between(stage_started, now);
  stage = s;
  stage_started = now;
}

std::string run_report_text(const run_record &r, const run_writers &writers, int exit_status) {
  const run_options &o = r.options;
  const bool read_whole = r.control && r.stage != run_stage::control;
  const json doc = {
      {"schema", schema_version},
      {"torva_version", TORVA_VERSION},
      {"arguments", o.arguments},
      {"options", options_json(o)},
      {"threads", o.threads},
      {"geodesy", o.conversion == geodesy::wgs84 ? "wgs84" : "classic"},
      {"control", read_whole ? control_json(*r.control) : json(nullptr)},
      {"inputs", r.plan ? inputs_json(*r.plan) : json::array()},
      {"outputs", r.plan ? outputs_json(*r.plan, writers) : json::array()},
      {"time_base", time_base_json(r)},
      {"counts", counts_json(r, writers)},
      {"statistics", r.counted ? statistics_json(r.totals.stats) : json(nullptr)},
      {"regression", regression_json(r, writers)},
      {"end", end_json(r, exit_status)},
      {"timings", timings_json(r)},
  };
  // Names are bytes: what is not UTF-8 in them shows as U+FFFD.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string write_run_report(const run_record &r, const run_writers &writers, int exit_status,
                             standard_streams streams) {
  const std::string &path = r.options.report;
  if (path.empty() || r.report == run_record::target::distinct) return {};
  if (r.report == run_record::target::unchecked) {
    // The run may have stopped for this very reason, and said so.
    if (std::string why = same_file_refusal(r, streams); !why.empty())
      return r.stop_line.ends_with(why) ? std::string() : why;
  }
  const std::string why = text::replace_file(path, run_report_text(r, writers, exit_status));
  if (why.empty()) return {};
  return "cannot write run report \"" + path + "\": " + why;
}

} // namespace torva
