// The command line: what each option sets, and what is refused with exit
// status 2 before anything is read or created.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "run/command_line.hpp"
#include "support/long_wkt.hpp"

namespace torva::testing {
namespace {

struct outcome {
  std::optional<int> status;
  run_options opts;
  std::string err, out;
};

outcome parse(std::vector<std::string> args) {
  args.insert(args.begin(), "torva");
  std::vector<const char *> argv;
  for (const auto &a : args) argv.push_back(a.c_str());
  outcome o;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  o.status = parse_command_line(static_cast<int>(argv.size()), argv.data(), o.opts);
  o.out = ::testing::internal::GetCapturedStdout();
  o.err = ::testing::internal::GetCapturedStderr();
  return o;
}

TEST(CommandLine, LasOptionsAreTaken) {
  struct row {
    std::vector<std::string> args;
    std::string las, crs;
    std::uint16_t source_id;
  } rows[] = {
      {{}, "", "", 0},
      {{"--las", "out.las"}, "out.las", "", 0},
      {{"--las=out.las", "--crs", "utm"}, "out.las", "utm", 0},
      {{"--las", "a b.las", "--crs", "UTM"}, "a b.las", "utm", 0},
      {{"--crs", "EPSG:32632", "--las", "x.las"}, "x.las", "EPSG:32632", 0},
      {{"--las", "x.las", "--crs", "EPSG:3035", "--source-id", "65535"},
       "x.las",
       "EPSG:3035",
       65535},
      {{"--las", "x.las", "--source-id", "0"}, "x.las", "", 0},
      {{"--las", "x.las", "--crs", "+proj=utm +zone=33 +datum=WGS84"},
       "x.las",
       "+proj=utm +zone=33 +datum=WGS84",
       0},
  };
  for (const row &r : rows) {
    std::string trace;
    for (const auto &a : r.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const outcome o = parse(r.args);
    EXPECT_FALSE(o.status.has_value()) << o.err;
    EXPECT_EQ(o.opts.las, r.las);
    EXPECT_EQ(o.opts.crs, r.crs);
    EXPECT_EQ(o.opts.source_id, r.source_id);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
  }
}

TEST(CommandLine, BadValuesAreRefusedWithStatus2) {
  struct row {
    std::vector<std::string> args;
    std::string message; // the start of the first line on standard error
  } rows[] = {
      // A LAS file holds at most 65534 bytes of WKT.
      {{"--las", "x.las", "--crs", utm32_named(120000)}, "--crs: the system's WKT takes 120"},
      {{"--crs", "utm"}, "--crs requires --las"},
      {{"--source-id", "7"}, "--source-id requires --las"},
      {{"--las"}, "--las: 1 required"},
      {{"--las", ""}, "--las: needs a file name"},
      {{"--las", "x.las", "--crs", ""}, "--crs: give \"utm\" or a projected system"},
      {{"--las", "x.las", "--crs", "bogus"}, "--crs: PROJ does not know \"bogus\""},
      {{"--las", "x.las", "--crs", "EPSG:999999"}, "--crs: PROJ does not know \"EPSG:999999\""},
      {{"--las", "x.las", "--crs", "EPSG:4326"}, "--crs: \"EPSG:4326\" is a geographic system"},
      {{"--las", "x.las", "--crs", "EPSG:4978"}, "--crs: \"EPSG:4978\" is a geocentric system"},
      {{"--las", "x.las", "--crs", "EPSG:5773"}, "--crs: \"EPSG:5773\" is a vertical system"},
      {{"--las", "x.las", "--crs", "EPSG:4326+5773"},
       "--crs: \"EPSG:4326+5773\" is a compound system without a projected horizontal part"},
      // Heights of their own, but no geoid model for them here.
      {{"--las", "x.las", "--crs", "EPSG:25832+5783"},
       "--crs: PROJ finds no geoid model for the heights of \"ETRS89 / UTM zone 32N + DHHN92 "
       "height\""},
      {{"--las", "x.las", "--crs", "EPSG:5972"},
       "--crs: PROJ has no geoid model here for the heights of \"ETRS89 / UTM zone 32N + NN2000 "
       "height\": its ways to them need grids that PROJ's data folders ("},
      {{"--trajectory-frame", "EPSG:4937"}, "--trajectory-frame requires --las"},
      {{"--strict-datum"}, "--strict-datum requires --las"},
      {{"--max-datum-error", "1"}, "--max-datum-error requires --las"},
      {{"--las", "x.las", "--trajectory-frame", "EPSG:7912"},
       "--trajectory-frame: \"EPSG:7912\" (ITRF2014) is a dynamic frame"},
      {{"--las", "x.las", "--trajectory-frame", "EPSG:32632"},
       "--trajectory-frame: \"EPSG:32632\" is a projected system"},
      {{"--las", "x.las", "--max-datum-error", "-0.1"}, "--max-datum-error: give metres"},
      {{"--las", "x.las", "--max-datum-error", "nan"}, "--max-datum-error: give metres"},
      {{"--las", "x.las", "--max-datum-error", "0.1m"}, "--max-datum-error: give metres"},
      // WGS 84 to ETRS89 is PROJ's null transformation of a metre.
      {{"--las", "x.las", "--crs", "EPSG:25832", "--strict-datum"},
       "--strict-datum: from WGS 84 to ETRS89 / UTM zone 32N PROJ has no transformation within "
       "0.1 m (--max-datum-error): the best is \"Inverse of ETRS89 to WGS 84 (1) + UTM zone "
       "32N\", accurate to 1 m\n"},
      // ITRF2014 to WGS 84 is PROJ's of 2 m, to the plate-fixed ETRS89 one of 0.1 m.
      {{"--las", "x.las", "--crs", "utm", "--trajectory-frame", "EPSG:7912@2026.9",
        "--strict-datum"},
       "--strict-datum: from ITRF2014 to WGS 84 / UTM zone 32N PROJ has no transformation"},
      {{"--las", "x.las", "--crs", "EPSG:25832", "--trajectory-frame", "EPSG:7912@2026.9",
        "--strict-datum", "--max-datum-error", "0.05"},
       "--strict-datum: from ITRF2014 to ETRS89 / UTM zone 32N PROJ has no transformation within "
       "0.05 m"},
      {{"--las", "x.las", "--source-id", "65536"}, "--source-id: Value 65536 not in range"},
      {{"--las", "x.las", "--source-id", "-1"}, "--source-id: Value -1 not in range"},
      {{"--las", "x.las", "--source-id", "1.5"}, "--source-id"},
      {{"--las", "x.las", "--source-id", "abc"}, "--source-id"},
      {{"--las", "x.las", "--las", "y.las"}, "--las: "},
      {{"--lass", "x.las"}, "The following arguments were not expected: "},
      {{"--geodesy"}, "--geodesy: 1 required"},
      {{"--geodesy", ""}, "--geodesy:  not in {classic,wgs84}"},
      {{"--geodesy", "wgs-84"}, "--geodesy: wgs-84 not in {classic,wgs84}"},
      {{"--geodesy", "grs80"}, "--geodesy: grs80 not in {classic,wgs84}"},
      {{"--geodesy", "wgs84", "--geodesy", "classic"}, "--geodesy: "},
      {{"--report"}, "--report: 1 required"},
      {{"--report", ""}, "--report: needs a file name"},
      {{"--report", "a.json", "--report", "b.json"}, "--report: "},
  };
  for (const row &r : rows) {
    std::string trace;
    for (const auto &a : r.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const outcome o = parse(r.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind(r.message, 0), 0u) << o.err.substr(0, 300);
    EXPECT_EQ(o.out, "");
  }
}

// The control dialogue comes on standard input: a file named as an
// argument is refused saying so, an unknown option as it always was.
TEST(CommandLine, ArgumentsBesideTheOptionsAreRefusedWithStatus2) {
  const std::string hint = "torva reads its control dialogue on standard input, not from a file "
                           "named as an argument: torva [options] < ";
  struct row {
    std::vector<std::string> args;
    std::string first_line; // on standard error
    std::string named;      // the file the hint names; "" for no hint
  } rows[] = {
      {{"control.txt"}, "The following argument was not expected: control.txt", "control.txt"},
      {{"--threads", "2", "flight 1/control.txt"},
       "The following argument was not expected: flight 1/control.txt",
       "flight 1/control.txt"},
      {{"--las", "p.las", "a.txt", "b.txt"},
       "The following arguments were not expected: ",
       "a.txt"},
      {{"--lass", "x.las"}, "The following arguments were not expected: ", ""},
      {{"-"}, "The following argument was not expected: -", ""},
  };
  for (const row &r : rows) {
    std::string trace;
    for (const auto &a : r.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const outcome o = parse(r.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err.rfind(r.first_line, 0), 0u) << o.err;
    if (r.named.empty()) {
      EXPECT_EQ(o.err.find("standard input"), std::string::npos) << o.err;
    } else {
      EXPECT_NE(o.err.find("\n" + hint + r.named + "\n"), std::string::npos) << o.err;
    }
    EXPECT_NE(o.err.find("Run with --help for more information.\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
}

TEST(CommandLine, GeodesyIsTaken) {
  struct row {
    std::vector<std::string> args;
    geodesy conversion;
  } rows[] = {
      {{}, geodesy::classic},
      {{"--geodesy", "wgs84"}, geodesy::wgs84},
      {{"--geodesy=WGS84"}, geodesy::wgs84},
      {{"--geodesy", "classic"}, geodesy::classic},
      {{"--geodesy", "Classic", "--las", "x.las"}, geodesy::classic},
      {{"--las", "x.las", "--geodesy", "wgs84", "--threads", "2"}, geodesy::wgs84},
  };
  for (const row &r : rows) {
    std::string trace;
    for (const auto &a : r.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const outcome o = parse(r.args);
    EXPECT_FALSE(o.status.has_value()) << o.err;
    EXPECT_EQ(o.opts.conversion, r.conversion);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
  }
}

// The report's file, and the command line as given for it to tell.
TEST(CommandLine, ReportIsTakenWithTheArguments) {
  struct row {
    std::vector<std::string> args;
    std::string report;
  } rows[] = {
      {{}, ""},
      {{"--report", "run.json"}, "run.json"},
      {{"--threads", "2", "--report=out/run 1.json", "--las", "x.las"}, "out/run 1.json"},
  };
  for (const row &r : rows) {
    std::string trace;
    for (const auto &a : r.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const outcome o = parse(r.args);
    EXPECT_FALSE(o.status.has_value()) << o.err;
    EXPECT_EQ(o.opts.report, r.report);
    EXPECT_EQ(o.opts.arguments, r.args);
  }
}

TEST(CommandLine, DatumOptionsAreTaken) {
  struct row {
    std::vector<std::string> args;
    std::string frame;
    double epoch; // NaN: none
    double max_error;
    bool strict;
  } rows[] = {
      {{"--las", "x.las"}, "", std::nan(""), 0.1, false},
      {{"--las", "x.las", "--trajectory-frame", "EPSG:7912@2026.9", "--crs", "EPSG:25832"},
       "EPSG:7912",
       2026.9,
       0.1,
       false},
      {{"--las", "x.las", "--trajectory-frame=EPSG:4937", "--crs", "EPSG:25832",
        "--max-datum-error", "1.5"},
       "EPSG:4937",
       std::nan(""),
       1.5,
       false},
      {{"--las", "x.las", "--crs", "EPSG:25832", "--strict-datum", "--max-datum-error", "1"},
       "",
       std::nan(""),
       1.0,
       true},
      // The points stay in the frame, epoch and all.
      {{"--las", "x.las", "--trajectory-frame", "EPSG:7912@2026.9"},
       "EPSG:7912",
       2026.9,
       0.1,
       false},
      {{"--las", "x.las", "--crs", "EPSG:32632", "--strict-datum", "--max-datum-error", "0"},
       "",
       std::nan(""),
       0.0,
       true},
  };
  for (const row &r : rows) {
    std::string trace;
    for (const auto &a : r.args) trace += a + " ";
    SCOPED_TRACE(trace);
    const outcome o = parse(r.args);
    EXPECT_FALSE(o.status.has_value()) << o.err;
    EXPECT_EQ(o.opts.datum.frame, r.frame);
    if (std::isnan(r.epoch)) {
      EXPECT_TRUE(std::isnan(o.opts.datum.epoch)) << o.opts.datum.epoch;
    } else {
      EXPECT_EQ(o.opts.datum.epoch, r.epoch);
    }
    EXPECT_EQ(o.opts.datum.max_error, r.max_error);
    EXPECT_EQ(o.opts.datum.strict, r.strict);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
  }
}

TEST(CommandLine, HelpNamesTheLasOptions) {
  const outcome o = parse({"--help"});
  EXPECT_EQ(o.status, 0);
  for (const char *option :
       {"--las FILE", "--crs CRS", "--source-id N", "--geodesy NAME", "--report FILE",
        "--trajectory-frame CRS[@EPOCH]", "--max-datum-error M", "--strict-datum", "README"})
    EXPECT_NE(o.out.find(option), std::string::npos) << option << "\n" << o.out;
}

} // namespace
} // namespace torva::testing
