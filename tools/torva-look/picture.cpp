#include "picture.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "text/replace_file.hpp"

namespace torva_look {
namespace {

constexpr double margin = 24;
constexpr double map_max_w = 1000, map_max_h = 720;
constexpr double max_upscale = 40; // pixels a raster cell may grow to
constexpr double swath_panel = 300;
constexpr const char *swath_legend =
    "red: median   band: middle half of the points   dashed: straight-line fit";

// viridis at nine evenly spaced points: perceptually even, readable in grey
// and by most colour-blind viewers.
constexpr double viridis[9][3] = {{68, 1, 84},    {71, 45, 123},  {59, 82, 139},
                                  {44, 114, 142}, {33, 145, 140}, {40, 174, 128},
                                  {94, 201, 98},  {173, 220, 48}, {253, 231, 37}};

// Light from the north-west, 45 degrees up, as hill shading has it by custom.
constexpr double light_x = -0.5, light_y = 0.5, light_z = 0.70710678118654757;

constexpr rgb median_colour{200, 30, 30}, band_colour{246, 205, 205}, ink{30, 30, 30},
    grid_colour{222, 222, 222}, no_data{242, 242, 242};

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

void colour(cairo_t *cr, const rgb &c) {
  cairo_set_source_rgb(cr, c.r / 255, c.g / 255, c.b / 255);
}

enum class align { left, centre, right };

void font(cairo_t *cr, double size, bool bold) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

// cairo refuses a string that is not UTF-8 and puts the context in an error
// state: file names and a CRS record's unit names may be anything. A byte
// that does not belong to a well-formed character becomes '?'.
std::string utf8(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = b(i);
    const int n = c < 0x80             ? 0
                  : (c & 0xE0) == 0xC0 ? 1
                  : (c & 0xF0) == 0xE0 ? 2
                  : (c & 0xF8) == 0xF0 ? 3
                                       : -1;
    bool ok = n >= 0 && i + static_cast<std::size_t>(n) < s.size() + (n == 0 ? 1 : 0);
    std::uint32_t cp = n == 0 ? c : n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
    for (int k = 1; ok && k <= n; ++k) {
      ok = (b(i + k) & 0xC0) == 0x80;
      cp = cp << 6 | (b(i + k) & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF, no NUL.
    static const std::uint32_t least[] = {1, 0x80, 0x800, 0x10000};
    ok = ok && cp >= least[n] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (ok) {
      out.append(s, i, static_cast<std::size_t>(n) + 1);
      i += static_cast<std::size_t>(n) + 1;
    } else {
      out += '?';
      ++i;
    }
  }
  return out;
}

cairo_text_extents_t measure(cairo_t *cr, const std::string &s, double size, bool bold) {
  font(cr, size, bold);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, utf8(s).c_str(), &ext);
  return ext;
}

// Where text() puts the start of the baseline.
double text_left(double x, double advance, align a) {
  return a == align::left ? x : a == align::centre ? x - advance / 2 : x - advance;
}

// The ink of text() drawn without a transformation, in pixels.
rect ink_box(cairo_t *cr, double x, double y, const std::string &s, double size, align a,
             bool bold = false) {
  const cairo_text_extents_t e = measure(cr, s, size, bold);
  return {text_left(x, e.x_advance, a) + e.x_bearing, y + size * 0.36 + e.y_bearing, e.width,
          e.height};
}

bool overlap(const rect &a, const rect &b, double gap = 0) {
  return a.x < b.x + b.w + gap && b.x < a.x + a.w + gap && a.y < b.y + b.h + gap &&
         b.y < a.y + a.h + gap;
}

// Text with its baseline's start, centre or end at x, its middle height at
// y; its ink, in picture pixels, goes to the layout's list.
void text(cairo_t *cr, look_layout &lay, double x, double y, const std::string &s, double size,
          align a, bool bold = false) {
  const cairo_text_extents_t ext = measure(cr, s, size, bold);
  const double left = text_left(x, ext.x_advance, a), base = y + size * 0.36;
  cairo_move_to(cr, left, base);
  cairo_show_text(cr, utf8(s).c_str());
  if (ext.width <= 0 || ext.height <= 0) return;
  // The corners through the current transformation (the rotated axis label).
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (int k = 0; k < 4; ++k) {
    double cx = left + ext.x_bearing + (k & 1 ? ext.width : 0);
    double cy = base + ext.y_bearing + (k & 2 ? ext.height : 0);
    cairo_user_to_device(cr, &cx, &cy);
    x0 = std::min(x0, cx), x1 = std::max(x1, cx), y0 = std::min(y0, cy), y1 = std::max(y1, cy);
  }
  lay.texts.push_back({s, {x0, y0, x1 - x0, y1 - y0}});
}

constexpr double smallest_text = 8;

// The size, `size` or less (down to smallest_text), at which s fits in `room`
// pixels; s loses characters at its end, marked by "...", if even that is too wide.
double fit(cairo_t *cr, std::string &s, double size, bool bold, double room) {
  const double w = measure(cr, s, size, bold).x_advance;
  if (w <= room) return size;
  size = std::max(smallest_text, std::floor(size * room / w * 2) / 2);
  while (s.size() > 3 && measure(cr, s, size, bold).x_advance > room) {
    std::size_t cut = s.size() - 4;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut; // whole UTF-8
    s = s.substr(0, cut) + "...";
  }
  return size;
}

// The subtitle's parts (separated by ";  ") on as few lines as fit `room`.
std::vector<std::string> wrap(cairo_t *cr, const std::string &s, double size, double room) {
  const std::string sep = ";  ";
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= s.size()) {
    std::size_t end = s.find(sep, at);
    const std::string part = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!lines.empty() && measure(cr, lines.back() + sep + part, size, false).x_advance <= room)
      lines.back() += sep + part;
    else
      lines.push_back(part);
    if (end == std::string::npos) break;
    at = end + sep.size();
  }
  return lines;
}

