#include "campaign/summary.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "campaign/csv.hpp"
#include "campaign/error.hpp"
#include "campaign/files.hpp"
#include "text/format.hpp"
#include "text/unique_fd.hpp"

namespace torva::campaign {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> split(std::string_view line, char sep) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = line.find(sep, from);
    out.emplace_back(line.substr(from, at == std::string_view::npos ? at : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

bool whole_number(std::string_view s, long long &v) {
  const char *end = s.data() + s.size();
  const auto [p, ec] = std::from_chars(s.data(), end, v);
  return !s.empty() && ec == std::errc() && p == end;
}

// Control characters (a tab, an escape sequence in a message) would break
// the table's lines and the CSV's fields: each becomes a blank.
std::string clean(std::string s) {
  for (char &c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return s;
}

std::string trim_blanks(std::string_view s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  const std::size_t b = s.find_last_not_of(' ');
  return std::string(s.substr(a, b - a + 1));
}

// A figure as the console prints it in its field, without the blanks that
// fill the field: asterisks when it does not fit.
std::string console_figure(double v, int width, int decimals) {
  char buf[64];
  char *end = text::put_fixed(buf, v, width, decimals);
  return trim_blanks(std::string_view(buf, static_cast<std::size_t>(end - buf)));
}

// A time as the centre-point file has it: digits, a point and digits.
bool decimal(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  const std::size_t digits = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == digits) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  }
  return i == s.size();
}

// A figure of campaign.csv that is a number (not empty, not asterisks).
bool plain_number(std::string_view s) {
  if (!decimal(s)) return false;
  const std::size_t dot = s.find('.');
  return dot == std::string_view::npos || dot + 1 < s.size();
}

// The first word of the first and of the last line that holds one, read
// through once in pieces: a centre-point file grows with the flight.
std::pair<std::string, std::string> first_and_last_times(const std::string &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return {};
  std::string first, last, word;
  bool in_word = false, word_done = false;
  auto end_line = [&] {
    if (!word.empty()) {
      if (first.empty()) first = word;
      last = word;
    }
    word.clear();
    in_word = word_done = false;
  };
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t k = 0; k < n; ++k) {
      const char c = buf[k];
      if (c == '\n') {
        end_line();
      } else if (c == ' ' || c == '\t') {
        if (in_word) word_done = true;
        in_word = false;
      } else if (!word_done) {
        in_word = true;
        // A line holding no blank is no time: the bound keeps memory small.
        if (word.size() < 64) word += c;
      }
    }
  }
  end_line();
  if (!decimal(first) || !decimal(last)) return {};
  return {first, last};
}

// The first line torva wrote on standard error.
std::string first_error_line(const std::string &path) {
  const std::optional<std::string> err = read_regular_file(path, 1u << 20);
  if (!err || err->empty()) return {};
  return err->substr(0, err->find('\n'));
}

// The spread (sample standard deviation) of values, two passes.
std::string spread(const std::vector<double> &v) {
  if (v.size() < 2) return "-";
  double sum = 0;
  for (const double x : v) sum += x;
  const double mean = sum / static_cast<double>(v.size());
  double ss = 0;
  for (const double x : v) ss += (x - mean) * (x - mean);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", std::sqrt(ss / static_cast<double>(v.size() - 1)));
  return buf;
}

double mean_of(const std::vector<double> &v) {
  double sum = 0;
  for (const double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

std::string padded(std::string_view s, std::size_t width, bool left) {
  if (s.size() >= width) return std::string(s);
  const std::string blanks(width - s.size(), ' ');
  return left ? std::string(s) + blanks : blanks + std::string(s);
}

} // namespace

std::vector<flight_entry> parse_flight_list(std::string_view text, const std::string &what) {
  std::vector<std::string> lines = split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) throw campaign_error(what + ": no header line");
  const std::vector<std::string> header = split(lines[0], '\t');
  std::map<std::string, std::size_t> col;
  for (std::size_t k = 0; k < header.size(); ++k) col.emplace(header[k], k);
  for (const char *need : {"index", "name", "folder"})
    if (!col.count(need)) throw campaign_error(what + ": no column " + need);
  std::vector<flight_entry> out;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    const std::vector<std::string> f = split(lines[n], '\t');
    const std::string where = what + ":" + std::to_string(n + 1);
    if (f.size() != header.size())
      throw campaign_error(where + ": " + std::to_string(f.size()) + " fields, the header has " +
                           std::to_string(header.size()));
    auto get = [&](const char *name) {
      const auto it = col.find(name);
      return it == col.end() ? std::string() : f[it->second];
    };
    flight_entry e;
    long long v = 0;
    if (!whole_number(get("index"), v) || v < 0)
      throw campaign_error(where + ": index '" + get("index") + "' is not a whole number");
    e.index = static_cast<std::size_t>(v);
    e.name = get("name");
    e.folder = get("folder");
    e.ran = get("ran") == "1";
    e.exit = get("exit");
    const std::string sig = get("signal");
    if (!sig.empty() && (!whole_number(sig, v) || v < 0 || v > 255))
      throw campaign_error(where + ": signal '" + sig + "' is not a signal number");
    e.signal = sig.empty() ? 0 : static_cast<int>(v);
    e.host = get("host");
    e.runtime_s = get("runtime_s");
    e.note = get("note");
    out.push_back(std::move(e));
  }
  return out;
}

