#include "dem/crs.hpp"

#include <ogr_spatialref.h>

#include "dem/gdal_session.hpp"
#include "dem/raster.hpp"

namespace torva::dem {
namespace {

OGRSpatialReference read(const std::string &description) {
  gdal_session quiet;
  OGRSpatialReference s;
  s.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  if (description.empty() || s.SetFromUserInput(description.c_str()) != OGRERR_NONE)
    throw refusal("not a coordinate system GDAL can read: '" + description.substr(0, 200) + "'");
  return s;
}

} // namespace

std::string crs_wkt(const std::string &description) {
  const OGRSpatialReference s = read(description);
  char *wkt = nullptr;
  s.exportToWkt(&wkt);
  std::string out = wkt ? wkt : "";
  CPLFree(wkt);
  return out;
}

bool same_crs(const std::string &a, const std::string &b) {
  const OGRSpatialReference x = read(a), y = read(b);
  const char *options[] = {"CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
  return x.IsSame(&y, options) != 0;
}

void require_same_crs(std::span<const std::pair<std::string, std::string>> inputs) {
  for (const auto &[name, crs] : inputs)
    if (crs.empty()) throw refusal(name + " states no coordinate system");
  for (std::size_t i = 1; i < inputs.size(); ++i)
    if (!same_crs(inputs[0].second, inputs[i].second))
      throw refusal(inputs[0].first + " and " + inputs[i].first +
                    " are in different coordinate systems");
}

void require_projected_metres(const std::string &description) {
  const OGRSpatialReference s = read(description);
  if (!s.IsProjected())
    throw refusal("the coordinate system is not projected: cells and slopes need metres on the "
                  "ground (a UTM zone for geographic coordinates)");
  const char *unit = nullptr;
  const double metres = s.GetLinearUnits(&unit);
  if (metres != 1.0)
    throw refusal(std::string("the coordinate system's unit is ") + (unit ? unit : "not stated") +
                  ", not the metre");
}

std::string grid_crs(std::span<const std::pair<std::string, std::string>> inputs) {
  if (inputs.empty()) throw refusal("no inputs, so no coordinate system");
  require_same_crs(inputs);
  require_projected_metres(inputs[0].second);
  return crs_wkt(inputs[0].second);
}

} // namespace torva::dem