// Tick values at a 1-2-5 step, about `n` of them between lo and hi.
std::vector<double> ticks(double lo, double hi, int n, double &step) {
  const double raw = (hi - lo) / n;
  const double p = std::pow(10.0, std::floor(std::log10(raw)));
  step = 10 * p;
  for (double m : {1.0, 2.0, 5.0})
    if (m * p >= raw) {
      step = m * p;
      break;
    }
  std::vector<double> t;
  for (double v = std::ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-9; v += step)
    t.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
  return t;
}

std::string number(double v, double step) {
  const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string distance(double metres) {
  char buf[64];
  if (metres >= 1000)
    std::snprintf(buf, sizeof buf, "%g km", metres / 1000);
  else
    std::snprintf(buf, sizeof buf, "%g m", metres);
  return buf;
}

// Largest of 1, 2, 5 times a power of ten at or below v.
double nice_down(double v) {
  const double p = std::pow(10.0, std::floor(std::log10(v)));
  for (double m : {5.0, 2.0, 1.0})
    if (m * p <= v) return m * p;
  return p;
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
  const double lit = (nx * light_x + ny * light_y + light_z) / std::sqrt(nx * nx + ny * ny + 1);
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
      const rgb col = ramp((z - d.low) / (d.high - d.low));
      const double f = shade(r, c, row, d.exaggeration * d.z_metres);
      auto byte = [f](double v) { return static_cast<std::uint32_t>(std::lround(v * f)); };
      line[c] = 0xFF000000u | byte(col.r) << 16 | byte(col.g) << 8 | byte(col.b);
    }
  }
  cairo_surface_mark_dirty(img.get());
  return img;
}

void draw_colour_bar(cairo_t *cr, const picture_data &d, look_layout &lay, const rect &bar) {
  const int n = static_cast<int>(bar.h);
  for (int i = 0; i < n; ++i) {
    colour(cr, ramp((n - i - 0.5) / n));
    cairo_rectangle(cr, bar.x, bar.y + i, bar.w, 1);
    cairo_fill(cr);
  }
  colour(cr, ink);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, bar.x + 0.5, bar.y + 0.5, bar.w - 1, bar.h - 1);
  cairo_stroke(cr);
  double step = 1;
  for (double t : ticks(d.low, d.high, 6, step)) {
    const double y = std::round(bar.y + bar.h * (d.high - t) / (d.high - d.low)) + 0.5;
    cairo_move_to(cr, bar.x + bar.w, y);
    cairo_line_to(cr, bar.x + bar.w + 5, y);
    cairo_stroke(cr);
    text(cr, lay, bar.x + bar.w + 8, y, number(t, step), 12, align::left);
  }
  text(cr, lay, bar.x, bar.y - 12, "height, " + d.height_unit, 12, align::left, true);
}

