#include "picture/png.hpp"

#include "text/replace_file.hpp"

namespace torva::picture {
namespace {

cairo_status_t append_png(void *closure, const unsigned char *data, unsigned int length) {
  static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

} // namespace

std::string png_bytes(cairo_surface_t *s, const std::filesystem::path &out) {
  std::string png;
  const cairo_status_t st = cairo_surface_write_to_png_stream(s, append_png, &png);
  if (st != CAIRO_STATUS_SUCCESS)
    throw picture_error("cannot write " + out.string() + ": " + cairo_status_to_string(st));
  return png;
}

void write_png(cairo_surface_t *s, const std::filesystem::path &out) {
  const std::string png = png_bytes(s, out);
  const std::string why = text::replace_file(out.string(), png);
  if (!why.empty()) throw picture_error("cannot write " + out.string() + ": " + why);
}

} // namespace torva::picture
