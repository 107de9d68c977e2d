#include "overlap_output.hpp"

#include "overlap.hpp"
#include "text/replace_file.hpp"

namespace torva_overlap {
namespace {

cairo_status_t append_png(void *closure, const unsigned char *data, unsigned int length) {
  static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

} // namespace

// Outputs are put in place whole: a link at the name stays a link, a device
// is written as a device, and a failure leaves whatever was there.
void write_text_file(const std::filesystem::path &out, const std::string &text) {
  const std::string why = torva::text::replace_file(out.string(), text);
  if (!why.empty()) throw overlap_error("cannot write " + out.string() + ": " + why);
}

void write_png_file(cairo_surface_t *s, const std::filesystem::path &out) {
  std::string png;
  const cairo_status_t st = cairo_surface_write_to_png_stream(s, append_png, &png);
  if (st != CAIRO_STATUS_SUCCESS)
    throw overlap_error("cannot write " + out.string() + ": " + cairo_status_to_string(st));
  write_text_file(out, png);
}

} // namespace torva_overlap
