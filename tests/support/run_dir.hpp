// A scratch folder for a whole run: files in, the program's console and
// exit status out.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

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
  // to console_out, standard error to errors_out when given. Every run is
  // made twice, on one thread and on three georeferencing workers, and the
  // two must leave the same console, standard error, exit status and files,
  // byte for byte (a stop part-way included).
  int run(const std::string &control, std::string &console_out, std::string *errors_out = nullptr,
          run_options opts = {}) const {
    opts.threads = 1;
    std::string errors;
    const int status = run_once(control, console_out, errors, opts);
    const auto files = snapshot();
    std::string threaded_console, threaded_errors;
    opts.threads = 3;
    const int threaded_status = run_once(control, threaded_console, threaded_errors, opts);
    EXPECT_EQ(threaded_status, status) << "with 3 threads";
    EXPECT_EQ(threaded_console, console_out) << "console with 3 threads";
    EXPECT_EQ(threaded_errors, errors) << "standard error with 3 threads";
    const auto threaded_files = snapshot();
    EXPECT_EQ(threaded_files.size(), files.size()) << "files left with 3 threads";
    for (const auto &[name, content] : files) {
      auto it = threaded_files.find(name);
      EXPECT_TRUE(it != threaded_files.end() && it->second == content)
          << name << " differs with 3 threads";
    }
    if (errors_out) *errors_out = errors;
    return status;
  }

  // One run on this many threads, for comparisons beyond run()'s two.
  int run_on(unsigned threads, const std::string &control, std::string &console_out,
             run_options opts = {}) const {
    opts.threads = threads;
    std::string errors;
    return run_once(control, console_out, errors, opts);
  }

private:
  int run_once(const std::string &control, std::string &console_out, std::string &errors_out,
               const run_options &opts) const {
    auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(path_);
    int status;
    {
      text::line_source in;
      in.from_text(control, "control input");
      output_file console, errors;
      console.capture("standard output");
      errors.capture("standard error");
      status = torva::run(in, console, errors, opts);
      console_out = console.captured();
      errors_out = errors.captured();
    }
    std::filesystem::current_path(cwd);
    return status;
  }

  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(path_))
      if (e.is_regular_file()) files[e.path().filename().string()] = read(e.path().filename());
    return files;
  }

public:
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
