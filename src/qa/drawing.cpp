#include "qa/drawing.hpp"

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
#include "text/replace_file.hpp"

namespace torva::qa {
namespace {

using picture::align;
using picture::context;
using picture::surface;

constexpr double margin = 24, map_box_w = 820, map_box_h = 680, legend_w = 230;
constexpr double panel_w = 400, panel_h = 170;
// The USGS swath-separation colours.
constexpr double green[3] = {0.16, 0.66, 0.25}, yellow[3] = {0.98, 0.82, 0.12},
                 red[3] = {0.86, 0.12, 0.12};

std::string fmt(const char *f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Text drawn as it is, aligned 0 (left), 1 (centre) or 2 (right).
void text(cairo_t *cr, double x, double y, const std::string &s, double size, int align = 0,
          bool bold = false) {
  picture::raw_text(cr, x, y, s, size, static_cast<picture::align>(align), bold);
}

// The map at one pixel per block of cells, as ARGB32.
surface map_image(const overlap_result &r) {
  const overlap_map &m = r.map;
  surface img(cairo_image_surface_create(CAIRO_FORMAT_RGB24, m.cols, m.rows));
  cairo_surface_flush(img.get());
  unsigned char *data = cairo_image_surface_get_data(img.get());
  const int stride = cairo_image_surface_get_stride(img.get());
  auto h = [&](int c, int row) {
    c = std::clamp(c, 0, m.cols - 1), row = std::clamp(row, 0, m.rows - 1);
    return m.height[static_cast<std::size_t>(row) * m.cols + c];
  };
  for (int row = 0; row < m.rows; ++row) {
    auto *px = reinterpret_cast<std::uint32_t *>(data + static_cast<std::ptrdiff_t>(row) * stride);
    for (int c = 0; c < m.cols; ++c) {
      const std::size_t k = static_cast<std::size_t>(row) * m.cols + c;
      double rgb[3] = {1, 1, 1};
      const float w = m.worst[k];
      if (!std::isnan(w)) {
        const double *col = w <= r.level.rmsdz ? green : w <= r.level.max_diff ? yellow : red;
        std::copy(col, col + 3, rgb);
      } else if (!std::isnan(m.height[k])) {
        float e = h(c + 1, row), west = h(c - 1, row), n = h(c, row - 1), s = h(c, row + 1);
        const float z = m.height[k];
        if (std::isnan(e)) e = z;
        if (std::isnan(west)) west = z;
        if (std::isnan(n)) n = z;
        if (std::isnan(s)) s = z;
        const double gx = (e - west) / (2 * m.pixel), gy = (n - s) / (2 * m.pixel);
        const double len = std::sqrt(gx * gx + gy * gy + 1);
        const double lit = std::max(
            0.0, (-gx * picture::light_east - gy * picture::light_north + picture::light_up) / len);
        const double g = 0.35 + 0.55 * lit;
        rgb[0] = rgb[1] = rgb[2] = g;
      }
      px[c] = static_cast<std::uint32_t>(std::lround(rgb[0] * 255)) << 16 |
              static_cast<std::uint32_t>(std::lround(rgb[1] * 255)) << 8 |
              static_cast<std::uint32_t>(std::lround(rgb[2] * 255));
    }
  }
  cairo_surface_mark_dirty(img.get());
  return img;
}

void pair_panel(cairo_t *cr, const overlap_result &r, const pair_result &p, double x0, double y0) {
  const double px = x0 + 52, pw = panel_w - 70, py = y0 + 26, ph = panel_h - 58;
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  const std::string title = r.strips[p.b].name + " − " + r.strips[p.a].name;
  text(cr, x0, y0 + 8, title, 12, 0, true);
  const std::string figures = "RMSDz " + fmt("%.3f", p.rmsdz) + " m, tilt " +
                              (std::isnan(p.tilt) ? std::string("-") : fmt("%+.3f", p.tilt)) +
                              " m/100 m" + (p.judged ? "" : ", not judged");
  // The figures beside the title when both fit, else on a line of their own
  // above the chart.
  const double figures_y =
      x0 + picture::advance(cr, title, 12, true) + 12 + picture::advance(cr, figures, 10) <= px + pw
          ? y0 + 8
          : y0 + 20;
  cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
  cairo_rectangle(cr, px, py, pw, ph);
  cairo_fill(cr);
  if (p.profile.empty()) {
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    text(cr, px + pw / 2, py + ph / 2, p.cells == 0 ? "no smooth cells" : "too few cells", 12, 1);
    return;
  }
  double lo = -r.level.max_diff, hi = r.level.max_diff;
  for (const auto &b : p.profile) lo = std::min(lo, b[1]), hi = std::max(hi, b[1]);
  const double t0 = p.across_low, t1 = std::max(p.across_high, p.across_low + 1e-9);
  auto X = [&](double t) { return px + (t - t0) / (t1 - t0) * pw; };
  auto Y = [&](double dz) { return py + ph - (dz - lo) / (hi - lo) * ph; };
  // The level's limits as bands.
  cairo_set_source_rgba(cr, green[0], green[1], green[2], 0.18);
  cairo_rectangle(cr, px, Y(r.level.rmsdz), pw, Y(-r.level.rmsdz) - Y(r.level.rmsdz));
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, px, Y(0));
  cairo_line_to(cr, px + pw, Y(0));
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  text(cr, px - 4, Y(hi), fmt("%+.2f", hi), 10, 2);
  if (Y(0) - Y(hi) > 12 && Y(lo) - Y(0) > 12) text(cr, px - 4, Y(0), "0", 10, 2);
  text(cr, px - 4, Y(lo), fmt("%+.2f", lo), 10, 2);
  text(cr, px, py + ph + 12, fmt("%.0f m", t0), 10, 0);
  text(cr, px + pw, py + ph + 12, fmt("%.0f m", t1), 10, 2);
  text(cr, px + pw / 2, py + ph + 12, "across " + r.strips[p.a].name + " (right +)", 10, 1);
  cairo_set_source_rgb(cr, 0.15, 0.3, 0.75);
  for (const auto &b : p.profile) {
    cairo_arc(cr, X(b[0]), Y(b[1]), 2.5, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  if (!std::isnan(p.tilt)) {
    cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
    cairo_set_line_width(cr, 1.5);
    const double tm = p.across_mean;
    cairo_move_to(cr, X(t0), Y(p.mean + p.tilt / 100 * (t0 - tm)));
    cairo_line_to(cr, X(t1), Y(p.mean + p.tilt / 100 * (t1 - tm)));
    cairo_stroke(cr);
  }
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  text(cr, px + pw, figures_y, figures, 10, 2);
}

} // namespace

overlap_layout paint_overlap(const overlap_result &r, const std::filesystem::path &out) {
  std::string png;
  const overlap_layout l = draw_overlap(r, out, png);
  const std::string why = text::replace_file(out.string(), png);
  if (!why.empty()) throw overlap_error("cannot write " + out.string() + ": " + why);
  return l;
}

overlap_layout draw_overlap(const overlap_result &r, const std::filesystem::path &out,
                            std::string &png) {
  const overlap_map &m = r.map;
  const double scale = std::min({map_box_w / m.cols, map_box_h / m.rows, 40.0});
  const double mw = m.cols * scale, mh = m.rows * scale;
  const int per_row = 2;
  // Past a few dozen pairs the panels would make the picture too tall to open.
  const std::size_t panels = std::min<std::size_t>(r.pairs.size(), 40);
  const int panel_rows = static_cast<int>((panels + per_row - 1) / per_row);
  const double width = std::max(2 * margin + mw + legend_w, 2 * margin + per_row * panel_w);
  const double map_top = margin + 44;
  const double panels_top = map_top + mh + 56;
  const double height = panels_top + panel_rows * panel_h + margin;

  surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(std::ceil(width)),
                                       static_cast<int>(std::ceil(height))));
  context cr(cairo_create(s.get()));
  cairo_t *c = cr.get();
  cairo_set_source_rgb(c, 1, 1, 1);
  cairo_paint(c);
  cairo_set_source_rgb(c, 0.1, 0.1, 0.1);
  text(c, margin, margin + 4, "Swath separation", 18, 0, true);
  text(c, margin, margin + 26,
       std::to_string(r.strips.size()) + " strips, cell " + fmt("%g", r.cell) +
           " m, judged against " + r.level.name + " (" + quality_source + ")",
       12);

