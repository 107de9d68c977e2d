// torva-calibrate: see calibrate.hpp.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "calibrate.hpp"

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  torva_calibrate::options opt;
  bool help = false;
  try {
    opt = torva_calibrate::parse_options(args, &help);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "torva-calibrate: %s\n%s", e.what(), torva_calibrate::usage().c_str());
    return 2;
  }
  if (help) {
    std::fputs(torva_calibrate::usage().c_str(), stdout);
    return 0;
  }
  std::string notes;
  try {
    const torva_calibrate::result r = torva_calibrate::calibrate(opt, notes);
    std::fputs(notes.c_str(), stderr);
    std::fputs(torva_calibrate::table(r).c_str(), stdout);
    return 0;
  } catch (const std::bad_alloc &) {
    std::fputs(notes.c_str(), stderr);
    std::fputs("torva-calibrate: out of memory\n", stderr);
  } catch (const std::exception &e) {
    std::fputs(notes.c_str(), stderr);
    std::fprintf(stderr, "torva-calibrate: %s\n", e.what());
  }
  return 1;
}
