// Putting a finished output where its name points, and taking back one that
// failed, without ever replacing what the name stands for when that is not
// an ordinary file: a symbolic link stays a link, a device stays a device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// The same for an output written piece by piece, too large to hold in
// memory: opened as replace_file() would write it (a temporary file beside
// the name, or the device or pipe itself), written through fd(), then put
// in place by commit(). Abandoned (destroyed before commit), the temporary
// file is removed and the name keeps what it had; a device or pipe keeps
// what reached it, and is never removed.
class replacement {
public:
  explicit replacement(const std::string &path);
  ~replacement();
  replacement(const replacement &) = delete;
  replacement &operator=(const replacement &) = delete;

  // Empty when open for writing, else why not (as replace_file() answers).
  const std::string &failure() const { return failure_; }
  int fd() const { return fd_; }
  // A device or pipe written in place, rather than a temporary file.
  bool in_place() const { return temporary_.empty(); }
  // Writes all of bytes where the file stands (write(2)), or at offset
  // (pwrite(2)); false with errno set.
  bool write(std::string_view bytes);
  bool write_at(std::uint64_t offset, std::string_view bytes);
  // Completes the file and puts it in place; the empty string, or why not
  // (the temporary file is then gone).
  std::string commit();

private:
  std::string failure_, name_, temporary_;
  int fd_ = -1;
};

// Removes the file created at `path`, known by its device and inode (as
// fstat gave them when it was created), after a run that could not complete
// it. Only a regular file that the name still stands for is removed, through
// any symbolic links to it (the links are kept, as a new run writes through
// them again); a device, a pipe or a file put there by someone else in the
// meantime is left alone. True when the file was removed.
bool remove_created_file(const std::string &path, std::uint64_t dev, std::uint64_t ino) noexcept;

} // namespace torva::text
