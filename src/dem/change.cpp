#include "dem/change.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "dem/crs.hpp"
#include "dem/picture.hpp"

namespace torva::dem {
namespace {

constexpr int block = 512;
constexpr double bin = 0.001;        // m, of the histogram of |difference|
constexpr std::size_t bins = 100000; // up to 100 m; beyond, the last bin

// The next of 1, 2, 2.5, 5 times a power of ten at or above v.
double nice_above(double v) {
  if (!(v > 0)) return 1.0;
  const double decade = std::pow(10.0, std::floor(std::log10(v)));
  for (const double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * decade >= v * (1 - 1e-12)) return m * decade;
  return 10 * decade;
}

std::string fixed(double v, int decimals) {
  if (!std::isfinite(v)) return "-";
  char b[48];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

} // namespace

change_stats write_change(const raster_file &now, const raster_file &old,
                          const std::string &difference_tif, const std::string &picture_png,
                          const change_params &p) {
  const std::pair<std::string, std::string> inputs[] = {{now.path(), now.crs()},
                                                        {old.path(), old.crs()}};
  require_same_crs(inputs);
  if (!(std::isfinite(p.range) && p.range >= 0))
    throw refusal("the colours' range must be 0 m or more");
  if (p.picture_side < 16) throw refusal("the picture needs at least 16 pixels a side");
  const frame &g = now.grid();
  const frame &o = old.grid();
  cog_writer out(difference_tif, g, block, cog_writer::kind::elevation, now.crs(),
                 "change: new minus old, m");
  change_stats s;
  std::vector<std::size_t> histogram(bins, 0);
  double sum = 0, sq = 0, mean = 0, m2 = 0;
  const double area = g.cell * g.cell;
  for (int r0 = 0; r0 < g.rows; r0 += block)
    for (int c0 = 0; c0 < g.cols; c0 += block) {
      const int cols = std::min(block, g.cols - c0), rows = std::min(block, g.rows - r0);
      raster<float> d = now.read(c0, r0, cols, rows);
      // The old model's cells under this block's centres, one more around.
      const frame &f = d.f;
      const int oc0 = static_cast<int>(std::floor((f.west - o.west) / o.cell - 0.5)) - 1;
      const int or0 = static_cast<int>(std::floor((o.north - f.north) / o.cell - 0.5)) - 1;
      const int oc1 = static_cast<int>(std::ceil((f.east() - o.west) / o.cell - 0.5)) + 1;
      const int or1 = static_cast<int>(std::ceil((o.north - f.south()) / o.cell - 0.5)) + 1;
      const int ac0 = std::clamp(oc0, 0, o.cols), ar0 = std::clamp(or0, 0, o.rows);
      const int ac1 = std::clamp(oc1 + 1, 0, o.cols), ar1 = std::clamp(or1 + 1, 0, o.rows);
      const raster<float> before =
          (ac1 > ac0 && ar1 > ar0) ? old.read(ac0, ar0, ac1 - ac0, ar1 - ar0) : raster<float>{};
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
          float &v = d.at(c, r);
          if (std::isnan(v)) continue;
          const double x = f.x(c), y = f.y(r);
          // Outside the old model's window, or its cells there empty: no difference.
          const bool inside = x >= o.west && x <= o.east() && y >= o.south() && y <= o.north;
          const double b = inside && !before.v.empty() ? bilinear(before, x, y) : no_value;
          if (std::isnan(b)) {
            v = no_value;
            ++s.new_only;
            continue;
          }
          const double diff = v - b;
          v = static_cast<float>(diff);
          ++s.cells;
          sum += diff, sq += diff * diff;
          const double delta = diff - mean;
          mean += delta / static_cast<double>(s.cells);
          m2 += delta * (diff - mean);
          s.min = s.cells == 1 ? diff : std::min(s.min, diff);
          s.max = s.cells == 1 ? diff : std::max(s.max, diff);
          (diff > 0 ? s.gain : s.loss) += std::fabs(diff) * area;
          ++histogram[std::min(static_cast<std::size_t>(std::fabs(diff) / bin), bins - 1)];
        }
      out.put(d.f, d.v);
    }
  if (s.cells > 0) {
    s.mean = sum / static_cast<double>(s.cells);
    s.rmse = std::sqrt(sq / static_cast<double>(s.cells));
    if (s.cells > 1) s.sd = std::sqrt(m2 / static_cast<double>(s.cells - 1));
    const std::size_t wanted =
        static_cast<std::size_t>(std::ceil(0.98 * static_cast<double>(s.cells)));
    std::size_t seen = 0;
    for (std::size_t k = 0; k < bins; ++k)
      if ((seen += histogram[k]) >= wanted) {
        s.p98_abs = (static_cast<double>(k) + 1) * bin;
        break;
      }
  }
  out.finish();
  s.range = p.range > 0 ? p.range : nice_above(std::isfinite(s.p98_abs) ? s.p98_abs : 0.0);
  if (!picture_png.empty()) {
    const raster_file diff(difference_tif);
    write_change_png(diff.read_reduced(p.picture_side), picture_png, s.range,
                     "Change: " + now.path() + " minus " + old.path());
  }
  return s;
}

std::string change_table(const change_stats &s) {
  std::string t;
  t += "cells compared   " + std::to_string(s.cells) + "\n";
  t += "new cells only   " + std::to_string(s.new_only) + " (the old model has no value there)\n";
  t += "mean             " + fixed(s.mean, 4) + " m\n";
  t += "sd               " + fixed(s.sd, 4) + " m\n";
  t += "RMS              " + fixed(s.rmse, 4) + " m\n";
  t += "min, max         " + fixed(s.min, 4) + " m, " + fixed(s.max, 4) + " m\n";
  t += "98 % within      " + fixed(s.p98_abs, 3) + " m\n";
  t += "volume gained    " + fixed(s.gain, 1) + " m3\n";
  t += "volume lost      " + fixed(s.loss, 1) + " m3\n";
  return t;
}

} // namespace torva::dem
