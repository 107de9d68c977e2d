// The length units of a file's coordinates, as its CRS record states them:
// across (a projected CRS's axes) and up (a vertical CRS, or the third axis
// of a 3D one). PROJ reads the WKT and knows the EPSG codes of GeoKeys.
#pragma once

#include <string>

namespace torva::las {

struct length_unit {
  double metres = 0; // metres per unit; 0 when the record does not say
  std::string name;  // as PROJ names it: "metre", "foot", "US survey foot", ...
  bool known() const { return metres > 0; }
};

inline const length_unit metre{1, "metre"};

struct crs_units {
  length_unit across, up;
};

// From well-known text (WKT 1 or 2, compound and bound CRSs included);
// nothing known when PROJ cannot read it.
crs_units units_from_wkt(const std::string &wkt);
// An EPSG unit of measure (9001 metre, 9002 foot, 9003 US survey foot, ...).
length_unit unit_from_epsg(int code);
// The units of an EPSG coordinate reference system (a projected or a vertical one).
crs_units units_from_epsg_crs(int code);

// For labels: "m", "ft", "US ft", else the name.
std::string unit_symbol(const length_unit &u);
// For sentences: "metres", "feet", "US survey feet", else the name.
std::string unit_plural(const length_unit &u);

} // namespace torva::las
