// LAS files as an independent reader sees them: tests/las/read_las.js, run
// with node, prints what the npm package "copc" reads; this parses that.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace torva::testing {

inline std::string shell_quoted(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a command; its standard output, and its exit status in *status.
inline std::string run_command(const std::string &command, int *status) {
  std::string out;
  FILE *p = ::popen(command.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int raw = ::pclose(p);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// "" when the tests run without node.
inline std::string node_program() {
  return TORVA_NODE;
}

struct las_vlr {
  std::string user;
  int record = 0;
  std::size_t length = 0, offset = 0;
  std::string description;
};

struct las_extra {
  std::string name, type;
  int length = 0;
};

struct las_readback {
  bool ok = false;
  std::string error;
  std::map<std::string, std::vector<std::string>> fields; // header values by name
  std::vector<las_vlr> vlrs;
  std::string wkt;
  bool wkt_terminated = false;
  std::vector<las_extra> extras;
  std::vector<std::string> columns;
  std::vector<std::vector<double>> points;

  double number(const std::string &key, std::size_t k = 0) const {
    auto it = fields.find(key);
    if (it == fields.end() || k >= it->second.size()) {
      ADD_FAILURE() << "the reader printed no " << key << "[" << k << "]";
      return 0.0;
    }
    return std::stod(it->second[k]);
  }
  std::string text(const std::string &key) const {
    auto it = fields.find(key);
    return it == fields.end() || it->second.empty() ? "" : it->second[0];
  }
  bool has_column(const std::string &name) const {
    for (const std::string &c : columns)
      if (c == name) return true;
    return false;
  }
  std::size_t column(const std::string &name) const {
    for (std::size_t k = 0; k < columns.size(); ++k)
      if (columns[k] == name) return k;
    ADD_FAILURE() << "the reader has no point field " << name;
    return 0;
  }
};

namespace detail {

// Splits a line into words; "quoted words" may hold blanks.
inline std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> w;
  std::size_t k = 0;
  while (k < line.size()) {
    if (line[k] == ' ') {
      ++k;
    } else if (line[k] == '"') {
      std::size_t e = line.find('"', k + 1);
      if (e == std::string::npos) e = line.size();
      w.push_back(line.substr(k + 1, e - k - 1));
      k = e + 1;
    } else {
      std::size_t e = line.find(' ', k);
      if (e == std::string::npos) e = line.size();
      w.push_back(line.substr(k, e - k));
      k = e;
    }
  }
  return w;
}

} // namespace detail

inline las_readback read_las(const std::string &path) {
  las_readback r;
  const std::filesystem::path script = TORVA_LAS_READER;
  if (!std::filesystem::exists(script.parent_path() / "node_modules" / "copc")) {
    r.error = "the npm package copc is missing in " + script.parent_path().string() +
              ": run scripts/setup";
    return r;
  }
  int status = 0;
  const std::string out =
      run_command(shell_quoted(node_program()) + " " + shell_quoted(script.string()) + " " +
                      shell_quoted(path) + " 2>&1",
                  &status);
  if (status != 0) {
    r.error = "read_las.js failed: " + out;
    return r;
  }
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (key == "point") {
      std::vector<double> v;
      std::istringstream s(rest);
      std::string word;
      while (s >> word) v.push_back(std::stod(word));
      r.points.push_back(std::move(v));
    } else if (key == "wkt") {
      r.wkt = rest;
    } else if (key == "vlr") {
      const auto w = detail::words(rest);
      if (w.size() == 5)
        r.vlrs.push_back({w[0], std::stoi(w[1]), std::stoul(w[2]), std::stoul(w[3]), w[4]});
    } else if (key == "extra") {
      const auto w = detail::words(rest);
      if (w.size() == 3) r.extras.push_back({w[0], w[1], std::stoi(w[2])});
    } else if (key == "columns") {
      r.columns = detail::words(rest);
    } else {
      r.fields[key] = detail::words(rest);
      if (key == "wkt_terminated") r.wkt_terminated = rest == "1";
    }
  }
  r.ok = true;
  return r;
}

} // namespace torva::testing

// Reading LAS files back needs node; CI has it, a bare machine may not.
#define TORVA_NEED_NODE()                                                                          \
  do {                                                                                             \
    if (::torva::testing::node_program().empty())                                                  \
      GTEST_SKIP() << "node is not installed: LAS files cannot be read back here";                 \
  } while (0)
