// Runs a built tool as a user does: the arguments as given (no shell
// between), standard input from /dev/null, standard output and standard
// error collected, in the test's own working folder.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace torva::testing {

struct tool_run {
  int status = -1; // the exit status; 128 + the signal that ended it
  std::string out, err;
};

inline tool_run run_tool(const std::string &exe, const std::vector<std::string> &args) {
  char folder[] = "/tmp/torva-tool-io-XXXXXX";
  const std::string io = ::mkdtemp(folder);
  const std::string out = io + "/out", err = io + "/err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> words{exe};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  tool_run r;
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &files, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&files);
  const auto slurp = [](const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  };
  r.out = slurp(out);
  r.err = slurp(err);
  std::filesystem::remove_all(io);
  return r;
}

} // namespace torva::testing
