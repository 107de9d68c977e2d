// Putting a finished output where its name points, and taking back one that
// failed, without ever replacing what the name stands for when that is not
// an ordinary file: a symbolic link stays a link, a device stays a device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "text/unique_fd.hpp"

namespace torva::text {

// The name a chain of symbolic links at `path` ends at (path itself when it
// is no link); a link to nothing ends at the name it gives. Empty when the
// chain cannot be followed (a loop, a link that cannot be read), with errno
// set.
std::string final_name(const std::string &path);

// Writes `bytes` as the whole content of `path`:
// - nothing there, or a regular file: through a temporary file in the same
//   folder, renamed over the name once complete, so that a failure leaves
//   the old file as it was; a file that was there keeps its permissions;
// - a symbolic link: the file it finally names is written as above, and the
//   link is kept;
// - a character device or a pipe (/dev/null, /dev/stdout on a terminal):
//   written in place, as such a name can only be written;
// - anything else (a directory, a block device, a socket) is refused.
// Returns the empty string when the bytes are in place, else the reason they
// are not (a system error's text, or a phrase such as "it is a directory"),
// for the caller to put after the file's name. Meant for single-threaded
// tools: it reads the process's umask by setting it.
std::string replace_file(const std::string &path, std::string_view bytes);

// What replace_file(path, ...) would refuse, found before there is anything
// to write: the same answers for the names it refuses, and for a regular
// file or none, whether its folder takes a new file (a temporary one is
// made and removed at once). A device or a pipe is only asked whether it
// may be written, never opened: a pipe that nothing reads, or a full
// device, shows only when it is written. Empty when it would be written.
std::string replace_file_check(const std::string &path);

// The same rules for an output too large to hold: written piece by piece,
// and made the content of the file only by commit(). One that is given up
// (by abandon(), a failed write or the destructor) leaves a regular file as
// it was and no temporary behind; a device or a pipe keeps what it was
// given. Each call returns the empty string or the reason it failed, as
// replace_file does; after a failure the output is given up.
class file_replacement {
public:
  file_replacement() = default;
  file_replacement(const file_replacement &) = delete;
  file_replacement &operator=(const file_replacement &) = delete;
  ~file_replacement();

  std::string open(const std::string &path);
  // Appends where the file stands (write(2)), or writes at offset
  // (pwrite(2)) into a file that can be gone back to.
  std::string write(std::string_view bytes);
  std::string write_at(std::uint64_t offset, std::string_view bytes);
  std::string commit();
  void abandon() noexcept;

  // The descriptor written to, -1 when not open.
  int fd() const { return fd_.get(); }
  // A device or pipe written in place, rather than a temporary file.
  bool in_place() const { return fd_.get() >= 0 && tmp_.empty(); }

private:
  std::string open_in_place(const std::string &path, bool fifo, int flags);
  std::string open_beside(const std::string &name, mode_t mode);
  std::string fail(int err);

  unique_fd fd_;
  std::string name_, tmp_; // tmp_ empty: written in place
};

// Removes the file created at `path`, known by its device and inode (as
// fstat gave them when it was created), after a run that could not complete
// it. Only a regular file that the name still stands for is removed, through
// any symbolic links to it (the links are kept, as a new run writes through
// them again); a device, a pipe or a file put there by someone else in the
// meantime is left alone. True when the file was removed.
bool remove_created_file(const std::string &path, std::uint64_t dev, std::uint64_t ino) noexcept;

} // namespace torva::text
