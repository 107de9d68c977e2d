// One laser measurement to one ground point: the pure per-measurement
// kernel. It reads the trajectory, the geoid grid and the calibration and
// writes nothing but its result and the caller's trajectory cursor, so any
// number of threads may run it at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "georef/geodesy.hpp"
#include "georef/surface_point.hpp"
#include "reference/geoid.hpp"
#include "reference/trajectory.hpp"
#include "scanner/beam_model.hpp"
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
  bool lgeom = true;                     // geographic points; false: the profile mode
  bool lcal = false;                     // apply the calibration (with lgeom only)
  std::int32_t isign = 1;                // -1 mirrors the scan angles
  geodesy conversion = geodesy::classic; // of the offsets, with lgeom only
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

// The trigonometric values of scan angles and the beam model's rotations,
// kept for a run and shared by its threads. Scanners come back to the same
// angle encoder positions scan after scan, and the library functions give
// the same bits for the same argument, so looking a value up instead of
// computing it again changes nothing in the results. A slot is filled once,
// by the first thread that needs it, and never changes after: the memory
// stays the same whatever the number of threads, and a reader never sees a
// value half written.
class angle_table {
public:
  struct entry {
    double sin_a, cos_a;           // of the scan angle a (rad, sign applied)
    double sin_a1, cos_a1, tan_a1; // of the nadir angle a1 = a − π/2
  };
  // beam may be null when the run applies no calibration.
  angle_table(std::int32_t isign, const beam_model *beam);

private:
  friend class angle_memo;
  static constexpr int bits = 13;
  // Slot states besides the bits of a key; a key with these bits (a NaN)
  // is never kept.
  static constexpr std::uint64_t empty = ~std::uint64_t{0}, busy = empty - 1;
  struct angle_slot {
    std::atomic<std::uint64_t> key; // bits of the raw angle (gon)
    entry value;
  };
  struct facet_slot {
    std::atomic<std::uint64_t> key; // bits of the raw angle xor the facet
    int facet;
    beam_rotation rot;
  };
  static std::uint64_t bits_of(double gon) {
    std::uint64_t key;
    std::memcpy(&key, &gon, sizeof key);
    return key;
  }
  static std::size_t slot(std::uint64_t key) {
    return (key * 0x9E3779B97F4A7C15ull) >> (64 - bits);
  }
  // The two slots a key with a facet may take: four facets make four times
  // the keys.
  facet_slot *ways(std::uint64_t key) const { return &facets_[slot(key) & ~std::size_t{1}]; }
  void compute(entry &e, double gon) const;
  // Turns an empty slot busy for the caller; seen: the key found there.
  static bool claim(std::atomic<std::uint64_t> &key, std::uint64_t &seen);

  std::int32_t isign_;
  const beam_model *beam_;
  std::unique_ptr<angle_slot[]> angles_;
  std::unique_ptr<facet_slot[]> facets_; // only with a calibration
};

// One thread's look-ups in the shared table, with room of its own for a
// value the table has no slot for.
class angle_memo {
public:
  explicit angle_memo(angle_table &table) : t_(&table) {}
  // The values for a raw angle in gon.
  const angle_table::entry &at(double gon) {
    const std::uint64_t key = angle_table::bits_of(gon);
    angle_table::angle_slot &s = t_->angles_[angle_table::slot(key)];
    if (s.key.load(std::memory_order_acquire) == key && key < angle_table::busy) return s.value;
    return fill(s, key, gon);
  }
  // The beam model's rotation for a raw angle on a mirror facet.
  const beam_rotation &rotation(double gon, int facet) {
    const std::uint64_t key = angle_table::bits_of(gon) ^ static_cast<std::uint64_t>(facet);
    angle_table::facet_slot *way = t_->ways(key);
    if (key < angle_table::busy)
      for (int w = 0; w < 2; ++w)
        if (way[w].key.load(std::memory_order_acquire) == key && way[w].facet == facet)
          return way[w].rot;
    return fill(way, key, gon, facet);
  }
  // Asks the processor for the memory of a coming look-up, so that it is
  // in cache by then: the slots of successive angles lie anywhere in the
  // table, and the caches cannot guess them. Inlined by force: as a call,
  // the compiler takes it for a function without effects and drops it.
  [[gnu::always_inline]] void prefetch(double gon, int facet) const {
    const std::uint64_t key = angle_table::bits_of(gon);
    __builtin_prefetch(&t_->angles_[angle_table::slot(key)]);
    if (!t_->facets_) return;
    const auto *way =
        reinterpret_cast<const char *>(t_->ways(key ^ static_cast<std::uint64_t>(facet)));
    for (std::size_t b = 0; b < 2 * sizeof(angle_table::facet_slot); b += 64)
      __builtin_prefetch(way + b);
  }

private:
  const angle_table::entry &fill(angle_table::angle_slot &s, std::uint64_t key, double gon);
  const beam_rotation &fill(angle_table::facet_slot *way, std::uint64_t key, double gon, int facet);
  angle_table *t_;
  angle_table::entry own_{};
  beam_rotation own_rot_{};
};

// Why a measurement gives no point.
enum class measurement_use { used, range_gate, window };

class georeferencer {
public:
  // grid and beam may be null when the run uses no geoid or no
  // calibration; beam is the instrument's calibration.
  georeferencer(const georef_settings &set, const trajectory &traj, const geoid_grid *grid,
                const beam_model *beam);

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

  // A memo for one thread's calls of measure(), all of them sharing the
  // georeferencer's table.
  angle_memo make_memo() const { return angle_memo(*table_); }

  // The mirror facet of scan scannum, for angle_memo::prefetch (0 without
  // a calibration, which has no rotations to fetch).
  int facet(std::int32_t scannum) const { return beam_ ? beam_->facet(scannum) : 0; }

private:
  const georef_settings &set_;
  const trajectory &traj_;
  const geoid_grid *grid_;
  const beam_model *beam_;
  std::unique_ptr<angle_table> table_; // filled as the run goes, by any thread
  // With the wgs84 geodesy: what the conversion takes of each epoch's
  // latitude, from which the same of the latitudes in between follows for
  // a few multiplications.
  std::vector<latitude_series> lats_;
};

} // namespace torva
