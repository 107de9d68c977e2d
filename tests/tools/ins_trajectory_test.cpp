// Whole flights through torva-traj: the simulator's trajectory written as an
// INS would (an SBET, a text export), converted by the tool and processed
// by torva, against the same flight processed on the simulator's own text
// trajectory. Also a ten-minute flight at 200 Hz, beyond the classic table
// of 48,799 epochs, with and without --max-epochs.
#include "torva_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "reference/trajectory.hpp"
#include "support/binary_points.hpp"
#include "support/run_dir.hpp"
#include "support/sbet_file.hpp"
#include "support/text_points.hpp"

namespace {

using torva::testing::read_binary_points;
using torva::testing::read_text_points;
using torva::testing::run_dir;
using torva::testing::sbet_bytes;
using torva::testing::sbet_epoch;
using torva::testing::split_lines;

// A simulated flight in a scratch folder.
struct flight {
  explicit flight(std::vector<std::string> args) {
    args.insert(args.end(), {"--out", dir.path("")});
    opt = torva_sim::parse_options(args);
    sv = std::make_unique<torva_sim::survey>(opt);
    st = sv->write();
    control = dir.read(torva_sim::control_file);
  }

  // The control with its trajectory file (line 2) replaced.
  std::string control_on(const std::string &trajectory) const {
    auto lines = split_lines(control);
    lines.at(1) = trajectory;
    std::string c;
    for (const std::string &l : lines) c += l + '\n';
    return c;
  }

  // torva on that trajectory: exit status, console in `console`.
  int run(const std::string &trajectory, std::string &console, torva::run_options o = {}) const {
    return dir.run(control_on(trajectory), console, nullptr, o);
  }

