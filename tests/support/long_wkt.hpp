// A projected system's WKT of any length, for the limit of the LAS file's
// WKT record.
#pragma once

#include <cstddef>
#include <string>

namespace torva::testing {

// UTM zone 32 under a name of its own: WKT 1 holds the name as it is, so
// the system's WKT grows with it byte for byte.
inline std::string utm32_named(std::size_t name_length) {
  return "PROJCS[\"" + std::string(name_length, 'n') +
         "\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
         "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION["
         "\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_"
         "meridian\",9],PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
         "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
}

} // namespace torva::testing
