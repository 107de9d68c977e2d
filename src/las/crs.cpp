#include "las/crs.hpp"

#include <proj.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace torva::las {

struct crs_handle {
  PJ_CONTEXT *ctx = nullptr;
  PJ *crs = nullptr;
  crs_handle() : ctx(proj_context_create()) {
    if (ctx) proj_log_level(ctx, PJ_LOG_NONE);
  }
  ~crs_handle() {
    if (crs) proj_destroy(crs);
    if (ctx) proj_context_destroy(ctx);
  }
  crs_handle(const crs_handle &) = delete;
  crs_handle &operator=(const crs_handle &) = delete;
};

namespace {

struct pj_ptr {
  PJ *p = nullptr;
  explicit pj_ptr(PJ *q) : p(q) {}
  ~pj_ptr() {
    if (p) proj_destroy(p);
  }
  pj_ptr(const pj_ptr &) = delete;
  pj_ptr &operator=(const pj_ptr &) = delete;
};

// The inline value of a GeoTIFF key, 0 when absent or stored elsewhere.
unsigned geokey(const std::vector<std::uint16_t> &keys, unsigned id) {
  if (keys.size() < 4) return 0;
  const std::size_t n = std::min<std::size_t>(keys[3], (keys.size() - 4) / 4);
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint16_t *e = &keys[4 + 4 * k];
    if (e[0] == id && e[1] == 0) return e[3];
  }
  return 0;
}

// EPSG linear unit codes of GeoTIFF: metre, foot, US survey foot.
double unit_of_code(unsigned code) {
  switch (code) {
  case 9001:
    return 1;
  case 9002:
    return 0.3048;
  case 9003:
    return 1200.0 / 3937.0;
  default:
    return 0;
  }
}

// Metres (or radians) per unit of axis `axis` of a CRS's coordinate system; 0 when unknown.
double axis_unit(PJ_CONTEXT *ctx, const PJ *crs, int axis) {
  pj_ptr cs(proj_crs_get_coordinate_system(ctx, crs));
  if (!cs.p || proj_cs_get_axis_count(ctx, cs.p) <= axis) return 0;
  double factor = 0;
  if (!proj_cs_get_axis_info(ctx, cs.p, axis, nullptr, nullptr, nullptr, &factor, nullptr, nullptr,
                             nullptr))
    return 0;
  return factor;
}

bool is_geographic(PJ_TYPE t) {
  return t == PJ_TYPE_GEOGRAPHIC_2D_CRS || t == PJ_TYPE_GEOGRAPHIC_3D_CRS;
}

} // namespace

file_crs describe_crs(const las_info &info) {
  file_crs out;
  std::string definition;
  const std::vector<std::uint16_t> &keys = info.crs_geokeys;
  if (!info.crs_wkt.empty()) {
    definition = info.crs_wkt;
  } else if (!keys.empty()) {
    const unsigned projected = geokey(keys, 3072), geographic = geokey(keys, 2048),
                   vertical = geokey(keys, 4096);
    const unsigned horizontal = projected ? projected : geographic;
    if (horizontal > 0 && horizontal < 32767) {
      definition = "EPSG:" + std::to_string(horizontal);
      if (vertical > 0 && vertical < 32767) definition += "+" + std::to_string(vertical);
    } else {
      // A system defined in the keys themselves: compared key by key, its
      // units taken from the unit keys.
      out.known = true;
      out.geographic = info.crs == crs_kind::geographic;
      for (std::uint16_t k : keys) out.raw += std::to_string(k) + ",";
      const double h = unit_of_code(geokey(keys, 3076)), v = unit_of_code(geokey(keys, 4099));
      out.h_unit = h > 0 ? h : 1;
      out.v_unit = v > 0 ? v : out.geographic ? 1 : out.h_unit;
      out.label = "a system defined in GeoTIFF keys";
      return out;
    }
  } else {
    out.label = "no coordinate system";
    return out;
  }

  auto h = std::make_shared<crs_handle>();
  if (!h->ctx) throw las_error("cannot start PROJ to read the coordinate system");
  h->crs = proj_create(h->ctx, definition.c_str());
  if (!h->crs || !proj_is_crs(h->crs))
    throw las_error("its coordinate system is not one PROJ can read");
  out.known = true;
  const char *name = proj_get_name(h->crs);
  out.label = name ? name : "an unnamed coordinate system";

  PJ *top = h->crs;
  pj_ptr source(proj_get_type(top) == PJ_TYPE_BOUND_CRS ? proj_get_source_crs(h->ctx, top)
                                                        : nullptr);
  if (source.p) top = source.p;
  const bool compound = proj_get_type(top) == PJ_TYPE_COMPOUND_CRS;
  pj_ptr horiz_sub(compound ? proj_crs_get_sub_crs(h->ctx, top, 0) : nullptr);
  pj_ptr vert_sub(compound ? proj_crs_get_sub_crs(h->ctx, top, 1) : nullptr);
  const PJ *horiz = compound ? horiz_sub.p : top;
  pj_ptr horiz_source(horiz && proj_get_type(horiz) == PJ_TYPE_BOUND_CRS
                          ? proj_get_source_crs(h->ctx, horiz)
                          : nullptr);
  if (horiz_source.p) horiz = horiz_source.p;
  if (!horiz) throw las_error("its coordinate system has no horizontal part");

  const PJ_TYPE type = proj_get_type(horiz);
  if (is_geographic(type)) {
    out.geographic = true;
    const double f = axis_unit(h->ctx, horiz, 0);
    if (std::fabs(f - std::numbers::pi / 180) > 1e-12)
      throw las_error("its geographic coordinates are not in degrees (" + out.label + ")");
    out.v_unit = type == PJ_TYPE_GEOGRAPHIC_3D_CRS ? axis_unit(h->ctx, horiz, 2) : 1;
  } else if (type == PJ_TYPE_PROJECTED_CRS) {
    out.h_unit = axis_unit(h->ctx, horiz, 0);
    out.v_unit = out.h_unit; // heights in the grid's unit unless a vertical system says otherwise
  } else {
    throw las_error("its coordinate system is neither geographic nor projected (" + out.label +
                    ")");
  }
  if (vert_sub.p) out.v_unit = axis_unit(h->ctx, vert_sub.p, 0);
  if (!(out.h_unit > 0) || !(out.v_unit > 0))
    throw las_error("the units of its coordinate system are unknown (" + out.label + ")");
  out.handle = std::move(h);
  return out;
}

bool same_crs(const file_crs &a, const file_crs &b) {
  if (a.known != b.known) return false;
  if (!a.known) return true;
  if (a.handle && b.handle)
    return proj_is_equivalent_to(a.handle->crs, b.handle->crs,
                                 PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) != 0;
  if (a.handle || b.handle) return false;
  return a.raw == b.raw;
}

} // namespace torva::las
