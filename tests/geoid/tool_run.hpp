// Running torva-geoid and cct as a user does, and reading what they leave.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "reference/geoid.hpp"
#include "support/run_dir.hpp"
#include "text/stop.hpp"

namespace torva::geoid::testing {

using torva::testing::run_dir;

struct result {
  int status = -1;
  std::string out, err;
};

inline std::string sh_quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Runs a program in the folder with standard input from the file `in` (or
// nothing); its outputs are collected outside the folder.
inline result run_program(const run_dir &dir, const std::string &exe,
                          const std::vector<std::string> &args, const std::string &in = "") {
  char tmpl[] = "/tmp/torva-geoid-io-XXXXXX";
  const std::string io = ::mkdtemp(tmpl);
  std::string cmd = "cd " + sh_quote(dir.path("")) + " && " + sh_quote(exe);
  for (const std::string &a : args) cmd += ' ' + sh_quote(a);
  cmd += " <" + (in.empty() ? std::string("/dev/null") : sh_quote(in));
  cmd += " >" + sh_quote(io + "/out") + " 2>" + sh_quote(io + "/err");
  const int s = std::system(cmd.c_str());
  result r;
  r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  r.out = slurp(io + "/out");
  r.err = slurp(io + "/err");
  std::filesystem::remove_all(io);
  return r;
}

inline result run_geoid(const run_dir &dir, const std::vector<std::string> &args) {
  return run_program(dir, TORVA_GEOID_EXE, args);
}

// A grid as torva loads it, or the line its loading stopped with.
struct loaded_grid {
  torva::geoid_grid grid;
  std::optional<std::string> stopped;
};

inline loaded_grid load_with_torva(const std::string &path) {
  loaded_grid g;
  torva::output_file out;
  out.capture("standard output");
  try {
    torva::read_geoid(g.grid, path, out);
  } catch (const torva::run_stop &s) {
    g.stopped = s.line;
  }
  return g;
}

// cct's answer for each input line: the value, or nothing where it reported
// a transformation error.
inline std::vector<std::optional<double>> cct_heights(const run_dir &dir,
                                                      const std::vector<std::string> &pipeline,
                                                      const std::vector<double> &lon,
                                                      const std::vector<double> &lat,
                                                      const std::vector<double> &z) {
  std::string input;
  char buf[120];
  for (std::size_t i = 0; i < lat.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%.17g %.17g %.17g 0\n", lon[i], lat[i], z[i]);
    input += buf;
  }
  dir.write("cct-in.txt", input);
  std::vector<std::string> args = {"-d", "10"};
  args.insert(args.end(), pipeline.begin(), pipeline.end());
  const result r = run_program(dir, CCT_EXE, args, dir.path("cct-in.txt"));
  EXPECT_EQ(r.status, 0) << "cct (proj-bin) failed or is missing: " << r.err;

  std::vector<std::optional<double>> h(lat.size());
  std::istringstream lines(r.out);
  std::size_t next = 0;
  for (std::string l; std::getline(lines, l);) {
    if (l.rfind("# Record ", 0) == 0) {
      next = std::stoul(l.substr(9)) + 1; // that record failed
      continue;
    }
    if (l.empty() || l[0] == '#' || l.find('(') != std::string::npos) continue;
    std::istringstream v(l);
    double x, y, zz;
    if (!(v >> x >> y >> zz)) continue;
    if (next < h.size()) h[next] = zz;
    ++next;
  }
  EXPECT_EQ(next, lat.size()) << "cct answered " << next << " of " << lat.size() << " positions";
  return h;
}

} // namespace torva::geoid::testing
