// CSV as the campaign's tables hold it: a header line naming the columns,
// fields separated by commas, a field in double quotes when it holds a
// comma, a quote (doubled) or a line end. Columns are found by their name,
// never by their place, so that a table that gains or reorders columns is
// read all the same.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torva::campaign {

struct csv_table {
  std::vector<std::string> header;
  // Each row has exactly header.size() fields: a short row is filled with
  // empty fields, and fields past the header's are dropped.
  std::vector<std::vector<std::string>> rows;

  // The column of that name, if the header has it.
  std::optional<std::size_t> column(std::string_view name) const;
  // The field of a row in the named column; empty when there is no such
  // column.
  std::string field(std::size_t row, std::string_view name) const;
};

// Reads a whole table; `what` names it in the message of a refusal (a quote
// left open, no header line). A last line without its line end is a row.
csv_table parse_csv(std::string_view text, const std::string &what);

// A text field of campaign.csv: always quoted, quotes doubled.
std::string csv_quoted(std::string_view s);

} // namespace torva::campaign
