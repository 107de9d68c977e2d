#include "campaign/csv.hpp"

#include "campaign/error.hpp"

namespace torva::campaign {

std::optional<std::size_t> csv_table::column(std::string_view name) const {
  for (std::size_t k = 0; k < header.size(); ++k)
    if (header[k] == name) return k;
  return std::nullopt;
}

std::string csv_table::field(std::size_t row, std::string_view name) const {
  const std::optional<std::size_t> k = column(name);
  return k ? rows.at(row)[*k] : std::string();
}

csv_table parse_csv(std::string_view text, const std::string &what) {
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> fields;
  std::string cur;
  std::size_t line = 1, opened = 1;
  bool quoted = false, any = false;
  auto end_line = [&] {
    fields.push_back(std::move(cur));
    cur.clear();
    lines.push_back(std::move(fields));
    fields.clear();
    any = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cur += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        if (c == '\n') ++line;
        cur += c;
      }
      continue;
    }
    any = true;
    if (c == '"') {
      quoted = true;
      opened = line;
    } else if (c == ',') {
      fields.push_back(std::move(cur));
      cur.clear();
    } else if (c == '\n') {
      // A line end written as CR LF is one line end.
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      end_line();
      ++line;
    } else {
      cur += c;
    }
  }
  if (quoted)
    throw campaign_error(what + ": line " + std::to_string(opened) +
                         ": a quoted field is not closed before the end");
  if (any) end_line();
  if (lines.empty()) throw campaign_error(what + ": no header line");
  csv_table t;
  t.header = std::move(lines.front());
  for (std::size_t k = 1; k < lines.size(); ++k) {
    std::vector<std::string> &row = lines[k];
    // A blank line is no row.
    if (row.size() == 1 && row[0].empty()) continue;
    row.resize(t.header.size());
    t.rows.push_back(std::move(row));
  }
  return t;
}

std::string csv_quoted(std::string_view s) {
  std::string q = "\"";
  for (const char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

} // namespace torva::campaign
