// One laser measurement to one ground point: the pure per-measurement
// kernel. It reads the trajectory, the geoid grid and the calibration and
// writes nothing but its result and the caller's trajectory cursor, so any
// number of threads may run it at once.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "georef/surface_point.hpp"
#include "reference/geoid.hpp"
#include "reference/trajectory.hpp"
#include "scanner/calibration.hpp"
#include "scanner/scan_stream.hpp"

namespace torva {

// Hours on the trajectory's clock: t0 + ((s + τ_meas + τ_scan) + dtsec) / 3600.
inline double measurement_time(double t0, double s, double tscan, double tmeas, double dtsec) {
  return t0 + ((s + tmeas + tscan) + dtsec) * 0.0002777777777777778;
}

// Shorter ranges are no echo from the ground.
constexpr double range_gate = 1.5;

// What the georeferencing takes from the control input, fixed for a run.
struct georef_settings {
  double dtsec = 0.0;
  double latmin = -90.0, latmax = 90.0, lonmin = -180.0, lonmax = 180.0; // aircraft window
  double dx = 0.0, dy = 0.0, dz = 0.0;           // lever arm: forward, right, down (m)
  double dpitch = 0.0, droll = 0.0, dhead = 0.0; // misalignment (degrees)
  double pcorr1 = 0.0, pcorr2 = 0.0, pcorr3 = 0.0, pcorr4 = 0.0;
  bool lgeom = true;      // geographic points; false: the profile mode
  bool lcal = false;      // apply the calibration (with lgeom only)
  std::int32_t isign = 1; // -1 mirrors the scan angles
};

// The point and what the diagnostic files and the statistics sample of it.
struct measurement_result {
  surface_point p; // p.airh, p.range and p.pcorr feed the statistics
  double h_geoid;  // height before the polynomial correction
  double dist;     // across-track distance (m), 100·x
  // The body-frame vectors after and before calibration, and the angles
  // (degrees) they belong to; set only when the calibration is applied.
  double cal[3], plain[3];
  double nadir_deg, scan_deg;
  double tan_nadir; // tan(p.nadir_angle)
};

// The trigonometric values of scan angles and the calibration's rotations,
// remembered per thread. Scanners come back to the same angle encoder
// positions scan after scan, and the library functions give the same bits
// for the same argument, so looking a value up instead of computing it
// again changes nothing in the results.
class angle_memo {
public:
  struct entry {
    std::uint64_t key;             // bits of the raw angle (gon); all ones: empty
    double sin_a, cos_a;           // of the scan angle a (rad, sign applied)
    double sin_a1, cos_a1, tan_a1; // of the nadir angle a1 = a − π/2
  };
  // cal may be null when the run applies no calibration.
  angle_memo(std::int32_t isign, const riegl_calibration *cal);
  // The values for a raw angle in gon.
  const entry &at(double gon) {
    const std::uint64_t key = bits_of(gon);
    entry &e = table_[slot(key)];
    if (e.key != key) fill(e, key, gon);
    return e;
  }
  // Asks the processor for the memory of a coming look-up, so that it is
  // in cache by then: the slots of successive angles lie anywhere in the
  // tables, and the caches cannot guess them. Inlined by force: as a call,
  // the compiler takes it for a function without effects and drops it.
  [[gnu::always_inline]] void prefetch(double gon, int facet) const {
    const std::uint64_t key = bits_of(gon);
    __builtin_prefetch(&table_[slot(key)]);
    if (!facets_) return;
    const auto *way = reinterpret_cast<const char *>(
        &facets_[slot(key ^ static_cast<std::uint64_t>(facet)) & ~std::size_t{1}]);
    for (std::size_t b = 0; b < 2 * sizeof(facet_entry); b += 64) __builtin_prefetch(way + b);
  }
  // The calibration's rotation for a raw angle on a mirror facet.
  const riegl_rotation &rotation(double gon, int facet) {
    // Four facets make four times the keys: two ways to a slot keep them
    // from pushing each other out.
    const std::uint64_t key = bits_of(gon) ^ static_cast<std::uint64_t>(facet);
    facet_entry *way = &facets_[slot(key) & ~std::size_t{1}];
    if (way[0].key == key && way[0].facet == facet) return way[0].rot;
    if (way[1].key == key && way[1].facet == facet) return way[1].rot;
    way[1] = way[0];
    const entry &t = at(gon);
    prepare_rotation(*cal_, t.cos_a, t.sin_a, facet, way[0].rot);
    way[0].key = key;
    way[0].facet = facet;
    return way[0].rot;
  }

private:
  static constexpr int bits = 13;
  struct facet_entry {
    std::uint64_t key; // bits of the raw angle xor the facet
    int facet;         // -1: empty
    riegl_rotation rot;
  };
  static std::uint64_t bits_of(double gon) {
    std::uint64_t key;
    std::memcpy(&key, &gon, sizeof key);
    return key;
  }
  static std::size_t slot(std::uint64_t key) {
    return (key * 0x9E3779B97F4A7C15ull) >> (64 - bits);
  }
  void fill(entry &e, std::uint64_t key, double gon);
  std::int32_t isign_;
  const riegl_calibration *cal_;
  std::unique_ptr<entry[]> table_;
  std::unique_ptr<facet_entry[]> facets_; // only with a calibration
};

// Why a measurement gives no point.
enum class measurement_use { used, range_gate, window };

class georeferencer {
public:
  // grid and cal may be null when the run uses no geoid or no calibration.
  georeferencer(const georef_settings &set, const trajectory &traj, const geoid_grid *grid,
                const riegl_calibration *cal)
      : set_(set), traj_(traj), grid_(grid), cal_(cal) {}

  // Measurement i (from 1) of the scan taken at epoch (hours): the point in
  // r, or why there is none. The trajectory query (made for every
  // measurement past the range gate) moves cursor.
  measurement_use measure(const scan_record &scan, double epoch, std::int32_t i,
                          std::int32_t &cursor, angle_memo &memo, measurement_result &r) const {
    return measure(scan, epoch, i, cursor, memo, r, r.p);
  }
  // The same with the point in p (r.p untouched), so that a caller keeping
  // points in an array has each written once, where it stays.
  measurement_use measure(const scan_record &scan, double epoch, std::int32_t i,
                          std::int32_t &cursor, angle_memo &memo, measurement_result &r,
                          surface_point &p) const;

  // The trajectory cursor after the scan's queries, without the points:
  // cheap enough for the reading stage to hand every scan its start.
  std::int32_t cursor_after(const scan_record &scan, double epoch, std::int32_t cursor) const;

  // A memo for one thread's calls of measure().
  angle_memo make_memo() const { return angle_memo(set_.isign, set_.lcal ? cal_ : nullptr); }

private:
  const georef_settings &set_;
  const trajectory &traj_;
  const geoid_grid *grid_;
  const riegl_calibration *cal_;
};

} // namespace torva
