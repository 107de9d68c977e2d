#include "georef/crs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include <proj.h>
#include <proj_experimental.h>

#include "text/stop.hpp"

namespace torva {

namespace {

constexpr const char *wgs84 = "EPSG:4326";
constexpr const char *wgs84_3d = "EPSG:4979";
// What "utm" stands for before the flight's first point is known: every
// zone has the datum of this one.
constexpr const char *some_utm_zone = "EPSG:32632";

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

bool is_compound(PJ *crs) {
  return proj_get_type(crs) == PJ_TYPE_COMPOUND_CRS;
}

// The projected system itself, also when it comes with a transformation
// to WGS 84 attached (a PROJ string with +towgs84), or as the horizontal
// part of a system with a vertical one.
object_ptr projected_part(PJ_CONTEXT *ctx, PJ *crs) {
  if (proj_get_type(crs) == PJ_TYPE_PROJECTED_CRS) return object_ptr(proj_clone(ctx, crs));
  if (proj_get_type(crs) == PJ_TYPE_BOUND_CRS) {
    object_ptr base(proj_get_source_crs(ctx, crs));
    if (base && proj_get_type(base.get()) == PJ_TYPE_PROJECTED_CRS) return base;
  }
  if (is_compound(crs)) {
    object_ptr horizontal(proj_crs_get_sub_crs(ctx, crs, 0));
    object_ptr vertical(proj_crs_get_sub_crs(ctx, crs, 1));
    if (horizontal && vertical && proj_get_type(vertical.get()) == PJ_TYPE_VERTICAL_CRS &&
        !is_compound(horizontal.get()))
      return projected_part(ctx, horizontal.get());
  }
  return nullptr;
}

bool is_geographic(PJ *crs) {
  switch (proj_get_type(crs)) {
  case PJ_TYPE_GEOGRAPHIC_2D_CRS:
  case PJ_TYPE_GEOGRAPHIC_3D_CRS:
  case PJ_TYPE_GEOGRAPHIC_CRS:
    return true;
  default:
    return false;
  }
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
  case PJ_TYPE_PROJECTED_CRS:
    return "a projected system";
  case PJ_TYPE_COMPOUND_CRS:
    return "a compound system without a projected horizontal part";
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

// The system with ellipsoidal heights, as the datum change carries them.
object_ptr in_3d(PJ_CONTEXT *ctx, PJ *crs) {
  object_ptr p(proj_crs_promote_to_3D(ctx, nullptr, crs));
  return p ? std::move(p) : object_ptr(proj_clone(ctx, crs));
}

// The frame's system as given, in three dimensions; WGS 84 for "".
object_ptr frame_crs(PJ_CONTEXT *ctx, const std::string &frame) {
  object_ptr crs = create_crs(ctx, frame.empty() ? wgs84_3d : frame);
  return crs ? in_3d(ctx, crs.get()) : nullptr;
}

// The systems at both ends of the trajectory's way into --crs, in three
// dimensions, as PROJ's transformation takes them.
struct ends {
  object_ptr source, target;
};

ends ends_of(PJ_CONTEXT *ctx, const std::string &frame, const std::string &target) {
  ends e;
  e.source = frame_crs(ctx, frame);
  e.target = create_crs(ctx, target);
  if (e.target && !is_compound(e.target.get())) e.target = in_3d(ctx, e.target.get());
  return e;
}

// The transformation of the trajectory's positions into the system: WGS 84
// longitude and latitude alone, as always, or the frame's positions with
// their heights (the epoch goes with each point).
//
// From a frame PROJ takes a good part of a second to find its
// transformations, which every thread's projector would repeat: the one
// found first is kept, in a context of its own, and cloned.
object_ptr transformation(PJ_CONTEXT *ctx, const std::string &frame, bool three_d,
                          const std::string &target) {
  if (!three_d) return wgs84_to(ctx, target);
  static std::mutex m;
  static context_ptr kept_ctx;
  static object_ptr kept;
  static std::string kept_for;
  const std::string key = frame + '\n' + target;
  std::lock_guard lock(m);
  if (!kept || key != kept_for) {
    kept.reset();
    kept_for.clear();
    if (!kept_ctx) kept_ctx = quiet_context();
    if (!kept_ctx) return nullptr;
    const ends e = ends_of(kept_ctx.get(), frame, target);
    if (!e.source || !e.target) return nullptr;
    object_ptr op(proj_create_crs_to_crs_from_pj(kept_ctx.get(), e.source.get(), e.target.get(),
                                                 nullptr, nullptr));
    if (!op) return nullptr;
    kept.reset(proj_normalize_for_visualization(kept_ctx.get(), op.get()));
    if (!kept) return nullptr;
    kept_for = key;
  }
  return object_ptr(proj_clone(ctx, kept.get()));
}

bool dynamic_frame(PJ_CONTEXT *ctx, PJ *crs) {
  object_ptr geodetic(proj_crs_get_geodetic_crs(ctx, crs));
  if (!geodetic) return false;
  object_ptr datum(proj_crs_get_datum(ctx, geodetic.get()));
  return datum && proj_get_type(datum.get()) == PJ_TYPE_DYNAMIC_GEODETIC_REFERENCE_FRAME;
}

std::string name_of(PJ *obj) {
  const char *n = obj ? proj_get_name(obj) : nullptr;
  return n ? n : "";
}

std::string metres(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string year(double epoch) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.10g", epoch);
  return buf;
}

// What PROJ says of a coordinate operation: its name, without the axis
// swaps that put longitude first, its accuracy in metres (negative when
// PROJ does not know it; a conversion alone changes no datum and is
// exact), whether a ballpark takes two datums for one, and whether one
// takes ellipsoidal heights for heights of their own (a compound target).
struct rating {
  std::string name;
  double accuracy = -1.0;
  bool ballpark = false;
  bool ballpark_heights = false;
};

bool has_heights_of_their_own(PJ *crs) {
  return crs && (is_compound(crs) || proj_get_type(crs) == PJ_TYPE_VERTICAL_CRS);
}

// The steps' names, the axis swaps left out.
void step_names(PJ_CONTEXT *ctx, PJ *op, std::string &names) {
  if (proj_get_type(op) == PJ_TYPE_CONCATENATED_OPERATION) {
    const int steps = proj_concatoperation_get_step_count(ctx, op);
    for (int k = 0; k < steps; ++k)
      if (object_ptr step{proj_concatoperation_get_step(ctx, op, k)})
        step_names(ctx, step.get(), names);
    return;
  }
  const std::string name = name_of(op);
  if (name.rfind("axis order change", 0) != 0) names += (names.empty() ? "" : " + ") + name;
}

rating rate(PJ_CONTEXT *ctx, PJ *op) {
  rating r;
  step_names(ctx, op, r.name);
  if (r.name.empty()) r.name = name_of(op);
  r.accuracy =
      proj_get_type(op) == PJ_TYPE_CONVERSION ? 0.0 : proj_coordoperation_get_accuracy(ctx, op);
  r.ballpark = proj_coordoperation_has_ballpark_transformation(ctx, op) != 0;
  // Heights of their own come from ellipsoidal heights through a geoid
  // model, which is a grid: a ballpark without one, or one PROJ names a
  // ballpark of heights, takes the one height for the other. (The C API
  // does not part the horizontal and vertical halves of such a step.)
  object_ptr to(proj_get_target_crs(ctx, op));
  r.ballpark_heights = r.ballpark && has_heights_of_their_own(to.get()) &&
                       (proj_coordoperation_get_grid_used_count(ctx, op) == 0 ||
                        r.name.find("ballpark vertical") != std::string::npos);
  return r;
}

bool within(const rating &r, double limit) {
  return !r.ballpark && r.accuracy >= 0.0 && r.accuracy <= limit;
}

std::string described(const rating &r) {
  if (r.ballpark)
    return "the ballpark \"" + r.name +
           "\", which takes the two datums for one (they may lie a metre or more apart)";
  if (r.accuracy < 0.0) return "\"" + r.name + "\", whose accuracy it does not know";
  return "\"" + r.name + "\", accurate to " + metres(r.accuracy) + " m";
}

// The operations PROJ would choose from, anywhere on earth, with grids
// that are missing left out or kept.
std::vector<object_ptr> candidates(PJ_CONTEXT *ctx, const ends &e, PROJ_GRID_AVAILABILITY_USE use) {
  std::vector<object_ptr> all;
  PJ_OPERATION_FACTORY_CONTEXT *factory = proj_create_operation_factory_context(ctx, nullptr);
  if (!factory) return all;
  proj_operation_factory_context_set_spatial_criterion(ctx, factory,
                                                       PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
  proj_operation_factory_context_set_grid_availability_use(ctx, factory, use);
  proj_operation_factory_context_set_allow_use_intermediate_crs(ctx, factory,
                                                                PROJ_INTERMEDIATE_CRS_USE_ALWAYS);
  PJ_OBJ_LIST *list = proj_create_operations(ctx, e.source.get(), e.target.get(), factory);
  proj_operation_factory_context_destroy(factory);
  const int n = list ? proj_list_get_count(list) : 0;
  for (int k = 0; k < n; ++k)
    if (object_ptr op{proj_list_get(ctx, list, k)}) all.push_back(std::move(op));
  proj_list_destroy(list);
  return all;
}

// The grids that operations need and PROJ does not have, each named once.
std::string missing_grids(PJ_CONTEXT *ctx, const std::vector<object_ptr> &ops) {
  std::vector<std::string> names;
  for (const object_ptr &op : ops) {
    if (rate(ctx, op.get()).ballpark_heights) continue;
    const int grids = proj_coordoperation_get_grid_used_count(ctx, op.get());
    for (int k = 0; k < grids; ++k) {
      const char *name = nullptr;
      int available = 0;
      if (proj_coordoperation_get_grid_used(ctx, op.get(), k, &name, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, &available) &&
          !available && name && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
    }
  }
  std::string s;
  for (const std::string &n : names) s += (s.empty() ? "" : ", ") + n;
  return s;
}

// Why the heights of a system with heights of its own cannot be had from
// ellipsoidal heights: the grids its geoid models need, or none known.
std::string no_geoid_model(PJ_CONTEXT *ctx, const std::vector<object_ptr> &ops,
                           const std::string &system) {
  const std::string grids = missing_grids(ctx, ops);
  const char *path = proj_info().searchpath;
  if (grids.empty())
    return "PROJ finds no geoid model for the heights of \"" + system +
           "\" from these ellipsoidal heights, only a ballpark that would take the one for the "
           "other";
  const bool several = grids.find(", ") != std::string::npos;
  return "PROJ has no geoid model here for the heights of \"" + system + "\": its ways to them " +
         (several ? "need grids" : "need a grid") + " that PROJ's data folders (" +
         (path ? path : "") + ") do not hold, " + grids +
         ", and PROJ downloads nothing here; install " + (several ? "them" : "it") +
         " there, or give a projected system and a geoid grid in line 3";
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
  const bool own_heights = is_compound(obj.get());
  if (!(own_heights ? transformation(ctx.get(), "", true, crs) : wgs84_to(ctx.get(), crs)))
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
  if (geoid_name_length > 0 && !own_heights) {
    const char *why = "";
    object_ptr whole = above_geoid(ctx.get(), obj.get(), projected.get(),
                                   std::string(geoid_name_length, 'x'), why);
    const std::string both = whole ? wkt1_of(ctx.get(), whole.get()) : "";
    if (both.size() > las_wkt_limit)
      return too_long(both.size(), " with the height system of a geoid grid (line 3)");
  }
  return "";
}

std::string trajectory_frame_error(const std::string &value, datum_options &d) {
  std::string frame = value;
  d.epoch = std::numeric_limits<double>::quiet_NaN();
  if (const std::size_t at = value.rfind('@'); at != std::string::npos) {
    const std::string tail = value.substr(at + 1);
    char *end = nullptr;
    const double epoch = std::strtod(tail.c_str(), &end);
    if (tail.empty() || end != tail.c_str() + tail.size() || !std::isfinite(epoch))
      return "the epoch after @ is a decimal year, as in EPSG:7912@2026.9";
    // Whatever else, a year of two digits or with its decimal point lost.
    if (epoch < 1900.0 || epoch > 2100.0)
      return "an epoch of " + tail + " is no decimal year from 1900 to 2100";
    frame = value.substr(0, at);
    d.epoch = epoch;
  }
  d.frame = frame;
  if (frame.empty()) return "give a geographic system such as EPSG:7912 (ITRF2014)";
  const std::string quoted = "\"" + frame + "\"";
  context_ptr ctx = quiet_context();
  if (!ctx) return "PROJ cannot start";
  object_ptr obj = create_crs(ctx.get(), frame);
  if (!obj) return "PROJ does not know " + quoted + in_parentheses(last_error(ctx.get()));
  object_ptr base = proj_get_type(obj.get()) == PJ_TYPE_BOUND_CRS
                        ? object_ptr(proj_get_source_crs(ctx.get(), obj.get()))
                        : object_ptr(proj_clone(ctx.get(), obj.get()));
  if (!base || !is_geographic(base.get()))
    return quoted + " is " +
           (is_compound(obj.get()) ? "a system with heights of its own" : kind_of(obj.get())) +
           "; give the geographic system of the trajectory's positions and ellipsoidal heights, "
           "such as EPSG:7912 (ITRF2014), EPSG:4937 (ETRS89) or EPSG:6319 (NAD83(2011))";
  if (std::isnan(d.epoch) && dynamic_frame(ctx.get(), obj.get()))
    return quoted + " (" + name_of(obj.get()) +
           ") is a dynamic frame, in which the ground moves with the plates: give the epoch "
           "of the trajectory's positions, as in " +
           frame + "@2026.9";
  return "";
}

std::string datum_option_error(const std::string &crs, const datum_options &d,
                               std::size_t geoid_name_length) {
  const bool other_frame = !d.frame.empty();
  context_ptr ctx = quiet_context();
  if (!ctx) return "--trajectory-frame: PROJ cannot start";
  if (crs.empty()) {
    // The points stay in the frame, which the file names.
    if (!other_frame) return "";
    object_ptr frame = create_crs(ctx.get(), d.frame);
    object_ptr flat =
        frame ? object_ptr(proj_crs_demote_to_2D(ctx.get(), nullptr, frame.get())) : nullptr;
    std::string wkt = flat ? wkt1_of(ctx.get(), flat.get()) : "";
    if (wkt.empty())
      return "--trajectory-frame: PROJ cannot write \"" + d.frame +
             "\" as WKT for the LAS file, which holds the points in it without --crs";
    if (geoid_name_length > 0) {
      const char *why = "";
      object_ptr whole =
          above_geoid(ctx.get(), flat.get(), flat.get(), std::string(geoid_name_length, 'x'), why);
      wkt = whole ? wkt1_of(ctx.get(), whole.get()) : "";
    }
    if (wkt.size() > las_wkt_limit)
      return "--trajectory-frame: the system's WKT takes " + std::to_string(wkt.size()) +
             " bytes, and a LAS file's WKT record holds at most " + std::to_string(las_wkt_limit);
    return "";
  }
  const std::string target = crs == "utm" ? some_utm_zone : crs;
  object_ptr given = create_crs(ctx.get(), target);
  const bool own_heights = given && is_compound(given.get());
  if (!other_frame && !own_heights && !d.strict) return "";
  const ends e = ends_of(ctx.get(), d.frame, target);
  if (!e.source || !e.target) return "--crs: PROJ cannot build \"" + crs + "\"";
  const std::string from = name_of(e.source.get()), to = name_of(given.get());
  if (std::isnan(d.epoch) && dynamic_frame(ctx.get(), e.target.get()))
    return "--crs: \"" + to +
           "\" is in a dynamic frame, in which the ground moves with the plates: give the "
           "epoch of the trajectory's positions, as in --trajectory-frame " +
           (other_frame ? d.frame : std::string(wgs84_3d)) + "@2026.9";
  if (own_heights) {
    const std::vector<object_ptr> all = candidates(ctx.get(), e, PROJ_GRID_AVAILABILITY_IGNORED);
    const bool usable = std::any_of(all.begin(), all.end(), [&](const object_ptr &op) {
      return !rate(ctx.get(), op.get()).ballpark_heights &&
             proj_coordoperation_is_instantiable(ctx.get(), op.get());
    });
    if (!usable) return "--crs: " + no_geoid_model(ctx.get(), all, to);
  }
  if (d.strict) {
    const std::vector<object_ptr> usable =
        candidates(ctx.get(), e, PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID);
    std::vector<rating> rated;
    for (const object_ptr &op : usable) rated.push_back(rate(ctx.get(), op.get()));
    if (std::none_of(rated.begin(), rated.end(),
                     [&](const rating &r) { return within(r, d.max_error); })) {
      // The best PROJ has: the most accurate, a known accuracy before an
      // unknown one, a ballpark last.
      const auto better = [](const rating &a, const rating &b) {
        const auto rank = [](const rating &r) { return r.ballpark ? 2 : r.accuracy < 0.0 ? 1 : 0; };
        return rank(a) != rank(b) ? rank(a) < rank(b) : a.accuracy < b.accuracy;
      };
      const auto best = std::min_element(rated.begin(), rated.end(), better);
      return "--strict-datum: from " + from + " to " + to + " PROJ has no transformation within " +
             metres(d.max_error) + " m (--max-datum-error)" +
             (best == rated.end() ? std::string(" here") : ": the best is " + described(*best));
    }
  }
  return "";
}

bool crs_has_own_heights(const std::string &crs) {
  if (crs.empty() || crs == "utm") return false;
  context_ptr ctx = quiet_context();
  object_ptr obj = ctx ? create_crs(ctx.get(), crs) : nullptr;
  return obj && is_compound(obj.get());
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

namespace {

// The frame named for messages, with its epoch.
std::string frame_named(PJ_CONTEXT *ctx, const las_crs &c) {
  object_ptr frame = frame_crs(ctx, c.frame);
  std::string s = frame ? name_of(frame.get()) : c.frame;
  if (c.epoch != HUGE_VAL) s += " at epoch " + year(c.epoch);
  return s;
}

// The transformation PROJ takes at the flight's first point, judged: the
// note for standard error, or a stop.
void judge_transformation(PJ_CONTEXT *ctx, las_crs &out, const std::string &shown, double first_lat,
                          double first_lon, const datum_options &datum) {
  object_ptr op = transformation(ctx, out.frame, out.three_d, out.definition);
  if (!op)
    stop("*** LAS output: no transformation from " + frame_named(ctx, out) + " to \"" +
         out.definition + "\"" + in_parentheses(last_error(ctx)));
  const PJ_COORD at =
      proj_trans(op.get(), PJ_FWD, proj_coord(first_lon, first_lat, 0.0, out.epoch));
  // A first point that cannot be projected stops the run when the file
  // starts, saying so.
  if (!std::isfinite(at.v[0]) || !std::isfinite(at.v[1])) return;
  object_ptr used(proj_trans_get_last_used_operation(op.get()));
  const rating r = rate(ctx, used ? used.get() : op.get());
  const std::string way = "at the flight's first point PROJ takes " + frame_named(ctx, out) +
                          " to " + shown + " through " + described(r);
  if (r.ballpark_heights) {
    // A ballpark gives ellipsoidal heights for heights above a geoid.
    ends e = ends_of(ctx, out.frame, out.definition);
    std::vector<object_ptr> here;
    if (e.source && e.target) here = candidates(ctx, e, PROJ_GRID_AVAILABILITY_IGNORED);
    stop("*** LAS output: " + way + "; " + no_geoid_model(ctx, here, shown));
  }
  if (!within(r, datum.max_error)) {
    const std::string what =
        way + (r.ballpark || r.accuracy < 0.0
                   ? std::string()
                   : ", more than the " + metres(datum.max_error) + " m of --max-datum-error");
    if (datum.strict) stop("*** --strict-datum: " + what);
    out.note = what + "; --trajectory-frame names the trajectory's frame and epoch, "
                      "--strict-datum refuses such a run";
  }
  if (out.three_d && out.epoch == HUGE_VAL) {
    // A frame without an epoch must not need one.
    PJ_COORD a = proj_trans(op.get(), PJ_FWD, proj_coord(first_lon, first_lat, 0.0, 2000.0));
    PJ_COORD b = proj_trans(op.get(), PJ_FWD, proj_coord(first_lon, first_lat, 0.0, 2030.0));
    const double moved = std::max(
        {std::fabs(a.v[0] - b.v[0]), std::fabs(a.v[1] - b.v[1]), std::fabs(a.v[2] - b.v[2])});
    if (!(moved <= crs_projector::interpolation_tolerance))
      stop("*** LAS output: from " + frame_named(ctx, out) + " to " + shown +
           " PROJ's transformation depends on the date (the flight's first point moves by " +
           decimal(moved * out.unit_in_metres, 3) +
           " m from 2000 to 2030): give the epoch of the trajectory's "
           "positions, as in --trajectory-frame " +
           (out.frame.empty() ? std::string(wgs84_3d) : out.frame) + "@2026.9");
  }
}

} // namespace

las_crs resolve_las_crs(const std::string &option, double first_lat, double first_lon,
                        const std::string &geoid_file, const datum_options &datum) {
  las_crs out;
  out.projected = !option.empty();
  if (out.projected) out.definition = option == "utm" ? utm_crs_for(first_lat, first_lon) : option;
  out.frame = datum.frame;
  if (!std::isnan(datum.epoch)) out.epoch = datum.epoch;

  context_ptr ctx = quiet_context();
  if (!ctx) stop("*** LAS output: PROJ cannot start");
  // Longitude and latitude stay in the frame, which the file names in two
  // dimensions as WKT 1 can.
  object_ptr frame =
      out.projected || out.frame.empty() ? nullptr : create_crs(ctx.get(), out.frame);
  const std::string shown = out.projected ? out.definition : out.frame.empty() ? wgs84 : out.frame;
  auto fail = [&](const std::string &what) {
    stop("*** LAS output: " + what + " \"" + shown + "\"" + in_parentheses(last_error(ctx.get())));
  };
  object_ptr given = frame ? object_ptr(proj_crs_demote_to_2D(ctx.get(), nullptr, frame.get()))
                           : create_crs(ctx.get(), shown);
  if (!given) fail("PROJ does not know");
  const bool own_heights = is_compound(given.get());
  object_ptr horizontal = out.projected ? projected_part(ctx.get(), given.get())
                                        : object_ptr(proj_clone(ctx.get(), given.get()));
  if (!horizontal) fail("no projected system in");
  if (out.projected) out.unit_in_metres = axis_unit_in_metres(ctx.get(), horizontal.get());
  if (own_heights && !geoid_file.empty())
    fail("a geoid grid in line 3 for the heights of its own of");
  out.three_d = out.projected && (!out.frame.empty() || own_heights);
  out.heights = out.three_d && geoid_file.empty();

  const std::string system_name = name_of(given.get());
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
  if (out.projected) {
    judge_transformation(ctx.get(), out, system_name, first_lat, first_lon, datum);
  } else if (!out.frame.empty() && out.epoch != HUGE_VAL) {
    out.note = "longitudes and latitudes in " + frame_named(ctx.get(), out) +
               " as the trajectory gives them; the file's WKT names the frame, and has no room "
               "for the epoch";
  }
  return out;
}

crs_projector::crs_projector(const std::string &definition, double unit_in_metres)
    : crs_projector([&] {
        las_crs c;
        c.projected = true;
        c.definition = definition;
        c.unit_in_metres = unit_in_metres;
        return c;
      }()) {}

crs_projector::crs_projector(const las_crs &crs) {
  context_ptr ctx = quiet_context();
  if (!ctx) stop("*** LAS output: PROJ cannot start");
  object_ptr op = transformation(ctx.get(), crs.frame, crs.three_d, crs.definition);
  if (!op)
    stop("*** LAS output: no transformation from " +
         (crs.three_d ? frame_named(ctx.get(), crs) : std::string("WGS 84")) + " to \"" +
         crs.definition + "\"" + in_parentheses(last_error(ctx.get())));
  pj_ = op.release();
  ctx_ = ctx.release();
  three_d_ = crs.three_d;
  epoch_ = crs.epoch;
  if (crs.unit_in_metres > 0.0) tolerance_ = interpolation_tolerance / crs.unit_in_metres;
}

crs_projector::~crs_projector() {
  proj_destroy(pj_);
  proj_context_destroy(ctx_);
}

void crs_projector::project_exactly(double *x, double *y, double *z, std::size_t n) {
  if (n == 0) return;
  if (!three_d_) {
    proj_trans_generic(pj_, PJ_FWD, x, sizeof(double), n, y, sizeof(double), n, nullptr, 0, 0,
                       nullptr, 0, 0);
    // PROJ marks a point it could not project with HUGE_VAL; a stray NaN in
    // the input must end up the same way.
    for (std::size_t k = 0; k < n; ++k)
      if (!std::isfinite(x[k]) || !std::isfinite(y[k])) x[k] = y[k] = HUGE_VAL;
    return;
  }
  // The epoch is one for the run; PROJ writes a constant back.
  double t = epoch_;
  proj_trans_generic(pj_, PJ_FWD, x, sizeof(double), n, y, sizeof(double), n, z, sizeof(double),
                     z ? n : 0, &t, 0, 1);
  for (std::size_t k = 0; k < n; ++k)
    if (!std::isfinite(x[k]) || !std::isfinite(y[k]) || (z && !std::isfinite(z[k]))) {
      x[k] = y[k] = HUGE_VAL;
      if (z) z[k] = HUGE_VAL;
    }
}

void crs_projector::project(double *x, double *y, double *z, std::size_t n) {
  project_part(x, y, three_d_ ? z : nullptr, n, 0);
}

// A batch too wide for one interpolation is halved: the points of a scan
// line run along it, so each half covers half the extent and strays an
// eighth as far.
void crs_projector::project_part(double *x, double *y, double *z, std::size_t n, int depth) {
  if (n >= interpolation_batch &&
      (three_d_ ? interpolate<true>(x, y, z, n) : interpolate<false>(x, y, nullptr, n))) {
    ++interpolated_;
    return;
  }
  if (depth < max_halvings && n >= 2 * interpolation_batch) {
    const std::size_t half = n / 2;
    project_part(x, y, z, half, depth + 1);
    project_part(x + half, y + half, z ? z + half : nullptr, n - half, depth + 1);
    return;
  }
  ++exact_;
  project_exactly(x, y, z, n);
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

// Without heights the loops over the points are the two-dimensional ones
// alone.
template <bool heights>
bool crs_projector::interpolate(double *x, double *y, double *z, std::size_t n) {
  // Heights of zero where a projector of three dimensions is given none.
  const auto height = [z](std::size_t k) { return heights && z ? z[k] : 0.0; };
  const auto usable = [&](std::size_t k) {
    return std::isfinite(x[k]) && std::isfinite(y[k]) && std::isfinite(height(k));
  };
  double lon_lo = 0.0, lon_hi = 0.0, lat_lo = 0.0, lat_hi = 0.0, h_lo = 0.0, h_hi = 0.0;
  std::size_t first = n, last = n, finite = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!usable(k)) continue;
    if (finite++ == 0) {
      lon_lo = lon_hi = x[k];
      lat_lo = lat_hi = y[k];
      h_lo = h_hi = height(k);
      first = k;
    }
    last = k;
    lon_lo = std::min(lon_lo, x[k]);
    lon_hi = std::max(lon_hi, x[k]);
    lat_lo = std::min(lat_lo, y[k]);
    lat_hi = std::max(lat_hi, y[k]);
    h_lo = std::min(h_lo, height(k));
    h_hi = std::max(h_hi, height(k));
  }
  if (finite == 0 || lon_hi - lon_lo > interpolation_span || lat_hi - lat_lo > interpolation_span)
    return false;

  // A batch along a line of latitude or longitude still needs a grid.
  constexpr double least = 1e-6;
  const double dlon = std::max(lon_hi - lon_lo, least), dlat = std::max(lat_hi - lat_lo, least);
  // Nine nodes, four points halfway between them where the interpolation
  // is weakest, and the first, a middle and the last point of the batch;
  // with heights, the nodes at the middle height, the points between at
  // the lowest and the highest, and one more node above the middle one for
  // the slope along the height.
  const double between[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
  std::size_t mid = first + (last - first) / 2;
  if (!usable(mid)) mid = first;
  const std::size_t own[3] = {first, mid, last};
  const double h0 = 0.5 * (h_lo + h_hi), rise = std::max(h_hi - h_lo, 100.0);
  constexpr int count = heights ? 17 : 16;
  double u[17], v[17], px[17], py[17], pz[17], ph[17];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      u[3 * r + c] = 0.5 * c;
      v[3 * r + c] = 0.5 * r;
      ph[3 * r + c] = h0;
    }
  for (int k = 0; k < 4; ++k) {
    u[9 + k] = between[k][0];
    v[9 + k] = between[k][1];
    ph[9 + k] = (k == 0 || k == 3) ? h_lo : h_hi;
  }
  u[16] = v[16] = 0.5;
  ph[16] = h0 + rise;
  for (int k = 0; k < 17; ++k) {
    px[k] = lon_lo + u[k] * dlon;
    py[k] = lat_lo + v[k] * dlat;
  }
  for (int k = 0; k < 3; ++k) {
    px[13 + k] = x[own[k]];
    py[13 + k] = y[own[k]];
    ph[13 + k] = height(own[k]);
    u[13 + k] = (x[own[k]] - lon_lo) / dlon;
    v[13 + k] = (y[own[k]] - lat_lo) / dlat;
  }
  std::copy(ph, ph + 17, pz);
  project_exactly(px, py, heights ? pz : nullptr, static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k)
    if (!std::isfinite(px[k])) return false;

  // Relative to the middle node, so that the sums stay small.
  const double e0 = px[4], n0 = py[4], z0 = pz[4];
  double fe[9], fn[9], fz[9];
  for (int k = 0; k < 9; ++k) {
    fe[k] = px[k] - e0;
    fn[k] = py[k] - n0;
    fz[k] = pz[k] - z0;
  }
  const biquadratic east(fe), north(fn), up(fz);
  if constexpr (!heights) {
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

  const double per_rise = 1.0 / rise;
  const double se = (px[16] - e0) * per_rise, sn = (py[16] - n0) * per_rise,
               sz = (pz[16] - z0) * per_rise;
  for (int k = 9; k < 16; ++k) {
    const double dh = ph[k] - h0;
    if (!(std::fabs(east.at(u[k], v[k]) + se * dh + e0 - px[k]) <= tolerance_ &&
          std::fabs(north.at(u[k], v[k]) + sn * dh + n0 - py[k]) <= tolerance_ &&
          std::fabs(up.at(u[k], v[k]) + sz * dh + z0 - pz[k]) <= interpolation_tolerance))
      return false;
  }
  const double per_lon = 1.0 / dlon, per_lat = 1.0 / dlat;
  for (std::size_t k = 0; k < n; ++k) {
    if (!usable(k)) {
      x[k] = y[k] = HUGE_VAL;
      if (z) z[k] = HUGE_VAL;
      continue;
    }
    const double uk = (x[k] - lon_lo) * per_lon, vk = (y[k] - lat_lo) * per_lat;
    const double dh = height(k) - h0;
    x[k] = east.at(uk, vk) + se * dh + e0;
    y[k] = north.at(uk, vk) + sn * dh + n0;
    if (z) z[k] = up.at(uk, vk) + sz * dh + z0;
  }
  return true;
}

} // namespace torva
