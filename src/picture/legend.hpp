// Legends: a colour bar with labelled ticks, and a swatch with its label.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "picture/colour.hpp"
#include "picture/text.hpp"

namespace torva::picture {

// A vertical colour bar in `bar`: `ramp` from fraction 1 at its top edge
// (value `high`) to 0 at its bottom edge (value `low`), one pixel row at a
// time, framed in `ink`, about six ticks labelled to its right and `caption`
// (bold) above it; the labels go to `drawn`.
void colour_bar(cairo_t *cr, std::vector<text_box> &drawn, const rect &bar, double low, double high,
                const std::string &caption, rgb (*ramp)(double), const rgb &ink);

// An 18 x 14 pixel swatch at (x, y) in the colour c (fractions 0 to 1 of
// red, green and blue), its label to its right in a near-black.
void swatch(cairo_t *cr, double x, double y, const double *c, const std::string &label);

} // namespace torva::picture
