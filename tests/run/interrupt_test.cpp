// SIGINT and SIGTERM sent to a real torva: in the middle of a run it stops
// as at any other stop, with the stop line, its LAS file counting exactly
// the points written and its LAZ file with the chunk table, its run report
// saying so, and then ends by the signal; while it still reads the control
// dialogue it ends at once, having created nothing.
//
// The runs' points file is a pipe that this test reads: a run cannot get
// further ahead of the reading than its buffers and batches in flight, so
// the signal is sure to come while scans are still being read, whatever the
// machine's speed.
#include "torva_sim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "laz/laz_file.hpp"
#include "support/las_readback.hpp"
#include "support/report_schema.hpp"
#include "support/run_dir.hpp"
#include "text/stop.hpp"

extern char **environ;

namespace torva::testing {
namespace {

std::uint64_t le(const std::string &b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b.at(at + k));
  return v;
}

std::size_t count_lines(const std::string &s) {
  std::size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

std::string last_line(const std::string &s) {
  if (s.empty() || s.back() != '\n') return "(no line end)";
  const std::size_t end = s.size() - 1, at = s.rfind('\n', end - 1);
  const std::size_t from = at == std::string::npos ? 0 : at + 1;
  return s.substr(from, end - from);
}

// torva in dir with these arguments, standard input from the descriptor
// given, standard output and error to console.txt and errors.txt, every
// signal at its default action and none blocked, as a terminal starts it.
pid_t spawn_torva(const run_dir &dir, const std::vector<std::string> &args, int input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.path("").c_str());
  posix_spawn_file_actions_adddup2(&actions, input, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "errors.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> words = {TORVA_EXE};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, TORVA_EXE, &actions, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// A flight of 60 s, 120,000 measurements: some 7 MB of text points, far
// more than a run holds in its buffers.
class interrupted_runs : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dir_ = new run_dir;
    const torva_sim::options opt = torva_sim::parse_options(
        {"--out", dir_->path(""), "--duration", "60", "--nmeas", "100", "--points", "points.fifo"});
    torva_sim::survey(opt).write();
    ASSERT_EQ(::mkfifo(dir_->path("points.fifo").c_str(), 0644), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static run_dir *dir_;
};
run_dir *interrupted_runs::dir_ = nullptr;

struct ended_run {
  bool signalled = false; // the signal was sent before the run ended
  int status = 0;         // as waitpid gives it
  std::string points;     // what the run wrote to its points file
};

// Runs torva on the flight, reading its points as they come; once a
// megabyte has come, sends the signal, and reads on to the end.
ended_run interrupt(const run_dir &dir, int sig, const std::vector<std::string> &args) {
  ended_run r;
  // Held open for writing too, the pipe never reports its end: the run's
  // end is its exit, after which what is left in the pipe is read.
  const int fifo = ::open(dir.path("points.fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  const int control = ::open(dir.path(torva_sim::control_file).c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fifo, 0);
  EXPECT_GE(control, 0);
  const pid_t pid = spawn_torva(dir, args, control);
  ::close(control);
  EXPECT_GT(pid, 0);
  if (fifo < 0 || pid <= 0) return r;
  std::vector<char> buf(1 << 16);
  const auto drain = [&] {
    ssize_t n;
    while ((n = ::read(fifo, buf.data(), buf.size())) > 0) r.points.append(buf.data(), n);
  };
  for (;;) {
    pollfd p{fifo, POLLIN, 0};
    ::poll(&p, 1, 100);
    drain();
    if (!r.signalled && r.points.size() >= (std::size_t{1} << 20)) {
      r.signalled = ::kill(pid, sig) == 0;
    }
    if (::waitpid(pid, &r.status, WNOHANG) == pid) break;
  }
  drain();
  ::close(fifo);
  return r;
}

struct interrupt_case {
  int sig;
  const char *sig_name;
  const char *las; // the --las file
  const char *threads;
};

void PrintTo(const interrupt_case &c, std::ostream *os) {
  *os << c.sig_name << " to --las " << c.las << " on " << c.threads << " threads";
}

class interrupted_run : public interrupted_runs,
                        public ::testing::WithParamInterface<interrupt_case> {};

TEST_P(interrupted_run, StopsWithItsFilesConsistentAndEndsByTheSignal) {
  const interrupt_case &c = GetParam();
  const run_dir &dir = *dir_;
  const std::string las = dir.path(c.las);
  const ended_run r =
      interrupt(dir, c.sig, {"--threads", c.threads, "--las", c.las, "--report", "run.json"});
  ASSERT_TRUE(r.signalled) << "the run ended before a megabyte of points came: "
                           << last_line(dir.read("console.txt"));
  ASSERT_TRUE(WIFSIGNALED(r.status)) << "exit status " << WEXITSTATUS(r.status) << "\n"
                                     << dir.read("errors.txt");
  EXPECT_EQ(WTERMSIG(r.status), c.sig);
  const std::string console = dir.read("console.txt");
  EXPECT_EQ(last_line(console).rfind(
                std::string(" *** interrupted by ") + c.sig_name + " before scan record ", 0),
            0u)
      << last_line(console);
  EXPECT_EQ(dir.read("errors.txt").find("Sanitizer"), std::string::npos) << dir.read("errors.txt");

  // The points file ends on a whole line, and holds fewer points than the
  // flight's 120,000.
  ASSERT_FALSE(r.points.empty());
  EXPECT_EQ(r.points.back(), '\n');
  const std::size_t n = count_lines(r.points);
  EXPECT_GE(n, std::size_t{10000});
  EXPECT_LT(n, std::size_t{120000});

  // The LAS file holds exactly those points, and says so; a LAZ file has
  // its chunk table and decompresses to that LAS file.
  std::string las_file = las;
  const std::string bytes = dir.read(c.las);
  ASSERT_GE(bytes.size(), std::size_t{375});
  if (std::string(c.las).ends_with(".laz")) {
    const std::uint64_t data = le(bytes, 96, 4);
    const std::uint64_t table = le(bytes, data, 8);
    EXPECT_GT(table, data);
    EXPECT_LT(table, bytes.size());
    las_file = dir.path("back.las");
    try {
      laz::decompress_file(las, las_file);
    } catch (const run_stop &s) {
      FAIL() << s.line;
    }
  }
  const std::string plain = dir.read(std::filesystem::path(las_file).filename());
  const std::uint64_t offset = le(plain, 96, 4), length = le(plain, 105, 2);
  EXPECT_EQ(le(plain, 247, 8), n);
  EXPECT_EQ(plain.size(), offset + n * length);

  // The report: stopped by the signal, which the program then ended by,
  // with the stop line and the points written.
  const auto report = nlohmann::json::parse(dir.read("run.json"));
  const auto &end = report["end"];
  EXPECT_EQ(end["result"], "stopped");
  EXPECT_EQ(end["stage"], "scans");
  EXPECT_EQ(end["stop"]["kind"], "signal");
  EXPECT_EQ(end["stop"]["line"], last_line(console));
  EXPECT_EQ(end["ends_by_signal"], c.sig_name);
  EXPECT_EQ(report["counts"]["points_output"], n);
  EXPECT_EQ(report["outputs"].back()["points"], n);
  EXPECT_EQ(report["outputs"].back()["bytes"], bytes.size());

  if (node_program().empty()) GTEST_SKIP() << "no node: the files are not read back elsewhere";
  const las_readback back = read_las(las_file);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.points.size(), n);
  if (las_file != las) {
    int status = 0;
    const std::string out =
        run_command(node_program() + " " + shell_quoted(TORVA_LAZ_READER) + " " +
                        shell_quoted(las) + " " + shell_quoted(las_file) + " 2>&1",
                    &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("count " + std::to_string(n) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("equal " + std::to_string(n) + "\n"), std::string::npos) << out;
  }
  const std::string report_path = dir.path("run.json");
  EXPECT_VALID_REPORTS({report_path});
}

INSTANTIATE_TEST_SUITE_P(Signals, interrupted_run,
                         ::testing::Values(interrupt_case{SIGINT, "SIGINT", "p.las", "1"},
                                           interrupt_case{SIGTERM, "SIGTERM", "p.las", "3"},
                                           interrupt_case{SIGTERM, "SIGTERM", "p.laz", "1"},
                                           interrupt_case{SIGINT, "SIGINT", "p.laz", "3"}),
                         [](const auto &info) {
                           return std::string(info.param.sig_name) + "_" +
                                  (std::string(info.param.las).ends_with(".laz") ? "laz" : "las") +
                                  "_threads" + info.param.threads;
                         });

// Before the whole dialogue is read nothing has been created: a signal
// ends the program at once, as if it had no handler.
TEST_F(interrupted_runs, WhileTheDialogueIsReadASignalEndsTheProgramAtOnce) {
  const run_dir &dir = *dir_;
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  const pid_t pid = spawn_torva(dir, {"--las", "early.las"}, p[0]);
  ::close(p[0]);
  ASSERT_GT(pid, 0);
  // Three lines of thirteen: once they have left the pipe, torva is running
  // and waits for the fourth.
  const std::string start = "scan.dat\ntraj.txt\ngeoid.txt\n";
  ASSERT_EQ(::write(p[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
  for (int waiting = 1; waiting > 0;) {
    ASSERT_EQ(::ioctl(p[1], FIONREAD, &waiting), 0);
    if (waiting > 0) ::poll(nullptr, 0, 10);
  }
  ASSERT_EQ(::kill(pid, SIGINT), 0);
  // Were the signal only noted, the end of the dialogue would stop the run
  // with a line on the console.
  ::close(p[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_EQ(dir.read("console.txt"), "");
  EXPECT_FALSE(dir.exists("early.las"));
}

} // namespace
} // namespace torva::testing
