// Text exports of an INS trajectory: one epoch per line, in columns named by
// a header line or by the command line.
//
// Columns are separated by blanks, tabs or a comma (with blanks around it
// or not). Blank lines and lines starting with '#' are passed over. A name
// may carry its unit in brackets or parentheses: "lat[rad]", "roll(deg)".
// The names (any case):
//   time     GPS seconds of the week (also gps_time, sow, t)
//   lat      latitude (also latitude)
//   lon      longitude (also long, longitude)
//   height   ellipsoidal height, m (also h, alt, altitude, hgt)
//   roll, pitch
//   heading  platform heading (also platform_heading, hdg)
//   wander   wander angle (also wander_angle); without it the heading is
//            taken as the true heading
//   -        a column not used, as are the other SBET fields by name:
//            x_vel y_vel z_vel x_acc y_acc z_acc x_ang y_ang z_ang
// All but wander must be there, each once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/record_reader.hpp"
#include "traj/ins_source.hpp"

namespace torva::traj {

enum class angle_unit { degrees, radians };

struct text_layout {
  // For each quantity of ins_epoch, in its order (sow, lat, lon, h, roll,
  // pitch, heading, wander): its column from 0, or -1.
  int column[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  bool radians[8] = {};
  std::size_t columns = 0; // values on every line
};

// The layout a list of names gives, or the reason it gives none.
std::string parse_layout(std::string_view names, angle_unit angles, text_layout &layout);

class text_source final : public ins_source {
public:
  // columns: the names, or empty to take them from the file's header line.
  text_source(const std::string &path, const std::string &columns, angle_unit angles);

  bool next(ins_epoch &e) override;
  std::string where() const override { return "line " + std::to_string(line_); }
  std::string kind() const override { return "text"; }
  // What named the columns, for the report.
  const std::string &layout_from() const { return layout_from_; }

private:
  // The next line holding something, or false at the end.
  bool content(std::string_view &line);

  text::line_source in_;
  text_layout layout_;
  std::string layout_from_;
  long line_ = 0;
  bool ends_in_line_end_ = true;
  bool pending_ = false; // a data line read while looking for the header
  std::string_view pending_line_;
  std::vector<std::string_view> fields_;
};

} // namespace torva::traj
