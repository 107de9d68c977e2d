// torva-laz: a LAS 1.4 file of point format 6 (as torva --las writes it) to
// LAZ and back, with TORVA's own codec.
//
//   torva-laz compress FILE.las FILE.laz
//   torva-laz decompress FILE.laz FILE.las
//
// A LAZ file whose writer was killed decompresses to the points of its
// whole chunks, with a warning on standard error and exit status 0.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "laz/laz_file.hpp"
#include "text/stop.hpp"

int main(int argc, char **argv) {
  const bool compress = argc == 4 && std::strcmp(argv[1], "compress") == 0;
  const bool decompress = argc == 4 && std::strcmp(argv[1], "decompress") == 0;
  if (!compress && !decompress) {
    std::fprintf(stderr, "usage: torva-laz compress FILE.las FILE.laz\n"
                         "       torva-laz decompress FILE.laz FILE.las\n");
    return 2;
  }
  try {
    if (compress) {
      torva::laz::compress_file(argv[2], argv[3]);
    } else {
      const std::string note = torva::laz::decompress_file(argv[2], argv[3]);
      if (!note.empty()) std::fprintf(stderr, "torva-laz: warning: %s\n", note.c_str());
    }
  } catch (const torva::run_stop &s) {
    std::fprintf(stderr, "%s\n", s.line.c_str());
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, " *** torva-laz: %s\n", e.what());
    return 1;
  }
  return 0;
}
