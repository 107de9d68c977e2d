// The coordinate system a file's CRS record names, as PROJ reads it: what
// its coordinates are, the size of their units in metres, and whether two
// files share one system. (units.hpp reads the units' names for labels.)
#pragma once

#include <memory>
#include <string>

#include "las/reader.hpp"

namespace torva::las {

struct crs_handle; // a parsed system, kept for comparisons

struct file_crs {
  bool known = false;      // the file names a system
  bool geographic = false; // degrees of longitude and latitude
  double h_unit = 1;       // metres per horizontal unit (projected)
  double v_unit = 1;       // metres per height unit
  std::string label;       // for messages: the system's name, or "no coordinate system"
  std::shared_ptr<crs_handle> handle;
  std::string raw; // the records as read, when no parse was possible
};

// Reads the system a file's header records describe. Throws las_error when
// the records name a system PROJ does not know or one in other units than
// metres, feet or degrees.
file_crs describe_crs(const las_info &info);

// True when both describe the same system (two descriptions of one system
// in other words count as the same).
bool same_crs(const file_crs &a, const file_crs &b);

} // namespace torva::las
