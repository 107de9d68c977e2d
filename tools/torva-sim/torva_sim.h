// torva-sim: writes a synthetic but physically consistent airborne laser survey
// (scanner recording, trajectory, geoid grid and control dialogue) into a folder.
//
// The survey is built once in memory by `survey`; `write` then streams the scan
// records. Every value the processing program will read back (trajectory epochs,
// geoid nodes, control values) is formatted first and parsed back, and the
// simulation uses the parsed value, so the files and the ground truth agree to
// the last bit rather than to the printed precision.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "world.h"

namespace torva_sim {

struct options {
  std::filesystem::path out = "survey";
  std::uint64_t seed = 1;

  // Flight and scanner.
  double duration = 60.0;  // seconds of scanning
  int nmeas = 100;         // measurements per scan
  double scan_rate = 20.0; // scans per second
  double altitude = 300.0; // metres above ground
  double swath = 60.0;     // full fan angle, degrees
  double speed = 60.0;     // ground speed, m/s
  double heading = 60.0;   // mean heading, degrees clockwise from north
  double lat0 = 61.0;      // start of the trajectory, degrees
  double lon0 = 9.0;
  double slope = 0.0;                  // plane tilt of the terrain, percent
  double slope_azimuth = 0.0;          // direction the terrain rises, degrees from north
  world_kind world = world_kind::flat; // where the survey takes place (see world.h)
  double traj_rate = 10.0;             // trajectory epochs per second
  std::array<int, 3> start{9, 30, 15}; // header epoch, time of day h, m, s
  double lead = 10.0;                  // seconds from the epoch to the first scan
  bool zero_attitude = false;          // level flight, heading 0 (fits latt F)
  bool header_epoch = true;            // false: time source "UTC", epoch from control
  bool truth = false;                  // write truth.txt
  bool truth_classes = false;          // write classes.txt
  // The day of the header epoch: year, month, day.
  std::array<int, 3> date{2008, 6, 12};

  // The ground of a campaign. By default the terrain's, geoid's and
  // reflectance's patterns follow the flight's seed and start; with a
  // terrain they are laid out from its origin with its own seed, so that
  // every flight given the same terrain sees the same ground.
  struct terrain_anchor {
    double lat = 0, lon = 0;
    std::uint64_t seed = 1;
  };
  std::optional<terrain_anchor> terrain;
  bool buildings = false;   // gable-roofed buildings on the ground
  bool rough = false;       // patches of vegetation-like rough ground
  bool vegetation = false;  // stands of trees and shrubs of varied height and density
  double range_noise = 0.0; // standard deviation of the ranges' Gaussian noise, m
  // A share of gross errors: that fraction of the measurements get a range
  // blunder of 1 to 5 m, either sign, the draws following gross_seed (by
  // default the flight's seed) so that the same survey with and without
  // them differs only in the blundered ranges.
  double gross = 0.0;
  // A constant error of every range the scanner records (m): a range offset
  // the processing does not know of.
  double range_offset = 0.0;
  std::optional<std::uint64_t> gross_seed;
  // Surveyed checkpoints on the true ground (checkpoints.csv): how many,
  // and the standard deviation of their heights' Gaussian noise, m.
  int checkpoints = 0;
  double checkpoint_sigma = 0.02;
  // Misalignment simulated but not written into the control file: an error
  // the processing does not know of (degrees: pitch, roll, heading).
  std::array<double, 3> hidden_misalign{0, 0, 0};

  // Control dialogue.
  std::string points = "points.txt";
  std::string centre = "centre.txt";
  bool use_geoid = true;
  int naver = 1, nthin = 1, iout_type = 1, icalib = 1;
  bool latt = true, lcal = false, lgeom = true, lsync = true;
  double dtsec = 0.0; // the scanner clock lags GPS time by this much
  std::array<double, 3> lever{0, 0, 0};
  std::array<double, 3> misalign{0, 0, 0};
  std::array<double, 4> pcorr{0, 0, 0, 0};
  std::optional<std::pair<double, double>> window; // t1, t2 in hours
  std::array<double, 4> area{-90, 90, -180, 180};  // latmin, latmax, lonmin, lonmax
};

// Parses command-line arguments (without the program name). Throws
// std::invalid_argument with a readable message on bad input. Sets *help when
// --help was given.
options parse_options(const std::vector<std::string> &args, bool *help = nullptr);
std::string usage();

// Names of the files written into the output folder (besides the points and
// centre files named in the control dialogue, which the processing run writes).
inline constexpr const char *scan_file = "scan.dat";
inline constexpr const char *traj_file = "traj.txt";
inline constexpr const char *geoid_file = "geoid.txt";
inline constexpr const char *control_file = "control.txt";
inline constexpr const char *truth_file = "truth.txt";
inline constexpr const char *classes_file = "classes.txt";
inline constexpr const char *checkpoints_file = "checkpoints.csv";

// The classes of classes.txt, as the LAS format numbers them (ASPRS).
enum class truth_class : int {
  ground = 2,
  low_vegetation = 3,    // rough patches, and vegetation returns under 0.5 m
  medium_vegetation = 4, // vegetation returns from 0.5 to 2 m above the ground
  high_vegetation = 5,   // vegetation returns from 2 m up
  building = 6,
  low_noise = 7,   // a gross range error put the point below what the beam met
  high_noise = 18, // ... or above it
};

// Scanner units as stored in the header; encoding uses these single-precision
// values so that decoding reproduces the intended quantities.
inline constexpr float range_unit = 0.01f;
inline constexpr float angle_unit = 0.0025f;
inline constexpr float timer_unit = 1.0e-6f;
inline constexpr int polar_angle_id = 4;

struct epoch_record {
  double thr, lat, lon, h, pitch, roll, heading; // as written to the trajectory file
};

struct survey_stats {
  long nscans = 0;
  long long nmeas = 0;
  double epoch = 0;                     // file start epoch, hours
  double t1 = 0, t2 = 0;                // processing window written to the control file
  double first_scan = 0, last_scan = 0; // decoded scan times, hours
  double range_min = 0, range_max = 0;  // decoded ranges, metres
};

class survey {
public:
  explicit survey(const options &opt);

