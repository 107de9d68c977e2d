// Coordinate systems of the LAS output, through PROJ: checking a --crs value,
// describing the system of a run in WKT, and projecting WGS 84 positions.
#pragma once

#include <cstddef>
#include <string>

struct pj_ctx;
struct PJconsts;

namespace torva {

// v with the given decimals, for messages ("nan" and "inf" as such).
std::string decimal(double v, int decimals);

// Why a --crs value ("utm" or a projected system such as "EPSG:32632") is
// refused, or "" when it is usable: PROJ knows the system, it
// is projected and horizontal only (the heights stay ours), a transformation
// from WGS 84 exists and the system can be written as WKT.
std::string crs_option_error(const std::string &crs);

// "EPSG:326zz" or "EPSG:327zz": the UTM zone of a position, with the zone
// exceptions of southern Norway and Svalbard. Stops outside 80 S to 84 N,
// where the zones end.
std::string utm_crs_for(double lat, double lon);

// The system the LAS points of one run are written in.
struct las_crs {
  bool projected = false;
  std::string definition;      // what the projector is built from; empty when geographic
  std::string name;            // PROJ's name of the whole system, for messages
  std::string wkt;             // OGC WKT 1 (GDAL's flavour), horizontal and vertical
  double unit_in_metres = 1.0; // of the projected axes
};

// Settles the system from the --crs value ("", "utm" or a projected system),
// the position of the flight's first point (for "utm") and the geoid grid
// applied to the heights ("" for none: heights above the ellipsoid, given
// by the horizontal system alone). Stops when PROJ cannot build it.
las_crs resolve_las_crs(const std::string &option, double first_lat, double first_lon,
                        const std::string &geoid_file);

// WGS 84 longitudes and latitudes to eastings and northings of a projected
// system, many points at a time. PROJ objects are not shared between
// threads: each thread needs a projector of its own.
class crs_projector {
public:
  explicit crs_projector(const std::string &definition); // stops when PROJ cannot build it
  ~crs_projector();
  crs_projector(const crs_projector &) = delete;
  crs_projector &operator=(const crs_projector &) = delete;

  // x holds longitudes and y latitudes (degrees) on entry, eastings and
  // northings on return; a point that cannot be projected comes back as
  // infinity.
  void project(double *x, double *y, std::size_t n);

private:
  pj_ctx *ctx_ = nullptr;
  PJconsts *pj_ = nullptr;
};

} // namespace torva