flight_summary summarise_flight(const flight_entry &e, const campaign_settings &s) {
  flight_summary f;
  f.entry = e;
  std::error_code ec;
  if (!fs::is_directory(e.folder, ec)) {
    f.status = "no folder";
  } else if (!fs::is_regular_file(path_in(e.folder, s.control), ec)) {
    f.status = "no " + s.control;
  } else if (!e.ran) {
    f.status = "not run";
  } else {
    // torva's own statuses are small: above 128 the job's shell reports
    // torva ended by signal status - 128.
    long long exit = 0;
    const bool numeric = whole_number(e.exit, exit);
    if (e.signal != 0)
      f.status = "killed (signal " + std::to_string(e.signal) + ")";
    else if (numeric && exit > 128)
      f.status = "killed (signal " + std::to_string(exit - 128) + ")";
    else if (numeric && exit == 0)
      f.status = "ok";
    else
      f.status = "failed";
    // A flight that did not reach its machine, or did not come back, has
    // no files here of this run.
    if (!e.note.empty()) f.status = "failed";
  }
  if (e.ran) f.geodesy = s.geodesy;
  const bool looked_at = e.ran && f.status != "no folder" && f.status.rfind("no ", 0) != 0;
  if (looked_at && e.note.empty()) {
    const std::string path = path_in(e.folder, s.report);
    try {
      if (std::optional<std::string> text = read_regular_file(path)) {
        run_report r = parse_run_report(*text);
        long long exit = 0;
        // A report left by an earlier run (through a link the job could
        // not clear) is not this run's: its ending tells.
        if (whole_number(e.exit, exit) && exit == r.process_status())
          f.report = std::move(r);
        else
          f.report_problem = "it ends with status " + std::to_string(r.process_status()) +
                             ", the run with " + (e.exit.empty() ? "none" : e.exit) +
                             ": an earlier run's";
      } else {
        f.report_problem = "there is none";
      }
    } catch (const campaign_error &err) {
      f.report_problem = err.what();
    }
  }
  if (f.report) {
    const run_report &r = *f.report;
    f.geodesy = r.geodesy;
    if (r.scans_read) {
      f.scans = std::to_string(*r.scans_read);
      f.points = std::to_string(r.points_output);
    }
    if (r.flight_elevation_m) {
      f.airh_min_m = console_figure(r.flight_elevation_m->min, 9, 2);
      f.airh_max_m = console_figure(r.flight_elevation_m->max, 9, 2);
    }
    if (r.ground_height_m) {
      f.h_min_m = console_figure(r.ground_height_m->min, 9, 2);
      f.h_max_m = console_figure(r.ground_height_m->max, 9, 2);
    }
    // A regression fed no point (none within 3 m of the geoid) solved
    // nothing: its zeros are no bias.
    if (r.regression && r.regression->points > 0) {
      if (r.regression->bias_m) f.bias_m = console_figure(*r.regression->bias_m, 7, 2);
      if (r.regression->roll_slope_deg)
        f.slope_deg = console_figure(*r.regression->roll_slope_deg, 6, 2);
    }
    // The centre-point file of this run: one it did not create is an
    // earlier run's, or someone else's.
    if (const run_output *c = r.output("centre"); c && c->created) {
      auto [first, last] = first_and_last_times(path_in(e.folder, c->path));
      f.t_first_h = first;
      f.t_last_h = last;
      if (!first.empty()) {
        char buf[64];
        const double span =
            (std::strtod(last.c_str(), nullptr) - std::strtod(first.c_str(), nullptr)) * 3600;
        std::snprintf(buf, sizeof buf, "%.1f", span);
        f.span_s = buf;
      }
    }
  }
  if (!e.note.empty()) {
    f.stop = e.note;
  } else if (f.status == "failed") {
    const std::string line = f.report ? trim_blanks(f.report->stop_line) : std::string();
    if (line.rfind("***", 0) == 0)
      f.stop = line;
    else if (looked_at)
      f.stop = first_error_line(path_in(e.folder, "console.err"));
  }
  f.stop = clean(f.stop);
  return f;
}

