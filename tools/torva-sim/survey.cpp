#include "torva_sim.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace torva_sim {
namespace {

// The processing program's own constants. The simulation must use the very
// same ones, or its ground points would drift from the program's by the
// difference (0.015707963268 is not exactly pi/200, for instance).
constexpr double deg_rad = 0.01745329252;
constexpr double gon_rad = 0.015707963268;
constexpr double half_pi = 1.5707963268;
constexpr double m_per_deg = 111120.0;
constexpr double hr_per_s = 0.0002777777777777778;

constexpr double two_pi = 6.283185307179586;
constexpr double pi_180 = 0.017453292519943295;

// The scan seconds are corrected by one when the scan timer reads above this,
// so a scan reference time must never fall into the last millisecond of a second.
constexpr double timer_limit = 0.999;
constexpr int max_geoid_nodes = 250000;
constexpr long max_count24 = (1L << 24) - 1;

// splitmix64: tiny and identical everywhere, unlike the std:: distributions.
struct rng {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

// Appends v with the given decimals and returns the value a reader gets back.
double put(std::string &out, double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  out += buf;
  return std::strtod(buf, nullptr);
}

// Appends v with four decimals when they read back as v, as every survey
// without fine coefficients has always had them; else in the shortest form
// that reads back as v (0.00004, not 0.0000), since the value is only written
// and a rounded one would be another correction than the one asked for.
void put_exact(std::string &out, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  if (std::strtod(buf, nullptr) == v) {
    out += buf;
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (r.ec != std::errc()) r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

const char *tf(bool b) {
  return b ? "T" : "F";
}

double reduce_heading(double h) {
  h = std::fmod(h, 360.0);
  if (h > 180.0) h -= 360.0;
  if (h <= -180.0) h += 360.0;
  return h;
}

struct aircraft {
  double lat, lon, h, pitch, roll, heading;
};

// Linear interpolation between the two epochs around t, resumed from cursor k:
// the same rule the processing program applies, heading seam included.
aircraft interpolate(const std::vector<epoch_record> &e, std::size_t &k, double t) {
  while (k + 2 < e.size() && e[k + 1].thr < t) ++k;
  const epoch_record &p = e[k], &q = e[k + 1];
  const double f = std::clamp((t - p.thr) / (q.thr - p.thr), 0.0, 1.0);
  auto lin = [f](double a, double b) { return (1 - f) * a + f * b; };
  double ha = p.heading, hb = q.heading;
  if (ha > 90 && hb < -90) hb += 360;
  if (ha < -90 && hb > 90) ha += 360;
  return {lin(p.lat, q.lat),     lin(p.lon, q.lon),   lin(p.h, q.h),
          lin(p.pitch, q.pitch), lin(p.roll, q.roll), lin(ha, hb)};
}

// Body (forward, right, down) to local level (north, east, down): Rz(heading)·Ry(pitch)·Rx(roll).
using mat3 = std::array<std::array<double, 3>, 3>;
mat3 attitude(double pitch, double roll, double heading) {
  const double sp = std::sin(pitch * deg_rad), cp = std::cos(pitch * deg_rad);
  const double sr = std::sin(roll * deg_rad), cr = std::cos(roll * deg_rad);
  const double sh = std::sin(heading * deg_rad), ch = std::cos(heading * deg_rad);
  return {{{ch * cp, ch * sp * sr - sh * cr, ch * sp * cr + sh * sr},
           {sh * cp, sh * sp * sr + ch * cr, sh * sp * cr - ch * sr},
           {-sp, cp * sr, cp * cr}}};
}

std::array<double, 3> apply(const mat3 &m, const std::array<double, 3> &v) {
  std::array<double, 3> r{};
  for (int i = 0; i < 3; ++i) r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
  return r;
}

// Little-endian byte writer, independent of the host's byte order.
struct bytes {
  std::vector<unsigned char> b;
  void le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  void f32(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    le(u, 4);
  }
  void text(const std::string &s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b.push_back(i < s.size() ? s[i] : ' ');
  }
};

struct file_closer {
  void operator()(std::FILE *f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

file_ptr open_out(const std::filesystem::path &p, const char *mode) {
  file_ptr f(std::fopen(p.string().c_str(), mode));
  if (!f) throw std::runtime_error("cannot create " + p.string());
  return f;
}

void write_text(const std::filesystem::path &p, const std::string &s) {
  auto f = open_out(p, "w");
  if (std::fwrite(s.data(), 1, s.size(), f.get()) != s.size())
    throw std::runtime_error("cannot write " + p.string());
}

std::string header_bytes(const options &o) {
  const float zero3[3] = {0, 0, 0};
  // This calibration reproduces the plain polar geometry: no offsets, no beam
  // deviation, rotation about the forward axis, no facet corrections.
  const float c[3] = {0, 1, 0};
  bytes h;
  h.le(210, 4);               // header length
  h.le(11 + 10 * o.nmeas, 2); // bytes per scan record
  h.le(2, 1);                 // protocol id
  h.le(10, 1);                // header id
  h.le(0, 2);
  h.le(10, 2); // bytes per measurement
  h.le(static_cast<unsigned>(o.nmeas), 2);
  h.le(0, 1);
  h.le(0, 2);
  h.le(0, 1);
  h.le(77, 2); // range, intensity, angle, synctimer
  h.le(0, 1);
  h.le(0, 2);
  h.le(8, 1); // main parameter id
  h.le(0, 2);
  h.text("Q240 SIM", 8);
  h.f32(range_unit);
  h.f32(angle_unit);
  h.f32(timer_unit);
  h.le(polar_angle_id, 1);
  h.le(0, 2);
  h.le(0, 8);
  for (const float *v : {zero3, zero3, c, zero3}) // a, b, c, d
    for (int i = 0; i < 3; ++i) h.f32(v[i]);
  for (int j = 0; j < 4; ++j) { // e1..e4 and eps1..eps4
    for (int i = 0; i < 3; ++i) h.f32(0);
    h.f32(0);
  }
  char epoch[40];
  std::snprintf(epoch, sizeof epoch, "%04d-%02d-%02d %02d:%02d:%02d", o.date[0], o.date[1],
                o.date[2], o.start[0], o.start[1], o.start[2]);
  h.text(epoch, 32);
  h.text(o.header_epoch ? "GPS" : "UTC", 8);
  h.le(1, 1); // sync flag
  if (h.b.size() != 210) throw std::logic_error("scanner header is not 210 bytes");
  return std::string(h.b.begin(), h.b.end());
}

// A hash of a lattice node, for patterns that must not depend on the order
// in which the ground is asked for.
std::uint64_t node_hash(std::uint64_t seed, long i, long j, std::uint64_t salt) {
  rng r{seed ^ (static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ULL) ^
        (static_cast<std::uint64_t>(j) * 0xC2B2AE3D27D4EB4FULL) ^ salt};
  return r.next();
}

double node_uniform(std::uint64_t seed, long i, long j, std::uint64_t salt) {
  return static_cast<double>(node_hash(seed, i, j, salt) >> 11) * 0x1.0p-53;
}

} // namespace

survey::survey(const options &opt)
    : opt_(opt), world_(opt.world, opt.lat0, opt.lon0),
      terrain_world_(opt.world, opt.terrain ? opt.terrain->lat : opt.lat0,
                     opt.terrain ? opt.terrain->lon : opt.lon0),
      terrain_lat0_(opt.terrain ? opt.terrain->lat : opt.lat0),
      terrain_lon0_(opt.terrain ? opt.terrain->lon : opt.lon0),
      feature_seed_(opt.terrain ? opt.terrain->seed : opt.seed) {
  rng r{opt_.seed};
  for (double &p : phase_) p = two_pi * r.uniform();
  if (opt_.terrain) {
    // The terrain's (0-2), geoid's (3-4) and reflectance's (5-6) phases.
    rng t{opt_.terrain->seed};
    for (int i = 0; i < 7; ++i) phase_[i] = two_pi * t.uniform();
  }
  // The header time of day, in hours, as the program forms it from h, m, s.
  epoch_ = (opt_.start[1] * 0.016666666666666666 + opt_.start[0]) + opt_.start[2] * hr_per_s;
  build_trajectory();
  build_geoid();
  build_control();
}

double survey::undulation(double n, double e) const {
  const double az = opt_.slope_azimuth * pi_180;
  return 1.4 * std::sin(two_pi * n / 2300 + phase_[0]) +
         0.9 * std::sin(two_pi * e / 1700 + phase_[1]) +
         0.4 * std::sin(two_pi * (n + e) / 190 + phase_[2]) +
         opt_.slope * 0.01 * (n * std::cos(az) + e * std::sin(az));
}

double survey::relief(double lat, double lon) const {
  const auto [n, e] = terrain_world_.local(lat, lon);
  const double z = undulation(n, e);
  if (!opt_.buildings && !opt_.rough) return z;
  return z + features(n, e, nullptr);
}

double survey::terrain(double lat, double lon) const {
  const auto [n, e] = terrain_world_.local(lat, lon);
  return undulation(n, e);
}

double survey::canopy(double lat, double lon) const {
  if (!opt_.vegetation) return 0.0;
  const auto [n, e] = terrain_world_.local(lat, lon);
  return vegetation(n, e, 0.0, -1.0);
}

// The ground is cut into blocks; a block holds at most one building or one
// rough patch, placed and sized by the hash of the block, so that any flight
// over the same terrain finds the same ones.
namespace {
constexpr double block = 120.0;      // metres
constexpr double rough_cell = 1.0;   // lattice of the rough patches' noise, m
constexpr double rough_height = 0.6; // their noise spans 0 to this, m
} // namespace

double survey::features(double n, double e, cover *kind) const {
  if (kind) *kind = cover::open;
  const long bi = static_cast<long>(std::floor(n / block));
  const long bj = static_cast<long>(std::floor(e / block));
  const std::uint64_t seed = feature_seed_;
  const double pick = node_uniform(seed, bi, bj, 0xB10C);
  // Block-local metres from the block's centre.
  const double cn = (bi + 0.5) * block, ce = (bj + 0.5) * block;
  if (opt_.buildings && pick < 0.3) {
    // A house of 12-24 m by 8-14 m, its ridge along its long side, eaves
    // 4-7 m high and the ridge 2-4 m above them.
    const double len = 12 + 12 * node_uniform(seed, bi, bj, 1);
    const double wid = 8 + 6 * node_uniform(seed, bi, bj, 2);
    const double eave = 4 + 3 * node_uniform(seed, bi, bj, 3);
    const double rise = 2 + 2 * node_uniform(seed, bi, bj, 4);
    const double on = 30 * (node_uniform(seed, bi, bj, 5) - 0.5);
    const double oe = 30 * (node_uniform(seed, bi, bj, 6) - 0.5);
    const bool along_north = node_uniform(seed, bi, bj, 7) < 0.5;
    const double dn = n - (cn + on), de = e - (ce + oe);
    const double l = along_north ? dn : de, w = along_north ? de : dn;
    if (std::fabs(l) <= len / 2 && std::fabs(w) <= wid / 2) {
      if (kind) *kind = cover::building;
      return eave + rise * (1 - std::fabs(w) / (wid / 2));
    }
    return 0.0;
  }
  if (opt_.rough && pick >= 0.3 && pick < 0.6) {
    const double radius = 10 + 15 * node_uniform(seed, bi, bj, 8);
    const double dn = n - cn, de = e - ce;
    if (dn * dn + de * de > radius * radius) return 0.0;
    if (kind) *kind = cover::rough;
    // Value noise: random heights on a metre lattice, bilinear between.
    const double x = n / rough_cell, y = e / rough_cell;
    const long i = static_cast<long>(std::floor(x)), j = static_cast<long>(std::floor(y));
    const double fx = x - i, fy = y - j;
    auto v = [&](long a, long b) { return rough_height * node_uniform(seed, a, b, 0x7EE5); };
    return (1 - fx) * (1 - fy) * v(i, j) + fx * (1 - fy) * v(i + 1, j) +
           (1 - fx) * fy * v(i, j + 1) + fx * fy * v(i + 1, j + 1);
  }
  if (kind && opt_.vegetation && pick >= 0.6) {
    bool in_stand = false;
    vegetation(n, e, 0.0, -1.0, &in_stand);
    if (in_stand) *kind = cover::vegetation;
  }
  return 0.0;
}

// A stand is a circle of trees (or shrubs) on a jittered lattice, in a block
// of its own; its height, spacing and density are the block's, each tree
// varies about them. A crown is the upper half of an ellipsoid over its
// base: its surface r from the stem lies base + depth·sqrt(1 − (r/R)²) high.
namespace {

// The stand of a block, if the block holds one and (n, e) lies in it.
struct stand {
  double dn, de; // from its centre, m
  double radius, height, spacing, density;
  std::uint64_t trees; // seeds its trees
};

bool stand_at(std::uint64_t seed, double n, double e, stand &s) {
  const long bi = static_cast<long>(std::floor(n / block));
  const long bj = static_cast<long>(std::floor(e / block));
  const double pick = node_uniform(seed, bi, bj, 0xB10C);
  if (pick < 0.6) return false;
  // 20 to 56 m in radius, placed so that the stand stays 2 m inside its block.
  s.radius = 20 + 36 * node_uniform(seed, bi, bj, 12);
  const double room = block / 2 - 2 - s.radius;
  const double cn = (bi + 0.5) * block + room * (2 * node_uniform(seed, bi, bj, 13) - 1);
  const double ce = (bj + 0.5) * block + room * (2 * node_uniform(seed, bi, bj, 14) - 1);
  s.dn = n - cn, s.de = e - ce;
  if (s.dn * s.dn + s.de * s.de > s.radius * s.radius) return false;
  s.height = 1.5 + 18.5 * node_uniform(seed, bi, bj, 9);
  s.spacing = 3 + 6 * node_uniform(seed, bi, bj, 10);
  s.density = 0.3 + 0.6 * node_uniform(seed, bi, bj, 11);
  s.trees = node_hash(seed, bi, bj, 0x7EE);
  return true;
}

} // namespace

double survey::stand_top(double n, double e) const {
  stand st;
  return stand_at(feature_seed_, n, e, st) ? 1.25 * st.height : 0.0;
}

double survey::vegetation(double n, double e, double returns, double depth, bool *in_stand,
                          double above, double *crown_base) const {
  if (in_stand) *in_stand = false;
  if (crown_base) *crown_base = 0;
  stand st;
  if (!stand_at(feature_seed_, n, e, st)) return 0.0;
  if (in_stand) *in_stand = true;
  const double dn = st.dn, de = st.de, spacing = st.spacing;
  if (above > 1.25 * st.height) return 0.0; // above the stand's tallest crown
  // A crown reaches at most 0.35 + 0.65 spacings from its lattice node.
  const long i0 = static_cast<long>(std::floor(dn / spacing));
  const long j0 = static_cast<long>(std::floor(de / spacing));
  double top = 0.0, base = 0.0;
  for (long i = i0 - 1; i <= i0 + 1; ++i)
    for (long j = j0 - 1; j <= j0 + 1; ++j) {
      if (node_uniform(st.trees, i, j, 0) >= 0.9) continue; // a gap in the stand
      const double tn = (i + 0.5 + 0.7 * (node_uniform(st.trees, i, j, 1) - 0.5)) * spacing;
      const double te = (j + 0.5 + 0.7 * (node_uniform(st.trees, i, j, 2) - 0.5)) * spacing;
      const double r_crown = spacing * (0.35 + 0.3 * node_uniform(st.trees, i, j, 3));
      const double r2 = (dn - tn) * (dn - tn) + (de - te) * (de - te);
      if (r2 >= r_crown * r_crown) continue;
      // Crowns stay inside the stand.
      if (std::sqrt(tn * tn + te * te) + r_crown > st.radius) continue;
      const double h = st.height * (0.75 + 0.5 * node_uniform(st.trees, i, j, 4));
      const double d = h * (0.35 + 0.4 * node_uniform(st.trees, i, j, 5));
      const double t = (h - d) + d * std::sqrt(1.0 - r2 / (r_crown * r_crown));
      if (t > top) top = t, base = h - d;
    }
  if (top <= 0.0) return 0.0;
  if (crown_base) *crown_base = base;
  if (depth < 0) return top;
  if (returns >= st.density) return 0.0;
  // Returns gather near the crown's surface and thin out towards its base.
  return top - depth * depth * (top - base);
}

// A crown floats above the ground, so a beam may pass by one's side, clip
// its edge or go through a gap: the first place where it comes below the
// crowns it can stop at is found by stepping down its last 25 m above the
// ground (the tallest crowns) and halving the step it crosses in.
beam_hit survey::through_crowns(double lat, double lon, double h, const vec3 &arm, const vec3 &beam,
                                const beam_hit &ground_hit, double returns, double depth,
                                double *crown) const {
  constexpr double step = 0.25;
  *crown = 0;
  // Where the beam's end was when it rose above the tallest crown a stand
  // near the ground hit can have (a stand is at least 20 m in radius).
  double top = 0, plat = 0, plon = 0;
  for (const double r : {ground_hit.range - 25 / beam[2], ground_hit.range}) {
    world_.along(lat, lon, h, arm, beam, std::max(r, 0.0), plat, plon);
    const auto [n, e] = terrain_world_.local(plat, plon);
    for (int k = 0; k < 5; ++k)
      top = std::max(top, stand_top(n + (k ? 10 * std::cos(k * half_pi) : 0),
                                    e + (k ? 10 * std::sin(k * half_pi) : 0)));
  }
  if (top == 0) return ground_hit;
  const double from = std::max(0.0, ground_hit.range - (top + 1) / beam[2]);
  // The beam's end between `from` and the ground hit, on the straight line
  // between the two (within 0.1 mm of the geocentric line over 30 m).
  double alat = 0, alon = 0, blat = 0, blon = 0;
  const double ah = world_.along(lat, lon, h, arm, beam, from, alat, alon);
  const double bh = world_.along(lat, lon, h, arm, beam, ground_hit.range, blat, blon);
  const double length = ground_hit.range - from;
  // Its height above the bare earth at a range where it is inside a crown
  // it stops at (between the crown's base and where in it this beam stops),
  // else -1: under a crown's base it passes on.
  const auto in_crown = [&](double range) {
    const double f = length > 0 ? (range - from) / length : 1.0;
    const double la = alat + f * (blat - alat), lo = alon + f * (blon - alon);
    const double above = (ah + f * (bh - ah)) - ground(la, lo);
    const auto [n, e] = terrain_world_.local(la, lo);
    double base = 0;
    const double v = vegetation(n, e, returns, depth, nullptr, above, &base);
    return v > 0 && above < v && above >= base ? above : -1.0;
  };
  for (double r = from; r < ground_hit.range; r += step) {
    if (in_crown(std::min(r + step, ground_hit.range)) < 0) continue;
    // Halved to where it enters: on a crown's side, the last range inside it.
    double out = r, in = std::min(r + step, ground_hit.range);
    while (in - out > 1e-7)
      if (const double mid = 0.5 * (out + in); in_crown(mid) >= 0)
        in = mid;
      else
        out = mid;
    *crown = in_crown(in);
    world_.along(lat, lon, h, arm, beam, in, plat, plon);
    return {in, plat, plon};
  }
  return ground_hit;
}

survey::cover survey::cover_at(double lat, double lon) const {
  if (!opt_.buildings && !opt_.rough && !opt_.vegetation) return cover::open;
  const auto [n, e] = terrain_world_.local(lat, lon);
  cover kind = cover::open;
  features(n, e, &kind);
  return kind;
}

double survey::geoid_model(double lat, double lon) const {
  return 40.0 + 6.0 * std::sin(two_pi * (lat - terrain_lat0_) / 0.9 + phase_[3]) +
         4.0 * std::cos(two_pi * (lon - terrain_lon0_) / 1.3 + phase_[4]);
}

double survey::reflectance(double lat, double lon) const {
  const auto [n, e] = terrain_world_.local(lat, lon);
  return 128 + 95 * std::sin(two_pi * n / 310 + phase_[5]) * std::cos(two_pi * e / 270 + phase_[6]);
}

double survey::geoid(double lat, double lon) const {
  const grid &g = grid_;
  const double x = (lat - g.south) / g.dlat, y = (lon - g.west) / g.dlon;
  const int i = std::clamp(static_cast<int>(std::floor(x)), 0, g.nlat - 2);
  const int j = std::clamp(static_cast<int>(std::floor(y)), 0, g.nlon - 2);
  const double dx = std::clamp(x - i, 0.0, 1.0), dy = std::clamp(y - j, 0.0, 1.0);
  auto at = [&](int r, int c) { return static_cast<double>(g.values[r * g.nlon + c]); };
  return (1 - dx) * (1 - dy) * at(i, j) + dx * (1 - dy) * at(i + 1, j) +
         (1 - dx) * dy * at(i, j + 1) + dx * dy * at(i + 1, j + 1);
}

void survey::build_trajectory() {
  const options &o = opt_;
  const double t_begin = o.lead - 3.0, t_end = o.lead + o.duration + 3.0;
  const long n = std::lround(std::ceil((t_end - t_begin) * o.traj_rate));
  const double dt = 1.0 / o.traj_rate;
  const double h0 = geoid_model(o.lat0, o.lon0) + o.altitude;
  auto heading_at = [&](double t) {
    return o.heading + 3.0 * std::sin(two_pi * t / 61 + phase_[7]);
  };

  double lat = o.lat0, lon = o.lon0;
  traj_.clear();
  traj_text_.clear();
  for (long k = 0; k <= n; ++k) {
    const double t = t_begin + k * dt; // seconds after the epoch
    if (k > 0) {
      const double psi = heading_at(t - dt / 2) * pi_180;
      world_.move(lat, lon, o.speed * dt * std::cos(psi), o.speed * dt * std::sin(psi));
    }
    double pitch = 1.0 + 1.2 * std::sin(two_pi * t / 37 + phase_[8]);
    double roll =
        2.5 * std::sin(two_pi * t / 23 + phase_[9]) + 0.6 * std::sin(two_pi * t / 7.3 + phase_[10]);
    double heading = reduce_heading(heading_at(t));
    if (o.zero_attitude) pitch = roll = heading = 0.0;
    const double h = h0 + 4.0 * std::sin(two_pi * t / 53 + phase_[11]);

    epoch_record e{};
    std::string &s = traj_text_;
    e.thr = put(s, epoch_ + t * hr_per_s, 10);
    s += ' ';
    e.lat = put(s, lat, 9);
    s += ' ';
    e.lon = put(s, lon, 9);
    s += ' ';
    e.h = put(s, h, 3);
    s += ' ';
    e.pitch = put(s, pitch, 5);
    s += ' ';
    e.roll = put(s, roll, 5);
    s += ' ';
    e.heading = put(s, heading, 5);
    s += '\n';
    traj_.push_back(e);
  }
}

void survey::build_geoid() {
  double latmin = 90, latmax = -90, lonmin = 180, lonmax = -180;
  for (const epoch_record &e : traj_) {
    latmin = std::min(latmin, e.lat), latmax = std::max(latmax, e.lat);
    lonmin = std::min(lonmin, e.lon), lonmax = std::max(lonmax, e.lon);
  }
  // Cover the swath on both sides with room to spare.
  const double reach = opt_.altitude * std::tan((opt_.swath / 2 + 10) * pi_180) + 2000.0;
  const double mlat = reach / m_per_deg;
  const double mlon =
      reach / (m_per_deg * std::cos(std::max(std::fabs(latmin), std::fabs(latmax)) * pi_180));

  grid &g = grid_;
  double d = 0.01;
  for (;;) {
    const double s = std::floor((latmin - mlat) / d) * d, n = std::ceil((latmax + mlat) / d) * d;
    const double w = std::floor((lonmin - mlon) / d) * d, e = std::ceil((lonmax + mlon) / d) * d;
    const long rows = std::lround((n - s) / d) + 1, cols = std::lround((e - w) / d) + 1;
    if (rows * cols <= max_geoid_nodes) {
      geoid_text_.clear();
      g.south = put(geoid_text_, s, 6);
      geoid_text_ += ' ';
      g.north = put(geoid_text_, n, 6);
      geoid_text_ += ' ';
      g.west = put(geoid_text_, w, 6);
      geoid_text_ += ' ';
      g.east = put(geoid_text_, e, 6);
      geoid_text_ += ' ';
      g.dlat = put(geoid_text_, d, 6);
      geoid_text_ += ' ';
      g.dlon = put(geoid_text_, d, 6);
      geoid_text_ += '\n';
      break;
    }
    d *= 2;
  }
  // Grid size as a reader derives it from the header.
  g.nlat = static_cast<int>((g.north - g.south) / g.dlat + 1.5);
  g.nlon = static_cast<int>((g.east - g.west) / g.dlon + 1.5);
  g.values.assign(static_cast<std::size_t>(g.nlat) * g.nlon, 0.0f);

  // Rows go from north to south, each west to east, eight values to a line.
  std::string &s = geoid_text_;
  for (int r = g.nlat - 1; r >= 0; --r) {
    for (int c = 0; c < g.nlon; ++c) {
      const double v = geoid_model(g.south + r * g.dlat, g.west + c * g.dlon);
      g.values[r * g.nlon + c] = static_cast<float>(put(s, v, 3));
      s += (c % 8 == 7 || c == g.nlon - 1) ? '\n' : ' ';
    }
  }
}

void survey::build_control() {
  const options &o = opt_;
  std::string &s = control_text_;
  s = std::string(scan_file) + '\n' + traj_file + '\n' + (o.use_geoid ? geoid_file : "0") + '\n' +
      o.points + '\n' + o.centre + '\n';
  // Start epoch for recordings whose header carries none.
  s += std::to_string(o.start[0]) + ".0 " + std::to_string(o.start[1]) + ' ' +
       std::to_string(o.start[2]) + ".0\n";
  dtsec_ = put(s, o.dtsec, 6);
  s += std::string(" ") + tf(o.lsync) + '\n';
  // Default window: the whole trajectory with a few seconds to spare.
  const double t1 = o.window ? o.window->first : epoch_ + (o.lead - 4.0) * hr_per_s;
  const double t2 = o.window ? o.window->second : epoch_ + (o.lead + o.duration + 4.0) * hr_per_s;
  t1_ = put(s, t1, 8);
  s += ' ';
  t2_ = put(s, t2, 8);
  s += '\n';
  for (int i = 0; i < 4; ++i) {
    put(s, o.area[i], 6);
    s += i < 3 ? ' ' : '\n';
  }
  s += std::to_string(o.naver) + ' ' + std::to_string(o.nthin) + ' ' + std::to_string(o.iout_type) +
       ' ' + tf(o.latt) + ' ' + tf(o.lcal) + ' ' + std::to_string(o.icalib) + ' ' + tf(o.lgeom) +
       '\n';
  for (int i = 0; i < 3; ++i) {
    lever_[i] = put(s, o.lever[i], 4);
    s += i < 2 ? ' ' : '\n';
  }
  for (int i = 0; i < 3; ++i) {
    misalign_[i] = put(s, o.misalign[i], 4);
    s += i < 2 ? ' ' : '\n';
  }
  for (int i = 0; i < 4; ++i) {
    put_exact(s, o.pcorr[i]);
    s += i < 3 ? ' ' : '\n';
  }
}

// Checkpoints as a surveyor would place them: on the bare earth under the
// swath (its middle 80 % across and along), clear of buildings, a third in vegetated cover where
// the terrain has any, their heights with the survey's own noise. Their draws have streams of their
// own, so that nothing else of the survey changes.
void survey::write_checkpoints() const {
  const options &o = opt_;
  rng place{o.seed ^ 0xC4EC4901ULL};
  rng noise{o.seed ^ 0x5EE0C4ULL};
  const int wanted = o.checkpoints;
  const int wanted_vva = (o.rough || o.vegetation) ? wanted / 3 : 0;
  const double reach = 0.8 * o.altitude * std::tan(o.swath / 2 * pi_180);
  struct point {
    double lat, lon, z;
    bool vegetated;
  };
  std::vector<point> chosen;
  int nva = 0, vva = 0;
  const long tries = 400L * wanted + 10000;
  for (long t = 0; t < 2 * tries && nva + vva < wanted; ++t) {
    // Inside the swath's length too: the middle four fifths of the flight.
    const double when = o.lead + o.duration * (0.1 + 0.8 * place.uniform());
    const double across = reach * (2 * place.uniform() - 1);
    std::size_t cursor = 0;
    const aircraft ac = interpolate(traj_, cursor, epoch_ + when * hr_per_s);
    const double right = (ac.heading + 90) * pi_180;
    double lat = ac.lat, lon = ac.lon;
    world_.move(lat, lon, across * std::cos(right), across * std::sin(right));
    const cover c = cover_at(lat, lon);
    bool clear = c != cover::building;
    for (int k = 0; k < 4 && clear; ++k) {
      double la = lat, lo = lon;
      world_.move(la, lo, 3 * std::cos(k * half_pi), 3 * std::sin(k * half_pi));
      clear = cover_at(la, lo) != cover::building;
    }
    if (!clear) continue;
    const bool vegetated = c == cover::rough || c == cover::vegetation;
    // Past the first tries, open ground takes the places vegetation could not fill.
    const int vva_places = t < tries ? wanted_vva : vva;
    if (vegetated ? vva >= vva_places : nva >= wanted - vva_places) continue;
    const double u1 = 1.0 - noise.uniform(), u2 = noise.uniform();
    const double dz = o.checkpoint_sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(two_pi * u2);
    const double datum = o.use_geoid ? 0.0 : geoid(lat, lon);
    chosen.push_back({lat, lon, datum + terrain(lat, lon) + dz, vegetated});
    (vegetated ? vva : nva) += 1;
  }
  if (static_cast<int>(chosen.size()) < wanted)
    throw std::runtime_error("cannot place " + std::to_string(wanted) +
                             " checkpoints clear of the buildings under the swath");
  std::string s =
      "# torva-sim checkpoints: x longitude, y latitude, degrees on WGS 84 (EPSG:4326); z ";
  s += o.use_geoid ? "height above the geoid grid geoid.txt" : "height above the WGS 84 ellipsoid";
  char line[160];
  std::snprintf(line, sizeof line,
                ", m\n# heights with Gaussian noise of %.3f m; cover nva open ground, vva "
                "vegetated\nid,x,y,z,cover\n",
                o.checkpoint_sigma);
  s += line;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const point &p = chosen[i];
    std::snprintf(line, sizeof line, "CP%04zu,%.9f,%.9f,%.4f,%s\n", i + 1, p.lon, p.lat, p.z,
                  p.vegetated ? "vva" : "nva");
    s += line;
  }
  write_text(o.out / checkpoints_file, s);
}

survey_stats survey::write() const {
  const options &o = opt_;
  std::filesystem::create_directories(o.out);
  write_text(o.out / control_file, control_text_);
  write_text(o.out / traj_file, traj_text_);
  write_text(o.out / geoid_file, geoid_text_);

  auto scan = open_out(o.out / scan_file, "wb");
  file_ptr truth, classes;
  if (o.truth) {
    truth = open_out(o.out / truth_file, "w");
    std::fputs("# iscan i thr lat lon relief geoid range angle ampl\n", truth.get());
  }
  if (o.truth_classes) {
    classes = open_out(o.out / classes_file, "w");
    std::fputs("# iscan i class terrain\n", classes.get());
  }
  if (o.checkpoints > 0) write_checkpoints();

  const double ru = range_unit, au = angle_unit, tu = timer_unit;
  const long tick_cap = static_cast<long>(std::floor(timer_limit / tu));
  const double period = 1.0 / o.scan_rate;
  const std::string header = header_bytes(o);
  std::fwrite(header.data(), 1, header.size(), scan.get());

  // The beam pattern is the same on every facet: n angles evenly over the fan,
  // rising through the scan (right of track first). Angles are chosen on the
  // counter grid so the decoded angle is exactly the simulated one.
  const int n = o.nmeas;
  const double fan = o.swath / 0.9; // gon
  std::vector<long> count(n);
  std::vector<double> gon(n), sin_a(n), cos_a(n);
  for (int j = 0; j < n; ++j) {
    count[j] = std::lround((100 - fan / 2 + (j + 0.5) * fan / n) / (2 * au));
    gon[j] = au * 2 * count[j];
    const double nadir = gon[j] * gon_rad - half_pi;
    sin_a[j] = std::sin(nadir);
    cos_a[j] = std::cos(nadir);
  }
  const long angle_period = static_cast<long>(400 / au / polar_angle_id);

  rng noise{o.seed ^ 0x5CA77E12ULL};
  rng gauss{o.seed ^ 0x6A055ULL};
  // Its own stream, drawn for every measurement, so that the noise and the
  // other measurements stay what they are without gross errors.
  rng blunder{(o.gross_seed ? *o.gross_seed : o.seed) ^ 0xB1D4E7ULL};
  // Which crowns each beam stops at, and how deep in them: drawn only with
  // vegetation, so that every other stream stays what it was.
  rng foliage{o.seed ^ 0xF011A6EULL};
  const bool hidden = o.hidden_misalign != std::array<double, 3>{0, 0, 0};
  const unsigned scancount0 = 65535 - static_cast<unsigned>(noise.next() % 1000);
  std::vector<double> guess(n, 0.0);
  std::size_t cursor = 0;
  survey_stats st;
  st.epoch = epoch_;
  st.t1 = t1_;
  st.t2 = t2_;
  st.range_min = 1e300;
  st.range_max = -1e300;
  st.nscans = static_cast<long>(std::floor(o.duration * o.scan_rate + 1e-9));

  bytes rec;
  std::vector<unsigned char> buf;
  buf.reserve(1 << 22);
  char line[256];
  for (long k = 0; k < st.nscans; ++k) {
    // Scan reference: the facet edge (beam angle 0), on the scanner's clock.
    const double ref = o.lead + k * period - dtsec_;
    const long sec = static_cast<long>(std::floor(ref));
    const long ticks = std::min(static_cast<long>(std::floor((ref - sec) / tu)), tick_cap);
    const double base = sec + ticks * tu;
    if (sec < 0 || sec > max_count24) throw std::runtime_error("scan seconds out of range");
    const double tscan = tu * ticks;

    rec.b.clear();
    rec.le(static_cast<std::uint64_t>(11 + 10 * n), 2);
    for (int j = 0; j < n; ++j) {
      // The mirror turns steadily: a measurement's time follows its angle.
      const long toff = std::lround((ref - base + gon[j] / 200 * period) / tu);
      if (toff < 0 || toff > max_count24) throw std::runtime_error("scan too slow to encode");
      const double thr = epoch_ + ((sec + tu * toff + tscan) + dtsec_) * hr_per_s;
      const aircraft ac = interpolate(traj_, cursor, thr);
      const mat3 c = hidden ? attitude(ac.pitch + misalign_[0] + o.hidden_misalign[0],
                                       ac.roll + misalign_[1] + o.hidden_misalign[1],
                                       ac.heading + misalign_[2] + o.hidden_misalign[2])
                            : attitude(ac.pitch + misalign_[0], ac.roll + misalign_[1],
                                       ac.heading + misalign_[2]);
      const auto arm = apply(c, lever_);
      const auto beam = apply(c, {0.0, -sin_a[j], cos_a[j]});
      if (beam[2] < 0.2) throw std::runtime_error("beam too close to the horizon");
      beam_hit hit = world_.cast(ac.lat, ac.lon, ac.h, arm, beam, guess[j],
                                 [this](double la, double lo) { return ground(la, lo); });
      guess[j] = hit.range;
      // The beam's height above the bare earth where a crown stopped it.
      double crown = 0;
      if (o.vegetation) {
        const double returns = foliage.uniform(), depth = foliage.uniform();
        hit = through_crowns(ac.lat, ac.lon, ac.h, arm, beam, hit, returns, depth, &crown);
      }
      const double lat = hit.lat, lon = hit.lon;
      double r = hit.range + o.range_offset;
      if (o.range_noise > 0) {
        // Box-Muller; 1 - u keeps the logarithm's argument above zero.
        const double u1 = 1.0 - gauss.uniform(), u2 = gauss.uniform();
        r += o.range_noise * std::sqrt(-2.0 * std::log(u1)) * std::cos(two_pi * u2);
      }
      double blundered = 0;
      if (o.gross > 0) {
        const double hit_u = blunder.uniform(), size_u = blunder.uniform();
        if (hit_u < o.gross) {
          blundered = size_u < 0.5 ? -1.0 : 1.0;
          r += blundered * (1.0 + 8.0 * std::fabs(size_u - 0.5));
        }
      }

      const long rc = std::lround(r / ru);
      const double range = ru * rc;
      if (range < 1.5 || rc > max_count24) throw std::runtime_error("range cannot be encoded");
      st.range_min = std::min(st.range_min, range);
      st.range_max = std::max(st.range_max, range);
      const double a = reflectance(lat, lon) + 80 * (noise.uniform() - 0.5);
      const int ampl = static_cast<int>(std::clamp(std::lround(a), 0L, 255L));

      rec.le(static_cast<std::uint64_t>(rc), 3);
      rec.le(static_cast<std::uint64_t>(ampl), 1);
      rec.le(static_cast<std::uint64_t>(k % 4 * angle_period + count[j]), 3);
      rec.le(static_cast<std::uint64_t>(toff), 3);
      if (truth) {
        std::snprintf(line, sizeof line, "%ld %d %.10f %.9f %.9f %.4f %.4f %.3f %.6f %d\n", k + 1,
                      j + 1, thr, lat, lon,
                      o.vegetation ? relief(lat, lon) + crown : relief(lat, lon), geoid(lat, lon),
                      range, gon[j], ampl);
        std::fputs(line, truth.get());
      }
      if (classes) {
        truth_class c = truth_class::ground;
        if (blundered != 0)
          c = blundered > 0 ? truth_class::low_noise : truth_class::high_noise;
        else if (crown > 0)
          c = crown < 0.5   ? truth_class::low_vegetation
              : crown < 2.0 ? truth_class::medium_vegetation
                            : truth_class::high_vegetation;
        else if (const cover at = cover_at(lat, lon); at == cover::building)
          c = truth_class::building;
        else if (at == cover::rough)
          c = truth_class::low_vegetation;
        std::snprintf(line, sizeof line, "%ld %d %d %.4f\n", k + 1, j + 1, static_cast<int>(c),
                      terrain(lat, lon));
        std::fputs(line, classes.get());
      }
    }
    rec.le((scancount0 + k) & 0xFFFF, 2);
    rec.le(0x03, 1); // GPS synchronised, PPS seen
    rec.le(static_cast<std::uint64_t>(sec), 3);
    rec.le(static_cast<std::uint64_t>(ticks), 3);
    st.nmeas += n;

    const double scantime = ((tscan + sec) + dtsec_) * hr_per_s + epoch_;
    if (k == 0) st.first_scan = scantime;
    st.last_scan = scantime;

    buf.insert(buf.end(), rec.b.begin(), rec.b.end());
    if (buf.size() > (1u << 22) - rec.b.size() || k + 1 == st.nscans) {
      if (std::fwrite(buf.data(), 1, buf.size(), scan.get()) != buf.size())
        throw std::runtime_error("cannot write the scanner file");
      buf.clear();
    }
  }
  return st;
}

} // namespace torva_sim
