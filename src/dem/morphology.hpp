// Grey-scale erosion and dilation of a raster by a disk: the cells whose
// centres lie within `radius` cells of the centre (dx² + dy² ≤ radius²).
// Cells beyond the raster's edge take no part. Every cell must hold a value
// (no NaN): the ground filter fills its surfaces first.
#pragma once

#include <vector>

#include "dem/raster.hpp"

namespace torva::dem {

// Scratch memory for the operations, kept between calls so that the filter's
// steps allocate once.
struct morphology_scratch {
  std::vector<float> rows, line;
};

// out = the smallest (erode) or largest (dilate) value of `in` over the disk
// about each cell. The disk is taken row by row: its row dy is a run of
// 2·floor(sqrt(radius² − dy²)) + 1 cells, whose minimum along each row of the
// raster comes from van Herk's and Gil and Werman's running extremum, in
// three comparisons a cell whatever the run's length.
void erode(const raster<float> &in, raster<float> &out, int radius, morphology_scratch &s);
void dilate(const raster<float> &in, raster<float> &out, int radius, morphology_scratch &s);

} // namespace torva::dem