  // Writes all files into opt.out (created if needed) and returns what was written.
  survey_stats write() const;

  // Ground height above the geoid at a position, metres: what the processing
  // program's output heights should show when it uses the geoid grid.
  double relief(double lat, double lon) const;
  // Geoid height from the grid as written (bilinear in the single-precision nodes).
  double geoid(double lat, double lon) const;
  // Ground height on the trajectory's height datum.
  double ground(double lat, double lon) const { return geoid(lat, lon) + relief(lat, lon); }

  // The bare earth above the geoid: the relief without buildings, rough
  // patches or vegetation (the truth of a terrain model).
  double terrain(double lat, double lon) const;
  // The top of the vegetation above the bare earth at a position: the
  // highest crown there, 0 outside every crown (see --vegetation). A beam
  // meets a crown at or below its top, or passes through to the ground.
  double canopy(double lat, double lon) const;

  // What covers the ground at a position (see --buildings, --rough,
  // --vegetation: inside a stand of trees or shrubs, between its crowns too).
  enum class cover { open, building, rough, vegetation };
  cover cover_at(double lat, double lon) const;

  const std::vector<epoch_record> &trajectory() const { return traj_; }
  double epoch_hours() const { return epoch_; }

private:
  struct grid {
    double south = 0, north = 0, west = 0, east = 0, dlat = 0, dlon = 0;
    int nlat = 0, nlon = 0;
    std::vector<float> values; // row 0 is the southern row
  };

  void build_trajectory();
  void build_geoid();
  void build_control();
  double geoid_model(double lat, double lon) const;
  double reflectance(double lat, double lon) const;

  // Height of the buildings and rough patches above the undulating ground at
  // terrain-local metres north and east; sets *kind to what is there.
  double features(double n, double e, cover *kind) const;
  // The undulating ground at terrain-local metres north and east.
  double undulation(double n, double e) const;
  // What a beam meets of the vegetation at terrain-local metres north and
  // east, above the bare earth: a crown return at a depth below the crown's
  // top set by `depth` (0 to 1) when `returns` (0 to 1) falls below the
  // stand's density, else 0 (through to the ground). depth < 0: the crown's
  // top. in_stand, when given, is set to whether (n, e) lies in a stand.
  // above: a height above the bare earth; a point above every crown the
  // stand can have meets none (0, found without the crowns' cost).
  // crown_base, when given, is set to the base of the crown met (0: none).
  double vegetation(double n, double e, double returns, double depth, bool *in_stand = nullptr,
                    double above = -1.0, double *crown_base = nullptr) const;
  // The first crown the beam of ground_hit stops at before the ground, with
  // *crown set to the beam's height above the bare earth there, or
  // ground_hit (and 0) when it meets none.
  beam_hit through_crowns(double lat, double lon, double h, const vec3 &arm, const vec3 &beam,
                          const beam_hit &ground_hit, double returns, double depth,
                          double *crown) const;
  // The tallest crown the stand at (n, e) can have, 0 outside every stand.
  double stand_top(double n, double e) const;
  void write_checkpoints() const;

  options opt_;
  world world_;
  world terrain_world_; // lays out the terrain: the flight's world or the shared one
  double terrain_lat0_ = 0, terrain_lon0_ = 0;
  std::uint64_t feature_seed_ = 0;
  std::array<double, 12> phase_{};
  double epoch_ = 0;
  double t1_ = 0, t2_ = 0;
  double dtsec_ = 0;
  std::array<double, 3> lever_{}, misalign_{};
  std::vector<epoch_record> traj_;
  std::string traj_text_, geoid_text_, control_text_;
  grid grid_;
};

} // namespace torva_sim
