// torva-geoid: writes the geoid grid file that torva reads, for a flight's
// area, from a geoid model that PROJ can read (a grid name PROJ finds, or a
// file: GTX, GeoTIFF, ...). The model is evaluated through PROJ's vertical
// grid shift, so a grid made here gives torva the heights PROJ would give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <proj.h>

namespace torva_geoid {

// The command line is wrong, or names something that cannot be used: exit 2.
struct usage_error : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};
// The work failed on the way (unreadable input, a write error): exit 1.
struct run_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Degrees; west and east may run past 180 for a flight whose longitudes do.
struct area {
  double south = 0, north = 0, west = 0, east = 0;
};

struct options {
  std::string model;
  std::optional<area> box; // --area
  std::string trajectory;  // --trajectory
  std::optional<double> margin;
  std::optional<std::pair<double, double>> spacing; // latitude, longitude
  std::string out;                                  // empty: standard output
};

// Parses the arguments (without the program name); throws usage_error.
// Sets *help when --help was given.
options parse_options(const std::vector<std::string> &args, bool *help = nullptr);
std::string usage();

// Margin around a trajectory when none is given: wider than the swath of any
// flight torva is used for (11 km north and south, the same ground distance
// east and west).
inline constexpr double default_margin = 0.1;

// Checks an area as torva's grid can hold it; throws usage_error.
void check_area(const area &a);

// The extent of the trajectory's epochs plus the margin (degrees of
// latitude; the longitude margin covers the same ground distance). Reads
// the epochs as torva does: time, latitude, longitude, height at the start
// of each line, anything after them ignored.
area trajectory_area(const std::string &path, double margin);

// The header as torva reads it, and the node counts torva derives from it.
struct layout {
  double south = 0, north = 0, west = 0, east = 0, dlat = 0, dlon = 0;
  std::int32_t nlat = 0, nlon = 0;
  long long nodes() const { return static_cast<long long>(nlat) * nlon; }
};

// torva's limit on the nodes of a grid.
inline constexpr long long max_nodes = 250000;

// The grid at this spacing that covers the area: edges on whole multiples of
// the spacing counted from the origin (so nodes fall on the model's own
// nodes when the spacing is a multiple of the model's), at least two rows
// and columns, never past a pole.
layout plan(const area &a, double dlat, double dlon, double lat0 = 0, double lon0 = 0);

// A geoid model opened through PROJ, with a context of its own that never
// touches the network.
class model {
public:
  // Throws usage_error when PROJ cannot open the model.
  explicit model(const std::string &name);

  // The model's node spacing and its south-west node (degrees), when PROJ
  // reports them.
  struct lattice {
    double dlat, dlon, lat0, lon0;
  };
  std::optional<lattice> native() const { return native_; }

  // Geoid height (m) at each position (degrees); NaN where the model has no
  // value. Throws run_error on any other failure.
  void heights(const std::vector<double> &lat, const std::vector<double> &lon,
               std::vector<double> &out) const;

  const std::string &name() const { return name_; }

private:
  struct context_deleter {
    void operator()(PJ_CONTEXT *c) const { proj_context_destroy(c); }
  };
  struct pj_deleter {
    void operator()(PJ *p) const { proj_destroy(p); }
  };

  std::string name_, resolved_;
  // PROJ's error lines, which its context writes to while it lives.
  std::unique_ptr<std::vector<std::string>> log_;
  std::unique_ptr<PJ_CONTEXT, context_deleter> ctx_; // outlives pj_
  std::unique_ptr<PJ, pj_deleter> pj_;
  std::optional<lattice> native_;
};

// The spacing used when none is given: the model's own (so torva's bilinear
// interpolation between the nodes reproduces PROJ's), widened by whole
// multiples until the grid over the area fits torva's node limit.
layout automatic_layout(const area &a, const std::optional<model::lattice> &native);

// Shortest text that reads back to exactly this single-precision value.
std::string format_value(float v);
// Shortest text that reads back to exactly this double.
std::string format_double(double v);

// Evaluates the model at every node and returns the grid file's text: the
// header, then one row a line from north to south, west to east; nodes the
// model does not cover hold the missing marker 9999 (counted in *missing).
std::string grid_text(const layout &g, const model &m, long *missing = nullptr);

// The whole program after parsing: returns the grid text to write and a
// one-line report of what was made.
std::string make_grid(const options &o, std::string &report);

} // namespace torva_geoid
