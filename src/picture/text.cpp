#include "picture/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace torva::picture {

bool overlap(const rect &a, const rect &b, double gap) {
  return a.x < b.x + b.w + gap && b.x < a.x + a.w + gap && a.y < b.y + b.h + gap &&
         b.y < a.y + a.h + gap;
}

void font(cairo_t *cr, double size, bool bold) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
}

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

double text_left(double x, double advance, align a) {
  return a == align::left ? x : a == align::centre ? x - advance / 2 : x - advance;
}

rect ink_box(cairo_t *cr, double x, double y, const std::string &s, double size, align a,
             bool bold) {
  const cairo_text_extents_t e = measure(cr, s, size, bold);
  return {text_left(x, e.x_advance, a) + e.x_bearing, y + size * 0.36 + e.y_bearing, e.width,
          e.height};
}

void text(cairo_t *cr, std::vector<text_box> &drawn, double x, double y, const std::string &s,
          double size, align a, bool bold) {
  const cairo_text_extents_t ext = measure(cr, s, size, bold);
  const double left = text_left(x, ext.x_advance, a), base = y + size * 0.36;
  cairo_move_to(cr, left, base);
  cairo_show_text(cr, utf8(s).c_str());
  if (ext.width <= 0 || ext.height <= 0) return;
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (int k = 0; k < 4; ++k) {
    double cx = left + ext.x_bearing + (k & 1 ? ext.width : 0);
    double cy = base + ext.y_bearing + (k & 2 ? ext.height : 0);
    cairo_user_to_device(cr, &cx, &cy);
    x0 = std::min(x0, cx), x1 = std::max(x1, cx), y0 = std::min(y0, cy), y1 = std::max(y1, cy);
  }
  drawn.push_back({s, {x0, y0, x1 - x0, y1 - y0}});
}

double advance(cairo_t *cr, const std::string &s, double size, bool bold) {
  font(cr, size, bold);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, s.c_str(), &ext);
  return ext.x_advance;
}

void raw_text(cairo_t *cr, double x, double y, const std::string &s, double size, align a,
              bool bold) {
  const double w = advance(cr, s, size, bold);
  cairo_move_to(cr, text_left(x, w, a), y + size * 0.36);
  cairo_show_text(cr, s.c_str());
}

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

} // namespace torva::picture
