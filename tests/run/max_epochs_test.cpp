// --max-epochs: what the command line takes and refuses, and that the run's
// plan carries it to the trajectory loader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.hpp"
#include "run/plan.hpp"

namespace torva::testing {
namespace {

struct outcome {
  std::optional<int> status;
  run_options opts;
  std::string err;
};

outcome parse(std::vector<std::string> args) {
  args.insert(args.begin(), "torva");
  std::vector<const char *> argv;
  for (const auto &a : args) argv.push_back(a.c_str());
  outcome o;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  o.status = parse_command_line(static_cast<int>(argv.size()), argv.data(), o.opts);
  ::testing::internal::GetCapturedStdout();
  o.err = ::testing::internal::GetCapturedStderr();
  return o;
}

TEST(MaxEpochs, CommandLineTakesAPositiveCount) {
  struct row {
    std::vector<std::string> args;
    std::int32_t max_epochs;
  } rows[] = {
      {{}, 0},
      {{"--max-epochs", "200000"}, 200000},
      {{"--max-epochs=1"}, 1},
      {{"--max-epochs", "2000000000", "--threads", "2"}, 2000000000},
  };
  for (const row &r : rows) {
    const outcome o = parse(r.args);
    EXPECT_FALSE(o.status.has_value()) << o.err;
    EXPECT_EQ(o.opts.max_epochs, r.max_epochs);
    EXPECT_EQ(o.err, "");
  }
}

TEST(MaxEpochs, CommandLineRefusesWithStatus2) {
  for (const char *bad : {"0", "-5", "2000000001", "1e6", "abc", ""}) {
    const outcome o = parse({"--max-epochs", bad});
    EXPECT_EQ(o.status, 2) << bad;
    EXPECT_EQ(o.err.rfind("--max-epochs", 0), 0u) << bad << ": " << o.err;
  }
  EXPECT_EQ(parse({"--max-epochs"}).status, 2);
}

TEST(MaxEpochs, HelpNamesTheOption) {
  ::testing::internal::CaptureStdout();
  run_options opts;
  const char *argv[] = {"torva", "--help"};
  EXPECT_EQ(parse_command_line(2, argv, opts), 0);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("--max-epochs N"), std::string::npos);
}

TEST(MaxEpochs, EntersThePlan) {
  run_control c;
  c.scanfile = "scan.dat";
  c.gpsfile = "traj.txt";
  c.geoidfile = "0";
  c.scanptfile = "p.txt";
  c.centerfile = "c.txt";
  run_options o;
  EXPECT_EQ(resolve(c, o).max_epochs, 0);
  o.max_epochs = 123456;
  EXPECT_EQ(resolve(c, o).max_epochs, 123456);
}

} // namespace
} // namespace torva::testing
