#include "campaign/page.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "campaign/csv.hpp"
#include "campaign/digest.hpp"
#include "campaign/error.hpp"
#include "campaign/files.hpp"
#include "campaign/html.hpp"

namespace torva::campaign {

namespace {

constexpr const char *page_template = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width">
<title>{{title}}</title>
<style>
body { font-family: sans-serif; margin: 24px; color: #222; overflow-wrap: anywhere; }
h1 { font-size: 1.6em; }
table { border-collapse: collapse; margin: 0.5em 0 1.2em; font-size: 13px; }
caption { text-align: left; font-style: italic; padding-bottom: 0.2em; }
th, td { border: 1px solid #bbb; padding: 2px 5px; vertical-align: top; }
th { background: #eee; font-weight: bold; overflow-wrap: normal; }
td { text-align: right; }
td.text, table.facts td, table.facts th { text-align: left; }
td.num { white-space: nowrap; overflow-wrap: normal; }
td.good { background: #c8ecd0; color: #11502a; }
td.bad { background: #f7c6c6; color: #7a1010; }
td.unjudged { color: #666; }
pre { white-space: pre-wrap; font-size: 12px; background: #f6f6f6; padding: 0.5em; margin: 0.3em 0 1em; }
#verdict { font-weight: bold; }
img { max-width: 100%; height: auto; border: 1px solid #ccc; }
figure { margin: 0 0 1.5em; }
figcaption { font-weight: bold; margin-bottom: 0.3em; }
</style>
</head>
<body>
<h1>{{title}}</h1>
{{provenance}}
{{controls}}
<h2>Flights</h2>
{{flights}}
<h2>Do the strips agree?</h2>
{{overlap}}
{{calibration}}
{{separation}}
<h2>The flights' quick looks</h2>
{{looks}}
</body>
</html>
)";

// The words shown for the columns of the tables, with their units; a
// column not named here is shown by its own name.
const std::map<std::string, std::string> &column_words() {
  static const std::map<std::string, std::string> words = {
      // campaign.csv
      {"name", "Flight"},
      {"folder", "Folder"},
      {"status", "Status"},
      {"exit", "Exit status"},
      {"host", "Machine"},
      {"runtime_s", "Run time (s)"},
      {"stop", "Stop"},
      {"scans", "Scans read"},
      {"points", "Points output"},
      {"t_first_h", "First centre point (h)"},
      {"t_last_h", "Last centre point (h)"},
      {"span_s", "Span (s)"},
      {"airh_min_m", "Lowest flight elevation (m)"},
      {"airh_max_m", "Highest flight elevation (m)"},
      {"h_min_m", "Lowest ground height (m)"},
      {"h_max_m", "Highest ground height (m)"},
      {"bias_m", "Regression bias (m)"},
      {"slope_deg", "Roll slope (°)"},
      {"geodesy", "Geodesy"},
      // overlap.csv
      {"strip_a", "Strip A"},
      {"strip_b", "Strip B"},
      {"cells", "Compared cells"},
      {"mean_dz_m", "Mean dz, B − A (m)"},
      {"rmsdz_m", "RMSDz (m)"},
      {"max_abs_dz_m", "Largest |dz| (m)"},
      {"p95_abs_dz_m", "95th percentile of |dz| (m)"},
      {"tilt_m_per_100m", "Tilt (m per 100 m across A)"},
      {"verdict", "Verdict"},
      {"overlap_cells", "Cells in the overlap"},
      {"left_out_cells", "Cells left out (not smooth)"},
      {"precision_a_m", "Precision of A (m)"},
      {"precision_b_m", "Precision of B (m)"},
      {"centre_x", "Centre X (the files' coordinates)"},
      {"centre_y", "Centre Y (the files' coordinates)"},
      // calibration.csv
      {"parameter", "Parameter"},
      {"control", "In the controls (° or m)"},
      {"estimate", "Estimate (° or m)"},
      {"correction", "Correction (° or m)"},
      {"sigma", "Standard deviation (° or m)"},
      {"determined", "Determined"},
      // calibration-overlap.csv
      {"flight_a", "Flight A"},
      {"flight_b", "Flight B"},
      {"cells_before", "Compared cells before"},
      {"mean_dz_before_m", "Mean dz before (m)"},
      {"rmsdz_before_m", "RMSDz before (m)"},
      {"cells_after", "Compared cells after"},
      {"mean_dz_after_m", "Mean dz after (m)"},
      {"rmsdz_after_m", "RMSDz after (m)"},
      {"judged", "Judged"},
      // the page's own
      {"control_file", "Control file"},
      {"sha256", "SHA-256 of the control file"},
      {"arguments", "torva's arguments"},
      {"dpitch", "Pitch in the controls (°)"},
      {"droll", "Roll in the controls (°)"},
      {"dhead", "Heading in the controls (°)"},
      {"processed_with", "Processed with"},
  };
  return words;
}

std::string words_of(const std::string &column) {
  const auto it = column_words().find(column);
  return it == column_words().end() ? column : it->second;
}

// Columns holding names and messages, which may break anywhere; the others
// hold figures, kept whole.
bool text_column(const std::string &c) {
  static const std::set<std::string> text = {
      "name",     "folder",  "status",       "host",      "stop",       "geodesy",
      "strip_a",  "strip_b", "verdict",      "parameter", "determined", "flight_a",
      "flight_b", "judged",  "control_file", "sha256",    "arguments",  "processed_with"};
  return text.count(c) > 0;
}

struct cell {
  std::string value;
  std::string cls; // good, bad, unjudged or none
};

struct table_spec {
  std::string id;
  std::vector<std::string> columns; // the columns' names
  std::vector<std::vector<cell>> rows;
  std::size_t keys = 1; // the first columns, repeated in every part
};

// The narrowest a column of names or messages may become, in characters
// (its longest value's, up to this): they wrap, figures do not.
constexpr std::size_t text_min_chars = 16;

std::size_t text_min(const table_spec &t, std::size_t k) {
  std::size_t value = 0;
  for (const std::vector<cell> &r : t.rows) value = std::max(value, r[k].value.size());
  return std::min(value, text_min_chars);
}

// Width a column needs at least, in pixels at the tables' 13 px: the
// longest word of its header in bold, and its longest figure or the least
// width of its names.
double column_width(const table_spec &t, std::size_t k) {
  std::size_t header = 0, word = 0;
  for (const char c : words_of(t.columns[k])) {
    word = c == ' ' ? 0 : word + 1;
    header = std::max(header, word);
  }
  std::size_t value = 0;
  if (text_column(t.columns[k]))
    value = text_min(t, k);
  else
    for (const std::vector<cell> &r : t.rows) value = std::max(value, r[k].value.size());
  return static_cast<double>(std::max(header, value)) * 8.5 + 12;
}

// What the page's width leaves for a table: the 1280-pixel window less its
// scroll bar and the margins, with room to spare for the estimate.
constexpr double table_budget = 1150;

html table_html(const table_spec &t) {
  std::vector<double> width(t.columns.size());
  for (std::size_t k = 0; k < t.columns.size(); ++k) width[k] = column_width(t, k);
  const std::size_t keys = std::min(t.keys, t.columns.size());
  double key_width = 0, rest = 0;
  for (std::size_t k = 0; k < t.columns.size(); ++k) (k < keys ? key_width : rest) += width[k];
  // Parts: the key columns, then about an equal share of the others in
  // each (at least one a part).
  const double room = std::max(table_budget - key_width, 1.0);
  const double share = rest / std::max(1.0, std::ceil(rest / room));
  std::vector<std::vector<std::size_t>> parts;
  std::size_t next = keys;
  do {
    std::vector<std::size_t> part;
    for (std::size_t k = 0; k < keys; ++k) part.push_back(k);
    double used = 0;
    bool first = true;
    while (next < t.columns.size() &&
           (first || (used + width[next] / 2 <= share && used + width[next] <= room))) {
      used += width[next];
      part.push_back(next++);
      first = false;
    }
    parts.push_back(std::move(part));
  } while (next < t.columns.size());

  html out;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    html head;
    for (const std::size_t k : parts[p]) {
      if (!text_column(t.columns[k])) {
        head +=
            html::element("th", {{"data-col", t.columns[k]}}, html::text(words_of(t.columns[k])));
        continue;
      }
      const std::string style = "min-width: " + std::to_string(text_min(t, k)) + "ch";
      head += html::element("th", {{"data-col", t.columns[k]}, {"style", style}},
                            html::text(words_of(t.columns[k])));
    }
    html body;
    for (const std::vector<cell> &r : t.rows) {
      html tr;
      for (const std::size_t k : parts[p]) {
        std::string cls = text_column(t.columns[k]) ? "text" : "num";
        if (!r[k].cls.empty()) cls += " " + r[k].cls;
        tr += html::element("td", {{"data-col", t.columns[k]}, {"class", cls}},
                            html::text(r[k].value));
      }
      body += html::element("tr", tr) + html::text("\n");
    }
    html content = html::element("thead", html::element("tr", head)) + html::text("\n") +
                   html::element("tbody", html::text("\n") + body);
    const std::string part = std::to_string(p + 1);
    if (p == 0) {
      out += html::element("table", {{"id", t.id}, {"data-table", t.id}, {"data-part", part}},
                           content);
    } else {
      const std::string caption =
          "(continued: part " + part + " of " + std::to_string(parts.size()) + ")";
      out += html::element("table", {{"data-table", t.id}, {"data-part", part}},
                           html::element("caption", html::text(caption)) + content);
    }
    out += html::text("\n");
  }
  return out;
}

// A CSV table as it stands, each cell with its column's name.
table_spec csv_spec(const std::string &id, const csv_table &csv) {
  table_spec t;
  t.id = id;
  t.columns = csv.header;
  for (const std::vector<std::string> &r : csv.rows) {
    std::vector<cell> row;
    for (const std::string &v : r) row.push_back({v, ""});
    t.rows.push_back(std::move(row));
  }
  // Pairs are known by their two names.
  t.keys = 1;
  if (t.columns.size() >= 2 && ((t.columns[0] == "strip_a" && t.columns[1] == "strip_b") ||
                                (t.columns[0] == "flight_a" && t.columns[1] == "flight_b")))
    t.keys = 2;
  return t;
}

bool number_text(const std::string &s, double &v) {
  if (s.empty()) return false;
  const char *end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, v);
  return ec == std::errc() && p == end && std::isfinite(v);
}

// The quality level's limits as the check printed them: "quality level
// QL2 (...): precision 0.06 m, RMSDz 0.08 m, max |dz| 0.16 m".
struct limits {
  bool known = false;
  double precision = 0, rmsdz = 0, max_dz = 0;
  std::string line;
};

std::string line_starting(const std::string &log, const std::string &prefix) {
  std::size_t from = 0;
  while (from < log.size()) {
    std::size_t end = log.find('\n', from);
    if (end == std::string::npos) end = log.size();
    if (log.compare(from, prefix.size(), prefix) == 0) return log.substr(from, end - from);
    from = end + 1;
  }
  return {};
}

std::string last_line(const std::string &log) {
  std::string s = log;
  while (!s.empty() && s.back() == '\n') s.pop_back();
  const std::size_t at = s.rfind('\n');
  return at == std::string::npos ? s : s.substr(at + 1);
}

double figure_after(const std::string &line, const std::string &label, bool &ok) {
  const std::size_t at = line.find(label);
  if (at == std::string::npos) {
    ok = false;
    return 0;
  }
  const char *p = line.c_str() + at + label.size();
  char *end = nullptr;
  const double v = std::strtod(p, &end);
  if (end == p) ok = false;
  return v;
}

limits limits_of(const std::string &log) {
  limits l;
  l.line = line_starting(log, "quality level ");
  if (l.line.empty()) return l;
  bool ok = true;
  l.precision = figure_after(l.line, "precision ", ok);
  l.rmsdz = figure_after(l.line, "RMSDz ", ok);
  l.max_dz = figure_after(l.line, "max |dz| ", ok);
  l.known = ok;
  return l;
}

// The judged figures of overlap.csv against the level: within (good) or
// beyond (bad); a pair not judged is shown without either, as it fails
// nothing.
void judge(table_spec &t, const limits &l) {
  std::optional<std::size_t> verdict;
  for (std::size_t k = 0; k < t.columns.size(); ++k)
    if (t.columns[k] == "verdict") verdict = k;
  for (std::vector<cell> &r : t.rows) {
    const bool unjudged = verdict && r[*verdict].value == "not judged";
    for (std::size_t k = 0; k < t.columns.size(); ++k) {
      const std::string &c = t.columns[k];
      cell &x = r[k];
      if (x.value.empty()) continue;
      if (c == "verdict") {
        x.cls = x.value == "pass" ? "good" : x.value == "fail" ? "bad" : "unjudged";
        continue;
      }
      double v = 0, lim = 0;
      if (c == "rmsdz_m")
        lim = l.rmsdz;
      else if (c == "max_abs_dz_m")
        lim = l.max_dz;
      else if (c == "precision_a_m" || c == "precision_b_m")
        lim = l.precision;
      else
        continue;
      // A strip's precision is judged whatever its pair's.
      const bool pair_figure = c == "rmsdz_m" || c == "max_abs_dz_m";
      if (!l.known || !number_text(x.value, v)) continue;
      x.cls = pair_figure && unjudged ? "unjudged" : v <= lim ? "good" : "bad";
    }
  }
}

html paragraph(const std::string &s, const char *id = nullptr) {
  if (id) return html::element("p", {{"id", id}}, html::text(s)) + html::text("\n");
  return html::element("p", html::text(s)) + html::text("\n");
}

// Shell words as a user would type them: bare when harmless, else quoted.
std::string shell_words(const std::vector<std::string> &words) {
  std::string out;
  for (const std::string &w : words) {
    bool bare = !w.empty();
    for (const char c : w)
      bare = bare && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("_./:=%+,@-").find(c) != std::string_view::npos);
    std::string q = w;
    if (!bare) {
      q = "'";
      for (const char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
      q += "'";
    }
    out += (out.empty() ? "" : " ") + q;
  }
  return out;
}

std::string shortest(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Distinct values, in their first order, joined; `none` when there are none.
std::string distinct(const std::vector<std::string> &values, const std::string &none) {
  std::vector<std::string> seen;
  for (const std::string &v : values) {
    bool dup = false;
    for (const std::string &s : seen) dup = dup || s == v;
    if (!dup) seen.push_back(v);
  }
  if (seen.empty()) return none;
  std::string out;
  for (const std::string &s : seen) out += (out.empty() ? "" : "; ") + s;
  return out;
}

html fact(const char *field, const std::string &label, const html &value) {
  return html::element("tr", {{"data-field", field}},
                       html::element("th", html::text(label)) + html::element("td", value)) +
         html::text("\n");
}

html provenance(const page_inputs &in, const limits &l) {
  std::vector<std::string> versions, crs, geodesy;
  for (const flight_summary &f : in.flights) {
    if (!f.report) continue;
    versions.push_back(f.report->torva_version);
    crs.push_back(f.report->crs ? *f.report->crs : "WGS 84 longitude and latitude (no --crs)");
    geodesy.push_back(f.report->geodesy);
  }
  const std::string none = "not known: no flight left a run report";
  const std::string options = in.torva_options.empty() ? "(none)" : shell_words(in.torva_options);
  std::string cell = line_starting(in.overlap_log, "cell ");
  std::string cell_size = "not stated by the check";
  if (!cell.empty())
    cell_size = cell.substr(5, cell.find(';') == std::string::npos ? std::string::npos
                                                                   : cell.find(';') - 5);
  const std::string coords = line_starting(in.overlap_log, "coordinates: ");
  html rows;
  rows += fact("made", "Made", html::text(in.made_utc));
  rows += fact("made_by", "Made by", html::text("torva-campaign of TORVA " + in.tool_version));
  rows += fact("torva_version", "TORVA version of the flights' runs",
               html::text(distinct(versions, none)));
  rows += fact("torva_options", "torva's options",
               html::text(options + " (each flight's whole command line, with its run report " +
                          in.settings.report + ", is in the table of controls)"));
  rows += fact("control", "Control file",
               html::text(in.settings.control + " in each flight's folder (its digest and "
                                                "content below)"));
  rows += fact("geodesy", "Geodesy", html::text(distinct(geodesy, none)));
  rows += fact("crs", "Coordinate system of the LAS files", html::text(distinct(crs, none)));
  if (!coords.empty())
    rows += fact("coordinates", "Coordinates as the check read them",
                 html::text(coords.substr(std::string("coordinates: ").size())));
  rows += fact("cell", "Cell size of the check", html::text(cell_size));
  rows += fact("quality", "Quality level",
               html::text(l.line.empty() ? std::string("not stated by the check")
                                         : l.line.substr(std::string("quality level ").size())));
  return html::element("table", {{"id", "provenance"}, {"class", "facts"}},
                       html::text("\n") + rows) +
         html::text("\n");
}

html controls(const page_inputs &in) {
  table_spec t;
  t.id = "controls";
  t.columns = {"name", "control_file", "sha256", "arguments"};
  html contents;
  for (const flight_summary &f : in.flights) {
    const std::string path = path_in(f.entry.folder, in.settings.control);
    std::optional<std::string> text;
    try {
      text = read_regular_file(path, 1u << 20);
    } catch (const campaign_error &) {
      text.reset();
    }
    const std::string digest = text ? sha256_hex(*text) : "(no such file)";
    const std::string args =
        f.report ? "torva " + shell_words(f.report->arguments) : "(no run report)";
    t.rows.push_back({{f.entry.name, ""}, {path, ""}, {digest, ""}, {args, ""}});
    if (text) {
      std::string shown = text->substr(0, 64 << 10);
      if (shown.size() < text->size())
        shown += "\n… (the rest of " + std::to_string(text->size()) + " bytes left out)";
      contents += html::element("details",
                                html::element("summary", html::text(f.entry.name + ": " + path)) +
                                    html::element("pre", html::text(shown))) +
                  html::text("\n");
    }
  }
  return html::element("h2", html::text("Controls")) + html::text("\n") + table_html(t) + contents;
}

html flights_table(const page_inputs &in) {
  const csv_table csv = parse_csv(campaign_csv(in.flights), "campaign.csv");
  return table_html(csv_spec("flights", csv));
}

html overlap_section(const page_inputs &in, const limits &l) {
  html out;
  if (l.known) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "Judged against %s: smooth-surface precision up to %g m, RMSDz up to %g m, "
                  "|dz| up to %g m; green within, red beyond; a pair with too few compared "
                  "cells is not judged.",
                  l.line.substr(14, l.line.find(' ', 14) - 14).c_str(), l.precision, l.rmsdz,
                  l.max_dz);
    out += paragraph(buf);
  }
  table_spec t = csv_spec("overlap", parse_csv(in.overlap_csv, "overlap.csv"));
  judge(t, l);
  out += table_html(t);
  out += paragraph(last_line(in.overlap_log), "verdict");
  return out;
}

html calibration_section(const page_inputs &in) {
  if (!in.calibration_csv) return {};
  html out = html::element("h2", html::text("Boresight calibration")) + html::text("\n");
  out += paragraph("torva-calibrate's estimate of the misalignment (degrees; a range offset in "
                   "metres); a parameter the pattern does not determine has no estimate.");
  out += table_html(csv_spec("calibration", parse_csv(*in.calibration_csv, "calibration.csv")));

  const std::vector<std::string> with = processed_with(in.flights, *in.calibration_csv);
  table_spec t;
  t.id = "processed-with";
  t.columns = {"name", "dpitch", "droll", "dhead", "processed_with"};
  std::map<std::string, int> count;
  for (std::size_t k = 0; k < in.flights.size(); ++k) {
    const flight_summary &f = in.flights[k];
    std::vector<cell> row = {{f.entry.name, ""}};
    for (int a = 0; a < 3; ++a)
      row.push_back({f.report && f.report->misalignment
                         ? shortest((*f.report->misalignment)[static_cast<std::size_t>(a)])
                         : "",
                     ""});
    const std::string cls = with[k] == "calibrated" || with[k] == "same either way" ? "good"
                            : with[k] == "unknown"                                  ? ""
                                                                                    : "bad";
    row.push_back({with[k], cls});
    t.rows.push_back(std::move(row));
    ++count[with[k]];
  }
  const int n = static_cast<int>(in.flights.size());
  std::string said;
  if (count["calibrated"] + count["same either way"] == n)
    said = "Every flight was processed with the calibrated misalignment.";
  else if (count["before calibration"] == n)
    said = "No flight was processed with the calibrated misalignment: every one with the "
           "controls the calibration started from. The figures above are those of the "
           "uncalibrated flights.";
  else
    said = "Not every flight was processed with the calibrated misalignment: see the last "
           "column.";
  out += paragraph("The misalignment each flight was processed with (control line 12, as its "
                   "run report gives it), against the calibration: " +
                       said,
                   "processed-with-summary");
  out += table_html(t);
  if (in.calibration_overlap_csv) {
    out += paragraph("The pairs' interswath figures with the controls (before) and with the "
                     "estimate (after):");
    out += table_html(csv_spec("calibration-overlap",
                               parse_csv(*in.calibration_overlap_csv, "calibration-overlap.csv")));
  }
  return out;
}

} // namespace

std::vector<std::string> processed_with(const std::vector<flight_summary> &flights,
                                        const std::string &calibration_csv) {
  std::vector<std::string> out(flights.size(), "unknown");
  csv_table cal;
  try {
    cal = parse_csv(calibration_csv, "calibration.csv");
  } catch (const campaign_error &) {
    return out;
  }
  // A column by its name, else by the start of it (a unit added to it).
  auto find = [&](const std::string &name) -> std::optional<std::size_t> {
    if (auto k = cal.column(name)) return k;
    for (std::size_t k = 0; k < cal.header.size(); ++k)
      if (cal.header[k].rfind(name + "_", 0) == 0) return k;
    return std::nullopt;
  };
  const auto par = find("parameter"), ctl = find("control"), est = find("estimate");
  if (!par || !ctl || !est) return out;
  // Control line 12's order: pitch, roll, heading.
  static constexpr const char *angles[3] = {"pitch", "roll", "heading"};
  struct value {
    double v = 0, tol = 0;
  };
  auto value_of = [](const std::string &s, value &x) {
    if (!number_text(s, x.v)) return false;
    const std::size_t dot = s.find('.');
    const std::size_t decimals = dot == std::string::npos ? 0 : s.size() - dot - 1;
    x.tol = 0.5 * std::pow(10.0, -static_cast<double>(decimals));
    return true;
  };
  value before[3], after[3];
  for (int a = 0; a < 3; ++a) {
    bool found = false;
    for (const std::vector<std::string> &r : cal.rows) {
      if (r[*par] != angles[a]) continue;
      if (!value_of(r[*ctl], before[a])) return out;
      // Not determined: the calibrated controls keep the value.
      after[a] = before[a];
      if (!r[*est].empty() && !value_of(r[*est], after[a])) return out;
      found = true;
    }
    if (!found) return out;
  }
  for (std::size_t k = 0; k < flights.size(); ++k) {
    const flight_summary &f = flights[k];
    if (!f.report || !f.report->misalignment) continue;
    bool is_before = true, is_after = true;
    for (int a = 0; a < 3; ++a) {
      const double v = (*f.report->misalignment)[static_cast<std::size_t>(a)];
      is_before = is_before && std::fabs(v - before[a].v) <= before[a].tol;
      is_after = is_after && std::fabs(v - after[a].v) <= after[a].tol;
    }
    out[k] = is_before && is_after ? "same either way"
             : is_after            ? "calibrated"
             : is_before           ? "before calibration"
                                   : "other values";
  }
  return out;
}

std::string campaign_page(const page_inputs &in) {
  const limits l = limits_of(in.overlap_log);
  std::map<std::string, html> slots;
  slots["title"] = html::text("Campaign report: " + in.manifest);
  slots["provenance"] = provenance(in, l);
  slots["controls"] = controls(in);
  slots["flights"] = flights_table(in);
  slots["overlap"] = overlap_section(in, l);
  slots["calibration"] = calibration_section(in);
  html separation;
  if (in.overlap_png)
    separation =
        html::element("h2", html::text("Swath separation")) + html::text("\n") +
        html::empty_element("img", {{"id", "separation"},
                                    {"alt", "swath separation"},
                                    {"src", "data:image/png;base64," + base64(*in.overlap_png)}}) +
        html::text("\n");
  slots["separation"] = separation;
  html looks;
  for (std::size_t k = 0; k < in.strips.size(); ++k) {
    const std::string &name = in.flights.at(in.strips[k]).entry.name;
    html body = html::element("figcaption", html::text(name));
    if (k < in.looks.size() && in.looks[k])
      body +=
          html::empty_element("img", {{"class", "look"},
                                      {"alt", "quick-look picture of " + name},
                                      {"src", "data:image/png;base64," + base64(*in.looks[k])}});
    else
      body += paragraph("no picture: " + (k < in.look_problems.size() ? in.look_problems[k] : ""));
    looks += html::element("figure", {{"class", "flight"}}, body) + html::text("\n");
  }
  slots["looks"] = looks;
  return html::fill(page_template, slots);
}

} // namespace torva::campaign
