#include "calibration/manifest.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <sys/stat.h>

#include "calibration/refuse.hpp"
#include "text/record_reader.hpp"
#include "text/stop.hpp"

namespace torva::calibration {
namespace fs = std::filesystem;

std::vector<manifest_entry> read_manifest(const fs::path &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    refuse("cannot read the manifest " + path.string() + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode))
    refuse("the manifest " + path.string() +
           " is a folder: give the file that names the flight folders, one a line");
  std::vector<manifest_entry> out;
  std::vector<std::pair<dev_t, ino_t>> seen;
  const fs::path base = path.parent_path();
  try {
    text::line_source in;
    in.open(path.string());
    for (std::string_view raw; in.next(raw);) {
      const std::string line(raw);
      for (const char ch : line)
        if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\t') || ch == 0x7f)
          refuse("the manifest " + path.string() + ", line " + std::to_string(in.number()) +
                 ": a control character: not a list of flight folders");
      const std::string t = trim(line);
      if (t.empty() || t[0] == '#') continue;
      std::string folder, name;
      if (const auto tab = t.find('\t'); tab != std::string::npos) {
        folder = trim(t.substr(0, tab));
        name = trim(t.substr(tab + 1));
      } else {
        const auto blank = t.find(' ');
        folder = t.substr(0, blank);
        if (blank != std::string::npos) name = trim(t.substr(blank));
      }
      if (name.empty()) name = folder;
      fs::path dir = folder;
      if (dir.is_relative()) dir = base / dir;
      const std::string where =
          "the manifest " + path.string() + ", line " + std::to_string(in.number()) + ": ";
      struct stat d;
      if (::stat(dir.c_str(), &d) != 0)
        refuse(where + "no flight folder " + dir.string() + " (" + std::strerror(errno) + ")");
      if (!S_ISDIR(d.st_mode)) refuse(where + dir.string() + " is not a folder");
      for (std::size_t k = 0; k < seen.size(); ++k)
        if (seen[k].first == d.st_dev && seen[k].second == d.st_ino)
          refuse(where + dir.string() + " is the folder of line " + std::to_string(out[k].line) +
                 " (" + out[k].dir.string() + ") again: each flight is named once");
      seen.emplace_back(d.st_dev, d.st_ino);
      out.push_back({dir, name, in.number()});
    }
  } catch (const run_stop &s) {
    refuse("cannot read the manifest: " + stop_reason(s));
  }
  if (out.size() < 2) refuse("the manifest names fewer than two flights: nothing overlaps");
  return out;
}

} // namespace torva::calibration
