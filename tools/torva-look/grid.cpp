#include "grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_set>

#include "look.hpp"

namespace torva_look {
namespace {

// The occupied area is counted on square cells that start at the file's
// coordinate quantum and double whenever more than this many are in use.
constexpr std::size_t occupancy_cap = 1 << 16;
// A density is only trusted on cells that hold this many points on average.
constexpr double points_per_coarse_cell = 16;
constexpr std::size_t sample_cap = 1 << 16;
constexpr int target_angle_bins = 60;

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

// WGS 84 metres per degree of latitude and of longitude at a latitude.
double metres_per_degree_lat(double lat) {
  const double p = lat * 0.017453292519943295;
  return 111132.954 - 559.822 * std::cos(2 * p) + 1.175 * std::cos(4 * p);
}
double metres_per_degree_lon(double lat) {
  const double p = lat * 0.017453292519943295;
  return 111412.84 * std::cos(p) - 93.5 * std::cos(3 * p) + 0.118 * std::cos(5 * p);
}

} // namespace

double nice_up(double v) {
  const double p = std::pow(10.0, std::floor(std::log10(v)));
  for (double m : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0})
    if (m * p >= v * (1 - 1e-12)) return m * p;
  return 10 * p;
}

namespace {

// Refuses a point whose coordinates the drawing cannot take: a header's
// scale or offset can make them infinite, or so large that their sums
// overflow and a float raster cannot hold the heights.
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

frame make_frame(const extent &e, bool geographic) {
  frame f;
  f.geographic = geographic;
  double xmin = e.xmin, xmax = e.xmax;
  if (geographic && xmax - xmin > 180 && e.xmax_east - e.xmin_east < xmax - xmin) {
    f.wrap = true;
    xmin = e.xmin_east, xmax = e.xmax_east;
  }
  f.x0 = 0.5 * (xmin + xmax);
  f.y0 = 0.5 * (e.ymin + e.ymax);
  if (geographic) {
    f.mx = metres_per_degree_lon(f.y0);
    f.my = metres_per_degree_lat(f.y0);
  }
  return f;
}

double density_cell(const extent &e, const frame &f) {
  const double area = e.occupied * f.mx * f.my;
  const double spacing = std::sqrt(area / static_cast<double>(e.n));
  if (!(spacing > 0) || !std::isfinite(spacing)) return 1.0;
  // Half again the mean spacing: about two points a cell, few empty ones.
  return nice_up(1.5 * spacing);
}

raster plan_raster(const extent &e, const frame &f, double cell, bool fixed, int side_cap) {
  const double xmin = f.wrap ? e.xmin_east : e.xmin, xmax = f.wrap ? e.xmax_east : e.xmax;
  const double w = (xmax - xmin) * f.mx, h = (e.ymax - e.ymin) * f.my;
  if (!std::isfinite(w) || !std::isfinite(h))
    throw las_error("the point coordinates are too large to draw");
  auto side = [&](double c, double len) { return std::floor(len / c) + 1; };
  if (fixed && std::max(side(cell, w), side(cell, h)) > side_cap) {
    char msg[256];
    std::snprintf(
        msg, sizeof msg,
        "--cell %g gives %.0f x %.0f cells, more than %d on a side; use --cell %g or more", cell,
        side(cell, w), side(cell, h), side_cap, nice_up(std::max(w, h) / (side_cap - 1)));
    throw usage_error(msg);
  }
  while (std::max(side(cell, w), side(cell, h)) > side_cap)
    cell = nice_up(std::max(std::max(w, h) / (side_cap - 1), cell * 1.000001));
  raster r;
  r.cell = cell;
  r.cols = static_cast<int>(side(cell, w));
  r.rows = static_cast<int>(side(cell, h));
  r.west = (xmin - f.x0) * f.mx;
  r.north = (e.ymax - f.y0) * f.my;
  r.z.assign(static_cast<std::size_t>(r.cols) * r.rows, std::numeric_limits<float>::quiet_NaN());
  return r;
}

profile plan_profile(const extent &e, bool whole_degrees, int height_slots) {
  profile p;
  const double span = e.amax - e.amin;
  if (!(span > 0)) return p;
  if (whole_degrees) {
    p.width = 1;
    p.start = e.amin - 0.5;
    p.bins = static_cast<int>(std::lround(span)) + 1;
  } else {
    p.width = nice_up(span / target_angle_bins);
    p.start = std::floor(e.amin / p.width) * p.width;
    p.bins = static_cast<int>(std::floor((e.amax - p.start) / p.width)) + 1;
  }
  const double pad = std::max(0.05 * (e.zhi - e.zlo), 0.5);
  p.lo = e.zlo - pad;
  p.slots = height_slots;
  p.step = (e.zhi + pad - p.lo) / p.slots;
  p.counts.assign(static_cast<std::size_t>(p.bins) * (p.slots + 2), 0);
  p.total.assign(p.bins, 0);
  return p;
}

double profile::quantile(int b, double p) const {
  const std::uint64_t *row = counts.data() + static_cast<std::size_t>(b) * (slots + 2);
  const double target = p * static_cast<double>(total[b]);
  double cum = static_cast<double>(row[0]);
  if (target <= cum) return lo;
  for (int i = 0; i < slots; ++i) {
    const double c = static_cast<double>(row[1 + i]);
    if (c > 0 && cum + c >= target) return lo + (i + (target - cum) / c) * step;
    cum += c;
  }
  return lo + slots * step;
}

void second_pass(las_reader &las, const frame &f, raster &r, profile &p, const keep_box *keep) {
  const std::size_t cells = r.z.size();
  std::vector<double> sum(cells, 0.0);
  std::vector<std::uint32_t> count(cells, 0);
  std::vector<las_point> pts;
  const std::size_t row_len = static_cast<std::size_t>(p.slots) + 2;
  las.rewind();
  while (las.next(pts)) {
    for (const las_point &q : pts) {
      if (keep && !keep->holds(q.x, q.y)) continue;
      const double c = std::floor((f.east(q.x) - r.west) / r.cell);
      const double w = std::floor((r.north - f.north(q.y)) / r.cell);
      const std::size_t i = static_cast<std::size_t>(std::clamp(w, 0.0, r.rows - 1.0)) * r.cols +
                            static_cast<std::size_t>(std::clamp(c, 0.0, r.cols - 1.0));
      if (count[i] != std::numeric_limits<std::uint32_t>::max()) sum[i] += q.z, ++count[i];
      if (p.bins == 0) continue;
      const double b =
          std::clamp(std::floor((q.scan_angle - p.start) / p.width), 0.0, p.bins - 1.0);
      const double s = std::floor((q.z - p.lo) / p.step);
      const std::size_t slot = s < 0          ? 0
                               : s >= p.slots ? p.slots + 1
                                              : static_cast<std::size_t>(s) + 1;
      ++p.counts[static_cast<std::size_t>(b) * row_len + slot];
      ++p.total[static_cast<std::size_t>(b)];
    }
  }
  for (std::size_t i = 0; i < cells; ++i)
    if (count[i]) r.z[i] = static_cast<float>(sum[i] / count[i]);
}

void fill_holes(raster &r) {
  const std::vector<float> z = r.z;
  for (int row = 0; row < r.rows; ++row) {
    for (int c = 0; c < r.cols; ++c) {
      const std::size_t i = static_cast<std::size_t>(row) * r.cols + c;
      if (!std::isnan(z[i])) continue;
      // Six or more of eight neighbours: a gap between scan lines, not the
      // edge of the swath (a cell outside a straight edge sees three).
      int n = 0;
      double s = 0;
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
          const int rr = row + dr, cc = c + dc;
          if ((dr == 0 && dc == 0) || rr < 0 || cc < 0 || rr >= r.rows || cc >= r.cols) continue;
          const float v = z[static_cast<std::size_t>(rr) * r.cols + cc];
          if (!std::isnan(v)) s += v, ++n;
        }
      }
      if (n >= 6) r.z[i] = static_cast<float>(s / n);
    }
  }
}

} // namespace torva_look
