#include "traj/text_source.hpp"

#include <cctype>
#include <charconv>
#include <fcntl.h>
#include <numbers>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "text/stop.hpp"
#include "text/unique_fd.hpp"

namespace torva::traj {

namespace {

constexpr double degrees_per_radian = 180.0 / std::numbers::pi;

enum quantity { q_time, q_lat, q_lon, q_h, q_roll, q_pitch, q_heading, q_wander, q_none };
constexpr const char *quantity_names[] = {"time", "lat",   "lon",     "height",
                                          "roll", "pitch", "heading", "wander"};

struct alias {
  const char *name;
  quantity q;
};
constexpr alias aliases[] = {
    {"time", q_time},
    {"gps_time", q_time},
    {"sow", q_time},
    {"t", q_time},
    {"lat", q_lat},
    {"latitude", q_lat},
    {"lon", q_lon},
    {"long", q_lon},
    {"longitude", q_lon},
    {"height", q_h},
    {"h", q_h},
    {"alt", q_h},
    {"altitude", q_h},
    {"hgt", q_h},
    {"roll", q_roll},
    {"pitch", q_pitch},
    {"heading", q_heading},
    {"platform_heading", q_heading},
    {"hdg", q_heading},
    {"wander", q_wander},
    {"wander_angle", q_wander},
    {"-", q_none},
    {"x_vel", q_none},
    {"y_vel", q_none},
    {"z_vel", q_none},
    {"x_acc", q_none},
    {"y_acc", q_none},
    {"z_acc", q_none},
    {"x_ang", q_none},
    {"y_ang", q_none},
    {"z_ang", q_none},
};

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// The fields of a line: runs of other characters between blanks, with at
// most one comma between two of them. False for an empty field (",,", a
// comma at either end).
bool split(std::string_view line, std::vector<std::string_view> &fields) {
  fields.clear();
  std::size_t i = 0, n = line.size();
  bool comma = true; // a comma before the first field would leave an empty one
  bool first = true;
  while (i < n) {
    if (blank(line[i])) {
      ++i;
      continue;
    }
    if (line[i] == ',') {
      if (comma) return false;
      comma = true;
      ++i;
      continue;
    }
    const std::size_t from = i;
    while (i < n && !blank(line[i]) && line[i] != ',') ++i;
    fields.push_back(line.substr(from, i - from));
    comma = false;
    first = false;
  }
  return first || !comma;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool starts_a_name(std::string_view field) {
  return !field.empty() &&
         (std::isalpha(static_cast<unsigned char>(field[0])) || field == "-" || field[0] == '_');
}

} // namespace

std::string parse_layout(std::string_view names, angle_unit angles, text_layout &layout) {
  layout = text_layout{};
  std::vector<std::string_view> fields;
  if (!split(names, fields) || fields.empty()) return "no column names";
  for (std::size_t k = 0; k < fields.size(); ++k) {
    std::string name = lower(fields[k]);
    std::string unit;
    if (const std::size_t open = name.find_first_of("[("); open != std::string::npos) {
      const char close = name[open] == '[' ? ']' : ')';
      if (name.back() != close || open == 0)
        return "column " + std::to_string(k + 1) + ": \"" + std::string(fields[k]) +
               "\": a unit goes in brackets after the name, as lat[rad]";
      unit = name.substr(open + 1, name.size() - open - 2);
      name.resize(open);
    }
    quantity q = q_none;
    bool known = false;
    for (const alias &a : aliases)
      if (name == a.name) {
        q = a.q;
        known = true;
      }
    if (!known)
      return "column " + std::to_string(k + 1) + ": unknown name \"" + std::string(fields[k]) +
             "\" (time, lat, lon, height, roll, pitch, heading, wander, or - for a column not "
             "used)";
    if (q == q_none) continue;
    if (layout.column[q] >= 0)
      return "column " + std::to_string(k + 1) + ": " + quantity_names[q] +
             " is named twice (also column " + std::to_string(layout.column[q] + 1) + ")";
    layout.column[q] = static_cast<int>(k);
    const bool angle = q == q_lat || q == q_lon || q >= q_roll;
    bool rad = angles == angle_unit::radians;
    if (!unit.empty()) {
      if (angle && (unit == "deg" || unit == "degree" || unit == "degrees"))
        rad = false;
      else if (angle && (unit == "rad" || unit == "radian" || unit == "radians"))
        rad = true;
      else if (!(q == q_time && (unit == "s" || unit == "sec")) && !(q == q_h && unit == "m"))
        return "column " + std::to_string(k + 1) + ": " + quantity_names[q] + " cannot be in \"" +
               unit + "\" (" +
               (angle         ? "deg or rad"
                : q == q_time ? "GPS seconds of the week: s"
                              : "m") +
               ")";
    }
    layout.radians[q] = angle && rad;
  }
  layout.columns = fields.size();
  for (int q = q_time; q < q_wander; ++q)
    if (layout.column[q] < 0) return std::string("no ") + quantity_names[q] + " column";
  return {};
}

text_source::text_source(const std::string &path, const std::string &columns, angle_unit angles)
    : ins_source(path) {
  try {
    in_.open(path);
  } catch (const run_stop &s) {
    throw input_error(reason_of(s));
  }
  // A text whose last line has no line end may have been cut inside it,
  // through a number: the cut would read as another value.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    char last = '\n';
    if (fd.get() >= 0 && ::pread(fd.get(), &last, 1, st.st_size - 1) == 1)
      ends_in_line_end_ = last == '\n';
  }

