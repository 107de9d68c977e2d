// Outputs that appear whole or not at all: each is written to a temporary
// file in its folder and renamed over its name once complete. Internal to
// torva-overlap.
#pragma once

#include <cairo.h>

#include <filesystem>
#include <string>

namespace torva_overlap {

void write_text_file(const std::filesystem::path &out, const std::string &text);
void write_png_file(cairo_surface_t *s, const std::filesystem::path &out);

} // namespace torva_overlap
