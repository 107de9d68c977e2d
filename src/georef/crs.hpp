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

// The longest WKT a LAS file holds: its record counts its bytes, the WKT's
// closing zero byte among them, in 16 bits.
constexpr std::size_t las_wkt_limit = 65534;

// Why a --crs value ("utm" or a projected system such as "EPSG:32632") is
// refused, or "" when it is usable: PROJ knows the system, it
// is projected and horizontal only (the heights stay ours), a transformation
// from WGS 84 exists and the system can be written as WKT, within
// las_wkt_limit also with the height system of a geoid grid whose name is
// as long as geoid_name_length.
std::string crs_option_error(const std::string &crs, std::size_t geoid_name_length = 0);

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

// Counts per unit of a projected system's X and Y in the LAS file, a
// millimetre or finer whatever the unit: a unit of a metre or more counts
// millimetres (a millionth of a kilometre); a smaller one counts the largest
// power of ten of itself that is not coarser than a millimetre (0.001 ft,
// 0.1 cm, 0.01 in), as files in feet are usually scaled. A 32-bit count
// then reaches some 2,100 km from the offset in a metric unit, 650 km in
// feet and at least 200 km in any unit.
double las_counts_per_unit(double unit_in_metres);

// What the X and Y offsets are rounded down to: 100 km in the system's unit
// (100 km, 100,000 m), or in a unit that does not divide it, the largest
// power of ten of the unit below it (100,000 ft, 10 mi).
double las_offset_step(double unit_in_metres);

// Settles the system from the --crs value ("", "utm" or a projected system),
// the position of the flight's first point (for "utm") and the geoid grid
// applied to the heights ("" for none: heights above the ellipsoid, given
// by the horizontal system alone). Stops when PROJ cannot build it.
las_crs resolve_las_crs(const std::string &option, double first_lat, double first_lon,
                        const std::string &geoid_file);

// WGS 84 longitudes and latitudes to eastings and northings of a projected
// system, many points at a time. PROJ objects are not shared between
// threads: each thread needs a projector of its own.
//
// PROJ takes some hundreds of nanoseconds a point, more than the rest of
// the run. A batch that covers a small area (a scan line) is therefore
// projected exactly at a 3 x 3 grid of nodes over its extent and
// interpolated between them; the interpolation is checked against exact
// projections at points between the nodes and at points of the batch, and
// a batch where it strays by more than interpolation_tolerance is halved
// (up to max_halvings times) or, at last, projected point by point.
class crs_projector {
public:
  static constexpr double interpolation_tolerance = 1e-4; // metres
  static constexpr double interpolation_span = 0.5;       // degrees, widest batch interpolated
  static constexpr std::size_t interpolation_batch = 32;  // smallest batch interpolated
  static constexpr int max_halvings = 3;

  // unit_in_metres: of the projected axes, for the tolerance. Stops when
  // PROJ cannot build the transformation.
  explicit crs_projector(const std::string &definition, double unit_in_metres = 1.0);
  ~crs_projector();
  crs_projector(const crs_projector &) = delete;
  crs_projector &operator=(const crs_projector &) = delete;

  // x holds longitudes and y latitudes (degrees) on entry, eastings and
  // northings on return; a point that cannot be projected comes back as
  // infinity.
  void project(double *x, double *y, std::size_t n);
  // The same through PROJ at every point.
  void project_exactly(double *x, double *y, std::size_t n);

  // Parts of batches projected by interpolation and point by point so far.
  std::size_t interpolated() const { return interpolated_; }
  std::size_t exact() const { return exact_; }

private:
  void project_part(double *x, double *y, std::size_t n, int depth);
  bool interpolate(double *x, double *y, std::size_t n);

  pj_ctx *ctx_ = nullptr;
  PJconsts *pj_ = nullptr;
  double tolerance_ = interpolation_tolerance;
  std::size_t interpolated_ = 0, exact_ = 0;
};

} // namespace torva
