#include "dem/picture.hpp"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <memory>

#include "picture/cairo.hpp"
#include "picture/png.hpp"
#include "text/replace_file.hpp"

namespace torva::dem {
namespace {

using surface_ptr = picture::surface;
using context_ptr = picture::context;

surface_ptr image(int w, int h) {
  surface_ptr s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(w, 1), std::max(h, 1)));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
    throw refusal("cannot make a picture of " + std::to_string(w) + " x " + std::to_string(h));
  return s;
}

void set_pixel(cairo_surface_t *s, int x, int y, rgb c) {
  unsigned char *row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  auto *px = reinterpret_cast<std::uint32_t *>(row) + x;
  *px = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

void write_png(cairo_surface_t *s, const std::string &png) {
  cairo_surface_flush(s);
  std::string bytes;
  try {
    bytes = picture::png_bytes(s, png);
  } catch (const picture::picture_error &) {
    throw refusal(png + ": cannot encode the picture");
  }
  if (const std::string why = text::replace_file(png, bytes); !why.empty())
    throw refusal(png + ": " + why);
}

std::string label(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%+.3g m", v);
  if (v == 0) std::snprintf(b, sizeof b, "0 m");
  return b;
}

} // namespace

void write_shaded_png(const raster<float> &z, const std::string &png, double z_factor) {
  const int cols = z.f.cols, rows = z.f.rows;
  surface_ptr s = image(cols, rows);
  cairo_surface_flush(s.get());
  constexpr double pi = 3.14159265358979323846;
  const double zenith = (90.0 - 45.0) * pi / 180, azimuth = (360.0 - 315.0 + 90.0) * pi / 180;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const float e = z.at(c, r);
      if (std::isnan(e)) {
        set_pixel(s.get(), c, r, {0, 0, 0});
        continue;
      }
      // The 3 × 3 window, a missing neighbour taking the centre's height.
      double w[3][3];
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const int cc = c + dc, rr = r + dr;
          const float v = (cc >= 0 && cc < cols && rr >= 0 && rr < rows) ? z.at(cc, rr) : e;
          w[dr + 1][dc + 1] = (std::isnan(v) ? e : v) * z_factor;
        }
      const double dzdx =
          ((w[0][2] + 2 * w[1][2] + w[2][2]) - (w[0][0] + 2 * w[1][0] + w[2][0])) / (8 * z.f.cell);
      const double dzdy =
          ((w[2][0] + 2 * w[2][1] + w[2][2]) - (w[0][0] + 2 * w[0][1] + w[0][2])) / (8 * z.f.cell);
      const double slope = std::atan(std::sqrt(dzdx * dzdx + dzdy * dzdy));
      double aspect = 0;
      if (dzdx != 0) {
        aspect = std::atan2(dzdy, -dzdx);
        if (aspect < 0) aspect += 2 * pi;
      } else if (dzdy > 0) {
        aspect = pi / 2;
      } else if (dzdy < 0) {
        aspect = 3 * pi / 2;
      }
      const double shade = std::cos(zenith) * std::cos(slope) +
                           std::sin(zenith) * std::sin(slope) * std::cos(azimuth - aspect);
      const auto g = static_cast<unsigned char>(std::clamp(1.0 + 254.0 * shade, 1.0, 255.0));
      set_pixel(s.get(), c, r, {g, g, g});
    }
  cairo_surface_mark_dirty(s.get());
  write_png(s.get(), png);
}

rgb diverging(double d, double range) {
  // ColorBrewer's RdBu, from -range (blue) through white to +range (red).
  static constexpr rgb stops[] = {{5, 48, 97},     {33, 102, 172},  {67, 147, 195},
                                  {146, 197, 222}, {209, 229, 240}, {247, 247, 247},
                                  {253, 219, 199}, {244, 165, 130}, {214, 96, 77},
                                  {178, 24, 43},   {103, 0, 31}};
  const double t = std::clamp((range > 0 ? d / range : 0.0) * 5 + 5, 0.0, 10.0);
  const int i = std::min(static_cast<int>(t), 9);
  const double f = t - i;
  auto mix = [f](unsigned char a, unsigned char b) {
    return static_cast<unsigned char>(std::lround(a + (b - a) * f));
  };
  return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g),
          mix(stops[i].b, stops[i + 1].b)};
}

void write_change_png(const raster<float> &diff, const std::string &png, double range,
                      const std::string &title) {
  const int cols = diff.f.cols, rows = diff.f.rows;
  const int scale = std::max(1, (400 + cols - 1) / std::max(cols, 1));
  const int margin = 20, title_h = 30, legend_h = 60, bar_w = 400;
  const int map_w = cols * scale, map_h = rows * scale;
  const int width = std::max(map_w, bar_w + 40) + 2 * margin;
  const int height = title_h + map_h + legend_h + 2 * margin;
  surface_ptr map = image(cols, rows);
  cairo_surface_flush(map.get());
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const float d = diff.at(c, r);
      set_pixel(map.get(), c, r, std::isnan(d) ? no_value_colour : diverging(d, range));
    }
  cairo_surface_mark_dirty(map.get());

  surface_ptr s = image(width, height);
  context_ptr cr(cairo_create(s.get()));
  cairo_t *g = cr.get();
  cairo_set_source_rgb(g, 1, 1, 1);
  cairo_paint(g);
  cairo_select_font_face(g, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_source_rgb(g, 0, 0, 0);
  cairo_set_font_size(g, 15);
  cairo_move_to(g, margin, margin + 16);
  cairo_show_text(g, title.c_str());
  // The map, cells enlarged without smoothing.
  cairo_save(g);
  cairo_translate(g, margin, margin + title_h);
  cairo_scale(g, scale, scale);
  cairo_set_source_surface(g, map.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(g), CAIRO_FILTER_NEAREST);
  cairo_paint(g);
  cairo_restore(g);
  // The legend: the bar, its ticks and their labels.
  const double bx = margin + 20, by = margin + title_h + map_h + 12;
  for (int x = 0; x < bar_w; ++x) {
    const rgb c = diverging((x + 0.5) / bar_w * 2 * range - range, range);
    cairo_set_source_rgb(g, c.r / 255.0, c.g / 255.0, c.b / 255.0);
    cairo_rectangle(g, bx + x, by, 1, 14);
    cairo_fill(g);
  }
  cairo_set_source_rgb(g, 0, 0, 0);
  cairo_set_line_width(g, 1);
  cairo_rectangle(g, bx + 0.5, by + 0.5, bar_w - 1, 13);
  cairo_stroke(g);
  cairo_set_font_size(g, 11);
  for (int k = 0; k <= 4; ++k) {
    const double x = bx + k * bar_w / 4.0;
    cairo_move_to(g, x + 0.5, by + 14);
    cairo_line_to(g, x + 0.5, by + 19);
    cairo_stroke(g);
    const std::string l = label(range * (k - 2) / 2);
    cairo_text_extents_t te;
    cairo_text_extents(g, l.c_str(), &te);
    cairo_move_to(g, x - te.width / 2 - te.x_bearing, by + 31);
    cairo_show_text(g, l.c_str());
  }
  cairo_move_to(g, bx, by + 46);
  cairo_show_text(g, "new minus old; grey: no difference (a void in either model)");
  cairo_surface_flush(s.get());
  write_png(s.get(), png);
}

} // namespace torva::dem
