#include "las/units.hpp"

#include <proj.h>

#include <cmath>
#include <memory>
#include <string>

namespace torva::las {
namespace {

struct proj_deleter {
  void operator()(PJ_CONTEXT *c) const { proj_context_destroy(c); }
  void operator()(PJ *p) const { proj_destroy(p); }
};
using proj_context = std::unique_ptr<PJ_CONTEXT, proj_deleter>;
using proj_object = std::unique_ptr<PJ, proj_deleter>;

// A context that keeps quiet: a record PROJ cannot read is simply one
// without units, not a message on standard error.
proj_context quiet_context() {
  proj_context c(proj_context_create());
  if (c) proj_log_level(c.get(), PJ_LOG_NONE);
  return c;
}

// The units EPSG defines exactly, known without PROJ's database.
constexpr double us_foot = 1200.0 / 3937.0;

length_unit checked(double metres, const char *name) {
  // A length unit is somewhere between a millimetre and a thousand kilometres.
  if (!(metres >= 1e-3 && metres <= 1e6) || !name) return {};
  // Any name a record gives goes into labels: a few words at most.
  return {metres, std::string(name).substr(0, 40)};
}

// The unit of axis `index` of a CRS's coordinate system.
length_unit axis_unit(PJ_CONTEXT *ctx, const PJ *crs, int index) {
  const proj_object cs(proj_crs_get_coordinate_system(ctx, crs));
  if (!cs || proj_cs_get_axis_count(ctx, cs.get()) <= index) return {};
  double factor = 0;
  const char *name = nullptr;
  if (!proj_cs_get_axis_info(ctx, cs.get(), index, nullptr, nullptr, nullptr, &factor, &name,
                             nullptr, nullptr))
    return {};
  return checked(factor, name);
}

// Adds what a single (not compound) CRS says.
void single_units(PJ_CONTEXT *ctx, const PJ *crs, crs_units &u) {
  const proj_object cs(proj_crs_get_coordinate_system(ctx, crs));
  const int axes = cs ? proj_cs_get_axis_count(ctx, cs.get()) : 0;
  switch (proj_get_type(crs)) {
  case PJ_TYPE_PROJECTED_CRS:
    u.across = axis_unit(ctx, crs, 0);
    if (axes == 3) u.up = axis_unit(ctx, crs, 2);
    break;
  case PJ_TYPE_GEOGRAPHIC_3D_CRS:
    if (axes == 3) u.up = axis_unit(ctx, crs, 2);
    break;
  case PJ_TYPE_VERTICAL_CRS:
    u.up = axis_unit(ctx, crs, 0);
    break;
  default:
    break;
  }
}

crs_units units_of(PJ_CONTEXT *ctx, const PJ *crs) {
  crs_units u;
  if (!crs) return u;
  proj_object source;
  if (proj_get_type(crs) == PJ_TYPE_BOUND_CRS) {
    source.reset(proj_get_source_crs(ctx, crs));
    crs = source.get();
    if (!crs) return u;
  }
  if (proj_get_type(crs) == PJ_TYPE_COMPOUND_CRS) {
    for (int k = 0; k < 2; ++k) {
      const proj_object part(proj_crs_get_sub_crs(ctx, crs, k));
      if (part) single_units(ctx, part.get(), u);
    }
    return u;
  }
  single_units(ctx, crs, u);
  return u;
}

} // namespace

crs_units units_from_wkt(const std::string &wkt) {
  const proj_context ctx = quiet_context();
  if (!ctx || wkt.empty()) return {};
  const char *const options[] = {"STRICT=NO", nullptr};
  PROJ_STRING_LIST warnings = nullptr, errors = nullptr;
  const proj_object crs(proj_create_from_wkt(ctx.get(), wkt.c_str(), options, &warnings, &errors));
  proj_string_list_destroy(warnings);
  proj_string_list_destroy(errors);
  return units_of(ctx.get(), crs.get());
}

length_unit unit_from_epsg(int code) {
  switch (code) {
  case 9001:
    return metre;
  case 9002:
    return {0.3048, "foot"};
  case 9003:
    return {us_foot, "US survey foot"};
  default:
    break;
  }
  if (code <= 0 || code >= 32767) return {}; // 32767: user-defined, said elsewhere
  const proj_context ctx = quiet_context();
  if (!ctx) return {};
  const std::string id = std::to_string(code);
  const char *name = nullptr, *category = nullptr;
  double factor = 0;
  if (!proj_uom_get_info_from_database(ctx.get(), "EPSG", id.c_str(), &name, &factor, &category) ||
      !category || std::string(category) != "linear")
    return {};
  return checked(factor, name);
}

crs_units units_from_epsg_crs(int code) {
  if (code <= 0 || code >= 32767) return {};
  const proj_context ctx = quiet_context();
  if (!ctx) return {};
  const std::string id = std::to_string(code);
  const proj_object crs(
      proj_create_from_database(ctx.get(), "EPSG", id.c_str(), PJ_CATEGORY_CRS, 0, nullptr));
  return units_of(ctx.get(), crs.get());
}

std::string unit_symbol(const length_unit &u) {
  if (u.metres == 1) return "m";
  if (u.metres == 0.3048) return "ft";
  if (u.metres == us_foot || u.name == "US survey foot") return "US ft";
  return u.name;
}

std::string unit_plural(const length_unit &u) {
  if (u.metres == 1) return "metres";
  if (u.metres == 0.3048) return "feet";
  if (u.metres == us_foot || u.name == "US survey foot") return "US survey feet";
  return u.name;
}

} // namespace torva::las