  // The map, one block of cells a pixel, drawn without smoothing.
  surface img = map_image(r);
  cairo_save(c);
  cairo_translate(c, margin, map_top);
  cairo_scale(c, scale, scale);
  cairo_set_source_surface(c, img.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(c), CAIRO_FILTER_NEAREST);
  cairo_rectangle(c, 0, 0, m.cols, m.rows);
  cairo_fill(c);
  cairo_restore(c);
  cairo_set_source_rgb(c, 0.4, 0.4, 0.4);
  cairo_set_line_width(c, 1);
  cairo_rectangle(c, margin - 0.5, map_top - 0.5, mw + 1, mh + 1);
  cairo_stroke(c);

  // The scale bar: a round length near a quarter of the map's width.
  const double metres_per_px = m.pixel / scale;
  const double bar_m = picture::step_125(mw * metres_per_px / 4) / 2 >= mw * metres_per_px / 8
                           ? picture::step_125(mw * metres_per_px / 4) / 2
                           : picture::step_125(mw * metres_per_px / 4);
  const double bar_px = bar_m / metres_per_px;
  picture::line_scale_bar(c, margin, map_top + mh + 18, bar_m, bar_px);

  // The legend and the north arrow.
  const double lx = margin + mw + 24;
  double ly = map_top;
  const bool grid = r.coords.find("degrees") == std::string::npos;
  picture::triangle_north_arrow(c, lx, ly, grid ? "N (grid north)" : "N");
  ly += 40;
  text(c, lx, ly, "|dz| between strips", 12, 0, true);
  ly += 18;
  picture::swatch(c, lx, ly, green, "up to " + fmt("%.2f", r.level.rmsdz) + " m (RMSDz limit)");
  ly += 22;
  picture::swatch(c, lx, ly, yellow, "up to " + fmt("%.2f", r.level.max_diff) + " m (max limit)");
  ly += 22;
  picture::swatch(c, lx, ly, red, "beyond " + fmt("%.2f", r.level.max_diff) + " m");
  ly += 22;
  const double grey[3] = {0.62, 0.62, 0.62};
  picture::swatch(c, lx, ly, grey, "no overlap, or rough:");
  ly += 16;
  text(c, lx + 26, ly + 7, "hill shade", 12);
  ly += 30;
  cairo_set_source_rgb(c, 0.1, 0.1, 0.1);
  text(c, lx, ly,
       "verdict: " +
           std::string(r.pass     ? "pass "
                       : r.judged ? "fail "
                                  : "not judged ") +
           r.level.name,
       13, 0, true);

  // One panel a pair: dz across the first strip, the bins' means and the line.
  for (std::size_t k = 0; k < panels; ++k) {
    const double x0 = margin + static_cast<double>(k % per_row) * panel_w;
    const double y0 = panels_top + static_cast<double>(k / per_row) * panel_h;
    pair_panel(c, r, r.pairs[k], x0, y0);
  }
  cairo_surface_flush(s.get());
  if (cairo_status(c) != CAIRO_STATUS_SUCCESS)
    throw overlap_error(std::string("cannot draw the picture: ") +
                        cairo_status_to_string(cairo_status(c)));
  png = picture::png_bytes(s.get(), out);
  overlap_layout l;
  l.width = cairo_image_surface_get_width(s.get());
  l.height = cairo_image_surface_get_height(s.get());
  l.map_x = margin, l.map_y = map_top, l.scale = scale;
  return l;
}

} // namespace torva::qa
