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
#include <vector>

#include "georef/georeference.hpp"
#include "reference/geoid.hpp"
#include "reference/trajectory.hpp"
#include "regression/regression.hpp"
#include "run/control.hpp"
#include "run/distinct_files.hpp"
#include "run/scan_loop.hpp"
#include "run/summary.hpp"
#include "scanner/recording_source.hpp"
#include "text/format.hpp"
#include "text/stop.hpp"

namespace torva {

void open_run_files(run_control &ctx, run_files &files, output_file &console,
                    const run_options &opts, standard_streams streams) {
  files.scanner.open(file_path(ctx.scanfile));
  if (ctx.iout_type > 3) stop("*** iout_type wrong, check input");
  if (ctx.icalib > 5) stop("*** icalib too large");
  // A negative degree leaves the regression without a single parameter.
  if (ctx.icalib < 0) stop("*** icalib negative, check input");
  ctx.npar = ctx.icalib + 1;
  ctx.lout = !is_off_marker(ctx.scanptfile);
  ctx.lregr = ctx.icalib != 0 && ctx.lout;
  ctx.lgeoid = !is_off_marker(ctx.geoidfile);
  ctx.isign = ctx.iout_type <= 2 ? 1 : -1;
  ctx.binary = ctx.iout_type == 2;
  files.gps.open(file_path(ctx.gpsfile));
  if (!opts.las.empty()) check_las_run(ctx.lgeom, ctx.lout);
  if (opts.conversion == geodesy::wgs84 && !ctx.lgeom)
    stop("*** --geodesy wgs84 needs geographic points: the profile mode (lgeom F) has flight "
         "times for coordinates");

  // Creating an output truncates it: one that is also an input would lose
  // its data before it is read, and two outputs in one file would mix. The
  // control input has been read by now but is no less the user's; the
  // console is there before the run as the inputs are, and an output in it
  // would mix with it.
  std::vector<named_file> inputs;
  if (streams.in >= 0) inputs.push_back({"standard input", "", streams.in});
  if (streams.out >= 0) inputs.push_back({"standard output", "", streams.out});
  inputs.push_back({"scanner file", file_path(ctx.scanfile)});
  inputs.push_back({"trajectory file", file_path(ctx.gpsfile)});
  if (ctx.lgeoid) inputs.push_back({"geoid file", file_path(ctx.geoidfile)});
  std::vector<named_file> outputs;
  if (ctx.lout) outputs.push_back({"points file", file_path(ctx.scanptfile)});
  outputs.push_back({"centre-point file", file_path(ctx.centerfile)});
  outputs.push_back({"test file", "test_pcorr.out"});
  outputs.push_back({"test file", "test.out"});
  if (!opts.las.empty()) outputs.push_back({"LAS file", opts.las});
  check_distinct_files(inputs, outputs);

  writer_plan plan;
  if (ctx.lout) plan.points_file = file_path(ctx.scanptfile);
  plan.format = ctx.binary ? points_format::binary : points_format::text;
  plan.averaged = ctx.naver > 1;
  plan.centre_file = file_path(ctx.centerfile);
  plan.las_file = opts.las;
  plan.las.crs = opts.crs;
  plan.las.source_id = opts.source_id;
  if (ctx.lgeoid) plan.las.geoid_file = file_path(ctx.geoidfile);
  plan.las.averaged = ctx.naver > 1;
  plan.regression = ctx.lregr;
  files.sums.npar = ctx.npar;
  files.writers.open(plan, console, files.sums);
}

void print_banner(const run_control &ctx, output_file &console) {
  console.line("");
  console.line(" === TORVA === output Q240 scanner surface points");
  if (!ctx.lout) console.line(" *** only vertical output");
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

std::uint64_t file_size(const std::string &name) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file_path(name), ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

void run_steps(text::line_source &control, output_file &console, output_file &errors,
               run_files &files, const run_options &opts) {
  run_control setup;
  read_control_input(control, setup);
  open_run_files(setup, files, console, opts,
                 {control.attached_descriptor(), console.attached_descriptor()});
  const run_control &ctl = setup;
  print_banner(ctl, console);

  std::optional<geoid_grid> grid;
  if (ctl.lgeoid) read_geoid(grid.emplace(), file_path(ctl.geoidfile), console);
  trajectory traj;
  read_trajectory(traj, files.gps, ctl.t1, ctl.t2, ctl.latt, console);

  console.line("");
  console.line(
      text::line::free_form().text("Reading scanner data from: ").text(ctl.scanfile).str());
  run_totals totals;

  // The one place that names the recording format.
  recording_source source(files.scanner, stream_settings_of(ctl), console);
  // Settling the time base comes first; its notices and the start epoch
  // line are the last lines before the scans.
  std::unique_ptr<beam_model> beam;
  if (ctl.lcal && ctl.lgeom) beam = source.beam();

  run_start start;
  start.gps_date = source.date();
  if (traj.ngps >= 1) {
    start.has_first_position = true;
    start.first_lat = traj.lat[1];
    start.first_lon = traj.lon[1];
  }
  files.writers.start(start, errors);

  georef_settings gset = georef_settings_of(ctl);
  gset.conversion = opts.conversion;
  // Standard output keeps its form; only a run off the default says so.
  if (opts.conversion == geodesy::wgs84) {
    errors.line("torva: geodesy wgs84: points placed from the aircraft on the WGS 84 ellipsoid");
    errors.flush();
  }
  const georeferencer geo(gset, traj, grid ? &*grid : nullptr, beam.get());
  const scan_output_settings oset = scan_output_settings_of(ctl);
  progress_meter progress = progress_meter::on_stderr(file_size(ctl.scanfile));
  scan_loop_io io{source,   geo, console, files.writers.encoded(), files.writers.ordered(),
                  &progress};
  run_scan_loop(ctl, oset, io, opts.threads, totals);
  progress.finish();
  if (const std::string cut = source.cut_notice(totals.iscan); !cut.empty()) errors.line(cut);
  totals.nreg = files.writers.regression_points();

  report_summary(ctl, totals, console);
  if (ctl.lregr) report_regression(files.sums, console);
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
  // Nothing may end the run without its stop line: an exception other than
  // a stop (memory exhausted, for one) becomes a stop too.
  try {
    run_steps(control, console, errors, files, opts);
    console.flush();
    errors.flush();
    return 0;
  } catch (const run_stop &s) {
    return end_with_stop(files, console, errors, s.line);
  } catch (const std::bad_alloc &) {
    return end_with_stop(files, console, errors, " *** out of memory");
  } catch (const std::exception &e) {
    return end_with_stop(files, console, errors, std::string(" *** unexpected error: ") + e.what());
  } catch (...) {
    return end_with_stop(files, console, errors, " *** unexpected error");
  }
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
