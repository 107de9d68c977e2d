// Tie patches: the cells of the campaign's ground where two strips or more
// each fit a smooth plane, and the raw measurements of the strips there.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "calibration/calibrate.hpp"
#include "calibration/flight.hpp"

namespace torva::calibration {

// Metres east and north of the campaign's origin on the ellipsoid's local
// radii: only for the cells and the planes, never for the georeferencing.
struct local_frame {
  double lat0 = 0, lon0 = 0, my = 0, mx = 0;
  void set(double lat, double lon) {
    const double a = 6378137.0, e2 = 0.0066943799901413165, rad = 0.017453292519943295;
    const double s = std::sin(lat * rad), w = std::sqrt(1 - e2 * s * s);
    lat0 = lat;
    lon0 = lon;
    my = a * (1 - e2) / (w * w * w) * rad;
    mx = a / w * std::cos(lat * rad) * rad;
  }
  double x(double lon) const { return (lon - lon0) * mx; }
  double y(double lat) const { return (lat - lat0) * my; }
};

// The cell of a position of the frame, and the cell's centre.
std::uint64_t cell_key(double x, double y, double size);
void cell_centre(std::uint64_t key, double size, double &x, double &y);

// Weighted sums for a plane z = a + b·dx + c·dy through a cell's points.
struct moments {
  double w = 0, x = 0, y = 0, z = 0, xx = 0, xy = 0, yy = 0, xz = 0, yz = 0, zz = 0;
  void add(double dx, double dy, double dz, double wt) {
    w += wt;
    x += wt * dx;
    y += wt * dy;
    z += wt * dz;
    xx += wt * dx * dx;
    xy += wt * dx * dy;
    yy += wt * dy * dy;
    xz += wt * dx * dz;
    yz += wt * dy * dz;
    zz += wt * dz * dz;
  }
};
struct plane {
  double a = 0, b = 0, c = 0, rms = 0;
  bool ok = false;
};

// The least-squares plane of a cell's sums (dx, dy from the cell's centre);
// not ok when the points lie along a line (a single scan line), which
// leaves the plane free to turn.
plane fit(const moments &m, double cell);

// A tie patch: its cell, the cell's centre and reference height in the
// frame, and the flights whose points fit a smooth plane there (1 each).
struct tie {
  std::uint64_t key;
  double cx, cy, z0; // cell centre and a reference height
  std::vector<char> flights;
};

// One stored measurement of a tie cell: what the georeferencer needs of it.
struct observation {
  std::uint32_t flight, tie;
  std::int32_t cursor;
  std::int16_t syncseq;
  std::uint16_t scancount;
  std::uint8_t gpsflags;
  std::int32_t scansec, scantimer, scannum, ampl;
  double tscan, scantime, range, angle, toff;
};

// Each flight's sums in every cell at the controls' angles: the first pass
// over every measurement. The frame is set at the campaign's first point;
// a flight whose recording stops part-way is named in `notes`.
struct cell_sums {
  local_frame frame;
  std::unordered_map<std::uint64_t, std::vector<moments>> cells; // a moments per flight
  std::unordered_map<std::uint64_t, double> z0;                  // each cell's first height
};
cell_sums sum_cells(std::vector<std::unique_ptr<flight>> &fl, const options &opt,
                    std::string &notes);

struct tie_selection {
  std::vector<tie> ties;
  std::vector<std::string> without_ties; // flights in no tie cell
};

// The tie cells of opt.max_ties at most, taken in turn from classes of
// slope and aspect (flat, and eight aspects of sloping cells) so that flat
// ground does not crowd out the slopes that pitch and heading need; the
// strips' planes are first fitted once more to the points near the first
// planes (a pass over every flight), so that a few blunders do not make a
// cell look rough. Refuses a campaign with no tie cell.
tie_selection select_ties(std::vector<std::unique_ptr<flight>> &fl, const options &opt,
                          cell_sums &sums);

// The raw measurements of the tie cells, flight after flight (a pass over
// every flight).
std::vector<observation> tie_measurements(std::vector<std::unique_ptr<flight>> &fl,
                                          const options &opt, const local_frame &frame,
                                          const std::vector<tie> &ties);

} // namespace torva::calibration
