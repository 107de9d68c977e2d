#include "overlap_output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "overlap.hpp"

namespace torva_overlap {
namespace {

// A fresh temporary file beside `out`, with the permissions a new file gets.
std::string temporary_beside(const std::filesystem::path &out) {
  std::string tmp = out.string() + ".tmp-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0)
    throw overlap_error("cannot create a file beside " + out.string() + ": " +
                        std::strerror(errno));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  return tmp;
}

void move_into_place(const std::string &tmp, const std::filesystem::path &out) {
  if (std::rename(tmp.c_str(), out.string().c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    throw overlap_error("cannot write " + out.string() + ": " + std::strerror(e));
  }
}

} // namespace

void write_text_file(const std::filesystem::path &out, const std::string &text) {
  const std::string tmp = temporary_beside(out);
  std::FILE *f = std::fopen(tmp.c_str(), "wb");
  bool ok = f != nullptr;
  if (f) {
    ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
  }
  if (!ok) {
    const int e = errno;
    ::unlink(tmp.c_str());
    throw overlap_error("cannot write " + out.string() + ": " + std::strerror(e));
  }
  move_into_place(tmp, out);
}

void write_png_file(cairo_surface_t *s, const std::filesystem::path &out) {
  const std::string tmp = temporary_beside(out);
  const cairo_status_t st = cairo_surface_write_to_png(s, tmp.c_str());
  if (st != CAIRO_STATUS_SUCCESS) {
    ::unlink(tmp.c_str());
    throw overlap_error("cannot write " + out.string() + ": " + cairo_status_to_string(st));
  }
  move_into_place(tmp, out);
}

} // namespace torva_overlap
