#include "world.h"

namespace torva_sim {
namespace {

constexpr double a_wgs84 = 6378137.0;
constexpr double f_wgs84 = 1.0 / 298.257223563;
constexpr double e2_wgs84 = f_wgs84 * (2.0 - f_wgs84);

} // namespace

world::world(world_kind kind, double lat0, double lon0)
    : kind_(kind), lat0_(lat0), lon0_(lon0), coslat0_(std::cos(lat0 * pi_180)) {
  const double s = std::sin(lat0 * pi_180);
  const double w = std::sqrt(1.0 - e2_wgs84 * s * s);
  n0_ = a_wgs84 / w;
  m0_ = a_wgs84 * (1.0 - e2_wgs84) / (w * w * w);
}

std::array<double, 2> world::local(double lat, double lon) const {
  if (kind_ == world_kind::flat)
    return {(lat - lat0_) * m_per_deg, (lon - lon0_) * m_per_deg * coslat0_};
  return {(lat - lat0_) * pi_180 * m0_, (lon - lon0_) * pi_180 * n0_ * coslat0_};
}

void world::move(double &lat, double &lon, double north, double east) const {
  if (kind_ == world_kind::flat) {
    lat += north / m_per_deg;
    lon += east / (m_per_deg * std::cos(lat * pi_180));
    return;
  }
  // Half a step north first, for the radii in the middle of the step.
  const auto radii = [](double phi) {
    const double s = std::sin(phi * pi_180);
    const double w = std::sqrt(1.0 - e2_wgs84 * s * s);
    return std::array<double, 2>{a_wgs84 * (1.0 - e2_wgs84) / (w * w * w), a_wgs84 / w};
  };
  const double mid = lat + north / (2.0 * radii(lat)[0] * pi_180);
  const auto r = radii(mid);
  lat += north / (r[0] * pi_180);
  lon += east / (r[1] * std::cos(mid * pi_180) * pi_180);
}

double world::along(double lat, double lon, double h, const vec3 &arm, const vec3 &beam,
                    double range, double &plat, double &plon) const {
  if (kind_ == world_kind::flat) {
    const double kx = 1.0 / (std::cos(lat * deg_rad) * m_per_deg);
    plat = lat + (arm[0] + range * beam[0]) * lat_per_m;
    plon = lon + (arm[1] + range * beam[1]) * kx;
    return h - (arm[2] + range * beam[2]);
  }
  const double sf = std::sin(lat * pi_180), cf = std::cos(lat * pi_180);
  const double sl = std::sin(lon * pi_180), cl = std::cos(lon * pi_180);
  const vec3 v = {arm[0] + range * beam[0], arm[1] + range * beam[1], arm[2] + range * beam[2]};
  const vec3 a = to_ecef(lat, lon, h);
  const vec3 p = {a[0] - sf * cl * v[0] - sl * v[1] - cf * cl * v[2],
                  a[1] - sf * sl * v[0] + cl * v[1] - cf * sl * v[2], a[2] + cf * v[0] - sf * v[2]};
  double ph = h;
  from_ecef(p, lat, lon, plat, plon, ph);
  return ph;
}

vec3 world::to_ecef(double lat, double lon, double h) {
  const double s = std::sin(lat * pi_180), c = std::cos(lat * pi_180);
  const double n = a_wgs84 / std::sqrt(1.0 - e2_wgs84 * s * s);
  return {(n + h) * c * std::cos(lon * pi_180), (n + h) * c * std::sin(lon * pi_180),
          (n * (1.0 - e2_wgs84) + h) * s};
}

void world::from_ecef(const vec3 &x, double lat_start, double lon_near, double &lat, double &lon,
                      double &h) {
  const double p = std::hypot(x[0], x[1]);
  // tan φ = z / (p·(1 − e²·N/(N + h))): each round takes the error down
  // by about e², so a few dozen rounds are plenty from anywhere near.
  double phi = lat_start * pi_180;
  for (int it = 0; it < 60; ++it) {
    const double s = std::sin(phi), c = std::cos(phi);
    const double n = a_wgs84 / std::sqrt(1.0 - e2_wgs84 * s * s);
    h = p * c + x[2] * s - a_wgs84 * std::sqrt(1.0 - e2_wgs84 * s * s);
    const double next = std::atan2(x[2], p * (1.0 - e2_wgs84 * n / (n + h)));
    const bool done = std::fabs(next - phi) < 1e-14;
    phi = next;
    if (done) break;
  }
  const double s = std::sin(phi), c = std::cos(phi);
  h = p * c + x[2] * s - a_wgs84 * std::sqrt(1.0 - e2_wgs84 * s * s);
  lat = phi / pi_180;
  lon = lon_near + std::remainder(std::atan2(x[1], x[0]) / pi_180 - lon_near, 360.0);
}

} // namespace torva_sim
