#include "run/distinct_files.hpp"

#include <filesystem>
#include <sys/stat.h>

#include "text/stop.hpp"

namespace torva {

namespace {

struct identity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::filesystem::path where; // for a missing file
};

identity identify(const named_file &f) {
  identity id;
  struct stat st;
  if (f.fd >= 0) {
    if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode)) {
      id.exists = true;
      id.dev = st.st_dev;
      id.ino = st.st_ino;
    }
    return id; // otherwise with no name: the same as nothing
  }
  const std::string &path = f.path;
  if (::stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
  }
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return id; // no name to compare: the file cannot be opened either
  id.where = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) id.where = absolute.lexically_normal();
  return id;
}

// How a stop names the file.
std::string label(const named_file &f) {
  if (f.fd >= 0) return f.role;
  return std::string(f.role) + " \"" + f.path + "\"";
}

bool same(const identity &a, const identity &b) {
  if (a.exists != b.exists) return false;
  if (a.exists) return a.dev == b.dev && a.ino == b.ino;
  return !a.where.empty() && a.where == b.where;
}

} // namespace

void check_distinct_files(const std::vector<named_file> &inputs,
                          const std::vector<named_file> &outputs) {
  std::vector<std::pair<const named_file *, identity>> seen;
  for (const named_file &f : inputs) seen.emplace_back(&f, identify(f));
  for (const named_file &f : outputs) {
    identity id = identify(f);
    for (const auto &[other, other_id] : seen)
      if (same(id, other_id))
        stop("*** " + label(f) + " and " + label(*other) + " are the same file");
    seen.emplace_back(&f, std::move(id));
  }
}

} // namespace torva
