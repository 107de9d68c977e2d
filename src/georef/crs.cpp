#include "georef/crs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>

#include <proj.h>
#include <proj_experimental.h>

#include "text/stop.hpp"

namespace torva {

namespace {

constexpr const char *wgs84 = "EPSG:4326";

struct context_deleter {
  void operator()(PJ_CONTEXT *c) const { proj_context_destroy(c); }
};
struct object_deleter {
  void operator()(PJ *p) const { proj_destroy(p); }
};
using context_ptr = std::unique_ptr<PJ_CONTEXT, context_deleter>;
using object_ptr = std::unique_ptr<PJ, object_deleter>;

// A context of our own that keeps PROJ from printing on standard error: its
// complaints reach the user through our messages.
context_ptr quiet_context() {
  context_ptr ctx(proj_context_create());
  if (ctx) proj_log_level(ctx.get(), PJ_LOG_NONE);
  return ctx;
}

std::string last_error(PJ_CONTEXT *ctx) {
  const int e = proj_context_errno(ctx);
  const char *s = e != 0 ? proj_context_errno_string(ctx, e) : nullptr;
  // PROJ has no words for some failures, an unknown code among them.
  if (!s || std::string_view(s).substr(0, 13) == "Unknown error") return "";
  return s;
}

std::string in_parentheses(const std::string &s) {
  return s.empty() ? s : " (" + s + ")";
}

bool is_proj_string(std::string_view s) {
  return s.substr(0, 1) == "+" || s.substr(0, 5) == "proj=";
}

// A PROJ string names a CRS only with "+type=crs"; users of cs2cs are used
// to leaving it out.
object_ptr create_crs(PJ_CONTEXT *ctx, const std::string &definition) {
  object_ptr obj(proj_create(ctx, definition.c_str()));
  if (obj && is_proj_string(definition) && !proj_is_crs(obj.get()))
    obj.reset(proj_create(ctx, (definition + " +type=crs").c_str()));
  return obj;
}

// The projected system itself, also when it comes with a transformation
// to WGS 84 attached (a PROJ string with +towgs84).
object_ptr projected_part(PJ_CONTEXT *ctx, PJ *crs) {
  if (proj_get_type(crs) == PJ_TYPE_PROJECTED_CRS) return object_ptr(proj_clone(ctx, crs));
  if (proj_get_type(crs) == PJ_TYPE_BOUND_CRS) {
    object_ptr base(proj_get_source_crs(ctx, crs));
    if (base && proj_get_type(base.get()) == PJ_TYPE_PROJECTED_CRS) return base;
  }
  return nullptr;
}

const char *kind_of(PJ *crs) {
  switch (proj_get_type(crs)) {
  case PJ_TYPE_GEOGRAPHIC_2D_CRS:
  case PJ_TYPE_GEOGRAPHIC_3D_CRS:
  case PJ_TYPE_GEOGRAPHIC_CRS:
    return "a geographic system";
  case PJ_TYPE_GEOCENTRIC_CRS:
    return "a geocentric system";
  case PJ_TYPE_VERTICAL_CRS:
    return "a vertical system";
  case PJ_TYPE_COMPOUND_CRS:
    return "a compound system with heights of its own";
  default:
    return proj_is_crs(crs) ? "not a projected system" : "not a coordinate system";
  }
}

object_ptr wgs84_to(PJ_CONTEXT *ctx, const std::string &definition) {
  object_ptr op(proj_create_crs_to_crs(ctx, wgs84, definition.c_str(), nullptr));
  if (!op && is_proj_string(definition))
    op.reset(proj_create_crs_to_crs(ctx, wgs84, (definition + " +type=crs").c_str(), nullptr));
  if (!op) return nullptr;
  // Longitude and easting first, whatever order the systems define.
  return object_ptr(proj_normalize_for_visualization(ctx, op.get()));
}

std::string wkt1_of(PJ_CONTEXT *ctx, PJ *crs) {
  const char *const options[] = {"MULTILINE=NO", nullptr};
  const char *wkt = proj_as_wkt(ctx, crs, PJ_WKT1_GDAL, options);
  return wkt ? wkt : "";
}

// WKT has no way to quote a double quote inside a name.
std::string wkt_safe(std::string s) {
  for (char &c : s)
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) c = '\'';
  return s;
}

// The system given with the heights above the geoid grid of geoid_file,
// as the LAS file names it; null when PROJ cannot build it, with why.
object_ptr above_geoid(PJ_CONTEXT *ctx, PJ *given, PJ *horizontal, const std::string &geoid_file,
                       const char *&why) {
  const std::string grid = wkt_safe(geoid_file);
  const std::string height = "height above geoid (grid " + grid + ")";
  object_ptr vertical(proj_create_vertical_crs(ctx, height.c_str(),
                                               ("geoid of grid " + grid).c_str(), "metre", 1.0));
  if (!vertical) {
    why = "no height system for the geoid grid with";
    return nullptr;
  }
  const std::string name = std::string(proj_get_name(horizontal)) + " + " + height;
  object_ptr whole(proj_create_compound_crs(ctx, name.c_str(), given, vertical.get()));
  if (!whole) why = "no compound system with the geoid grid for";
  return whole;
}

double axis_unit_in_metres(PJ_CONTEXT *ctx, PJ *projected) {
  object_ptr cs(proj_crs_get_coordinate_system(ctx, projected));
  double factor = 1.0;
  if (!cs || !proj_cs_get_axis_info(ctx, cs.get(), 0, nullptr, nullptr, nullptr, &factor, nullptr,
                                    nullptr, nullptr))
    return 1.0;
  return factor > 0.0 ? factor : 1.0;
}

} // namespace

