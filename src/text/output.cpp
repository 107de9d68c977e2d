#include "text/output.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "text/stop.hpp"

namespace torva {

namespace {
constexpr std::size_t file_buffer = std::size_t{1} << 20;
constexpr std::size_t slack = 4096; // room reserve() may ask for beyond the high mark
} // namespace

output_file::~output_file() {
  try {
    close();
  } catch (const run_stop &) {
  }
}

void output_file::create(const std::string &path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) stop("*** cannot create file \"" + path + "\": " + std::strerror(errno));
  owned_.reset(fd);
  fd_ = fd;
  own_ = true;
  name_ = path;
  cap_ = file_buffer + slack;
  high_ = file_buffer;
  buf_ = std::make_unique_for_overwrite<char[]>(cap_);
}

void output_file::attach(int fd, std::string name, std::size_t capacity) {
  fd_ = fd;
  own_ = false;
  name_ = std::move(name);
  cap_ = capacity + slack;
  high_ = capacity;
  buf_ = std::make_unique_for_overwrite<char[]>(cap_);
}

void output_file::capture(std::string name) {
  capturing_ = true;
  name_ = std::move(name);
  cap_ = 1024 + slack;
  high_ = 1024;
  buf_ = std::make_unique_for_overwrite<char[]>(cap_);
}

void output_file::write(std::string_view s) {
  while (!s.empty()) {
    if (used_ == cap_) drain();
    std::size_t n = std::min(s.size(), cap_ - used_);
    std::memcpy(buf_.get() + used_, s.data(), n);
    used_ += n;
    s.remove_prefix(n);
  }
  if (used_ >= high_) drain();
}

void output_file::drain() {
  std::size_t done = 0;
  if (capturing_) {
    captured_.append(buf_.get(), used_);
    done = used_;
  }
  while (done < used_) {
    ssize_t n = ::write(fd_, buf_.get() + done, used_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      used_ = 0; // what could not be written is lost either way
      stop("*** write error on " + label() + ": " + std::strerror(n < 0 ? errno : ENOSPC));
    }
    done += static_cast<std::size_t>(n);
  }
  used_ = 0;
}

void output_file::close() {
  if (!is_open()) return;
  drain();
  fd_ = -1;
  capturing_ = false;
  if (owned_.reset() != 0) stop("*** write error on " + label() + ": " + std::strerror(errno));
}

} // namespace torva
