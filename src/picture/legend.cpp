#include "picture/legend.hpp"

#include <cmath>

#include "picture/axes.hpp"
#include "picture/cairo.hpp"

namespace torva::picture {

void colour_bar(cairo_t *cr, std::vector<text_box> &drawn, const rect &bar, double low, double high,
                const std::string &caption, rgb (*ramp)(double), const rgb &ink) {
  const int n = static_cast<int>(bar.h);
  for (int i = 0; i < n; ++i) {
    set_colour(cr, ramp((n - i - 0.5) / n));
    cairo_rectangle(cr, bar.x, bar.y + i, bar.w, 1);
    cairo_fill(cr);
  }
  set_colour(cr, ink);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, bar.x + 0.5, bar.y + 0.5, bar.w - 1, bar.h - 1);
  cairo_stroke(cr);
  double step = 1;
  for (double t : ticks(low, high, 6, step)) {
    const double y = std::round(bar.y + bar.h * (high - t) / (high - low)) + 0.5;
    cairo_move_to(cr, bar.x + bar.w, y);
    cairo_line_to(cr, bar.x + bar.w + 5, y);
    cairo_stroke(cr);
    text(cr, drawn, bar.x + bar.w + 8, y, number(t, step), 12, align::left);
  }
  text(cr, drawn, bar.x, bar.y - 12, caption, 12, align::left, true);
}

void swatch(cairo_t *cr, double x, double y, const double *c, const std::string &label) {
  cairo_set_source_rgb(cr, c[0], c[1], c[2]);
  cairo_rectangle(cr, x, y, 18, 14);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  raw_text(cr, x + 26, y + 7, label, 12);
}

} // namespace torva::picture