  std::string_view first;
  const bool any = content(first);
  std::vector<std::string_view> fields;
  const bool named = any && split(first, fields) && !fields.empty() && starts_a_name(fields[0]);
  if (!columns.empty()) {
    const std::string why = parse_layout(columns, angles, layout_);
    if (!why.empty()) throw usage_error("--columns: " + why);
    layout_from_ = "--columns";
    if (named)
      layout_from_ += " (the header line " + std::to_string(line_) + " passed over)";
    else if (any) {
      pending_ = true;
      pending_line_ = first;
    }
  } else {
    if (!named)
      throw input_error('"' + path + "\": " +
                        (any ? "line " + std::to_string(line_) +
                                   " is no header line naming the "
                                   "columns: give one, or --columns"
                             : std::string("holds no epochs")));
    const std::string why = parse_layout(first, angles, layout_);
    if (!why.empty()) refuse("header line: " + why);
    layout_from_ = "the header line " + std::to_string(line_);
  }
}

bool text_source::content(std::string_view &line) {
  for (;;) {
    bool got;
    try {
      got = in_.next(line);
    } catch (const run_stop &s) {
      throw input_error(reason_of(s));
    }
    if (!got) {
      if (!ends_in_line_end_ && line_ > 0)
        refuse("the last line has no line end: the file may be cut short inside it");
      return false;
    }
    line_ = in_.number();
    std::size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    if (i < line.size() && line[i] != '#') return true;
  }
}

bool text_source::next(ins_epoch &e) {
  std::string_view line;
  if (pending_) {
    line = pending_line_;
    pending_ = false;
  } else if (!content(line)) {
    return false;
  }
  std::vector<std::string_view> &fields = fields_;
  if (!split(line, fields)) refuse("an empty value between two commas");
  if (fields.size() != layout_.columns)
    refuse(std::to_string(fields.size()) + " values where the columns are " +
           std::to_string(layout_.columns));
  double v[8] = {};
  for (int q = q_time; q <= q_wander; ++q) {
    const int c = layout_.column[q];
    if (c < 0) continue;
    std::string_view f = fields[static_cast<std::size_t>(c)];
    if (f.size() > 1 && f[0] == '+') f.remove_prefix(1);
    const auto r = std::from_chars(f.data(), f.data() + f.size(), v[q]);
    if (r.ec != std::errc() || r.ptr != f.data() + f.size())
      refuse("column " + std::to_string(c + 1) + " (" + quantity_names[q] + "): \"" +
             std::string(fields[static_cast<std::size_t>(c)]) + "\" is not a number");
    if (layout_.radians[q]) v[q] *= degrees_per_radian;
  }
  e.sow = v[q_time];
  e.lat = v[q_lat];
  e.lon = v[q_lon];
  e.h = v[q_h];
  e.roll = v[q_roll];
  e.pitch = v[q_pitch];
  e.heading = v[q_heading];
  e.wander = v[q_wander];
  check(e);
  return true;
}

} // namespace torva::traj
