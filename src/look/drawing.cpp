#include "look/drawing.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "picture/axes.hpp"
#include "picture/cairo.hpp"
#include "picture/colour.hpp"
#include "picture/legend.hpp"
#include "picture/png.hpp"
#include "picture/scale.hpp"
#include "picture/text.hpp"

namespace torva::look {
namespace {

using picture::align;
using picture::context;
using picture::ink_box;
using picture::measure;
using picture::number;
using picture::pattern;
using picture::rgb;
using picture::surface;
using picture::ticks;

constexpr double margin = 24;
constexpr double map_max_w = 1000, map_max_h = 720;
constexpr double max_upscale = 40; // pixels a raster cell may grow to
constexpr double swath_panel = 300;
constexpr const char *swath_legend =
    "red: median   band: middle half of the points   dashed: straight-line fit";

constexpr rgb median_colour{200, 30, 30}, band_colour{246, 205, 205}, ink{30, 30, 30},
    grid_colour{222, 222, 222}, no_data{242, 242, 242};

void colour(cairo_t *cr, const rgb &c) {
  picture::set_colour(cr, c);
}

// A label of the picture, its ink noted in the layout.
void text(cairo_t *cr, look_layout &lay, double x, double y, const std::string &s, double size,
          align a, bool bold = false) {
  picture::text(cr, lay.texts, x, y, s, size, a, bold);
}

// Brightness of a cell lit from the north-west, 0.45 (facing away) to 1 (facing the light).
double shade(const raster &r, int c, int row, double k) {
  auto z = [&](int cc, int rr) {
    if (cc < 0 || rr < 0 || cc >= r.cols || rr >= r.rows) return std::nan("");
    return static_cast<double>(r.at(cc, rr));
  };
  auto slope = [&](double before, double here, double after) {
    if (!std::isnan(before) && !std::isnan(after)) return (after - before) / (2 * r.cell);
    if (!std::isnan(after)) return (after - here) / r.cell;
    if (!std::isnan(before)) return (here - before) / r.cell;
    return 0.0;
  };
  const double here = z(c, row);
  const double dx = slope(z(c - 1, row), here, z(c + 1, row)); // rising east
  const double dy = slope(z(c, row + 1), here, z(c, row - 1)); // rising north
  const double nx = -k * dx, ny = -k * dy;
  const double lit = (nx * picture::light_east + ny * picture::light_north + picture::light_up) /
                     std::sqrt(nx * nx + ny * ny + 1);
  return 0.45 + 0.55 * std::max(0.0, lit);
}

surface shaded_map(const picture_data &d) {
  const raster &r = *d.map;
  surface img(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, r.cols, r.rows));
  if (cairo_surface_status(img.get()) != CAIRO_STATUS_SUCCESS)
    throw look_error("cannot make a " + std::to_string(r.cols) + " x " + std::to_string(r.rows) +
                     " image");
  cairo_surface_flush(img.get());
  unsigned char *data = cairo_image_surface_get_data(img.get());
  const int stride = cairo_image_surface_get_stride(img.get());
  for (int row = 0; row < r.rows; ++row) {
    auto *line = reinterpret_cast<std::uint32_t *>(data + static_cast<std::size_t>(row) * stride);
    for (int c = 0; c < r.cols; ++c) {
      const float z = r.at(c, row);
      if (std::isnan(z)) {
        line[c] = 0; // transparent: the panel's no-data grey shows through
        continue;
      }
      const rgb col = picture::viridis((z - d.low) / (d.high - d.low));
      const double f = shade(r, c, row, d.exaggeration * d.z_metres);
      auto byte = [f](double v) { return static_cast<std::uint32_t>(std::lround(v * f)); };
      line[c] = 0xFF000000u | byte(col.r) << 16 | byte(col.g) << 8 | byte(col.b);
    }
  }
  cairo_surface_mark_dirty(img.get());
  return img;
}

void draw_scale_and_north(cairo_t *cr, const picture_data &d, look_layout &lay, const rect &map,
                          double mpp, double y) {
  // Scale bar: a round length near a quarter of the map's width, in four blocks.
  const double metres = picture::nice_down(std::max(map.w / 4, 60.0) * mpp);
  const double len = metres / mpp;
  picture::block_scale_bar(cr, lay.texts, map.x, y, metres, len, ink);
  // North arrow at the right end of the same strip, clear of the scale bar.
  const double ax = std::max(map.x + map.w - 12, map.x + len + 100);
  picture::dart_north_arrow(cr, lay.texts, ax, y - 8, d.grid_north ? "N (grid)" : "N", ink);
}

// The swath panel's height axis: the medians with some room.
void swath_heights(const picture_data &d, double &bottom, double &top) {
  double lo = d.swath.front().median, hi = lo;
  for (const swath_bin &b : d.swath) lo = std::min(lo, b.median), hi = std::max(hi, b.median);
  const double pad = std::max(0.15 * (hi - lo), 0.25);
  bottom = lo - pad;
  top = hi + pad;
}

std::string fit_line(const picture_data &d) {
  char fit[200];
  const double across = d.tilt * (d.angle_right - d.angle_left);
  const char *unit = d.height_unit.c_str();
  std::snprintf(fit, sizeof fit, "fitted tilt %+.4f %s per degree: right edge %.2f %s %s the left",
                d.tilt, unit, std::fabs(across), unit, across >= 0 ? "above" : "below");
  return fit;
}

// Where the swath panel's labels go, beside the plot area.
struct swath_labels {
  double caption_x = 0; // the rotated height caption's middle
  double fit_y = 0;     // the fitted line's sentence
};

void draw_swath(cairo_t *cr, const picture_data &d, look_layout &lay, const rect &plot,
                const swath_labels &at) {
  cairo_set_line_width(cr, 1);
  if (d.swath.empty()) {
    colour(cr, ink);
    cairo_rectangle(cr, plot.x + 0.5, plot.y + 0.5, plot.w - 1, plot.h - 1);
    cairo_stroke(cr);
    text(cr, lay, plot.x + plot.w / 2, plot.y + plot.h / 2, d.swath_note, 13, align::centre);
    return;
  }
  lay.swath = plot;
  lay.angle_left = d.angle_left;
  lay.angle_right = d.angle_right;
  swath_heights(d, lay.height_bottom, lay.height_top);
  auto px = [&](double a) {
    return plot.x + (a - d.angle_left) / (d.angle_right - d.angle_left) * plot.w;
  };
  auto py = [&](double h) {
    return plot.y + (lay.height_top - h) / (lay.height_top - lay.height_bottom) * plot.h;
  };

  double xstep = 1, ystep = 1;
  const auto xt = ticks(d.angle_left, d.angle_right, 8, xstep);
  const auto yt = ticks(lay.height_bottom, lay.height_top, 5, ystep);
  colour(cr, grid_colour);
  for (double t : xt) {
    cairo_move_to(cr, std::round(px(t)) + 0.5, plot.y);
    cairo_line_to(cr, std::round(px(t)) + 0.5, plot.y + plot.h);
  }
  for (double t : yt) {
    cairo_move_to(cr, plot.x, std::round(py(t)) + 0.5);
    cairo_line_to(cr, plot.x + plot.w, std::round(py(t)) + 0.5);
  }
  cairo_stroke(cr);

  cairo_save(cr);
  cairo_rectangle(cr, plot.x, plot.y, plot.w, plot.h);
  cairo_clip(cr);
  // The middle half of the points in each bin, behind the median.
  cairo_move_to(cr, px(d.swath.front().angle), py(d.swath.front().q1));
  for (const swath_bin &b : d.swath) cairo_line_to(cr, px(b.angle), py(b.q1));
  for (auto b = d.swath.rbegin(); b != d.swath.rend(); ++b)
    cairo_line_to(cr, px(b->angle), py(b->q3));
  cairo_close_path(cr);
  colour(cr, band_colour);
  cairo_fill(cr);
  // The fitted straight line, dashed.
  const double dash[] = {6, 4};
  cairo_set_dash(cr, dash, 2, 0);
  colour(cr, {90, 90, 90});
  cairo_move_to(cr, px(d.angle_left), py(d.tilt_at_zero + d.tilt * d.angle_left));
  cairo_line_to(cr, px(d.angle_right), py(d.tilt_at_zero + d.tilt * d.angle_right));
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
  colour(cr, median_colour);
  cairo_set_line_width(cr, 2.5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, px(d.swath.front().angle), py(d.swath.front().median));
  for (const swath_bin &b : d.swath) cairo_line_to(cr, px(b.angle), py(b.median));
  cairo_stroke(cr);
  cairo_restore(cr);

  colour(cr, ink);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, plot.x + 0.5, plot.y + 0.5, plot.w - 1, plot.h - 1);
  cairo_stroke(cr);
  for (double t : xt)
    text(cr, lay, px(t), plot.y + plot.h + 12, number(t, xstep), 12, align::centre);
  for (double t : yt) text(cr, lay, plot.x - 6, py(t), number(t, ystep), 12, align::right);
  text(cr, lay, plot.x + plot.w / 2, plot.y + plot.h + 32,
       "scan angle, degrees (negative: left of the flight direction)", 12, align::centre);
  cairo_save(cr);
  cairo_translate(cr, at.caption_x, plot.y + plot.h / 2);
  cairo_rotate(cr, -M_PI / 2);
  text(cr, lay, 0, 0, "height, " + d.height_unit, 12, align::centre);
  cairo_restore(cr);
  text(cr, lay, plot.x + plot.w, at.fit_y, fit_line(d), 12, align::right);
}

} // namespace

