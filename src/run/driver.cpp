#include "run/driver.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "georef/georeference.hpp"
#include "reference/geoid.hpp"
#include "reference/trajectory.hpp"
#include "regression/regression.hpp"
#include "run/control.hpp"
#include "run/scan_loop.hpp"
#include "run/summary.hpp"
#include "scanner/calibration.hpp"
#include "scanner/header.hpp"
#include "scanner/scan_stream.hpp"
#include "text/format.hpp"
#include "text/stop.hpp"

namespace torva {

void open_run_files(run_control &ctx, run_files &files) {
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
  if (ctx.lout) files.points.create(file_path(ctx.scanptfile));
  files.centre.create(file_path(ctx.centerfile));
  files.test_pcorr.create("test_pcorr.out");
  files.test_cal.create("test.out");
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

void run_steps(text::line_source &control, output_file &console, run_files &files,
               const run_options &opts, std::vector<std::unique_ptr<point_writer>> &writers) {
  run_control setup;
  read_control_input(control, setup);
  open_run_files(setup, files);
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
  regression_sums sums;
  sums.npar = ctl.npar;

  const scanner_header header = readhdr(files.scanner, console);
  scan_stream stream;
  start_scan_stream(stream, header, stream_settings_of(ctl), console);
  // Settling the time base comes first; its notices and the start epoch
  // line are the last lines before the scans.
  std::optional<riegl_calibration> cal;
  if (ctl.lcal && ctl.lgeom) cal = prepare_calibration(header);

  if (ctl.lout)
    writers.push_back(make_points_writer(
        files.points, ctl.binary ? points_format::binary : points_format::text, ctl.naver > 1));

  const georef_settings gset = georef_settings_of(ctl);
  const georeferencer geo(gset, traj, grid ? &*grid : nullptr, cal ? &*cal : nullptr);
  const scan_output_settings oset = scan_output_settings_of(ctl);
  output_stage stage(console, files.centre, ctl.lregr ? &sums : nullptr);
  scan_loop_io io{files.scanner, stream, geo, stage, console, files.test_cal, files.test_pcorr, {}};
  for (auto &w : writers) io.writers.push_back(w.get());
  run_scan_loop(ctl, oset, io, opts.threads, totals);
  totals.npts = stage.npts();
  totals.nreg = stage.nreg();

  report_summary(ctl, totals, console);
  if (ctl.lregr) report_regression(sums, console);
  for (auto &w : writers) w->finish();
  // Closing the others here too lets a late write error stop the run
  // instead of leaving a short file behind.
  files.centre.close();
  files.test_pcorr.close();
  files.test_cal.close();
}

void flush_quietly(output_file &f) {
  try {
    f.flush();
  } catch (const run_stop &) {
  }
}

} // namespace

int run(text::line_source &control, output_file &console, const run_options &opts) {
  run_files files;
  std::vector<std::unique_ptr<point_writer>> writers;
  try {
    run_steps(control, console, files, opts, writers);
    console.flush();
  } catch (const run_stop &s) {
    for (auto &w : writers) w->abandon();
    for (output_file *f : {&files.points, &files.centre, &files.test_pcorr, &files.test_cal})
      flush_quietly(*f);
    try {
      console.line(s.line);
    } catch (const run_stop &) {
    }
    flush_quietly(console);
    return 1;
  }
  return 0;
}

} // namespace torva
