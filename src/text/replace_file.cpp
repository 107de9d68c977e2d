#include "text/replace_file.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

replacement::replacement(const std::string &path) {
  struct stat st;
  const bool there = ::stat(path.c_str(), &st) == 0;
  if (!there && errno != ENOENT) {
    failure_ = reason(errno);
    return;
  }
  // A device or a pipe takes the bytes as they come: there is nothing to
  // replace, and a reader may be waiting. A pipe nobody reads would block
  // the open for ever, so it is opened without waiting and refused.
  const auto in_place = [&](bool fifo, int flags) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
    if (fd_ < 0) {
      failure_ = errno == ENXIO && fifo ? "it is a pipe that nothing reads" : reason(errno);
      return;
    }
    const int fl = ::fcntl(fd_, F_GETFL);
    if (fl < 0 || ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK) < 0) {
      failure_ = reason(errno);
      ::close(fd_);
      fd_ = -1;
    }
  };
  if (there) {
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
      in_place(S_ISFIFO(st.st_mode), 0);
      return;
    }
    if (S_ISDIR(st.st_mode))
      failure_ = "it is a directory";
    else if (S_ISBLK(st.st_mode))
      failure_ = "it is a block device, not a file";
    else if (!S_ISREG(st.st_mode))
      failure_ = "it is not a regular file";
    if (!failure_.empty()) return;
  }
  name_ = final_name(path);
  if (name_.empty()) {
    failure_ = reason(errno);
    return;
  }
  struct stat at;
  const bool named = ::lstat(name_.c_str(), &at) == 0;
  if (there && !(named && at.st_dev == st.st_dev && at.st_ino == st.st_ino)) {
    // The system reaches a file that the links' text does not name (a link
    // of /proc such as /dev/stdout on a file that was deleted): only the
    // name itself leads there.
    in_place(false, O_TRUNC);
    return;
  }
  if (!there && named) {
    failure_ = reason(ENOENT); // the name changed under us
    return;
  }
  // A regular file (or none) at the name: the bytes go to a temporary file
  // beside it, which replaces it only once complete.
  std::string tmp = name_ + ".XXXXXX";
  fd_ = ::mkstemp(tmp.data());
  if (fd_ < 0) {
    failure_ = reason(errno);
    return;
  }
  temporary_ = tmp;
  // mkstemp makes the file private; the output is an ordinary file, and
  // one that was there keeps its permissions.
  if (::fchmod(fd_, there ? st.st_mode & 07777 : new_file_mode()) != 0) {
    failure_ = reason(errno);
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
  }
}

replacement::~replacement() {
  if (fd_ < 0) return;
  ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool replacement::write(std::string_view bytes) {
  return fd_ >= 0 && write_all(fd_, bytes);
}

bool replacement::write_at(std::uint64_t offset, std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return fd_ >= 0;
}

std::string replacement::commit() {
  if (fd_ < 0) return failure_.empty() ? reason(EBADF) : failure_;
  const int fd = std::exchange(fd_, -1);
  bool ok = temporary_.empty() || ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && !temporary_.empty() && ::rename(temporary_.c_str(), name_.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok && !temporary_.empty()) ::unlink(temporary_.c_str());
  return ok ? std::string() : reason(err);
}

std::string replace_file(const std::string &path, std::string_view bytes) {
  replacement r(path);
  if (!r.failure().empty()) return r.failure();
  if (!r.write(bytes)) return reason(errno);
  return r.commit();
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
