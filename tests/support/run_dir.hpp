// A scratch folder for a whole run: files in, the program's console and
// exit status out.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "run/driver.hpp"
#include "support/scanner_file.hpp"

namespace torva::testing {

class run_dir {
public:
  run_dir() {
    char tmpl[] = "/tmp/torva-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~run_dir() { std::filesystem::remove_all(path_); }

  std::string path(const std::string &name) const { return (path_ / name).string(); }

  void write(const std::string &name, const std::string &content) const {
    std::ofstream(path(name), std::ios::binary) << content;
  }
  void write(const std::string &name, const bytes &b) const {
    std::ofstream f(path(name), std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data.data()),
            static_cast<std::streamsize>(b.data.size()));
  }
  std::string read(const std::string &name) const {
    std::ifstream f(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }
  bool exists(const std::string &name) const { return std::filesystem::exists(path(name)); }

  // Runs the program in this folder on the control text; the console goes
  // to console_out, standard error to errors_out when given.
  int run(const std::string &control, std::string &console_out,
          std::string *errors_out = nullptr) const {
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(path_);
    int status;
    {
      text::line_source in;
      in.from_text(control, "control input");
      output_file console, errors;
      console.capture("standard output");
      errors.capture("standard error");
      status = torva::run(in, console, errors);
      console_out = console.captured();
      if (errors_out) *errors_out = errors.captured();
    }
    std::filesystem::current_path(cwd);
    return status;
  }

private:
  std::filesystem::path path_;
};

// How many file descriptors this process holds.
inline int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

} // namespace torva::testing