  // torva-traj with these arguments, in the flight's folder; its standard
  // error in `errors`.
  int traj(const std::string &args, std::string *errors = nullptr) const {
    const std::string cmd =
        "cd " + dir.path("") + " && " + TORVA_TRAJ_EXE + " " + args + " >traj.out 2>traj.err";
    const int status = std::system(cmd.c_str());
    if (errors) *errors = dir.read("traj.err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  run_dir dir;
  torva_sim::options opt;
  std::unique_ptr<torva_sim::survey> sv;
  torva_sim::survey_stats st;
  std::string control;
};

// The epochs of a trajectory file as torva loads them.
torva::trajectory load(const std::string &text) {
  torva::text::line_source src;
  src.from_text(text, "trajectory");
  torva::output_file console;
  console.capture();
  torva::trajectory t;
  torva::read_trajectory(t, src, -100.0, 200.0, true, console, 2000000000);
  return t;
}

// The seconds of the GPS week of a time on the scanner's clock: `hours` of
// a day that is `weekday` (0 Sunday) of its week, `leap` seconds behind
// GPS time.
double sow_of(int weekday, double hours, int leap) {
  double s = weekday * 86400.0 + hours * 3600.0 + leap;
  if (s >= 604800.0) s -= 604800.0;
  return s;
}

// The INS epoch of a trajectory epoch: position and attitude as the text
// holds them, a wander angle that drifts, and velocities from the motion.
sbet_epoch ins_of(const torva_sim::epoch_record &r, double sow, double k) {
  sbet_epoch e;
  e.sow = sow;
  e.lat = r.lat;
  e.lon = r.lon;
  e.h = r.h;
  e.roll = r.roll;
  e.pitch = r.pitch;
  e.heading = r.heading;
  e.wander = 35.0 + 20.0 * std::sin(k * 1e-3);
  e.velocity = {30.0, 52.0, -0.1};
  e.acceleration = {0.01, -0.02, 9.81};
  e.rate = {0.001, 0.002, -0.003};
  return e;
}

// The points of a run, with how many of them differ from another run's and
// by how much at most, in the units the binary points file holds
// (1e-7 h, 1e-7 degree, 1 mm).
struct comparison {
  std::size_t points = 0, differing = 0;
  std::int64_t worst_thr = 0, worst_lat = 0, worst_lon = 0, worst_h = 0;
};

comparison compare_binary(const std::string &a, const std::string &b) {
  const auto pa = read_binary_points(a), pb = read_binary_points(b);
  EXPECT_EQ(pa.size(), pb.size());
  comparison c;
  c.points = std::min(pa.size(), pb.size());
  for (std::size_t k = 0; k < c.points; ++k) {
    const std::int64_t d[4] = {std::abs(std::int64_t{pa[k].thr} - pb[k].thr),
                               std::abs(std::int64_t{pa[k].lat} - pb[k].lat),
                               std::abs(std::int64_t{pa[k].lon} - pb[k].lon),
                               std::abs(std::int64_t{pa[k].h} - pb[k].h)};
    c.worst_thr = std::max(c.worst_thr, d[0]);
    c.worst_lat = std::max(c.worst_lat, d[1]);
    c.worst_lon = std::max(c.worst_lon, d[2]);
    c.worst_h = std::max(c.worst_h, d[3]);
    if (d[0] || d[1] || d[2] || d[3] || pa[k].ampl != pb[k].ampl || pa[k].i != pb[k].i)
      ++c.differing;
  }
  return c;
}

// The SBET of an INS at 200 Hz over a 10 Hz simulated trajectory, sampled
// on torva's own interpolation of it (each 10 Hz epoch is one of the
// samples): both trajectories describe one path, so torva's points on the
// converted file differ from those on the simulator's file only by what
// the conversion's rounding and the interpolation carry of it.
TEST(InsTrajectory, SbetAtTwoHundredHertzGivesTheTextRunsPoints) {
  flight f({"--duration", "12", "--nmeas", "12", "--traj-rate", "10", "--iout-type", "2", "--seed",
            "11"});
  const auto &text = f.sv->trajectory();
  torva::trajectory t10 = load(f.dir.read(torva_sim::traj_file));
  std::vector<sbet_epoch> ins;
  std::vector<std::string> export_lines;
  std::int32_t cursor = 1;
  export_lines.push_back("time lat lon height x_vel y_vel z_vel roll pitch heading wander "
                         "x_acc y_acc z_acc x_ang y_ang z_ang");
  for (std::size_t k = 0; k + 1 < text.size(); ++k)
    for (int j = 0; j < 20; ++j) {
      const double thr = text[k].thr + (text[k + 1].thr - text[k].thr) * j / 20.0;
      const torva::aircraft_state s = torva::trajectory_at(t10, thr, cursor);
      torva_sim::epoch_record r{thr, s.lat, s.lon, s.h, s.pitch, s.roll, s.heading};
      ins.push_back(ins_of(r, sow_of(4, thr, 0), static_cast<double>(ins.size())));
      // The same values as a text export in radians: the same doubles once read.
      const auto v = torva::testing::sbet_values(ins.back());
      std::string line;
      for (double x : v) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%.17g ", x);
        line += buf;
      }
      export_lines.push_back(line);
    }
  f.dir.write("ins.sbet", sbet_bytes(ins));
  std::string exported;
  for (const std::string &l : export_lines) exported += l + "\n";
  f.dir.write("ins.txt", exported);

  std::string errors;
  ASSERT_EQ(f.traj("ins.sbet -o traj200.txt --scanner scan.dat", &errors), 0) << errors;
  EXPECT_NE(errors.find("rate: 200.00 Hz"), std::string::npos) << errors;
  ASSERT_EQ(
      f.traj("ins.txt --format text --angles rad -o traj200t.txt --scanner scan.dat", &errors), 0)
      << errors;
  EXPECT_EQ(f.dir.read("traj200t.txt"), f.dir.read("traj200.txt"))
      << "the text export converts otherwise than the SBET";

  // The aircraft state, queried densely over the flight on both files, at
  // full precision. Bound: half a unit of each value's last decimal (the
  // interpolation's weights sum to one), plus the largest rate of change
  // times half a unit of the time's, plus the arithmetic's last bits.
  const torva::trajectory t200 = load(f.dir.read("traj200.txt"));
  ASSERT_GT(t200.ngps, 19 * t10.ngps);
  double rate[6] = {};
  for (std::int32_t i = 2; i <= t10.ngps; ++i) {
    const double dt = (t10.thr[i] - t10.thr[i - 1]) * 3600;
    const double d[6] = {t10.lat[i] - t10.lat[i - 1],   t10.lon[i] - t10.lon[i - 1],
                         t10.h[i] - t10.h[i - 1],       t10.pitch[i] - t10.pitch[i - 1],
                         t10.roll[i] - t10.roll[i - 1], t10.heading[i] - t10.heading[i - 1]};
    for (int q = 0; q < 6; ++q) rate[q] = std::max(rate[q], std::fabs(d[q]) / dt);
  }
  const double half_time = 0.5e-11 * 3600; // seconds
  const double half_unit[6] = {0.5e-10, 0.5e-10, 0.5e-5, 0.5e-9, 0.5e-9, 0.5e-9};
  double worst[6] = {};
  std::int32_t c10 = 1, c200 = 1;
  for (double thr = f.st.first_scan; thr <= f.st.last_scan; thr += 0.0123 / 3600) {
    const torva::aircraft_state a = torva::trajectory_at(t10, thr, c10);
    const torva::aircraft_state b = torva::trajectory_at(t200, thr, c200);
    const double d[6] = {a.lat - b.lat,     a.lon - b.lon,   a.h - b.h,
                         a.pitch - b.pitch, a.roll - b.roll, a.heading - b.heading};
    for (int q = 0; q < 6; ++q) worst[q] = std::max(worst[q], std::fabs(d[q]));
  }
  const char *names[6] = {"lat", "lon", "h", "pitch", "roll", "heading"};
  for (int q = 0; q < 6; ++q) {
    const double bound = half_unit[q] + rate[q] * half_time + 1e-12;
    EXPECT_LE(worst[q], bound) << names[q];
  }

  // The points: the state's difference lies some thousand times below what
  // the binary points file resolves (1e-7 degree, 1 mm), so a point can
  // differ by one unit only, where its value lies that close to a rounding
  // step, which few do.
  std::string console;
  ASSERT_EQ(f.run("traj.txt", console), 0) << console;
  const std::string text_points = f.dir.read(f.opt.points);
  ASSERT_EQ(f.run("traj200.txt", console), 0) << console;
  const comparison c = compare_binary(text_points, f.dir.read(f.opt.points));
  ASSERT_GT(c.points, 2000u);
  EXPECT_EQ(c.worst_thr, 0);
  EXPECT_LE(c.worst_lat, 1);
  EXPECT_LE(c.worst_lon, 1);
  EXPECT_LE(c.worst_h, 1);
  EXPECT_LE(c.differing, c.points / 100) << c.differing << " of " << c.points << " points differ";
}

// Flights past midnight as the scanner keeps time: on UTC across the leap
// second of 2016-12-31 (GPS time 17 s ahead, the GPS week rolling over at
// the same moment), and on GPS time across the rollover of 2008-06-14. The
// INS gives GPS seconds of the week; converted with the scanner's day and
// clock, the flight comes out as on the simulator's own trajectory.
TEST(InsTrajectory, PastMidnightOnTheScannersClock) {
  struct row {
    const char *what, *date, *clock;
    int weekday, leap;
    bool leap_warning;
  } rows[] = {
      {"UTC across the leap second", "2016-12-31", "utc", 6, 17, true},
      {"GPS time across the week's end", "2008-06-14", "gps", 6, 0, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    // Scans from 23:59:30 to 00:00:10: GPS time 17 s ahead rolls over inside
    // the flight too.
    flight f({"--duration", "40", "--nmeas", "6", "--iout-type", "2", "--date", r.date, "--start",
              "23:59:20", "--lead", "10"});
    ASSERT_LT(f.st.first_scan, 24.0);
    ASSERT_GT(f.st.last_scan, 24.0);
    std::vector<sbet_epoch> ins;
    for (const auto &e : f.sv->trajectory())
      ins.push_back(ins_of(e, sow_of(r.weekday, e.thr, r.leap), static_cast<double>(ins.size())));
    ASSERT_LT(ins.back().sow, ins.front().sow) << "the week does not roll over";
    f.dir.write("ins.sbet", sbet_bytes(ins));
    std::string errors;
    ASSERT_EQ(
        f.traj(std::string("ins.sbet -o ins.txt --scanner scan.dat --clock ") + r.clock, &errors),
        0)
        << errors;
    EXPECT_EQ(errors.find("warning: GPS - UTC changes at 2017-01-01 00:00:00 UTC") !=
                  std::string::npos,
              r.leap_warning)
        << errors;

    // The converted epochs carry the text's values exactly: the text has
    // fewer decimals than the conversion writes.
    const torva::trajectory a = load(f.dir.read(torva_sim::traj_file)),
                            b = load(f.dir.read("ins.txt"));
    ASSERT_EQ(a.ngps, b.ngps);
    for (std::int32_t i = 1; i <= a.ngps; ++i) {
      ASSERT_EQ(a.thr[i], b.thr[i]) << i;
      ASSERT_EQ(a.lat[i], b.lat[i]) << i;
      ASSERT_EQ(a.heading[i], b.heading[i]) << i;
    }
    std::string console;
    ASSERT_EQ(f.run(torva_sim::traj_file, console), 0) << console;
    const std::string expect = f.dir.read(f.opt.points), centre = f.dir.read(f.opt.centre);
    ASSERT_EQ(f.run("ins.txt", console), 0) << console;
    EXPECT_TRUE(f.dir.read(f.opt.points) == expect) << "points differ";
    EXPECT_EQ(f.dir.read(f.opt.centre), centre);

    // On the other clock the flight is the leap seconds off.
    if (r.leap > 0) {
      ASSERT_EQ(f.traj("ins.sbet -o gps.txt --scanner scan.dat --clock gps", &errors), 0) << errors;
      const torva::trajectory g = load(f.dir.read("gps.txt"));
      EXPECT_NEAR(g.thr[1] - b.thr[1], r.leap / 3600.0, 1e-10);
    }
  }
}

// Ten minutes at 200 Hz: 121,201 epochs, beyond the classic table. Without
// --max-epochs the run stops as it always has; with it, every point lies on
// the ground, and the same flight from an SBET that runs two minutes longer
// on either side, cut to the scans by torva-traj, gives the same files.
TEST(InsTrajectory, TenMinutesAtTwoHundredHertz) {
  flight f({"--duration", "600", "--nmeas", "2", "--scan-rate", "5", "--traj-rate", "200", "--seed",
            "5"});
  ASSERT_GT(f.sv->trajectory().size(), 120000u);

  std::string classic, console;
  EXPECT_EQ(f.run(torva_sim::traj_file, classic), 1);
  const std::string stop = " *** too many gps points - increase nmax\n";
  ASSERT_GE(classic.size(), stop.size());
  EXPECT_EQ(classic.substr(classic.size() - stop.size()), stop);

  torva::run_options lifted;
  lifted.max_epochs = 200000;
  ASSERT_EQ(f.run(torva_sim::traj_file, console, lifted), 0) << console;
  // Up to the trajectory's statistics the console is the classic run's.
  const std::size_t read = console.find("\n GPS read:");
  ASSERT_NE(read, std::string::npos);
  EXPECT_EQ(classic.substr(0, classic.size() - stop.size()), console.substr(0, read));
  const std::size_t kept = std::stoul(console.substr(read + 11, 7));
  EXPECT_GT(kept, 120000u);

  const auto pts = read_text_points(f.dir.read(f.opt.points), false);
  ASSERT_GT(pts.size(), 5000u);
  for (const auto &p : pts)
    ASSERT_NEAR(p.h, f.sv->relief(p.lat, p.lon), 0.012) << "point at " << p.thr << " h";
  const std::string points = f.dir.read(f.opt.points), centre = f.dir.read(f.opt.centre);

  // The SBET: two minutes more on either side, on the same straight path.
  const auto &text = f.sv->trajectory();
  std::vector<sbet_epoch> ins;
  auto extrapolated = [&](const torva_sim::epoch_record &from, const torva_sim::epoch_record &to,
                          double steps) {
    torva_sim::epoch_record r = from;
    r.thr = from.thr + (to.thr - from.thr) * steps;
    r.lat = from.lat + (to.lat - from.lat) * steps;
    r.lon = from.lon + (to.lon - from.lon) * steps;
    return r;
  };
  for (int k = 24000; k > 0; --k) {
    const auto r = extrapolated(text[0], text[1], -k);
    ins.push_back(ins_of(r, sow_of(4, r.thr, 0), static_cast<double>(ins.size())));
  }
  for (const auto &e : text)
    ins.push_back(ins_of(e, sow_of(4, e.thr, 0), static_cast<double>(ins.size())));
  for (int k = 1; k <= 24000; ++k) {
    const auto r = extrapolated(text.back(), text[text.size() - 2], -k);
    ins.push_back(ins_of(r, sow_of(4, r.thr, 0), static_cast<double>(ins.size())));
  }
  f.dir.write("ins.sbet", sbet_bytes(ins));
  std::string errors;
  ASSERT_EQ(f.traj("ins.sbet -o ins.txt --scanner scan.dat", &errors), 0) << errors;
  const torva::trajectory t = load(f.dir.read("ins.txt"));
  EXPECT_GE(t.thr[1], f.st.first_scan - 30.0 / 3600);
  EXPECT_LE(t.thr[t.ngps], f.st.last_scan + 30.0 / 3600);
  EXPECT_GT(static_cast<std::size_t>(t.ngps), text.size());
  EXPECT_LT(static_cast<std::size_t>(t.ngps), ins.size() - 30000);

  ASSERT_EQ(f.run("ins.txt", console, lifted), 0) << console;
  EXPECT_TRUE(f.dir.read(f.opt.points) == points) << "points differ";
  EXPECT_TRUE(f.dir.read(f.opt.centre) == centre) << "centre points differ";
}

// The tool's exit status and message for what it refuses, and its output
// left as it was.
TEST(InsTrajectory, ToolRefusals) {
  flight f({"--duration", "1", "--nmeas", "2"});
  std::vector<sbet_epoch> ins;
  for (const auto &e : f.sv->trajectory())
    ins.push_back(ins_of(e, sow_of(4, e.thr, 0), static_cast<double>(ins.size())));
  std::string bytes = sbet_bytes(ins);
  f.dir.write("ins.sbet", bytes);
  f.dir.write("cut.sbet", bytes.substr(0, bytes.size() - 9));
  f.dir.write("out.txt", "old\n");
  const std::string cut =
      "the file ends inside record " + std::to_string(ins.size()) + ", after 127 of its bytes";
  struct row {
    const char *args;
    int status;
    std::string message;
  } rows[] = {
      {"ins.sbet", 2, "--output is required"},
      {"ins.sbet -o out.txt --bogus", 2, "not expected: --bogus"},
      {"ins.sbet -o out.txt --date 2008-6-12", 2, "--date: not a day YYYY-MM-DD"},
      {"ins.sbet -o out.txt --date 2008-02-30", 2, "--date: not a day YYYY-MM-DD"},
      {"ins.sbet -o out.txt --clock tai --date 2008-06-12", 2, "--clock: tai not in {gps,utc}"},
      {"ins.sbet -o out.txt --from 9:75 --to 10 --date 2008-06-12", 2,
       "--from: not decimal hours or hh:mm[:ss]: 9:75"},
      {"ins.sbet -o out.txt --columns time,lat --date 2008-06-12", 2,
       "--columns: only for --format text"},
      {"ins.sbet -o out.txt", 2, "the flight's day: give --date or --scanner"},
      {"ins.sbet -o out.txt --date 2008-06-13 --scanner scan.dat", 2,
       "--date 2008-06-13: the scanner header"},
      {"ins.sbet -o ins.sbet --date 2008-06-12", 2, "is the input"},
      {"cut.sbet -o out.txt --scanner scan.dat", 1, cut},
      {"missing.sbet -o out.txt --date 2008-06-12", 1, "cannot open file \"missing.sbet\""},
      {"ins.sbet --format text -o out.txt --date 2008-06-12", 1, "\"ins.sbet\": "},
      {"ins.sbet -o out.txt --date 2008-06-12 --from 11 --to 12", 1, "no epoch in the window"},
  };
  for (const row &r : rows) {
    std::string errors;
    EXPECT_EQ(f.traj(r.args, &errors), r.status) << r.args << ": " << errors;
    EXPECT_NE(errors.find(r.message), std::string::npos) << r.args << ": " << errors;
    EXPECT_EQ(f.dir.read("out.txt"), "old\n") << r.args;
  }
  EXPECT_EQ(f.dir.read("ins.sbet"), bytes);
  EXPECT_EQ(f.traj("--help"), 0);
  for (const char *option : {"--scanner FILE", "--date YYYY-MM-DD", "--clock CLOCK", "--from TIME"})
    EXPECT_NE(f.dir.read("traj.out").find(option), std::string::npos) << option;
}

} // namespace
