// The text points file as the program's users read it: fixed columns of
// time, latitude, longitude, height, amplitude, measurement number and, for
// averaged points, the count.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace torva::testing {

inline std::vector<std::string> split_lines(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The number in columns [from, from + width) of a line; a failure when there
// is none.
inline double column(const std::string &line, std::size_t from, std::size_t width) {
  const std::string f = line.substr(from, width);
  char *end = nullptr;
  const double v = std::strtod(f.c_str(), &end);
  EXPECT_NE(end, f.c_str()) << "no number in columns " << from + 1 << "-" << from + width << " of '"
                            << line << "'";
  return v;
}

struct text_point {
  double thr, lat, lon, h;
  std::string ampl; // as printed: a signed byte in two columns, or "**"
  int i, navg;
};

inline std::vector<text_point> read_text_points(const std::string &text, bool averaged) {
  std::vector<text_point> out;
  for (const std::string &l : split_lines(text)) {
    EXPECT_EQ(l.size(), averaged ? 48u : 45u) << "'" << l << "'";
    if (l.size() < 45) continue;
    EXPECT_EQ(l[38], ' ') << "'" << l << "'";
    out.push_back({column(l, 0, 9), column(l, 9, 10), column(l, 19, 11), column(l, 30, 8),
                   l.substr(39, 2), static_cast<int>(column(l, 41, 4)),
                   averaged ? static_cast<int>(column(l, 45, 3)) : 1});
  }
  return out;
}

} // namespace torva::testing
