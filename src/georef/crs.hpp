// Coordinate systems of the LAS output, through PROJ: checking a --crs value
// and the trajectory's frame, describing the system of a run in WKT, and
// carrying the trajectory's positions into it.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

struct pj_ctx;
struct PJconsts;

namespace torva {

// v with the given decimals, for messages ("nan" and "inf" as such).
std::string decimal(double v, int decimals);

// The longest WKT a LAS file holds: its record counts its bytes, the WKT's
// closing zero byte among them, in 16 bits.
constexpr std::size_t las_wkt_limit = 65534;

// What a change of datum on the way to the LAS file may cost before it is
// reported: PROJ's accuracy of its transformation, in metres.
constexpr double default_max_datum_error = 0.1;

// The frame the trajectory's positions are in, and how far a change of
// datum on the way to the LAS file is trusted.
struct datum_options {
  std::string frame; // a geographic system PROJ knows; "" for WGS 84 as always
  double epoch = std::numeric_limits<double>::quiet_NaN(); // decimal year; NaN: none given
  double max_error = default_max_datum_error;              // metres
  bool strict = false; // a transformation beyond max_error, or a ballpark, is refused
};

// Why a --crs value ("utm", a projected system such as "EPSG:32632", or a
// projected system with a height system of its own such as "EPSG:5972") is
// refused, or "" when it is usable: PROJ knows the system, a transformation
// from WGS 84 exists and the system can be written as WKT, within
// las_wkt_limit also with the height system of a geoid grid whose name is
// as long as geoid_name_length (not for a system with heights of its own,
// which takes no geoid grid).
std::string crs_option_error(const std::string &crs, std::size_t geoid_name_length = 0);

// Reads a --trajectory-frame value, "CRS" or "CRS@EPOCH" (a decimal year),
// into d.frame and d.epoch. Returns why it is refused, or "": the system is
// geographic, and a dynamic frame (ITRF2014, WGS 84 (G2139)) has its epoch.
std::string trajectory_frame_error(const std::string &value, datum_options &d);

// Why the LAS file cannot be made in --crs (as crs_option_error takes it;
// "" for longitude and latitude) from the trajectory's frame, or "": a
// frame's system that a LAS file cannot name; a target whose heights need
// a geoid model PROJ does not have here (the missing grid named); a
// dynamic target without an epoch; and, when strict, a pair for which
// PROJ has no transformation anywhere within d.max_error. The message
// starts with the option at fault. What depends on the flight's place is
// judged when the LAS file starts (resolve_las_crs).
std::string datum_option_error(const std::string &crs, const datum_options &d,
                               std::size_t geoid_name_length = 0);

// Whether a --crs value names heights of its own (a compound system):
// PROJ then converts the trajectory's ellipsoidal heights, and no geoid
// grid may be applied to them as well.
bool crs_has_own_heights(const std::string &crs);

// "EPSG:326zz" or "EPSG:327zz": the UTM zone of a position, with the zone
// exceptions of southern Norway and Svalbard. Stops outside 80 S to 84 N,
// where the zones end.
std::string utm_crs_for(double lat, double lon);

// The system the LAS points of one run are written in, and how the
// trajectory's positions get there.
struct las_crs {
  bool projected = false;
  std::string definition;      // what the projector is built from; empty when geographic
  std::string name;            // PROJ's name of the whole system, for messages
  std::string wkt;             // OGC WKT 1 (GDAL's flavour), horizontal and vertical
  double unit_in_metres = 1.0; // of the projected axes

  // The projector's source: "" for WGS 84 longitude and latitude, the
  // heights left alone (as always without --trajectory-frame); otherwise
  // the frame (EPSG:4979 for WGS 84) in three dimensions, the heights
  // carried with the positions at the epoch (HUGE_VAL: none given).
  std::string frame;
  bool three_d = false;
  double epoch = HUGE_VAL;
  // The LAS file's heights are PROJ's: ellipsoidal heights of the target's
  // datum, or those of its own height system; false with a geoid grid,
  // whose heights stay as the points file has them.
  bool heights = false;
  // What standard error is told of the datum change (a line, with its
  // line end), or "".
  std::string note;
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
// the position of the flight's first point (for "utm", and for the
// transformation PROJ takes there), the geoid grid applied to the heights
// ("" for none: heights above the ellipsoid, given by the horizontal system
// alone) and the trajectory's frame. A transformation there that is a
// ballpark, or that PROJ rates worse than datum.max_error, is described in
// the note, or stops the run when datum.strict. Stops too when PROJ cannot
// build it, when the heights of a system with heights of its own would
// come through a ballpark, and when the transformation depends on the date
// and the frame has no epoch.
las_crs resolve_las_crs(const std::string &option, double first_lat, double first_lon,
                        const std::string &geoid_file, const datum_options &datum = {});

// WGS 84 longitudes and latitudes (or those of the trajectory's frame, with
// their heights) to eastings and northings of a projected system, many
// points at a time. PROJ objects are not shared between threads: each
// thread needs a projector of its own.
//
// PROJ takes some hundreds of nanoseconds a point, more than the rest of
// the run. A batch that covers a small area (a scan line) is therefore
// projected exactly at a 3 x 3 grid of nodes over its extent and
// interpolated between them; the interpolation is checked against exact
// projections at points between the nodes and at points of the batch, and
// a batch where it strays by more than interpolation_tolerance is halved
// (up to max_halvings times) or, at last, projected point by point. With
// heights, a transformation's slope along the height is taken at the
// middle node, and the checks sit at the batch's lowest and highest heights.
class crs_projector {
public:
  static constexpr double interpolation_tolerance = 1e-4; // metres
  static constexpr double interpolation_span = 0.5;       // degrees, widest batch interpolated
  static constexpr std::size_t interpolation_batch = 32;  // smallest batch interpolated
  static constexpr int max_halvings = 3;

  // unit_in_metres: of the projected axes, for the tolerance. Stops when
  // PROJ cannot build the transformation.
  explicit crs_projector(const std::string &definition, double unit_in_metres = 1.0);
  // The transformation of a run's system, from its frame.
  explicit crs_projector(const las_crs &crs);
  ~crs_projector();
  crs_projector(const crs_projector &) = delete;
  crs_projector &operator=(const crs_projector &) = delete;

  // x holds longitudes and y latitudes (degrees) on entry, eastings and
  // northings on return; a point that cannot be projected comes back as
  // infinity.
  void project(double *x, double *y, std::size_t n) { project(x, y, nullptr, n); }
  // The same through PROJ at every point.
  void project_exactly(double *x, double *y, std::size_t n) { project_exactly(x, y, nullptr, n); }
  // With heights, for a projector of three dimensions (z null: heights of
  // zero): z holds the heights on entry and PROJ's on return; a point with
  // a coordinate that is not finite comes back as infinity in all three.
  void project(double *x, double *y, double *z, std::size_t n);
  void project_exactly(double *x, double *y, double *z, std::size_t n);

  // Parts of batches projected by interpolation and point by point so far.
  std::size_t interpolated() const { return interpolated_; }
  std::size_t exact() const { return exact_; }

private:
  void project_part(double *x, double *y, double *z, std::size_t n, int depth);
  template <bool heights> bool interpolate(double *x, double *y, double *z, std::size_t n);

  pj_ctx *ctx_ = nullptr;
  PJconsts *pj_ = nullptr;
  bool three_d_ = false;
  double epoch_ = HUGE_VAL;
  double tolerance_ = interpolation_tolerance;
  std::size_t interpolated_ = 0, exact_ = 0;
};

} // namespace torva
