#include "text/replace_file.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/unique_fd.hpp"

namespace torva::text {

namespace {

// The kernel gives up after 40 links in one path; so do we.
constexpr int max_links = 40;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string reason(int err) {
  return std::strerror(err);
}

mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

} // namespace

std::string final_name(const std::string &path) {
  std::string name = path;
  for (int hops = 0; hops <= max_links; ++hops) {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    char target[PATH_MAX];
    const ssize_t n = ::readlink(name.c_str(), target, sizeof target);
    if (n < 0) return {};
    if (n == 0 || static_cast<std::size_t>(n) == sizeof target) {
      errno = n == 0 ? ENOENT : ENAMETOOLONG;
      return {};
    }
    const std::string_view to(target, static_cast<std::size_t>(n));
    const std::size_t slash = name.rfind('/');
    // A relative link is relative to the folder the link is in.
    if (to.front() == '/' || slash == std::string::npos)
      name.assign(to);
    else
      name = name.substr(0, slash + 1).append(to);
  }
  errno = ELOOP;
  return {};
}

namespace {

// How a name is written, settled before anything is.
struct target {
  enum { refused, in_place, in_place_truncated, beside } how = refused;
  std::string reason; // refused: why
  bool fifo = false;  // in_place: a pipe
  std::string name;   // beside: the file the name finally stands for
  bool there = false; // beside: it exists ...
  mode_t mode = 0;    // ... with these permissions
};

target locate(const std::string &path) {
  target t;
  struct stat st;
  const bool there = ::stat(path.c_str(), &st) == 0;
  if (!there && errno != ENOENT) {
    t.reason = reason(errno);
    return t;
  }
  if (there) {
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      t.how = target::in_place;
      t.fifo = S_ISFIFO(st.st_mode);
      return t;
    }
    if (S_ISDIR(st.st_mode))
      t.reason = "it is a directory";
    else if (S_ISBLK(st.st_mode))
      t.reason = "it is a block device, not a file";
    else if (!S_ISREG(st.st_mode))
      t.reason = "it is not a regular file";
    if (!t.reason.empty()) return t;
  }
  t.name = final_name(path);
  if (t.name.empty()) {
    t.reason = reason(errno);
    return t;
  }
  struct stat at;
  const bool named = ::lstat(t.name.c_str(), &at) == 0;
  if (there && !(named && at.st_dev == st.st_dev && at.st_ino == st.st_ino)) {
    // The system reaches a file that the links' text does not name (a link
    // of /proc such as /dev/stdout on a file that was deleted): only the
    // name itself leads there.
    t.how = target::in_place_truncated;
    return t;
  }
  if (!there && named) {
    t.reason = reason(ENOENT); // the name changed under us
    return t;
  }
  t.how = target::beside;
  t.there = there;
  t.mode = there ? st.st_mode & 07777 : 0;
  return t;
}

} // namespace

file_replacement::~file_replacement() {
  abandon();
}

// A device or a pipe takes the bytes as they come: there is nothing to
// replace, and a reader may be waiting. A pipe nobody reads would block the
// open for ever, so it is opened without waiting and refused.
std::string file_replacement::open_in_place(const std::string &path, bool fifo, int flags) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
  if (fd < 0) {
    if (errno == ENXIO && fifo) return "it is a pipe that nothing reads";
    return reason(errno);
  }
  fd_.reset(fd);
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) < 0) return fail(errno);
  return {};
}

// A regular file (or none) at name: the bytes go to a temporary file beside
// it, which replaces it only once complete.
std::string file_replacement::open_beside(const std::string &name, mode_t mode) {
  std::string tmp = name + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return reason(errno);
  fd_.reset(fd);
  name_ = name;
  tmp_ = std::move(tmp);
  // mkstemp makes the file private; the output is an ordinary file.
  if (::fchmod(fd, mode) != 0) return fail(errno);
  return {};
}

std::string file_replacement::open(const std::string &path) {
  abandon();
  const target t = locate(path);
  switch (t.how) {
  case target::in_place:
    return open_in_place(path, t.fifo, 0);
  case target::in_place_truncated:
    return open_in_place(path, false, O_TRUNC);
  case target::beside:
    return open_beside(t.name, t.there ? t.mode : new_file_mode());
  case target::refused:
    break;
  }
  return t.reason;
}

std::string replace_file_check(const std::string &path) {
  const target t = locate(path);
  switch (t.how) {
  case target::in_place:
  case target::in_place_truncated:
    // Opening a pipe to try it would end its reader's input.
    return ::access(path.c_str(), W_OK) == 0 ? std::string() : reason(errno);
  case target::beside: {
    // Only making the temporary file shows whether the folder takes one:
    // permissions, a read-only file system or a folder such as /proc that
    // takes no files at all.
    std::string tmp = t.name + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return reason(errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    return {};
  }
  case target::refused:
    break;
  }
  return t.reason;
}

std::string file_replacement::write(std::string_view bytes) {
  if (fd_.get() < 0) return reason(EBADF);
  if (!write_all(fd_.get(), bytes)) return fail(errno);
  return {};
}

std::string file_replacement::write_at(std::uint64_t offset, std::string_view bytes) {
  if (fd_.get() < 0) return reason(EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n == 0 ? ENOSPC : errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::string file_replacement::commit() {
  if (fd_.get() < 0) return reason(EBADF);
  if (!tmp_.empty() && ::fsync(fd_.get()) != 0) return fail(errno);
  if (fd_.reset() != 0) return fail(errno);
  if (!tmp_.empty() && ::rename(tmp_.c_str(), name_.c_str()) != 0) return fail(errno);
  tmp_.clear();
  return {};
}

std::string file_replacement::fail(int err) {
  abandon();
  return reason(err);
}

void file_replacement::abandon() noexcept {
  fd_.reset();
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
}

std::string replace_file(const std::string &path, std::string_view bytes) {
  file_replacement out;
  std::string why = out.open(path);
  if (why.empty()) why = out.write(bytes);
  if (why.empty()) why = out.commit();
  return why;
}

bool remove_created_file(const std::string &path, std::uint64_t dev, std::uint64_t ino) noexcept {
  try {
    const std::string name = final_name(path);
    struct stat st;
    if (name.empty() || ::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_dev) != dev ||
        static_cast<std::uint64_t>(st.st_ino) != ino)
      return false;
    return ::unlink(name.c_str()) == 0;
  } catch (...) {
    return false;
  }
}

} // namespace torva::text