void draw_scale_and_north(cairo_t *cr, const picture_data &d, look_layout &lay, const rect &map,
                          double mpp, double y) {
  // Scale bar: a round length near a quarter of the map's width, in four blocks.
  const double metres = nice_down(std::max(map.w / 4, 60.0) * mpp);
  const double len = metres / mpp;
  cairo_set_line_width(cr, 1);
  for (int k = 0; k < 4; ++k) {
    cairo_rectangle(cr, map.x + k * len / 4, y, len / 4, 7);
    colour(cr, k % 2 ? rgb{255, 255, 255} : ink);
    cairo_fill_preserve(cr);
    colour(cr, ink);
    cairo_stroke(cr);
  }
  text(cr, lay, map.x, y + 20, "0", 12, align::centre);
  text(cr, lay, map.x + len, y + 20, distance(metres), 12, align::centre);

  // North arrow at the right end of the same strip, clear of the scale bar.
  const double ax = std::max(map.x + map.w - 12, map.x + len + 100), top = y - 8;
  cairo_move_to(cr, ax, top);
  cairo_line_to(cr, ax + 8, top + 28);
  cairo_line_to(cr, ax, top + 21);
  cairo_line_to(cr, ax - 8, top + 28);
  cairo_close_path(cr);
  colour(cr, ink);
  cairo_fill(cr);
  text(cr, lay, ax - 14, top + 12, d.grid_north ? "N (grid)" : "N", 14, align::right, true);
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

// The picture is encoded in memory and put in place whole: a link at the
// name stays a link, a device is written as a device, and a failure leaves
// whatever was there.
cairo_status_t append_png(void *closure, const unsigned char *data, unsigned int length) {
  static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

void write_png(cairo_surface_t *s, const std::filesystem::path &out) {
  std::string png;
  const cairo_status_t st = cairo_surface_write_to_png_stream(s, append_png, &png);
  if (st != CAIRO_STATUS_SUCCESS)
    throw look_error("cannot write " + out.string() + ": " + cairo_status_to_string(st));
  const std::string why = torva::text::replace_file(out.string(), png);
  if (!why.empty()) throw look_error("cannot write " + out.string() + ": " + why);
}

} // namespace

rgb ramp(double f) {
  f = std::clamp(std::isnan(f) ? 0.0 : f, 0.0, 1.0) * 8;
  const int i = std::min(static_cast<int>(f), 7);
  const double t = f - i;
  const double *a = viridis[i], *b = viridis[i + 1];
  return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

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
  const double title_size = fit(m, title, 16, true, room);
  std::vector<std::string> sub = wrap(m, d.subtitle, 12, room);
  std::vector<double> sub_size(sub.size(), 12);
  for (std::size_t k = 0; k < sub.size(); ++k) sub_size[k] = fit(m, sub[k], 12, false, room);
  const double sub_last = margin + 30 + 16 * static_cast<double>(sub.size() - 1);
  double top = margin + 52 + 16 * static_cast<double>(sub.size() - 1);
  const rect sub_box = ink_box(m, margin, sub_last, sub.back(), sub_size.back(), align::left);
  const std::string bar_label = "height, " + d.height_unit;
  const rect label_box = ink_box(m, lay.colour_bar.x, top - 12, bar_label, 12, align::left, true);
  if (overlap(sub_box, label_box, 2)) top += sub_box.y + sub_box.h + 3 - label_box.y;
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
    if (overlap(legend, fitted, 8)) {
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

  draw_colour_bar(c, d, lay, lay.colour_bar);
  draw_scale_and_north(c, d, lay, lay.map, lay.metres_per_pixel, strip);
  text(c, lay, margin, panel + 8, "Median height across the swath, by scan angle", 14, align::left,
       true);
  if (!d.swath.empty()) text(c, lay, margin, panel + 26, swath_legend, 12, align::left);
  draw_swath(c, d, lay, plot, at);

  if (cairo_status(c) != CAIRO_STATUS_SUCCESS)
    throw look_error(std::string("drawing failed: ") + cairo_status_to_string(cairo_status(c)));
  cairo_surface_flush(canvas.get());
  if (!out.empty()) write_png(canvas.get(), out);
  return lay;
}

} // namespace torva_look
