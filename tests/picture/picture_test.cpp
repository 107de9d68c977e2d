// The pictures' common parts: labels that cairo can always draw (text that
// is not UTF-8 made so, a cut never inside a character), labels that fit
// their room, round numbers for axes and scale bars, the colour map's ends,
// and PNG files that decode to the pixels drawn and never half-appear.
#include "picture/text.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "picture/axes.hpp"
#include "picture/cairo.hpp"
#include "picture/colour.hpp"
#include "picture/png.hpp"
#include "support/run_dir.hpp"

namespace {

using namespace torva::picture;
using torva::testing::run_dir;

// A scratch context to measure text on.
struct scratch {
  surface s{cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1)};
  context c{cairo_create(s.get())};
  cairo_t *cr() const { return c.get(); }
};

TEST(PictureText, WhatIsNotUtf8BecomesQuestionMarks) {
  struct utf8_case {
    const char *what;
    std::string in, out;
  };
  const utf8_case cases[] = {
      {"plain", "points.las", "points.las"},
      {"two, three and four bytes", "\xC3\xA9t\xC3\xA9 \xE2\x88\x92 \xF0\x9F\x9B\xA9",
       "\xC3\xA9t\xC3\xA9 \xE2\x88\x92 \xF0\x9F\x9B\xA9"},
      {"a lone continuation byte", "a\x80z", "a?z"},
      {"a lead byte without its continuation", "a\xE2\x82", "a??"},
      {"an overlong slash", "\xC0\xAF", "??"},
      {"a surrogate", "\xED\xA0\x80", "???"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"a byte no character begins with", "\xFF", "?"},
      {"a zero byte", std::string("a\0b", 3), "a?b"},
  };
  for (const utf8_case &c : cases) EXPECT_EQ(utf8(c.in), c.out) << c.what;
}

TEST(PictureText, ALongLabelShrinksThenLosesItsEndButNeverHalfACharacter) {
  const scratch m;
  std::string fits = "short";
  EXPECT_EQ(fit(m.cr(), fits, 16, true, 500), 16);
  EXPECT_EQ(fits, "short");

  std::string accents;
  for (int k = 0; k < 150; ++k) accents += "\xC3\xA9\xE2\x88\x92"; // é and −: 2 and 3 bytes
  for (const std::string &long_name : {std::string(300, 'w'), accents}) {
    std::string s = long_name;
    const double size = fit(m.cr(), s, 16, true, 200);
    EXPECT_EQ(size, smallest_text);
    EXPECT_LE(measure(m.cr(), s, size, true).x_advance, 200);
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s.substr(s.size() - 3), "...");
    EXPECT_EQ(utf8(s), s) << "cut inside a character";
    EXPECT_EQ(long_name.compare(0, s.size() - 3, s, 0, s.size() - 3), 0);
  }
}

TEST(PictureText, ASubtitleWrapsAtItsPartsOnly) {
  const scratch m;
  const std::string sub = "120000 points, LAS 1.4 point format 6;  cell 6 m (556 × 345);  "
                          "hill shade ×2 vertical;  3 far-off points not drawn";
  const std::vector<std::string> wide = wrap(m.cr(), sub, 12, 5000);
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0], sub);
  const std::vector<std::string> narrow = wrap(m.cr(), sub, 12, 300);
  ASSERT_GT(narrow.size(), 1u);
  std::string joined;
  for (const std::string &l : narrow) {
    joined += (joined.empty() ? "" : ";  ") + l;
    // A line of more than one part fits; one part alone may not.
    if (l.find(";  ") != std::string::npos) {
      EXPECT_LE(measure(m.cr(), l, 12, false).x_advance, 300) << l;
    }
  }
  EXPECT_EQ(joined, sub);
}

TEST(PictureText, ALabelsInkIsWhereItIsDrawnTurnedOrNot) {
  const scratch m;
  std::vector<text_box> drawn;
  text(m.cr(), drawn, 100, 50, "height, m", 12, align::centre);
  ASSERT_EQ(drawn.size(), 1u);
  const rect flat = drawn[0].box;
  EXPECT_EQ(drawn[0].text, "height, m");
  const rect ink = ink_box(m.cr(), 100, 50, "height, m", 12, align::centre);
  EXPECT_DOUBLE_EQ(flat.x, ink.x);
  EXPECT_DOUBLE_EQ(flat.w, ink.w);
  EXPECT_NEAR(flat.x + flat.w / 2, 100, 2) << "centred on x";
  EXPECT_GT(flat.w, flat.h);
  // Turned a quarter, as the swath panel's caption: tall and narrow.
  cairo_save(m.cr());
  cairo_translate(m.cr(), 40, 200);
  cairo_rotate(m.cr(), -M_PI / 2);
  text(m.cr(), drawn, 0, 0, "height, m", 12, align::centre);
  cairo_restore(m.cr());
  const rect turned = drawn[1].box;
  EXPECT_NEAR(turned.w, flat.h, 1e-6);
  EXPECT_NEAR(turned.h, flat.w, 1e-6);
  EXPECT_NEAR(turned.y + turned.h / 2, 200, 2);
  EXPECT_FALSE(overlap(flat, turned));
  EXPECT_TRUE(overlap(flat, flat));
  EXPECT_TRUE(overlap({0, 0, 10, 10}, {12, 0, 10, 10}, 3)) << "within the gap";
  EXPECT_FALSE(overlap({0, 0, 10, 10}, {12, 0, 10, 10}, 1));
}

