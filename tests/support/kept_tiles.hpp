// A gridder's tiles kept in memory as whole rasters, each tile counted as
// it comes, and handed on to another sink (the files) when there is one.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>

#include "dem/grid.hpp"

namespace torva::testing {

struct kept_tiles : dem::tile_sink {
  dem::raster<float> dtm, dsm;
  dem::raster<std::uint32_t> count;
  std::map<std::pair<int, int>, int> seen; // tiles by (tx, ty): how often each came
  dem::tile_sink *also = nullptr;

  explicit kept_tiles(const dem::frame &f, dem::tile_sink *then = nullptr)
      : dtm(f, dem::no_value), dsm(f, dem::no_value), count(f, 0), also(then) {}

  void put(const dem::dem_tile &t) override {
    if (also) also->put(t);
    ++seen[{t.tx, t.ty}];
    const int c0 = static_cast<int>(std::lround((t.f.west - dtm.f.west) / dtm.f.cell));
    const int r0 = static_cast<int>(std::lround((dtm.f.north - t.f.north) / dtm.f.cell));
    for (int r = 0; r < t.f.rows; ++r)
      for (int c = 0; c < t.f.cols; ++c) {
        const std::size_t k = static_cast<std::size_t>(r) * t.f.cols + c;
        dtm.at(c0 + c, r0 + r) = t.dtm[k];
        dsm.at(c0 + c, r0 + r) = t.dsm[k];
        count.at(c0 + c, r0 + r) = t.count[k];
      }
  }
};

} // namespace torva::testing
