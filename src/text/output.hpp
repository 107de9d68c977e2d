// Buffered output to a file, to standard output or, for tests, to memory.
// Data leaves the buffer in large blocks; a failed write stops the run with
// the file's name and the reason. Memory output is kept inside the object, so
// no buffered byte can outlive the place it is meant for.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "text/cache_line.hpp"
#include "text/unique_fd.hpp"

namespace torva {

class alignas(own_cache_lines) output_file {
public:
  output_file() = default;
  output_file(const output_file &) = delete;
  output_file &operator=(const output_file &) = delete;
  ~output_file(); // best-effort flush; errors show only through flush()

  // Creates or replaces the file; stops the run when that fails.
  void create(const std::string &path);
  // Writes to an open descriptor (standard output), never closed here.
  void attach(int fd, std::string name, std::size_t capacity);
  // Collects everything in memory, read back through captured(): for tests.
  void capture(std::string name = "memory");
  // Everything written to a captured output so far, buffered bytes included;
  // the text stays after close() and may be cleared by the caller.
  std::string &captured() {
    if (capturing_) drain();
    return captured_;
  }

  bool is_open() const { return fd_ >= 0 || capturing_; }
  // The descriptor given to attach() (standard output), -1 for the others.
  int attached_descriptor() const { return own_ || capturing_ ? -1 : fd_; }
  const std::string &name() const { return name_; }
  // How reports name the destination: a file name in quotes, anything else
  // as is.
  std::string label() const { return own_ ? '"' + name_ + '"' : name_; }

  // Room for n bytes at the end of the buffer (n at most 4096); fill it and
  // hand back the end of what was written to commit().
  char *reserve(std::size_t n) {
    if (cap_ - used_ < n) drain();
    return buf_.get() + used_;
  }
  void commit(char *end) {
    used_ = static_cast<std::size_t>(end - buf_.get());
    if (used_ >= high_) drain();
  }

  void write(std::string_view s);
  void line(std::string_view s) {
    write(s);
    write("\n");
  }

  // Hands every buffered byte to the system.
  void flush() { drain(); }
  // Flushes and closes a file created here.
  void close();

private:
  void drain();

  int fd_ = -1;
  unique_fd owned_; // fd_ when the file was created here
  bool own_ = false, capturing_ = false;
  std::string captured_;
  std::string name_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0, used_ = 0, high_ = 0;
};

} // namespace torva
