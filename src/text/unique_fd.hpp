// A file descriptor with a single owner, closed when the owner goes, so that
// no way out of a run (a stop, a read that ends early) leaves one open.
#pragma once

#include <unistd.h>
#include <utility>

namespace torva {

class unique_fd {
public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  unique_fd &operator=(unique_fd &&other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~unique_fd() { reset(); }

  int get() const { return fd_; }
  // Closes the descriptor held, if any, and takes fd; the result of
  // close(2), 0 when nothing was held.
  int reset(int fd = -1) noexcept {
    int result = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = fd;
    return result;
  }

private:
  int fd_ = -1;
};

} // namespace torva