look_layout paint(const picture_data &d, const std::filesystem::path &out) {
  const raster &r = *d.map;
  look_layout lay;
  // Text is measured before the picture's size is known, on a scratch surface.
  const surface probe(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
  const context probe_cr(cairo_create(probe.get()));
  cairo_t *m = probe_cr.get();

  const double s = std::min({map_max_w / r.cols, map_max_h / r.rows, max_upscale});
  // At least a pixel each way: a raster of one column and 1600 rows would
  // otherwise be drawn zero pixels wide, which cairo cannot scale to.
  lay.map = {margin, margin + 52, std::max(1.0, std::round(r.cols * s)),
             std::max(1.0, std::round(r.rows * s))};
  lay.metres_per_pixel = r.cell * r.cols / lay.map.w;
  lay.colour_bar = {lay.map.x + lay.map.w + 28, lay.map.y, 22, std::max(lay.map.h, 240.0)};
  lay.bar_low = d.low;
  lay.bar_high = d.high;
  // Room for the colour bar's labels, however long their numbers.
  double bar_step = 1, bar_labels = 0;
  for (double t : ticks(d.low, d.high, 6, bar_step))
    bar_labels = std::max(bar_labels, measure(m, number(t, bar_step), 12, false).x_advance);
  const double bar_right = lay.colour_bar.x + lay.colour_bar.w;
  lay.width = static_cast<int>(
      std::max({bar_right + 90 + margin, 860.0, bar_right + 8 + std::ceil(bar_labels) + margin}));
  const double room = lay.width - 2 * margin;

  // The title shrinks to the width; the subtitle wraps at its parts, and the
  // map moves down for every line more, and clear of the colour bar's label.
  std::string title = d.title;
  const double title_size = picture::fit(m, title, 16, true, room);
  std::vector<std::string> sub = picture::wrap(m, d.subtitle, 12, room);
  std::vector<double> sub_size(sub.size(), 12);
  for (std::size_t k = 0; k < sub.size(); ++k)
    sub_size[k] = picture::fit(m, sub[k], 12, false, room);
  const double sub_last = margin + 30 + 16 * static_cast<double>(sub.size() - 1);
  double top = margin + 52 + 16 * static_cast<double>(sub.size() - 1);
  const rect sub_box = ink_box(m, margin, sub_last, sub.back(), sub_size.back(), align::left);
  const std::string bar_label = "height, " + d.height_unit;
  const rect label_box = ink_box(m, lay.colour_bar.x, top - 12, bar_label, 12, align::left, true);
  if (picture::overlap(sub_box, label_box, 2)) top += sub_box.y + sub_box.h + 3 - label_box.y;
  lay.map.y = lay.colour_bar.y = top;

  const double strip = std::max(lay.map.y + lay.map.h, lay.colour_bar.y + lay.colour_bar.h) + 18;
  const double panel = strip + 56;
  rect plot{margin + 64, panel + 42, lay.width - margin - 16 - (margin + 64),
            swath_panel - 42 - 52};
  swath_labels at;
  at.caption_x = plot.x - 52;
  at.fit_y = plot.y - 16;
  double extra = 0; // the panel grows by a line when its legend and fit do not fit side by side
  if (!d.swath.empty()) {
    const rect legend = ink_box(m, margin, panel + 26, swath_legend, 12, align::left);
    const rect fitted = ink_box(m, plot.x + plot.w, at.fit_y, fit_line(d), 12, align::right);
    if (picture::overlap(legend, fitted, 8)) {
      extra = 18;
      at.fit_y += extra;
      plot.y += extra;
    }
    // The height labels' widest number keeps the rotated caption to its left.
    double bottom = 0, height_top = 0, step = 1, widest = 0;
    swath_heights(d, bottom, height_top);
    for (double t : ticks(bottom, height_top, 5, step))
      widest = std::max(widest, measure(m, number(t, step), 12, false).x_advance);
    const cairo_text_extents_t cap = measure(m, bar_label, 12, false);
    // The caption's ink lies from 12 * 0.36 + y_bearing to that plus its height
    // right of its middle; the numbers end 6 pixels left of the plot.
    const double need = 6 + widest + 2 + 12 * 0.36 + cap.y_bearing + cap.height;
    if (need > 52) {
      plot.x += need - 52;
      plot.w -= need - 52;
    }
    at.caption_x = plot.x - std::max(need, 52.0);
  }
  lay.height = static_cast<int>(panel + swath_panel + extra + margin);

  // The pixels live in a buffer of our own, freed after the surface that
  // draws on them (declared first, destroyed last).
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, lay.width);
  if (stride <= 0 || lay.height <= 0)
    throw look_error("cannot make a " + std::to_string(lay.width) + " x " +
                     std::to_string(lay.height) + " picture");
  const std::unique_ptr<unsigned char[]> pixels(
      new unsigned char[static_cast<std::size_t>(stride) * static_cast<std::size_t>(lay.height)]);
  surface canvas(cairo_image_surface_create_for_data(pixels.get(), CAIRO_FORMAT_RGB24, lay.width,
                                                     lay.height, stride));
  if (cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS)
    throw look_error("cannot make a " + std::to_string(lay.width) + " x " +
                     std::to_string(lay.height) + " picture");
  context cr(cairo_create(canvas.get()));
  cairo_t *c = cr.get();
  colour(c, {255, 255, 255});
  cairo_paint(c);

  colour(c, ink);
  text(c, lay, margin, margin + 8, title, title_size, align::left, true);
  for (std::size_t k = 0; k < sub.size(); ++k)
    text(c, lay, margin, margin + 30 + 16 * static_cast<double>(k), sub[k], sub_size[k],
         align::left);

  colour(c, no_data);
  cairo_rectangle(c, lay.map.x, lay.map.y, lay.map.w, lay.map.h);
  cairo_fill(c);
  const surface img = shaded_map(d);
  cairo_save(c);
  cairo_translate(c, lay.map.x, lay.map.y);
  cairo_scale(c, lay.map.w / r.cols, lay.map.h / r.rows);
  const pattern cells(cairo_pattern_create_for_surface(img.get()));
  // Enlarged cells stay sharp squares; a reduced raster is averaged.
  cairo_pattern_set_filter(cells.get(), s >= 1 ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_set_source(c, cells.get());
  cairo_rectangle(c, 0, 0, r.cols, r.rows);
  cairo_fill(c);
  cairo_restore(c);
  colour(c, ink);
  cairo_set_line_width(c, 1);
  cairo_rectangle(c, lay.map.x - 0.5, lay.map.y - 0.5, lay.map.w + 1, lay.map.h + 1);
  cairo_stroke(c);

  picture::colour_bar(c, lay.texts, lay.colour_bar, d.low, d.high, "height, " + d.height_unit,
                      picture::viridis, ink);
  draw_scale_and_north(c, d, lay, lay.map, lay.metres_per_pixel, strip);
  text(c, lay, margin, panel + 8, "Median height across the swath, by scan angle", 14, align::left,
       true);
  if (!d.swath.empty()) text(c, lay, margin, panel + 26, swath_legend, 12, align::left);
  draw_swath(c, d, lay, plot, at);

  if (cairo_status(c) != CAIRO_STATUS_SUCCESS)
    throw look_error(std::string("drawing failed: ") + cairo_status_to_string(cairo_status(c)));
  cairo_surface_flush(canvas.get());
  if (!out.empty()) picture::write_png(canvas.get(), out);
  return lay;
}

} // namespace torva::look
