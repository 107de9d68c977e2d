// A picture's PNG file: encoded in memory, put in place whole.
#pragma once

#include <cairo.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace torva::picture {

// A picture that cannot be encoded or written; the message names the file.
struct picture_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The bytes of the surface's PNG file; `out` names it in the message of a
// failure.
std::string png_bytes(cairo_surface_t *s, const std::filesystem::path &out);

// The surface as a PNG file at `out`, by text::replace_file's rules: a link
// at the name stays a link, a device is written as a device, and a failure
// leaves whatever was there.
void write_png(cairo_surface_t *s, const std::filesystem::path &out);

} // namespace torva::picture
