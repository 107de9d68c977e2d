// The coordinate systems of the inputs and outputs of an elevation model,
// through GDAL (which reads them with PROJ).
#pragma once

#include <span>
#include <string>
#include <utility>

namespace torva::dem {

// A system as WKT 1 (GDAL's flavour), from any description GDAL reads (WKT,
// "EPSG:n", "EPSG:n+m" for a compound system, PROJ strings). Refuses
// (refusal) one it cannot read.
std::string crs_wkt(const std::string &description);

// Whether two descriptions name the same system, the vertical part of a
// compound one included (GDAL compares them, axis order of geographic
// systems aside).
bool same_crs(const std::string &a, const std::string &b);

// Refuses inputs that are not all in one system, naming the first two that
// differ: each is (name, description). A description that is empty is a
// system not stated, refused too, as it could be any.
void require_same_crs(std::span<const std::pair<std::string, std::string>> inputs);

// Refuses a system whose horizontal part is not projected in metres: the
// grid's cells and the filter's slopes are metres on the ground.
void require_projected_metres(const std::string &description);

// The one system of a grid's inputs (each (name, description): the strips,
// as their files state it), as WKT: refused when they differ, when one
// states none, or when it is not projected in metres.
std::string grid_crs(std::span<const std::pair<std::string, std::string>> inputs);

} // namespace torva::dem
