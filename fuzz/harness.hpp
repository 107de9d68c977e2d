// Shared by the fuzz harnesses: a scratch folder for the readers that open
// files by name, and the checks that turn a wrong outcome into a finding.
// A stop is an ordinary outcome; a finding aborts, so that libFuzzer (or the
// replay main) keeps the input.
#pragma once

#include <bitset>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace torva::fuzz {

[[noreturn]] inline void finding(const char *what, std::string_view detail = {}) {
  std::fprintf(stderr, "\n==torva-fuzz== finding: %s\n", what);
  if (!detail.empty()) {
    // Escaped, so that a control byte in the detail shows as what it is.
    std::string shown;
    for (unsigned char c : detail) {
      if (c >= 32 && c < 127 && c != '\\') {
        shown += static_cast<char>(c);
      } else {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02x", c);
        shown += esc;
      }
    }
    std::fprintf(stderr, "==torva-fuzz== \"%s\"\n", shown.c_str());
  }
  std::abort();
}

// A stop ends the console with exactly this line: it must read as one.
inline void check_stop_line(std::string_view line) {
  if (line.substr(0, 4) != " ***") finding("stop line does not begin with \" ***\"", line);
  if (line.find('\n') != std::string_view::npos) finding("stop line holds a line end", line);
}

// What the program wrote to the console: whole lines only.
inline void check_console(std::string_view console) {
  if (!console.empty() && console.back() != '\n') finding("console ends inside a line", console);
}

// The last line of a console that ends with a line end.
inline std::string_view last_line(std::string_view console) {
  if (console.empty()) return {};
  console.remove_suffix(1);
  std::size_t start = console.rfind('\n');
  return start == std::string_view::npos ? console : console.substr(start + 1);
}

// The descriptors open when an execution starts, compared with those open
// when it ends: one more is a file a reader left open, and a harness that
// ran on past that would run out of descriptors after a few thousand
// executions. (Between executions libFuzzer may open its own, such as the
// pipe to the symbolizer.) Listing /proc/self/fd takes a few system calls,
// where probing each descriptor would take one per descriptor.
class descriptor_check {
public:
  descriptor_check() : open_(open_set()) {}
  void check() const {
    const std::bitset<watched> now = open_set();
    if (now == open_) return;
    for (int fd = 0; fd < watched; ++fd) {
      if (now[fd] == open_[fd]) continue;
      // Names the file, for the report.
      char target[512] = {};
      const std::string link = "/proc/self/fd/" + std::to_string(fd);
      if (::readlink(link.c_str(), target, sizeof target - 1) < 0) target[0] = '\0';
      finding(now[fd] ? "a file descriptor was left open" : "a file descriptor was closed",
              std::to_string(fd) + " " + target);
    }
  }

private:
  static constexpr int watched = 1024;
  static std::bitset<watched> open_set() {
    std::bitset<watched> s;
    DIR *d = ::opendir("/proc/self/fd");
    if (!d) finding("cannot list /proc/self/fd");
    const int own = ::dirfd(d);
    while (const dirent *e = ::readdir(d)) {
      const int fd = std::atoi(e->d_name);
      if (e->d_name[0] != '.' && fd != own && fd < watched) s[fd] = true;
    }
    ::closedir(d);
    return s;
  }
  std::bitset<watched> open_;
};

// A private folder, in memory-backed storage unless TMPDIR says otherwise,
// removed at exit; files are rewritten in place, so that nothing grows
// between executions. A process that ends in a finding has no time to
// remove its folder: the next harness to start removes those of processes
// that are gone.
class scratch_dir {
public:
  scratch_dir() {
    const char *tmpdir = std::getenv("TMPDIR");
    for (std::string base :
         {std::string(tmpdir ? tmpdir : ""), std::string("/dev/shm"), std::string("/tmp")}) {
      if (base.empty()) continue;
      std::string tmpl = base + '/' + prefix + std::to_string(::getpid()) + "-XXXXXX";
      if (::mkdtemp(tmpl.data())) {
        remove_orphans(base);
        path_ = tmpl;
        break;
      }
    }
    if (path_.empty()) finding("cannot create a scratch folder in $TMPDIR, /dev/shm or /tmp");
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    home_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0 || home_ < 0) finding("cannot open the scratch folder", path_);
  }
  ~scratch_dir() {
    ::close(fd_);
    ::close(home_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  scratch_dir(const scratch_dir &) = delete;
  scratch_dir &operator=(const scratch_dir &) = delete;

  std::string path(std::string_view name) const { return path_ + '/' + std::string(name); }

  void write(std::string_view name, const void *data, std::size_t size) const {
    const std::string p = path(name);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) finding("cannot write a scratch file", p);
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
      ssize_t n = ::write(fd, at, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) finding("cannot write a scratch file", p);
      at += n;
      size -= static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  void write(std::string_view name, std::string_view text) const {
    write(name, text.data(), text.size());
  }

  // Makes the folder the working directory for one execution (the program
  // writes two of its files there) and goes back afterwards: libFuzzer
  // names its corpus and artifacts relative to where it was started.
  class visit {
  public:
    explicit visit(const scratch_dir &d) : d_(d) {
      if (::fchdir(d.fd_) != 0) finding("cannot enter the scratch folder", d.path_);
    }
    ~visit() {
      if (::fchdir(d_.home_) != 0) finding("cannot go back from the scratch folder");
    }
    visit(const visit &) = delete;
    visit &operator=(const visit &) = delete;

  private:
    const scratch_dir &d_;
  };

private:
  static constexpr const char *prefix = "torva-fuzz-";

  static void remove_orphans(const std::string &base) {
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(base, ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + std::strlen(prefix), nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
        std::filesystem::remove_all(e.path(), ec);
    }
  }

  std::string path_;
  int fd_ = -1, home_ = -1;
};

} // namespace torva::fuzz
