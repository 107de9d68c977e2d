#include "text/output_set.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "text/replace_file.hpp"
#include "text/unique_fd.hpp"

namespace torva::text {
namespace {

std::string reason(int err) {
  return std::strerror(err);
}

bool write_all(int fd, const std::string &bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    at += static_cast<std::size_t>(n);
  }
  return true;
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string listed(const std::vector<std::string> &names) {
  std::string s;
  for (std::size_t k = 0; k < names.size(); ++k) s += (k ? ", " : "") + names[k];
  return s;
}

} // namespace

output_set::~output_set() {
  for (item &it : items_) drop_temporary(it);
}

void output_set::drop_temporary(item &it) noexcept {
  if (it.tmp.empty()) return;
  remove_created_file(it.tmp, it.dev, it.ino);
  it.tmp.clear();
}

void output_set::fail(const item &at, const std::string &why) const {
  std::vector<std::string> replaced, kept;
  for (const item &it : items_) {
    if (it.withdrawn && !it.done) continue;
    (it.done ? replaced : kept).push_back(it.path + (it.withdrawn ? " (removed)" : ""));
  }
  std::string msg = "cannot write " + at.path + ": " + why;
  if (replaced.empty())
    msg += " (no output was replaced)";
  else
    msg += " (replaced already: " + listed(replaced) +
           (kept.empty() ? "" : "; left as they were: " + listed(kept)) + ")";
  throw std::runtime_error(msg);
}

// Where an output's bytes go: in place (a device, a pipe), or a temporary
// file beside the file its name finally stands for. With `probe`, the
// temporary file is made and removed at once: the folder takes a new file.
void output_set::prepare(item &it, bool probe) {
  it.in_place = false;
  struct stat st;
  const bool there = ::stat(it.path.c_str(), &st) == 0;
  if (!there && errno != ENOENT) fail(it, reason(errno));
  if (there) {
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      it.in_place = true;
      return;
    }
    if (S_ISDIR(st.st_mode)) fail(it, "it is a directory");
    if (S_ISBLK(st.st_mode)) fail(it, "it is a block device, not a file");
    if (!S_ISREG(st.st_mode)) fail(it, "it is not a regular file");
  }
  it.target = final_name(it.path);
  if (it.target.empty()) fail(it, reason(errno));
  struct stat at;
  const bool named = ::lstat(it.target.c_str(), &at) == 0;
  if (there && !(named && at.st_dev == st.st_dev && at.st_ino == st.st_ino)) {
    // A name of /proc that reaches a file its links' text does not name:
    // only the name itself leads there, and it is written in place.
    it.in_place = true;
    return;
  }
  if (!there && named) fail(it, reason(ENOENT)); // the name changed under us
  it.mode = there ? st.st_mode & 07777 : new_file_mode();
  std::string tmp = it.target + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) fail(it, reason(errno));
  unique_fd own(fd);
  if (probe) {
    ::unlink(tmp.c_str());
    return;
  }
  struct stat made;
  if (::fstat(fd, &made) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    fail(it, reason(err));
  }
  it.tmp = tmp;
  it.dev = static_cast<std::uint64_t>(made.st_dev);
  it.ino = static_cast<std::uint64_t>(made.st_ino);
  // mkstemp makes the file private; the output is an ordinary file.
  if (!write_all(fd, it.bytes) || ::fchmod(fd, static_cast<mode_t>(it.mode)) != 0 ||
      ::fsync(fd) != 0)
    fail(it, reason(errno));
  if (own.reset() != 0) fail(it, reason(errno));
}

std::size_t output_set::reserve(const std::filesystem::path &p) {
  item it;
  it.path = p.string();
  prepare(it, true);
  items_.push_back(std::move(it));
  return items_.size() - 1;
}

void output_set::set(std::size_t k, std::string bytes) {
  items_.at(k).bytes = std::move(bytes);
  items_.at(k).withdrawn = false;
}

void output_set::withdraw(std::size_t k) {
  items_.at(k).withdrawn = true;
  items_.at(k).bytes.clear();
}

void output_set::retire(const std::filesystem::path &path) {
  item it;
  it.path = path.string();
  it.withdrawn = true;
  items_.push_back(std::move(it));
}

int output_set::put_in_place(const std::string &tmp, const std::string &target) {
  return ::rename(tmp.c_str(), target.c_str());
}

void output_set::commit() {
  // Every file's bytes first: a full disk, a quota or a folder that changed
  // since reserve() leaves every output as it was.
  for (item &it : items_)
    if (!it.withdrawn) prepare(it, false);
  // Devices and pipes next: they cannot wait in a temporary file, and one
  // that fails (a full device) still finds every file as it was.
  for (item &it : items_) {
    if (it.withdrawn || !it.in_place) continue;
    const std::string why = replace_file(it.path, it.bytes);
    if (!why.empty()) fail(it, why);
    it.done = true;
  }
  for (item &it : items_) {
    if (it.withdrawn || it.in_place) continue;
    if (put_in_place(it.tmp, it.target) != 0) fail(it, reason(errno));
    it.tmp.clear();
    it.done = true;
  }
  // An earlier run's file that this run does not write again.
  for (item &it : items_) {
    if (!it.withdrawn) continue;
    drop_temporary(it);
    struct stat st;
    if (::lstat(it.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(it.path.c_str()) != 0)
      fail(it, "cannot remove the earlier file: " + reason(errno));
    it.done = true;
  }
}

} // namespace torva::text
