#include "picture/scale.hpp"

#include "picture/axes.hpp"
#include "picture/cairo.hpp"

namespace torva::picture {

void block_scale_bar(cairo_t *cr, std::vector<text_box> &drawn, double x, double y, double metres,
                     double pixels, const rgb &ink) {
  cairo_set_line_width(cr, 1);
  for (int k = 0; k < 4; ++k) {
    cairo_rectangle(cr, x + k * pixels / 4, y, pixels / 4, 7);
    set_colour(cr, k % 2 ? rgb{255, 255, 255} : ink);
    cairo_fill_preserve(cr);
    set_colour(cr, ink);
    cairo_stroke(cr);
  }
  text(cr, drawn, x, y + 20, "0", 12, align::centre);
  text(cr, drawn, x + pixels, y + 20, distance(metres), 12, align::centre);
}

void dart_north_arrow(cairo_t *cr, std::vector<text_box> &drawn, double x, double top,
                      const std::string &label, const rgb &ink) {
  cairo_move_to(cr, x, top);
  cairo_line_to(cr, x + 8, top + 28);
  cairo_line_to(cr, x, top + 21);
  cairo_line_to(cr, x - 8, top + 28);
  cairo_close_path(cr);
  set_colour(cr, ink);
  cairo_fill(cr);
  text(cr, drawn, x - 14, top + 12, label, 14, align::right, true);
}

void line_scale_bar(cairo_t *cr, double x, double y, double metres, double pixels) {
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_rectangle(cr, x, y, pixels, 5);
  cairo_fill(cr);
  raw_text(cr, x + pixels + 8, y + 3, distance(metres), 12);
}

void triangle_north_arrow(cairo_t *cr, double x, double y, const std::string &label) {
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_move_to(cr, x + 10, y);
  cairo_line_to(cr, x + 3, y + 18);
  cairo_line_to(cr, x + 17, y + 18);
  cairo_close_path(cr);
  cairo_fill(cr);
  raw_text(cr, x + 24, y + 9, label, 12, align::left, true);
}

} // namespace torva::picture
