// cairo's objects owned, and a colour of 0 to 255 a channel set.
#pragma once

#include <cairo.h>

#include <memory>

#include "picture/colour.hpp"

namespace torva::picture {

struct cairo_deleter {
  void operator()(cairo_t *c) const { cairo_destroy(c); }
  void operator()(cairo_surface_t *s) const { cairo_surface_destroy(s); }
  void operator()(cairo_pattern_t *p) const { cairo_pattern_destroy(p); }
};
using context = std::unique_ptr<cairo_t, cairo_deleter>;
using surface = std::unique_ptr<cairo_surface_t, cairo_deleter>;
// Patterns are held here, never taken back from the context: cairo hands a
// context in an error state a fresh pattern from cairo_get_source that
// nothing frees.
using pattern = std::unique_ptr<cairo_pattern_t, cairo_deleter>;

inline void set_colour(cairo_t *cr, const rgb &c) {
  cairo_set_source_rgb(cr, c.r / 255, c.g / 255, c.b / 255);
}

} // namespace torva::picture
