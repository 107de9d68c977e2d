// The systems of a model's inputs: one system however it is written, the
// vertical part included; a mismatch, a missing system, degrees and feet
// refused, each naming what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "dem/crs.hpp"
#include "dem/raster.hpp"

namespace torva::dem {
namespace {

using named = std::pair<std::string, std::string>;

std::string refusal_of(const std::vector<named> &inputs) {
  try {
    grid_crs(inputs);
  } catch (const refusal &e) {
    return e.what();
  }
  return "";
}

TEST(Crs, OneSystemHoweverItIsWritten) {
  const std::string wkt = grid_crs(std::vector<named>{
      {"north.las", "EPSG:32632"},
      {"south.las", "+proj=utm +zone=32 +datum=WGS84 +units=m +no_defs +type=crs"},
      {"cross.las", crs_wkt("EPSG:32632")}});
  EXPECT_TRUE(same_crs(wkt, "EPSG:32632"));
  EXPECT_NE(wkt.find("UTM zone 32N"), std::string::npos) << wkt;
  // The vertical part counts: the same plane on two height datums differs.
  EXPECT_TRUE(same_crs("EPSG:32632+5773", "EPSG:32632+5773"));
  EXPECT_FALSE(same_crs("EPSG:32632+5773", "EPSG:32632"));
  EXPECT_FALSE(same_crs("EPSG:32632+5773", "EPSG:32632+3855"));
  EXPECT_NO_THROW(grid_crs(std::vector<named>{{"a", "EPSG:32632+5773"}, {"b", "EPSG:32632+5773"}}));
}

TEST(Crs, RefusesWhatIsNotOneProjectedSystemInMetres) {
  const std::vector<std::pair<std::vector<named>, std::string>> cases = {
      {{{"north.las", "EPSG:32632"}, {"south.las", "EPSG:32633"}},
       "north.las and south.las are in different coordinate systems"},
      {{{"north.las", "EPSG:32632"}, {"south.las", "EPSG:32632"}, {"cross.las", "EPSG:32632+5773"}},
       "north.las and cross.las are in different"},
      {{{"north.las", "EPSG:32632"}, {"south.las", ""}}, "south.las states no coordinate system"},
      {{{"north.las", "EPSG:4326"}}, "not projected"},
      {{{"north.las", "EPSG:2263"}}, "not the metre"}, // New York State Plane, US survey feet
      {{{"north.las", "EPSG:99999999"}}, "not a coordinate system GDAL can read"},
      {{}, "no inputs"},
  };
  for (const auto &[inputs, why] : cases) {
    const std::string got = refusal_of(inputs);
    EXPECT_NE(got.find(why), std::string::npos) << "'" << got << "' for " << why;
  }
}

} // namespace
} // namespace torva::dem
