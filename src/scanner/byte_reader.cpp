#include "scanner/byte_reader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "text/stop.hpp"

namespace torva {

void byte_reader::open(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) stop("*** cannot open file \"" + path + "\": " + std::strerror(errno));
  fd_.reset(fd);
  name_ = path;
  buf_ = std::make_unique_for_overwrite<unsigned char[]>(capacity);
#ifdef POSIX_FADV_SEQUENTIAL
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

void byte_reader::rewind() {
  if (::lseek(fd_.get(), 0, SEEK_SET) < 0)
    stop("*** read error on \"" + name_ + "\": " + std::strerror(errno));
  pos_ = end_ = 0;
  base_ = 0;
}

const unsigned char *byte_reader::refill_and_take(std::size_t n) {
  std::size_t left = end_ - pos_;
  std::memmove(buf_.get(), buf_.get() + pos_, left);
  base_ += pos_;
  pos_ = 0;
  end_ = left;
  while (end_ < capacity) {
    ssize_t got = ::read(fd_.get(), buf_.get() + end_, capacity - end_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) stop("*** read error on \"" + name_ + "\": " + std::strerror(errno));
    if (got == 0) break;
    end_ += static_cast<std::size_t>(got);
    if (end_ >= n) break;
  }
  if (end_ < n) {
    pos_ = end_; // what is left is too short to be used
    return nullptr;
  }
  pos_ = n;
  return buf_.get();
}

} // namespace torva
