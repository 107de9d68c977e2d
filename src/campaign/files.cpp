#include "campaign/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "campaign/error.hpp"
#include "text/unique_fd.hpp"

namespace torva::campaign {

std::optional<std::string> read_regular_file(const std::string &path, std::size_t limit) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // O_NONBLOCK: a name swapped for a pipe since the stat does not block.
  const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > limit)
      throw campaign_error(path + ": more than " + std::to_string(limit >> 20) +
                           " MiB, too large for this file");
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::string path_in(const std::string &folder, const std::string &name) {
  if (!name.empty() && name.front() == '/') return name;
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

} // namespace torva::campaign
