#include "las/extent.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace torva::las {
namespace {

// The occupied area is counted on square cells that start at the file's
// coordinate quantum and double whenever more than this many are in use.
constexpr std::size_t occupancy_cap = 1 << 16;
// A density is only trusted on cells that hold this many points on average.
constexpr double points_per_coarse_cell = 16;
constexpr std::size_t sample_cap = 1 << 16;

// splitmix64: a deterministic sample, the same on every machine.
struct rng {
  std::uint64_t s = 0x243F6A8885A308D3ULL;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
};

class occupancy {
public:
  occupancy(double quantum, double x0, double y0) : s_(quantum), x0_(x0), y0_(y0) {}

  void add(double x, double y) {
    const key k{index(x - x0_), index(y - y0_)};
    if (k == last_) return; // neighbours in the stream mostly share a cell
    last_ = k;
    cells_.insert(k);
    if (cells_.size() > occupancy_cap) coarsen();
  }
  // Coarsens until the cells hold enough points each to speak for a density.
  double area(std::uint64_t n) {
    while (cells_.size() > 4 && static_cast<double>(n) < points_per_coarse_cell * cells_.size())
      coarsen();
    return static_cast<double>(cells_.size()) * s_ * s_;
  }

private:
  struct key {
    std::int64_t x, y;
    bool operator==(const key &o) const = default;
  };
  struct hash {
    std::size_t operator()(const key &k) const {
      return std::hash<std::int64_t>()(k.x * 0x9E3779B97F4A7C15LL ^ k.y);
    }
  };

  std::int64_t index(double d) const {
    const double i = std::floor(d / s_);
    return static_cast<std::int64_t>(std::clamp(i, -0x1p62, 0x1p62));
  }
  void coarsen() {
    s_ *= 2;
    std::unordered_set<key, hash> merged;
    for (const key &k : cells_) merged.insert({k.x >> 1, k.y >> 1});
    cells_.swap(merged);
    last_ = {std::numeric_limits<std::int64_t>::min(), 0};
  }

  double s_, x0_, y0_;
  std::unordered_set<key, hash> cells_;
  key last_{std::numeric_limits<std::int64_t>::min(), 0};
};

// Refuses a point whose coordinates cannot be taken: a header's scale or
// offset can make them infinite, or so large that their sums overflow and a
// float raster cannot hold the heights.
void check_coordinates(const las_point &p, std::uint64_t index) {
  const double v[3] = {p.x, p.y, p.z};
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(v[k]) <= coordinate_limit) continue; // false for NaN too
    char msg[200];
    std::snprintf(msg, sizeof msg,
                  "the point coordinates are too large to draw: point %llu has %c = %g after the "
                  "header's scale and offset (at most %g)",
                  static_cast<unsigned long long>(index + 1), "XYZ"[k], v[k], coordinate_limit);
    throw las_error(msg);
  }
}

// Values at the 0.1st and 99.9th percentiles (nth_element: v is reordered).
std::pair<double, double> middle(std::vector<double> &v) {
  const double last = static_cast<double>(v.size() - 1);
  const auto lo = static_cast<std::ptrdiff_t>(0.001 * last);
  const auto hi = static_cast<std::ptrdiff_t>(std::ceil(0.999 * last));
  std::nth_element(v.begin(), v.begin() + lo, v.end());
  const double a = v[static_cast<std::size_t>(lo)];
  std::nth_element(v.begin(), v.begin() + hi, v.end());
  return {a, v[static_cast<std::size_t>(hi)]};
}

} // namespace

extent first_pass(las_reader &las, const keep_box *keep) {
  const las_info &info = las.info();
  extent e;
  std::vector<las_point> pts;
  std::vector<float> sample;
  std::vector<double> xs, ys;
  sample.reserve(std::min<std::uint64_t>(info.count, sample_cap));
  rng pick;
  std::unique_ptr<occupancy> occ;
  constexpr double inf = std::numeric_limits<double>::infinity();
  e.xmin = e.ymin = e.zmin = e.amin = e.xmin_east = inf;
  e.xmax = e.ymax = e.zmax = e.amax = e.xmax_east = -inf;

  las.rewind();
  std::uint64_t index = 0;
  while (las.next(pts)) {
    for (const las_point &p : pts) {
      check_coordinates(p, index++);
      if (keep && !keep->holds(p.x, p.y)) {
        ++e.outside;
        continue;
      }
      if (!occ)
        occ = std::make_unique<occupancy>(
            std::max(std::fabs(info.scale[0]), std::fabs(info.scale[1])), p.x, p.y);
      e.xmin = std::min(e.xmin, p.x), e.xmax = std::max(e.xmax, p.x);
      const double xe = p.x < 0 ? p.x + 360 : p.x;
      e.xmin_east = std::min(e.xmin_east, xe), e.xmax_east = std::max(e.xmax_east, xe);
      e.ymin = std::min(e.ymin, p.y), e.ymax = std::max(e.ymax, p.y);
      e.zmin = std::min(e.zmin, p.z), e.zmax = std::max(e.zmax, p.z);
      e.amin = std::min(e.amin, p.scan_angle), e.amax = std::max(e.amax, p.scan_angle);
      occ->add(p.x, p.y);
      // Reservoir sample for ranges that ignore stray points.
      if (sample.size() < sample_cap) {
        sample.push_back(static_cast<float>(p.z));
        xs.push_back(p.x), ys.push_back(p.y);
      } else {
        const std::uint64_t j = pick.next() % (e.n + 1);
        if (j < sample_cap) sample[j] = static_cast<float>(p.z), xs[j] = p.x, ys[j] = p.y;
      }
      ++e.n;
    }
  }
  if (e.n == 0) return e;
  e.occupied = occ->area(e.n);
  std::sort(sample.begin(), sample.end());
  const double last = static_cast<double>(sample.size() - 1);
  e.zlo = sample[static_cast<std::size_t>(0.001 * last)];
  e.zhi = sample[static_cast<std::size_t>(std::ceil(0.999 * last))];
  std::tie(e.xlo, e.xhi) = middle(xs);
  std::tie(e.ylo, e.yhi) = middle(ys);
  for (double &x : xs) x = x < 0 ? x + 360 : x;
  std::tie(e.xlo_east, e.xhi_east) = middle(xs);
  return e;
}

std::optional<keep_box> outlier_box(const extent &e) {
  if (e.n == 0) return std::nullopt;
  keep_box b;
  b.xlo = e.xlo, b.xhi = e.xhi;
  double xmin = e.xmin, xmax = e.xmax;
  // Longitudes on both sides of the antimeridian are measured eastwards.
  if (e.xlo >= -180 && e.xhi <= 180 && e.xhi - e.xlo > 180 &&
      e.xhi_east - e.xlo_east < e.xhi - e.xlo) {
    b.east = true;
    b.xlo = e.xlo_east, b.xhi = e.xhi_east;
    xmin = e.xmin_east, xmax = e.xmax_east;
  }
  b.ylo = e.ylo, b.yhi = e.yhi;
  const double margin = std::max(b.xhi - b.xlo, b.yhi - b.ylo);
  b.xlo -= margin, b.xhi += margin, b.ylo -= margin, b.yhi += margin;
  if (xmin >= b.xlo && xmax <= b.xhi && e.ymin >= b.ylo && e.ymax <= b.yhi) return std::nullopt;
  return b;
}

} // namespace torva::las
