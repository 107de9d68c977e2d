// LAZ files of whole runs: simulated flights processed with --las, their
// LAS files compressed with the project's codec, then read back by laz-perf
// (the LASzip decoder from npm, run with node) and by the project's own
// decoder: every record equal to the LAS file's.
#include "torva_sim.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "laz/laz_file.hpp"
#include "run/options.hpp"
#include "support/las_readback.hpp"
#include "support/run_dir.hpp"
#include "text/stop.hpp"

namespace torva::testing {
namespace {

struct flight_case {
  const char *name;
  std::vector<std::string> sim; // simulator options
  std::string crs;              // --crs
};

void PrintTo(const flight_case &c, std::ostream *os) {
  *os << c.name;
}

class LazFlight : public ::testing::TestWithParam<flight_case> {};

TEST_P(LazFlight, EveryPointReadsBackEqual) {
  const flight_case &c = GetParam();
  run_dir dir;
  std::vector<std::string> args = c.sim;
  args.insert(args.end(), {"--out", dir.path("")});
  const torva_sim::options opt = torva_sim::parse_options(args);
  torva_sim::survey(opt).write();
  run_options o;
  o.las = "points.las";
  o.crs = c.crs;
  std::string console;
  ASSERT_EQ(dir.run(dir.read(torva_sim::control_file), console, nullptr, o), 0) << console;

  const std::string las = dir.path("points.las"), laz = dir.path("points.laz");
  const std::string line = [&] {
    try {
      laz::compress_file(las, laz);
      laz::decompress_file(laz, dir.path("back.las"));
    } catch (const run_stop &s) {
      return s.line;
    }
    return std::string();
  }();
  ASSERT_EQ(line, "");
  const std::string las_bytes = dir.read("points.las");
  EXPECT_TRUE(dir.read("back.las") == las_bytes) << "the project's decoder";
  EXPECT_LT(dir.read("points.laz").size(), las_bytes.size() / 4) << "LAZ under a quarter of LAS";

  if (node_program().empty()) GTEST_SKIP() << "no node: laz-perf not run";
  int status = 0;
  const std::string out = run_command(node_program() + " " + shell_quoted(TORVA_LAZ_READER) + " " +
                                          shell_quoted(laz) + " " + shell_quoted(las) + " 2>&1",
                                      &status);
  ASSERT_EQ(status, 0) << out;
  std::uint64_t n = 0;
  for (int k = 7; k >= 0; --k) n = n << 8 | static_cast<unsigned char>(las_bytes.at(247 + k));
  const std::string count = std::to_string(n);
  EXPECT_NE(count, "0");
  EXPECT_NE(out.find("count " + count + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("equal " + count + "\n"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Flights, LazFlight,
    ::testing::Values(
        flight_case{"Demo", {}, ""},
        flight_case{"Averaged", {"--duration", "20", "--naver", "3", "--seed", "4"}, ""},
        flight_case{"Thinned", {"--duration", "30", "--nthin", "3", "--heading", "200"}, ""},
        flight_case{
            "SouthWest", {"--duration", "20", "--lat", "-45", "--lon", "-70.4", "--no-geoid"}, ""},
        flight_case{"Utm", {"--duration", "20", "--seed", "9"}, "utm"}),
    [](const auto &info) { return std::string(info.param.name); });

// torva --las FILE.laz writes the LAS file of --las FILE.las compressed:
// decompressed, the very bytes, for a run to its end and for runs stopped
// part-way (a scanner file cut inside a record), early in the first chunk
// and after a full one. run_dir runs each on one thread and on three and
// checks that every file is the same.
TEST(LazRun, IsTheLasFileCompressedEvenAfterAStop) {
  run_dir dir;
  const torva_sim::options opt = torva_sim::parse_options(
      {"--duration", "10", "--nmeas", "500", "--seed", "5", "--out", dir.path("")});
  torva_sim::survey(opt).write();
  const std::string control = dir.read(torva_sim::control_file);
  const std::string scanner = dir.read(torva_sim::scan_file);
  const std::size_t n = 500, record = 11 + 10 * n;
  ASSERT_EQ(scanner.size(), 210 + 200 * record);
  for (std::size_t cut_scan : {0U, 3U, 150U}) {
    SCOPED_TRACE(cut_scan ? "cut in scan " + std::to_string(cut_scan) : "whole flight");
    if (cut_scan)
      dir.write(torva_sim::scan_file,
                scanner.substr(0, 210 + (cut_scan - 1) * record + 2 + 10 * n + 4));
    run_options o;
    std::string console;
    o.las = "points.las";
    const int status = dir.run(control, console, nullptr, o);
    EXPECT_EQ(status, cut_scan ? 1 : 0) << console;
    const std::string las = dir.read("points.las");
    o.las = "points.laz";
    ASSERT_EQ(dir.run(control, console, nullptr, o), status) << console;
    const std::string line = [&] {
      try {
        laz::decompress_file(dir.path("points.laz"), dir.path("back.las"));
      } catch (const run_stop &s) {
        return s.line;
      }
      return std::string();
    }();
    ASSERT_EQ(line, "");
    EXPECT_TRUE(dir.read("back.las") == las) << "the LAZ file decompressed is not the LAS file";
    const std::uint64_t points = (las.size() - (las[96] & 0xFF) - 256 * (las[97] & 0xFF)) / 36;
    EXPECT_EQ(points, cut_scan ? (cut_scan - 1) * n : 200 * n);

    if (node_program().empty()) continue;
    int st = 0;
    const std::string out = run_command(node_program() + " " + shell_quoted(TORVA_LAZ_READER) +
                                            " " + shell_quoted(dir.path("points.laz")) + " " +
                                            shell_quoted(dir.path("points.las")) + " 2>&1",
                                        &st);
    ASSERT_EQ(st, 0) << out;
    EXPECT_NE(out.find("equal " + std::to_string(points) + "\n"), std::string::npos) << out;
  }
}

// The chunks are compressed by whichever thread is free and appended in
// order: the file of a run is the LAS file of the same run compressed on
// one thread by the converter, byte for byte, on 1, 2 and 3 threads, with
// more chunks than are ever set aside at once, and for runs stopped after
// some of them.
TEST(LazRun, IsTheSameFileOnAnyThreadCount) {
  run_dir dir;
  const std::size_t n = 500, scans = 1400, record = 11 + 10 * n;
  const torva_sim::options opt = torva_sim::parse_options(
      {"--duration", "70", "--nmeas", "500", "--seed", "11", "--out", dir.path("")});
  torva_sim::survey(opt).write();
  const std::string control = dir.read(torva_sim::control_file);
  const std::string scanner = dir.read(torva_sim::scan_file);
  ASSERT_EQ(scanner.size(), 210 + scans * record);
  // Whole: 14 chunks; cut in scan 701 or 1101: 7 or 11 whole ones, the
  // last one full; cut in scan 1250: 12 and a short one.
  for (std::size_t cut_scan : {0U, 701U, 1101U, 1250U}) {
    SCOPED_TRACE(cut_scan ? "cut in scan " + std::to_string(cut_scan) : "whole flight");
    if (cut_scan)
      dir.write(torva_sim::scan_file,
                scanner.substr(0, 210 + (cut_scan - 1) * record + 2 + 10 * n + 4));
    run_options o;
    std::string console;
    o.las = "points.las";
    const int status = dir.run(control, console, nullptr, o);
    ASSERT_EQ(status, cut_scan ? 1 : 0) << console;
    const std::string line = [&] {
      try {
        laz::compress_file(dir.path("points.las"), dir.path("serial.laz"));
      } catch (const run_stop &s) {
        return s.line;
      }
      return std::string();
    }();
    ASSERT_EQ(line, "");
    const std::string serial = dir.read("serial.laz");
    o.las = "points.laz";
    for (unsigned threads : {1U, 2U, 3U}) {
      ASSERT_EQ(dir.run_on(threads, control, console, o), status) << console;
      EXPECT_TRUE(dir.read("points.laz") == serial) << threads << " threads";
    }
  }
}

// A run killed part-way (here by a file size limit, whose signal ends the
// process as SIGKILL would, with nothing written after it) leaves a LAZ file
// marked as the format's writers mark an unfinished one: the chunk table's
// offset points at itself. It reads as its whole chunks, the first points
// of the LAS file of the same run, and decompresses to them.
TEST(LazRun, KilledPartWayLeavesAFileMarkedUnfinished) {
  run_dir dir;
  const torva_sim::options opt = torva_sim::parse_options(
      {"--duration", "70", "--nmeas", "500", "--seed", "11", "--out", dir.path("")});
  torva_sim::survey(opt).write();
  const std::string control = dir.read(torva_sim::control_file);
  run_options o;
  std::string console;
  o.las = "points.las";
  ASSERT_EQ(dir.run_on(1, control, console, o), 0) << console;
  const std::string las = dir.read("points.las");
  ASSERT_GT(las.size(), std::size_t{20} << 20);

  // The text points file grows ten times as fast as the LAZ file: it meets
  // the limit when some chunks are in the LAZ file and more are due.
  o.las = "points.laz";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    rlimit lim{std::size_t{20} << 20, std::size_t{20} << 20};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    std::signal(SIGXFSZ, SIG_DFL);
    std::string out;
    dir.run_on(1, control, out, o);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the run was not killed";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  const std::string laz = dir.read("points.laz");
  const std::size_t data = static_cast<unsigned char>(laz.at(96)) |
                           static_cast<std::size_t>(static_cast<unsigned char>(laz.at(97))) << 8;
  std::uint64_t mark = 0;
  for (int k = 7; k >= 0; --k) mark = mark << 8 | static_cast<unsigned char>(laz.at(data + k));
  EXPECT_EQ(mark, data) << "the chunk table's offset does not point at itself";
  laz::reader r(laz, "points.laz");
  EXPECT_NE(r.unfinished(), "");
  const std::uint64_t n = r.points();
  EXPECT_GE(n, 100000U) << r.unfinished();
  EXPECT_EQ(n % 50000, 0U) << "a run part-way has written full chunks only";

  std::string note;
  const std::string line = [&] {
    try {
      note = laz::decompress_file(dir.path("points.laz"), dir.path("back.las"));
    } catch (const run_stop &s) {
      return s.line;
    }
    return std::string();
  }();
  ASSERT_EQ(line, "");
  EXPECT_NE(note.find("not finished"), std::string::npos) << note;
  const std::string back = dir.read("back.las");
  const std::size_t offset = static_cast<unsigned char>(las[96]) |
                             static_cast<std::size_t>(static_cast<unsigned char>(las[97])) << 8;
  ASSERT_EQ(back.size(), offset + n * 36);
  EXPECT_TRUE(back.compare(offset, n * 36, las, offset, n * 36) == 0)
      << "the points are not the first of the run's";
  std::uint64_t count = 0;
  for (int k = 7; k >= 0; --k) count = count << 8 | static_cast<unsigned char>(back[247 + k]);
  EXPECT_EQ(count, n);
}

} // namespace
} // namespace torva::testing
