// Text in a picture, measured before it is placed: a label's ink is known
// before it is drawn, so that no two labels of a picture overlap, a long
// title can shrink and a subtitle wrap. The font is DejaVu Sans throughout.
//
// Positions are pixels from the picture's top left; a text is placed by the
// start, centre or end of its baseline at x, its middle height at y (the
// baseline 0.36 of its size below y).
#pragma once

#include <cairo.h>

#include <string>
#include <vector>

namespace torva::picture {

enum class align { left, centre, right };

struct rect {
  double x = 0, y = 0, w = 0, h = 0; // pixels from the picture's top left
};

// True when a and b, each widened by `gap` pixels, meet.
bool overlap(const rect &a, const rect &b, double gap = 0);

// A label's ink, in pixels, as drawn.
struct text_box {
  std::string text;
  rect box;
};

// The font at this size, bold or not, on the context.
void font(cairo_t *cr, double size, bool bold);

// cairo refuses a string that is not UTF-8 and puts the context in an error
// state: file names and a CRS record's unit names may be anything. A byte
// that does not belong to a well-formed character becomes '?'.
std::string utf8(const std::string &s);

// The extents of s (made UTF-8) at this size; sets the font.
cairo_text_extents_t measure(cairo_t *cr, const std::string &s, double size, bool bold);

// Where a text of this advance starts its baseline when aligned to x.
double text_left(double x, double advance, align a);

// The ink of text() drawn without a transformation.
rect ink_box(cairo_t *cr, double x, double y, const std::string &s, double size, align a,
             bool bold = false);

// Draws s (made UTF-8) in the current colour; its ink, through the current
// transformation (a rotated axis label), in picture pixels, goes to `drawn`.
void text(cairo_t *cr, std::vector<text_box> &drawn, double x, double y, const std::string &s,
          double size, align a, bool bold = false);

// The advance of s as it is, at this size; sets the font.
double advance(cairo_t *cr, const std::string &s, double size, bool bold = false);

// Draws s as it is, in the current colour, and keeps no account of it: a
// string that is not UTF-8 puts the context in its error state.
void raw_text(cairo_t *cr, double x, double y, const std::string &s, double size,
              align a = align::left, bool bold = false);

inline constexpr double smallest_text = 8;

// The size, `size` or less (down to smallest_text), at which s fits in
// `room` pixels; s loses characters at its end, marked by "...", if even
// that is too wide.
double fit(cairo_t *cr, std::string &s, double size, bool bold, double room);

// The parts of s (separated by ";  ") on as few lines as fit `room`.
std::vector<std::string> wrap(cairo_t *cr, const std::string &s, double size, double room);

} // namespace torva::picture