std::string campaign_csv(const std::vector<flight_summary> &flights) {
  std::string t = "name,folder,status,exit,host,runtime_s,stop,scans,points,t_first_h,t_last_h,"
                  "span_s,airh_min_m,airh_max_m,h_min_m,h_max_m,bias_m,slope_deg,geodesy\n";
  for (const flight_summary &f : flights) {
    const flight_entry &e = f.entry;
    const std::string host = !e.ran ? std::string() : e.host == ":" ? "local" : e.host;
    const std::string fields[] = {csv_quoted(clean(e.name)),
                                  csv_quoted(e.folder),
                                  csv_quoted(f.status),
                                  e.ran ? e.exit : std::string(),
                                  csv_quoted(clean(host)),
                                  e.ran ? e.runtime_s : std::string(),
                                  csv_quoted(f.stop),
                                  f.scans,
                                  f.points,
                                  f.t_first_h,
                                  f.t_last_h,
                                  f.span_s,
                                  f.airh_min_m,
                                  f.airh_max_m,
                                  f.h_min_m,
                                  f.h_max_m,
                                  f.bias_m,
                                  f.slope_deg,
                                  f.geodesy.empty() ? std::string() : csv_quoted(clean(f.geodesy))};
    std::string line;
    for (const std::string &field : fields) line += (line.empty() ? "" : ",") + field;
    // The first field is never empty: a name is quoted.
    t += line + "\n";
  }
  return t;
}

std::string summary_table(const std::vector<flight_summary> &flights, const std::string &csv_name) {
  std::size_t wname = 6, wstatus = 6;
  for (const flight_summary &f : flights) {
    wname = std::max(wname, clean(f.entry.name).size());
    wstatus = std::max(wstatus, f.status.size());
  }
  auto row = [&](const std::string &name, const std::string &status,
                 const std::vector<std::pair<std::string, std::size_t>> &cells) {
    std::string l = padded(name, wname, true) + "  " + padded(status, wstatus, true) + "  ";
    // The columns' widths and the gaps between them, as the table has had
    // them from the start.
    static constexpr const char *gaps[] = {" ", "  ", " ", " ", "  ", "  ", "  ", " ", ""};
    for (std::size_t k = 0; k < cells.size(); ++k)
      l += padded(cells[k].first, cells[k].second, false) + gaps[k];
    return l + "\n";
  };
  std::string t = row("flight", "status",
                      {{"scans", 6},
                       {"points", 9},
                       {"start (h)", 11},
                       {"end (h)", 11},
                       {"span (s)", 8},
                       {"flight elev (m)", 17},
                       {"ground h (m)", 17},
                       {"bias (m)", 8},
                       {"slope (deg)", 11}});
  std::size_t ok = 0;
  std::vector<double> biases, slopes;
  for (const flight_summary &f : flights) {
    const std::string elev = f.airh_min_m.empty() ? "" : f.airh_min_m + ".." + f.airh_max_m;
    const std::string ground = f.h_min_m.empty() ? "" : f.h_min_m + ".." + f.h_max_m;
    t += row(clean(f.entry.name), f.status,
             {{f.scans, 6},
              {f.points, 9},
              {f.t_first_h, 11},
              {f.t_last_h, 11},
              {f.span_s, 8},
              {elev, 17},
              {ground, 17},
              {f.bias_m, 8},
              {f.slope_deg, 11}});
    if (f.status != "ok") continue;
    ++ok;
    // A figure too wide for its console field is no figure: the flight
    // stays out of the campaign's mean and spread. The others count with
    // their values unrounded.
    if (plain_number(f.bias_m) && plain_number(f.slope_deg)) {
      biases.push_back(*f.report->regression->bias_m);
      slopes.push_back(*f.report->regression->roll_slope_deg);
    }
  }
  for (const flight_summary &f : flights)
    if (!f.stop.empty()) t += clean(f.entry.name) + ": " + f.stop + "\n";
  char buf[256];
  std::snprintf(buf, sizeof buf, "\n%zu flights: %zu finished, %zu not\n", flights.size(), ok,
                flights.size() - ok);
  t += buf;
  if (!biases.empty()) {
    std::snprintf(buf, sizeof buf,
                  "bias over %zu flights:       mean %8.3f m,   spread (sd) %s m\n", biases.size(),
                  mean_of(biases), spread(biases).c_str());
    t += buf;
    std::snprintf(buf, sizeof buf,
                  "roll slope over %zu flights: mean %8.3f deg, spread (sd) %s deg\n",
                  slopes.size(), mean_of(slopes), spread(slopes).c_str());
    t += buf;
  }
  return t + "summary: " + csv_name + "\n";
}

bool all_finished(const std::vector<flight_summary> &flights) {
  for (const flight_summary &f : flights)
    if (f.status != "ok") return false;
  return true;
}

std::vector<std::size_t> strips_of(const std::vector<flight_summary> &flights,
                                   const campaign_settings &s) {
  std::vector<std::size_t> out;
  std::vector<std::string> seen;
  if (s.las.empty()) return out;
  for (std::size_t k = 0; k < flights.size(); ++k) {
    const flight_summary &f = flights[k];
    if (f.status != "ok") continue;
    const std::string path = path_in(f.entry.folder, s.las);
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) continue;
    const std::string real = fs::canonical(path, ec).string();
    if (ec) continue;
    bool dup = false;
    for (const std::string &r : seen) dup = dup || r == real;
    if (dup) continue;
    seen.push_back(real);
    out.push_back(k);
  }
  return out;
}

} // namespace torva::campaign
