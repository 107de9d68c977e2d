// torva-geoid: the command line (options.hpp) over the geoid layer; the grid
// to its file or standard output, the report to standard error.
#include "options.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <unistd.h>

#include "text/replace_file.hpp"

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

// The grid replaces the target only when complete: a failed run leaves no
// half-written grid for torva to read. A link is written through and a
// device written in place, never replaced by a file.
void write_file(const std::string &path, const std::string &text) {
  const std::string why = torva::text::replace_file(path, text);
  if (!why.empty()) throw torva::geoid::run_error("cannot write '" + path + "': " + why);
}

} // namespace

int main(int argc, char **argv) {
  try {
    bool help = false;
    const torva::geoid::options opt =
        geoid_tool::parse_options(std::vector<std::string>(argv + 1, argv + argc), &help);
    if (help) {
      std::cout << geoid_tool::usage();
      return 0;
    }
    std::string report;
    const std::string text = torva::geoid::make_grid(opt, report);
    if (opt.out.empty()) {
      if (!write_all(STDOUT_FILENO, text))
        throw torva::geoid::run_error(std::string("cannot write the grid to standard output: ") +
                                      std::strerror(errno));
    } else {
      write_file(opt.out, text);
    }
    std::cerr << report << '\n';
    return 0;
  } catch (const torva::geoid::usage_error &e) {
    std::cerr << "torva-geoid: " << e.what() << "\n(see torva-geoid --help)\n";
    return 2;
  } catch (const torva::geoid::run_error &e) {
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
