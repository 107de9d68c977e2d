// Scale bars and north arrows. Each comes in the two forms the pictures
// have always drawn (the quick-look's and the swath-separation picture's),
// kept apart so that neither picture changes by a pixel.
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

#include "picture/colour.hpp"
#include "picture/text.hpp"

namespace torva::picture {

// The quick-look's: `pixels` long from (x, y), 7 high, in four blocks of
// `ink` and white, "0" and the length (`metres`) centred below its ends; the
// labels go to `drawn`.
void block_scale_bar(cairo_t *cr, std::vector<text_box> &drawn, double x, double y, double metres,
                     double pixels, const rgb &ink);

// The quick-look's: a dart 16 pixels wide and 28 high, its tip at (x, top),
// in `ink`, `label` (bold) ending left of it.
void dart_north_arrow(cairo_t *cr, std::vector<text_box> &drawn, double x, double top,
                      const std::string &label, const rgb &ink);

// The swath-separation picture's: a near-black bar `pixels` long and 5 high
// from (x, y), the length (`metres`) to its right.
void line_scale_bar(cairo_t *cr, double x, double y, double metres, double pixels);

// The swath-separation picture's: a near-black triangle 14 pixels wide and
// 18 high in the box from (x, y), `label` (bold) to its right.
void triangle_north_arrow(cairo_t *cr, double x, double y, const std::string &label);

} // namespace torva::picture
