#include "torva_geoid.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes all of the text to a descriptor; false on a write error.
bool write_all(int fd, const std::string &text) {
  const char *p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// The grid goes to a temporary file beside the target and replaces it only
// when complete: a failed run leaves no half-written grid for torva to read.
void write_file(const std::string &path, const std::string &text) {
  std::string tmpl = path + ".XXXXXX";
  const int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw torva_geoid::run_error("cannot write '" + path + "': " + std::strerror(errno));
  const bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  const int err = errno;
  if (::close(fd) != 0 || !ok) {
    ::unlink(tmpl.c_str());
    throw torva_geoid::run_error("cannot write '" + path + "': " + std::strerror(ok ? errno : err));
  }
  // mkstemp makes the file private; a grid is an ordinary file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  std::error_code ec;
  std::filesystem::permissions(tmpl, static_cast<std::filesystem::perms>(0666 & ~mask), ec);
  if (std::rename(tmpl.c_str(), path.c_str()) != 0) {
    const int rerr = errno;
    ::unlink(tmpl.c_str());
    throw torva_geoid::run_error("cannot write '" + path + "': " + std::strerror(rerr));
  }
}

} // namespace

int main(int argc, char **argv) {
  try {
    bool help = false;
    const torva_geoid::options opt =
        torva_geoid::parse_options(std::vector<std::string>(argv + 1, argv + argc), &help);
    if (help) {
      std::cout << torva_geoid::usage();
      return 0;
    }
    std::string report;
    const std::string text = torva_geoid::make_grid(opt, report);
    if (opt.out.empty()) {
      if (!write_all(STDOUT_FILENO, text))
        throw torva_geoid::run_error(std::string("cannot write the grid to standard output: ") +
                                     std::strerror(errno));
    } else {
      write_file(opt.out, text);
    }
    std::cerr << report << '\n';
    return 0;
  } catch (const torva_geoid::usage_error &e) {
    std::cerr << "torva-geoid: " << e.what() << "\n(see torva-geoid --help)\n";
    return 2;
  } catch (const torva_geoid::run_error &e) {
    std::cerr << "torva-geoid: " << e.what() << '\n';
    return 1;
  } catch (const std::bad_alloc &) {
    std::cerr << "torva-geoid: out of memory\n";
    return 1;
  } catch (const std::exception &e) {
    std::cerr << "torva-geoid: " << e.what() << '\n';
    return 1;
  }
}
