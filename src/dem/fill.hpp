// Filling the cells of a raster that hold no value (NaN).
#pragma once

#include "dem/raster.hpp"

namespace torva::dem {

// Bridges the voids of a surface up to `max_gap` across (in the raster's
// units): from each empty cell the nearest cells with values are sought
// along the eight directions of the grid (rows, columns, diagonals); each
// opposite pair found whose two distances add up to at most max_gap gives
// the linear interpolation between its two values, and the pairs are
// averaged, weighted by the inverse of their lengths. A void narrower than
// max_gap in some direction is thus filled, exactly so on a plane; a wider
// one keeps its middle empty, and the raster's border is never extrapolated
// beyond the outermost values. Values are taken from the raster as given,
// never from cells filled by the same call. Returns the cells filled.
std::size_t bridge_voids(raster<float> &r, double max_gap);

// Fills every empty cell from the values around it, however far, by a
// pyramid of averages (push-pull): each coarser level averages the 2 × 2
// cells below it that hold values, and an empty cell takes the bilinear
// surface of the level above it. Smooth, complete and linear in the number
// of cells; for the ground filter's working surfaces, not for output. A
// raster with no value at all is left as it is.
void inpaint(raster<float> &r);

} // namespace torva::dem
