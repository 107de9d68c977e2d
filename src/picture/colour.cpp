#include "picture/colour.hpp"

#include <algorithm>
#include <cmath>

namespace torva::picture {
namespace {

constexpr double viridis_points[9][3] = {{68, 1, 84},    {71, 45, 123},  {59, 82, 139},
                                         {44, 114, 142}, {33, 145, 140}, {40, 174, 128},
                                         {94, 201, 98},  {173, 220, 48}, {253, 231, 37}};

} // namespace

rgb viridis(double f) {
  f = std::clamp(std::isnan(f) ? 0.0 : f, 0.0, 1.0) * 8;
  const int i = std::min(static_cast<int>(f), 7);
  const double t = f - i;
  const double *a = viridis_points[i], *b = viridis_points[i + 1];
  return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

} // namespace torva::picture
