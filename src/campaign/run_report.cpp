#include "campaign/run_report.hpp"

#include <csignal>

#include <nlohmann/json.hpp>

#include "campaign/error.hpp"

namespace torva::campaign {

namespace {

using json = nlohmann::json;

// The layouts this reader knows: torva-run/1. A later version changes a
// field's type, unit or meaning, which this reader would misread.
constexpr std::string_view layout = "torva-run/";
constexpr std::string_view known_version = "1";

[[noreturn]] void refuse(const std::string &why) {
  throw campaign_error(why);
}

const json &member(const json &o, const char *name, const std::string &where) {
  if (!o.is_object()) refuse(where + " is not an object");
  const auto it = o.find(name);
  if (it == o.end()) refuse("no " + where + "." + name);
  return *it;
}

std::string text_of(const json &o, const char *name, const std::string &where) {
  const json &v = member(o, name, where);
  if (!v.is_string()) refuse(where + "." + name + " is not text");
  return v.get<std::string>();
}

std::optional<std::string> text_or_null(const json &o, const char *name, const std::string &where) {
  const json &v = member(o, name, where);
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) refuse(where + "." + name + " is neither text nor null");
  return v.get<std::string>();
}

double number_of(const json &o, const char *name, const std::string &where) {
  const json &v = member(o, name, where);
  if (!v.is_number()) refuse(where + "." + name + " is not a number");
  return v.get<double>();
}

std::optional<double> number_or_null(const json &o, const char *name, const std::string &where) {
  const json &v = member(o, name, where);
  if (v.is_null()) return std::nullopt;
  if (!v.is_number()) refuse(where + "." + name + " is neither a number nor null");
  return v.get<double>();
}

std::int64_t integer_of(const json &v, const std::string &where) {
  if (!v.is_number_integer()) refuse(where + " is not a whole number");
  return v.get<std::int64_t>();
}

std::optional<figure_range> range_of(const json &o, const char *name, const std::string &where) {
  const json &v = member(o, name, where);
  if (v.is_null()) return std::nullopt;
  const std::string here = where + "." + name;
  return figure_range{number_of(v, "min", here), number_of(v, "max", here)};
}

int signal_number(const std::string &name) {
  if (name == "SIGINT") return SIGINT;
  if (name == "SIGTERM") return SIGTERM;
  if (name == "SIGHUP") return SIGHUP;
  return 0;
}

} // namespace

const run_output *run_report::output(std::string_view role) const {
  for (const run_output &o : outputs)
    if (o.role == role) return &o;
  return nullptr;
}

int run_report::process_status() const {
  const int sig = signal_number(ends_by_signal);
  return sig != 0 ? 128 + sig : exit_status;
}

run_report parse_run_report(std::string_view text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception &e) {
    refuse(std::string("not JSON: ") + e.what());
  }
  if (!doc.is_object()) refuse("not a run report: the document is no object");
  run_report r;
  const std::string top = "report";
  r.schema = text_of(doc, "schema", top);
  if (r.schema.rfind(layout, 0) != 0) refuse("not a run report: schema \"" + r.schema + "\"");
  if (r.schema.substr(layout.size()) != known_version)
    refuse("schema \"" + r.schema + "\": this campaign reads torva-run/1 only");
  r.torva_version = text_of(doc, "torva_version", top);
  const json &args = member(doc, "arguments", top);
  if (!args.is_array()) refuse("report.arguments is not a list");
  for (const json &a : args) {
    if (!a.is_string()) refuse("report.arguments holds something other than text");
    r.arguments.push_back(a.get<std::string>());
  }
  r.geodesy = text_of(doc, "geodesy", top);
  const json &options = member(doc, "options", top);
  r.las = text_or_null(options, "las", "options");
  r.crs = text_or_null(options, "crs", "options");

  const json &control = member(doc, "control", top);
  if (!control.is_null())
    r.misalignment = std::array<double, 3>{number_of(control, "dpitch", "control"),
                                           number_of(control, "droll", "control"),
                                           number_of(control, "dhead", "control")};
  const json &outputs = member(doc, "outputs", top);
  if (!outputs.is_array()) refuse("report.outputs is not a list");
  for (const json &o : outputs) {
    run_output out;
    out.role = text_of(o, "role", "outputs[]");
    out.format = text_of(o, "format", "outputs[]");
    out.path = text_of(o, "path", "outputs[]");
    const json &created = member(o, "created", "outputs[]");
    if (!created.is_boolean()) refuse("outputs[].created is not true or false");
    out.created = created.get<bool>();
    r.outputs.push_back(std::move(out));
  }

  const json &counts = member(doc, "counts", top);
  const json &scans = member(counts, "scans_read", "counts");
  if (!scans.is_null()) r.scans_read = integer_of(scans, "counts.scans_read");
  r.points_output = integer_of(member(counts, "points_output", "counts"), "counts.points_output");

  const json &stats = member(doc, "statistics", top);
  if (!stats.is_null()) {
    r.flight_elevation_m = range_of(stats, "flight_elevation_m", "statistics");
    r.ground_height_m = range_of(stats, "ground_height_m", "statistics");
  }
  const json &regression = member(doc, "regression", top);
  if (!regression.is_null()) {
    run_report::regression_figures g;
    g.points = integer_of(member(regression, "points", "regression"), "regression.points");
    g.bias_m = number_or_null(regression, "bias_m", "regression");
    g.roll_slope_deg = number_or_null(regression, "roll_slope_deg", "regression");
    r.regression = g;
  }

  const json &end = member(doc, "end", top);
  const std::string result = text_of(end, "result", "end");
  if (result != "completed" && result != "stopped")
    refuse("end.result \"" + result + "\" is neither completed nor stopped");
  r.completed = result == "completed";
  r.exit_status =
      static_cast<int>(integer_of(member(end, "exit_status", "end"), "end.exit_status"));
  const json &stop = member(end, "stop", "end");
  if (!stop.is_null()) r.stop_line = text_of(stop, "line", "end.stop");
  r.ends_by_signal = text_or_null(end, "ends_by_signal", "end").value_or("");
  return r;
}

} // namespace torva::campaign