TEST(PictureAxes, RoundNumbers) {
  struct step_case {
    double v, up, down;
  };
  for (const step_case &c : {step_case{0.3, 0.5, 0.2}, step_case{2, 2, 2}, step_case{7, 10, 5},
                             step_case{0.0013, 0.002, 0.001}, step_case{4500, 5000, 2000}}) {
    EXPECT_DOUBLE_EQ(step_125(c.v), c.up) << c.v;
    EXPECT_DOUBLE_EQ(nice_down(c.v), c.down) << c.v;
  }
  double step = 0;
  EXPECT_EQ(ticks(0, 10, 5, step), (std::vector<double>{0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(step, 2);
  // A tick at zero is zero, not a rounding error's -0.0000000001.
  const std::vector<double> t = ticks(-0.3, 0.7, 6, step);
  EXPECT_DOUBLE_EQ(step, 0.2);
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[1], 0.0);
  EXPECT_FALSE(std::signbit(t[1]));
  EXPECT_EQ(number(t[1], step), "0.0");
  EXPECT_EQ(number(-0.2, 0.2), "-0.2");
  EXPECT_EQ(number(12.3456, 5), "12");
  EXPECT_EQ(number(0.125, 0.025), "0.12");
  EXPECT_EQ(distance(250), "250 m");
  EXPECT_EQ(distance(1000), "1 km");
  EXPECT_EQ(distance(1500), "1.5 km");
}

TEST(PictureColour, TheMapRunsFromItsFirstToItsLastColour) {
  const rgb low = viridis(0), high = viridis(1), nan = viridis(std::nan("")), below = viridis(-3),
            above = viridis(7), middle = viridis(0.5);
  EXPECT_EQ(low.r, 68);
  EXPECT_EQ(low.b, 84);
  EXPECT_EQ(high.r, 253);
  EXPECT_EQ(high.g, 231);
  EXPECT_EQ(nan.g, low.g);
  EXPECT_EQ(below.r, low.r);
  EXPECT_EQ(above.b, high.b);
  EXPECT_EQ(middle.g, 145) << "the fifth of nine points";
  // Lighter all the way up, as a height ramp must be read.
  double last = -1;
  for (int k = 0; k <= 64; ++k) {
    const rgb c = viridis(k / 64.0);
    const double light = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
    EXPECT_GT(light, last) << k;
    last = light;
  }
}

TEST(PicturePng, DecodesToThePixelsDrawnOrIsNotWritten) {
  const surface s(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 3, 2));
  cairo_surface_flush(s.get());
  auto *px = reinterpret_cast<std::uint32_t *>(cairo_image_surface_get_data(s.get()));
  const int stride = cairo_image_surface_get_stride(s.get()) / 4;
  const std::uint32_t colours[6] = {0x102030, 0xFFFFFF, 0x000000, 0xA0B0C0, 0x010203, 0xFE0080};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) px[y * stride + x] = colours[y * 3 + x];
  cairo_surface_mark_dirty(s.get());

  run_dir dir;
  write_png(s.get(), dir.path("out.png"));
  const surface back(cairo_image_surface_create_from_png(dir.path("out.png").c_str()));
  ASSERT_EQ(cairo_surface_status(back.get()), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(back.get()), 3);
  ASSERT_EQ(cairo_image_surface_get_height(back.get()), 2);
  const auto *got =
      reinterpret_cast<const std::uint32_t *>(cairo_image_surface_get_data(back.get()));
  const int back_stride = cairo_image_surface_get_stride(back.get()) / 4;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(got[y * back_stride + x] & 0xFFFFFF, colours[y * 3 + x]) << x << "," << y;
  EXPECT_EQ(png_bytes(s.get(), "any"), dir.read("out.png"));

  // A folder in the way: refused, naming the file, and the folder stays.
  std::filesystem::create_directories(dir.path("in-the-way.png"));
  try {
    write_png(s.get(), dir.path("in-the-way.png"));
    ADD_FAILURE() << "written over a folder";
  } catch (const picture_error &e) {
    EXPECT_EQ(std::string(e.what()).rfind("cannot write " + dir.path("in-the-way.png") + ": ", 0),
              0u)
        << e.what();
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.path("in-the-way.png")));
}

} // namespace