std::string decimal(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string crs_option_error(const std::string &crs, std::size_t geoid_name_length) {
  if (crs == "utm") return "";
  if (crs.empty()) return "give \"utm\" or a projected system such as EPSG:32632";
  const std::string quoted = "\"" + crs + "\"";
  context_ptr ctx = quiet_context();
  if (!ctx) return "PROJ cannot start";
  object_ptr obj = create_crs(ctx.get(), crs);
  if (!obj) return "PROJ does not know " + quoted + in_parentheses(last_error(ctx.get()));
  object_ptr projected = projected_part(ctx.get(), obj.get());
  if (!projected)
    return quoted + " is " + kind_of(obj.get()) +
           "; give a projected system such as EPSG:32632, or \"utm\", or leave --crs out for "
           "WGS 84 longitude and latitude";
  if (!wgs84_to(ctx.get(), crs))
    return "PROJ finds no transformation from WGS 84 to " + quoted +
           in_parentheses(last_error(ctx.get()));
  const std::string wkt = wkt1_of(ctx.get(), obj.get());
  if (wkt.empty())
    return "PROJ cannot write " + quoted + " as WKT" + in_parentheses(last_error(ctx.get()));
  // The system named in full would make the message as long as the WKT.
  const auto too_long = [](std::size_t size, const char *with) {
    return "the system's WKT takes " + std::to_string(size) + " bytes" + with +
           ", and a LAS file's WKT record holds at most " + std::to_string(las_wkt_limit);
  };
  if (wkt.size() > las_wkt_limit) return too_long(wkt.size(), "");
  if (geoid_name_length > 0) {
    const char *why = "";
    object_ptr whole = above_geoid(ctx.get(), obj.get(), projected.get(),
                                   std::string(geoid_name_length, 'x'), why);
    const std::string both = whole ? wkt1_of(ctx.get(), whole.get()) : "";
    if (both.size() > las_wkt_limit)
      return too_long(both.size(), " with the height system of a geoid grid (line 3)");
  }
  return "";
}

std::string utm_crs_for(double lat, double lon) {
  if (!(lat >= -80.0 && lat <= 84.0) || !std::isfinite(lon))
    stop("*** --crs utm: the flight's first point, at latitude " + decimal(lat, 7) +
         ", lies outside the UTM zones (80 S to 84 N); name a projected system");
  double l = std::fmod(lon + 180.0, 360.0);
  if (l < 0.0) l += 360.0;
  int zone = static_cast<int>(l / 6.0) + 1;
  if (zone > 60) zone = 60;
  const double lon180 = l - 180.0;
  if (lat >= 56.0 && lat < 64.0 && lon180 >= 3.0 && lon180 < 12.0) zone = 32;
  if (lat >= 72.0) {
    if (lon180 >= 0.0 && lon180 < 9.0)
      zone = 31;
    else if (lon180 >= 9.0 && lon180 < 21.0)
      zone = 33;
    else if (lon180 >= 21.0 && lon180 < 33.0)
      zone = 35;
    else if (lon180 >= 33.0 && lon180 < 42.0)
      zone = 37;
  }
  return "EPSG:" + std::to_string((lat >= 0.0 ? 32600 : 32700) + zone);
}

namespace {
// Units are given as doubles (0.3048, 0.01): a power of ten counts as
// reached within this share.
constexpr double unit_slack = 1e-9;
} // namespace

double las_counts_per_unit(double unit_in_metres) {
  const double millimetre = 1000.0 * unit_in_metres; // counts per unit for a millimetre
  if (unit_in_metres >= 1.0) return millimetre;
  double p = 1.0;
  while (p < millimetre * (1.0 - unit_slack)) p *= 10.0;
  while (p / 10.0 >= millimetre * (1.0 - unit_slack)) p /= 10.0;
  return p;
}

double las_offset_step(double unit_in_metres) {
  const double room = 100000.0 * (1.0 + unit_slack); // metres
  double p = 1.0;
  while (p * unit_in_metres > room && p > 1e-12) p /= 10.0;
  while (p * 10.0 * unit_in_metres <= room) p *= 10.0;
  return p;
}

las_crs resolve_las_crs(const std::string &option, double first_lat, double first_lon,
                        const std::string &geoid_file) {
  las_crs out;
  out.projected = !option.empty();
  if (out.projected) out.definition = option == "utm" ? utm_crs_for(first_lat, first_lon) : option;
  const std::string shown = out.projected ? out.definition : std::string(wgs84);

  context_ptr ctx = quiet_context();
  if (!ctx) stop("*** LAS output: PROJ cannot start");
  auto fail = [&](const std::string &what) {
    stop("*** LAS output: " + what + " \"" + shown + "\"" + in_parentheses(last_error(ctx.get())));
  };
  object_ptr given = create_crs(ctx.get(), shown);
  if (!given) fail("PROJ does not know");
  object_ptr horizontal = out.projected ? projected_part(ctx.get(), given.get())
                                        : object_ptr(proj_clone(ctx.get(), given.get()));
  if (!horizontal) fail("no projected system in");
  if (out.projected) out.unit_in_metres = axis_unit_in_metres(ctx.get(), horizontal.get());

  object_ptr whole;
  if (geoid_file.empty()) {
    whole = std::move(given);
  } else {
    const char *why = "";
    whole = above_geoid(ctx.get(), given.get(), horizontal.get(), geoid_file, why);
    if (!whole) fail(why);
  }
  out.name = proj_get_name(whole.get());
  out.wkt = wkt1_of(ctx.get(), whole.get());
  if (out.wkt.empty()) fail("cannot write as WKT");
  return out;
}

crs_projector::crs_projector(const std::string &definition, double unit_in_metres) {
  context_ptr ctx = quiet_context();
  if (!ctx) stop("*** LAS output: PROJ cannot start");
  object_ptr op = wgs84_to(ctx.get(), definition);
  if (!op)
    stop("*** LAS output: no transformation from WGS 84 to \"" + definition + "\"" +
         in_parentheses(last_error(ctx.get())));
  pj_ = op.release();
  ctx_ = ctx.release();
  if (unit_in_metres > 0.0) tolerance_ = interpolation_tolerance / unit_in_metres;
}

crs_projector::~crs_projector() {
  proj_destroy(pj_);
  proj_context_destroy(ctx_);
}

void crs_projector::project_exactly(double *x, double *y, std::size_t n) {
  if (n == 0) return;
  proj_trans_generic(pj_, PJ_FWD, x, sizeof(double), n, y, sizeof(double), n, nullptr, 0, 0,
                     nullptr, 0, 0);
  // PROJ marks a point it could not project with HUGE_VAL; a stray NaN in
  // the input must end up the same way.
  for (std::size_t k = 0; k < n; ++k)
    if (!std::isfinite(x[k]) || !std::isfinite(y[k])) x[k] = y[k] = HUGE_VAL;
}

void crs_projector::project(double *x, double *y, std::size_t n) {
  project_part(x, y, n, 0);
}

// A batch too wide for one interpolation is halved: the points of a scan
// line run along it, so each half covers half the extent and strays an
// eighth as far.
void crs_projector::project_part(double *x, double *y, std::size_t n, int depth) {
  if (n >= interpolation_batch && interpolate(x, y, n)) {
    ++interpolated_;
    return;
  }
  if (depth < max_halvings && n >= 2 * interpolation_batch) {
    const std::size_t half = n / 2;
    project_part(x, y, half, depth + 1);
    project_part(x + half, y + half, n - half, depth + 1);
    return;
  }
  ++exact_;
  project_exactly(x, y, n);
}

namespace {

// The quadratic through values at 0, 1/2 and 1: f0 + b t + c t².
void quadratic_through(double f0, double f1, double f2, double q[3]) {
  q[0] = f0;
  q[1] = -3.0 * f0 + 4.0 * f1 - f2;
  q[2] = 2.0 * (f0 - 2.0 * f1 + f2);
}

// The biquadratic through values at a 3 x 3 grid of nodes over a batch's
// extent, as a polynomial in u (along the longitude) and v (along the
// latitude), both 0 to 1 over the extent.
struct biquadratic {
  double c[3][3]; // c[i][j]: the coefficient of u^i v^j

  // f[3 * row + column], rows along the latitude.
  explicit biquadratic(const double *f) {
    double rows[3][3];
    for (int r = 0; r < 3; ++r) quadratic_through(f[3 * r], f[3 * r + 1], f[3 * r + 2], rows[r]);
    for (int i = 0; i < 3; ++i) quadratic_through(rows[0][i], rows[1][i], rows[2][i], c[i]);
  }
  double at(double u, double v) const {
    const double a = c[0][0] + v * (c[0][1] + v * c[0][2]);
    const double b = c[1][0] + v * (c[1][1] + v * c[1][2]);
    const double q = c[2][0] + v * (c[2][1] + v * c[2][2]);
    return a + u * (b + u * q);
  }
};

} // namespace

bool crs_projector::interpolate(double *x, double *y, std::size_t n) {
  double lon_lo = 0.0, lon_hi = 0.0, lat_lo = 0.0, lat_hi = 0.0;
  std::size_t first = n, last = n, finite = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!std::isfinite(x[k]) || !std::isfinite(y[k])) continue;
    if (finite++ == 0) {
      lon_lo = lon_hi = x[k];
      lat_lo = lat_hi = y[k];
      first = k;
    }
    last = k;
    lon_lo = std::min(lon_lo, x[k]);
    lon_hi = std::max(lon_hi, x[k]);
    lat_lo = std::min(lat_lo, y[k]);
    lat_hi = std::max(lat_hi, y[k]);
  }
  if (finite == 0 || lon_hi - lon_lo > interpolation_span || lat_hi - lat_lo > interpolation_span)
    return false;

  // A batch along a line of latitude or longitude still needs a grid.
  constexpr double least = 1e-6;
  const double dlon = std::max(lon_hi - lon_lo, least), dlat = std::max(lat_hi - lat_lo, least);
  // Nine nodes, four points halfway between them where the interpolation
  // is weakest, and the first, a middle and the last point of the batch.
  const double between[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
  std::size_t mid = first + (last - first) / 2;
  if (!std::isfinite(x[mid]) || !std::isfinite(y[mid])) mid = first;
  const std::size_t own[3] = {first, mid, last};
  double u[16], v[16], px[16], py[16];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      u[3 * r + c] = 0.5 * c;
      v[3 * r + c] = 0.5 * r;
    }
  for (int k = 0; k < 4; ++k) {
    u[9 + k] = between[k][0];
    v[9 + k] = between[k][1];
  }
  for (int k = 0; k < 16; ++k) {
    px[k] = lon_lo + u[k] * dlon;
    py[k] = lat_lo + v[k] * dlat;
  }
  for (int k = 0; k < 3; ++k) {
    px[13 + k] = x[own[k]];
    py[13 + k] = y[own[k]];
    u[13 + k] = (x[own[k]] - lon_lo) / dlon;
    v[13 + k] = (y[own[k]] - lat_lo) / dlat;
  }
  project_exactly(px, py, 16);
  for (int k = 0; k < 16; ++k)
    if (!std::isfinite(px[k])) return false;

  // Relative to the middle node, so that the sums stay small.
  const double e0 = px[4], n0 = py[4];
  double fe[9], fn[9];
  for (int k = 0; k < 9; ++k) {
    fe[k] = px[k] - e0;
    fn[k] = py[k] - n0;
  }
  const biquadratic east(fe), north(fn);
  for (int k = 9; k < 16; ++k)
    if (!(std::fabs(east.at(u[k], v[k]) + e0 - px[k]) <= tolerance_ &&
          std::fabs(north.at(u[k], v[k]) + n0 - py[k]) <= tolerance_))
      return false;

  const double per_lon = 1.0 / dlon, per_lat = 1.0 / dlat;
  for (std::size_t k = 0; k < n; ++k) {
    if (!std::isfinite(x[k]) || !std::isfinite(y[k])) {
      x[k] = y[k] = HUGE_VAL;
      continue;
    }
    const double uk = (x[k] - lon_lo) * per_lon, vk = (y[k] - lat_lo) * per_lat;
    x[k] = east.at(uk, vk) + e0;
    y[k] = north.at(uk, vk) + n0;
  }
  return true;
}

} // namespace torva
