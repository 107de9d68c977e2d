#include "run/driver.hpp"

#include <cerrno>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "georef/georeference.hpp"
#include "reference/geoid.hpp"
#include "reference/trajectory.hpp"
#include "regression/regression.hpp"
#include "run/control.hpp"
#include "run/interrupt.hpp"
#include "run/scan_loop.hpp"
#include "run/summary.hpp"
#include "scanner/scan_source.hpp"
#include "text/format.hpp"
#include "text/stop.hpp"

namespace torva {

const run_plan &open_run_files(const run_control &control, run_files &files, output_file &console,
                               run_record &record, standard_streams streams) {
  // The scanner file opens before the switches are checked and the
  // trajectory file after them: a run with more than one fault stops on the
  // one it has always stopped on.
  files.scanner.open(file_path(control.scanfile));
  const run_plan &plan = record.plan.emplace(resolve(control, record.options));
  files.gps.open(plan.trajectory_path);
  check_options(plan);
  check_files_distinct(plan, streams);
  record.report = run_record::target::distinct;
  check_report_file(plan);
  record.report = run_record::target::cleared;
  files.sums.npar = plan.npar;
  files.writers.open(plan.writers, console, files.sums);
  return plan;
}

void print_banner(const run_plan &plan, output_file &console) {
  const run_control &ctx = plan.control;
  console.line("");
  console.line(" === TORVA === output Q240 scanner surface points");
  if (!plan.lout) console.line(" *** only vertical output");
  if (ctx.nthin > 1)
    console.line(text::line::free_form()
                     .text("- Thinned output, every:")
                     .i32(ctx.nthin)
                     .text(" scan")
                     .str());
  text::line offsets(" Offset/misalignment parameters used: ");
  for (double v : {ctx.dx, ctx.dy, ctx.dz, ctx.dpitch, ctx.droll, ctx.dhead})
    offsets.fixed(v, 6, 2);
  console.line(offsets.str());
  text::line poly(" Polynomial coefficients used: ");
  for (double v : {ctx.pcorr1, ctx.pcorr2, ctx.pcorr3, ctx.pcorr4}) poly.fixed(v, 9, 4);
  console.line(poly.str());
}

namespace {

standard_streams standard_streams_of(const text::line_source &control, const output_file &console) {
  return {control.attached_descriptor(), console.attached_descriptor()};
}

std::uint64_t file_size(const std::string &path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

void run_steps(text::line_source &control, output_file &console, output_file &errors,
               run_files &files, run_record &rec) {
  const run_options &opts = rec.options;
  read_control_input(control, rec.control.emplace());
  rec.enter(run_stage::setup);
  // The files are about to be made: a signal from here on stops the run
  // with them consistent rather than ending the program outright.
  take_interrupts();
  const run_plan &plan =
      open_run_files(*rec.control, files, console, rec, standard_streams_of(control, console));
  const run_control &ctl = plan.control;
  rec.enter(run_stage::inputs);
  print_banner(plan, console);

  std::optional<geoid_grid> grid;
  if (plan.lgeoid) read_geoid(grid.emplace(), plan.geoid_path, console);
  trajectory traj;
  read_trajectory(traj, files.gps, ctl.t1, ctl.t2, ctl.latt, console, plan.max_epochs);
  rec.trajectory_epochs = traj.ngps;

  console.line("");
  console.line(
      text::line::free_form().text("Reading scanner data from: ").text(ctl.scanfile).str());
  run_totals &totals = rec.totals;

  std::unique_ptr<scan_source> source = open_scan_source(files.scanner, plan.stream, console);
  rec.clock_known = true;
  rec.epoch_from = source->epoch_from();
  rec.epoch = source->epoch();
  rec.date = source->date();
  // Settling the time base comes first; its notices and the start epoch
  // line are the last lines before the scans.
  std::unique_ptr<beam_model> beam;
  if (plan.calibrated) beam = source->beam();

  run_start start;
  start.gps_date = source->date();
  if (traj.ngps >= 1) {
    start.has_first_position = true;
    start.first_lat = traj.lat[1];
    start.first_lon = traj.lon[1];
  }
  files.writers.start(start, errors);

  // Standard output keeps its form; only a run off the default says so.
  if (opts.conversion == geodesy::wgs84) {
    errors.line("torva: geodesy wgs84: points placed from the aircraft on the WGS 84 ellipsoid");
    errors.flush();
  }
  const georeferencer geo(plan.georef, traj, grid ? &*grid : nullptr, beam.get());
  progress_meter progress = progress_meter::on_stderr(file_size(plan.scanner_path));
  scan_loop_io io{*source,  geo, console, files.writers.encoded(), files.writers.ordered(),
                  &progress};
  rec.enter(run_stage::scans);
  run_scan_loop(plan, io, totals);
  rec.counted = true;
  rec.enter(run_stage::finish);
  progress.finish();
  if (const std::string cut = source->cut_notice(totals.iscan); !cut.empty()) errors.line(cut);
  totals.nreg = files.writers.regression_points();

  report_summary(plan, totals, console);
  if (plan.lregr) rec.regression = report_regression(files.sums, console);
  // Closing every file here lets a late write error stop the run instead
  // of leaving a short file behind.
  files.writers.finish();
}

void flush_quietly(output_file &f) {
  try {
    f.flush();
  } catch (...) {
  }
}

// Keeps what was written and ends the console with the stop line.
int end_with_stop(run_files &files, output_file &console, output_file &errors,
                  const std::string &line) {
  files.writers.abandon();
  flush_quietly(errors);
  bool shown = false;
  try {
    console.line(line);
    console.flush();
    shown = true;
  } catch (...) {
  }
  // A console that takes nothing more (a full disk, /dev/full) must not
  // swallow the reason the run stopped.
  if (!shown) {
    try {
      errors.line(line);
    } catch (...) {
    }
    flush_quietly(errors);
  }
  return 1;
}

bool write_fully(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

} // namespace

int unbuffered_stop(int out, int err, std::string_view line) {
  if (!write_fully(out, line) || !write_fully(out, "\n")) {
    if (write_fully(err, line)) write_fully(err, "\n");
  }
  return 1;
}

int run(text::line_source &control, output_file &console, output_file &errors,
        const run_options &opts) {
  run_files files;
  run_record rec(opts);
  int status = 0;
  // Nothing may end the run without its stop line: an exception other than
  // a stop (memory exhausted, for one) becomes a stop too.
  auto stopped = [&](run_ending ending, const std::string &line) {
    rec.ending = ending;
    rec.stop_line = line;
    status = end_with_stop(files, console, errors, line);
  };
  try {
    run_steps(control, console, errors, files, rec);
    console.flush();
    errors.flush();
  } catch (const interrupted_stop &s) {
    stopped(run_ending::signal, s.line);
  } catch (const run_stop &s) {
    stopped(run_ending::stop, s.line);
  } catch (const std::bad_alloc &) {
    stopped(run_ending::out_of_memory, " *** out of memory");
  } catch (const std::exception &e) {
    stopped(run_ending::unexpected, std::string(" *** unexpected error: ") + e.what());
  } catch (...) {
    stopped(run_ending::unexpected, " *** unexpected error");
  }
  if (opts.report.empty()) return status;
  std::string why;
  try {
    why = write_run_report(rec, files.writers, status, standard_streams_of(control, console));
  } catch (const std::bad_alloc &) {
    why = "out of memory";
  } catch (const std::exception &e) {
    why = e.what();
  } catch (...) {
    why = "unexpected error";
  }
  if (why.empty()) return status;
  // A completed run whose report is missing did not do what it was asked;
  // a stopped one keeps its stop line last.
  if (status == 0) return end_with_stop(files, console, errors, " *** " + why);
  try {
    errors.line("torva: no run report: " + why);
    errors.flush();
  } catch (...) {
  }
  return status;
}

int run_on_descriptors(int in, int out, int err, const run_options &opts) {
  try {
    output_file console;
    console.attach(out, "standard output", std::size_t{1} << 16);
    output_file errors;
    errors.attach(err, "standard error", 4096);
    text::line_source control;
    control.attach(in, "control input");
    return run(control, console, errors, opts);
  } catch (const std::bad_alloc &) {
    return unbuffered_stop(out, err, " *** out of memory");
  }
}

} // namespace torva
