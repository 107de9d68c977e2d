#include "calibration/report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace torva::calibration {
namespace {

// Text padded with blanks to a width, on the left or the right.
std::string pad(const std::string &s, std::size_t width, bool left = true) {
  if (s.size() >= width) return s;
  const std::string blanks(width - s.size(), ' ');
  return left ? s + blanks : blanks + s;
}

// A figure of the table, "-" (and empty in the CSV) where there is none.
std::string figure(double v, bool csv) {
  if (std::isnan(v)) return csv ? "" : "-";
  char b[64];
  std::snprintf(b, sizeof b, "%.4f", v);
  return b;
}

} // namespace

const char *const overlap_header = "flight_a,flight_b,cells_before,mean_dz_before_m,"
                                   "rmsdz_before_m,cells_after,mean_dz_after_m,rmsdz_after_m,"
                                   "judged\n";

std::string csv_field(const std::string &v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string q = "\"";
  for (char c : v) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

std::string format6(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.6f", v);
  return b;
}

std::string significant(double v) {
  char b[64];
  if (!(v != 0) || !std::isfinite(v)) {
    std::snprintf(b, sizeof b, "%g", v);
    return b;
  }
  const int decimals = std::max(0, 2 - static_cast<int>(std::floor(std::log10(std::fabs(v)))));
  if (decimals > 12)
    std::snprintf(b, sizeof b, "%.2e", v);
  else
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

std::string calibration_csv(const result &r) {
  std::string csv = "parameter,control,estimate,correction,sigma,determined\n";
  for (std::size_t c = 0; c < r.parameters; ++c) {
    const auto &p = r.p[c];
    char b[256];
    if (p.determined)
      std::snprintf(b, sizeof b, "%s,%.6f,%.6f,%.6f,%s,yes\n", parameter_names[c], p.control,
                    p.estimate, p.estimate - p.control, significant(p.sigma).c_str());
    else
      std::snprintf(b, sizeof b, "%s,%.6f,,,,no\n", parameter_names[c], p.control);
    csv += b;
  }
  return csv;
}

void interswath_figures(const before_after &b, const std::vector<std::string> &names,
                        std::string &text, std::string &csv) {
  const qa::overlap_result(&judged)[2] = b.judged;
  // Every pair either pass compared, in the order of the flights.
  std::vector<std::pair<int, int>> pairs;
  for (const auto &j : judged)
    for (const auto &q : j.pairs)
      if (std::find(pairs.begin(), pairs.end(), std::make_pair(q.a, q.b)) == pairs.end())
        pairs.emplace_back(q.a, q.b);
  std::sort(pairs.begin(), pairs.end());
  auto find = [&](int pass, const std::pair<int, int> &ab) -> const qa::pair_result * {
    for (const auto &q : judged[pass].pairs)
      if (q.a == ab.first && q.b == ab.second) return &q;
    return nullptr;
  };
  auto name_of = [&](int k) { return names[static_cast<std::size_t>(k)]; };
  std::size_t w = 32;
  for (const auto &ab : pairs)
    w = std::max(w, name_of(ab.first).size() + 3 + name_of(ab.second).size());

  char head[200];
  std::snprintf(head, sizeof head,
                "\ninterswath figures (torva-overlap, %.4g m cells) before and after\n",
                judged[0].cell);
  text = head;
  text += pad("pair", w) + "   cells  mean dz (m)  RMSDz (m)   cells  mean dz (m)  RMSDz (m)\n";
  csv = overlap_header;
  std::vector<char> in_pair(names.size(), 0);
  for (const auto &ab : pairs) {
    text += pad(name_of(ab.first) + " / " + name_of(ab.second), w);
    csv += csv_field(name_of(ab.first)) + "," + csv_field(name_of(ab.second));
    bool both = true;
    for (int pass = 0; pass < 2; ++pass) {
      const qa::pair_result *q = find(pass, ab);
      both = both && q && q->judged;
      text += ' ' + pad(q ? std::to_string(q->cells) : "-", 7, false) + ' ' +
              pad(figure(q ? q->mean : NAN, false), 12, false) + ' ' +
              pad(figure(q ? q->rmsdz : NAN, false), 10, false);
      csv += "," + (q ? std::to_string(q->cells) : std::string()) + "," +
             figure(q ? q->mean : NAN, true) + "," + figure(q ? q->rmsdz : NAN, true);
    }
    text += both ? "\n" : "  not judged\n";
    csv += both ? ",yes\n" : ",no\n";
    in_pair[static_cast<std::size_t>(ab.first)] = in_pair[static_cast<std::size_t>(ab.second)] = 1;
  }
  const qa::overlap_options defaults;
  bool any_unjudged = false;
  for (const auto &ab : pairs) {
    const auto *b = find(0, ab), *a = find(1, ab);
    any_unjudged = any_unjudged || !(a && a->judged && b && b->judged);
  }
  if (any_unjudged)
    text += "(not judged: fewer than " + std::to_string(defaults.min_cells) +
            " cells compared before or after)\n";
  std::string alone;
  for (std::size_t k = 0; k < names.size(); ++k)
    if (!in_pair[k]) alone += (alone.empty() ? "" : ", ") + names[k];
  if (!alone.empty()) {
    char cell[64];
    std::snprintf(cell, sizeof cell, "%.4g", judged[0].cell);
    text += "in no compared pair (no " + std::string(cell) + " m cell with " +
            std::to_string(defaults.min_points) + " points of it and of another flight): " + alone +
            "\n";
  }
}

std::string table(const result &r) {
  std::string s;
  char b[256];
  std::snprintf(b, sizeof b,
                "tie cells %zu, tie measurements %zu (%zu rejected as gross errors), iterations "
                "%zu\n",
                r.ties, r.measurements, r.rejected, r.iterations);
  s += b;
  std::snprintf(b, sizeof b, "point-to-plane RMS before %.4f m, after %.4f m, sigma0 %.4f m\n",
                r.rms_before, r.rms_after, r.sigma0);
  s += b;
  if (!r.without_ties.empty()) {
    s += "flights in no tie cell (not used):";
    for (std::size_t k = 0; k < r.without_ties.size(); ++k)
      s += (k ? ", " : " ") + r.without_ties[k];
    s += '\n';
  }
  s += '\n';
  s += "parameter   control (deg)  estimate (deg)  correction (deg)  sigma (deg)  determined\n";
  for (std::size_t c = 0; c < r.parameters; ++c) {
    const auto &p = r.p[c];
    // The range offset is in metres, and says so in its name.
    const char *unit = c == 3 ? "m/m" : "m/deg";
    if (p.determined)
      std::snprintf(b, sizeof b, "%-10s %14.6f %15.6f %17.6f %12s  yes\n", parameter_names[c],
                    p.control, p.estimate, p.estimate - p.control, significant(p.sigma).c_str());
    else
      std::snprintf(b, sizeof b, "%-10s %14.6f %15s %17s %12s  no (%.3f %s)\n", parameter_names[c],
                    p.control, "-", "-", "-", p.sensitivity, unit);
    s += b;
  }
  s += "\ncorrelation of the determined parameters\n";
  for (std::size_t a = 0; a < r.parameters; ++a) {
    if (!r.p[a].determined) continue;
    std::snprintf(b, sizeof b, "%-10s", parameter_names[a]);
    s += b;
    for (std::size_t c = 0; c < r.parameters; ++c) {
      if (!r.p[c].determined) continue;
      std::snprintf(b, sizeof b, " %7.3f", r.correlation[a][c]);
      s += b;
    }
    s += '\n';
  }
  return s + r.overlap;
}

} // namespace torva::calibration
