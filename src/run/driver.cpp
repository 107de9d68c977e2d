#include "run/driver.hpp"

#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "georef/georeference.hpp"
#include "reference/geoid.hpp"
#include "reference/trajectory.hpp"
#include "regression/regression.hpp"
#include "run/control.hpp"
#include "run/distinct_files.hpp"
#include "run/summary.hpp"
#include "scanner/calibration.hpp"
#include "scanner/header.hpp"
#include "scanner/scan_stream.hpp"
#include "text/format.hpp"
#include "text/stop.hpp"

namespace torva {

void open_run_files(run_context &ctx, run_files &files) {
  files.scanner.open(file_path(ctx.scanfile));
  if (ctx.iout_type > 3) stop("*** iout_type wrong, check input");
  if (ctx.icalib > 5) stop("*** icalib too large");
  // A negative degree leaves the regression without a single parameter.
  if (ctx.icalib < 0) stop("*** icalib negative, check input");
  ctx.npar = ctx.icalib + 1;
  ctx.lout = !is_off_marker(ctx.scanptfile);
  ctx.lregr = ctx.icalib != 0 && ctx.lout;
  files.gps.open(file_path(ctx.gpsfile));

  // Creating an output truncates it: one that is also an input would lose
  // its data before it is read, and two outputs in one file would mix.
  std::vector<named_file> inputs{{"scanner file", file_path(ctx.scanfile)},
                                 {"trajectory file", file_path(ctx.gpsfile)}};
  if (!is_off_marker(ctx.geoidfile)) inputs.push_back({"geoid file", file_path(ctx.geoidfile)});
  std::vector<named_file> outputs;
  if (ctx.lout) outputs.push_back({"points file", file_path(ctx.scanptfile)});
  outputs.push_back({"centre-point file", file_path(ctx.centerfile)});
  outputs.push_back({"test file", "test_pcorr.out"});
  outputs.push_back({"test file", "test.out"});
  check_distinct_files(inputs, outputs);

  if (ctx.lout) files.points.create(file_path(ctx.scanptfile));
  files.centre.create(file_path(ctx.centerfile));
  files.test_pcorr.create("test_pcorr.out");
  files.test_cal.create("test.out");
}

void print_banner(const run_context &ctx, output_file &console) {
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

void scan_loop(run_context &ctx, run_files &files, scan_stream &stream, output_stage &out,
               georeferencer &geo, output_file &console) {
  auto scan = std::make_unique<scan_record>();
  for (;; ++ctx.iscan) {
    if (!read_scan(stream, files.scanner, ctx, *scan, console)) break;
    if (ctx.iscan == 5) out.write_centre_heading();
    if (before_window(*scan, ctx, console)) continue;
    if (scan->scantime > ctx.t2) break;
    if (!out.handle_scan(ctx.iscan)) continue;
    out.begin_scan(scan->scannum);
    surface_point p;
    for (std::int32_t i = 1; i <= scan->n; ++i)
      if (geo.georeference_measurement(*scan, stream.epoch, i, p)) out.output_point(p);
  }
}

void run_steps(text::line_source &control, output_file &console, output_file &errors,
               run_files &files) {
  run_context ctx;
  read_control_input(control, ctx);
  open_run_files(ctx, files);
  print_banner(ctx, console);

  ctx.lgeoid = !is_off_marker(ctx.geoidfile);
  std::optional<geoid_grid> grid;
  if (ctx.lgeoid) read_geoid(grid.emplace(), file_path(ctx.geoidfile), console);
  trajectory traj;
  read_trajectory(traj, files.gps, ctx.t1, ctx.t2, ctx.latt, console);
  ctx.isign = ctx.iout_type <= 2 ? 1 : -1;

  console.line("");
  console.line(
      text::line::free_form().text("Reading scanner data from: ").text(ctx.scanfile).str());
  ctx.iscan = 1;
  ctx.npts = ctx.nreg = 0;
  ctx.stats = run_statistics{};
  regression_sums sums;
  sums.npar = ctx.npar;

  const scanner_header header = readhdr(files.scanner, console);
  scan_stream stream;
  start_scan_stream(stream, header, ctx, console);
  // Settling the time base comes first; its notices and the start epoch
  // line are the last lines before the scans.
  std::optional<riegl_calibration> cal;
  if (ctx.lcal && ctx.lgeom) cal = prepare_calibration(header);

  output_files outs{&console, ctx.lout ? &files.points : nullptr, &files.centre, &files.test_cal,
                    &files.test_pcorr};
  output_stage out(ctx, outs, ctx.lregr ? &sums : nullptr);
  georeferencer geo(ctx, traj, grid ? &*grid : nullptr, cal ? &*cal : nullptr, out);
  scan_loop(ctx, files, stream, out, geo, console);
  if (stream.cut_bytes > 0)
    errors.line("torva: scanner file \"" + files.scanner.name() + "\" ends at byte " +
                std::to_string(stream.cut_at) + ", " + std::to_string(stream.cut_bytes) +
                (stream.cut_bytes == 1 ? " byte" : " bytes") + " into scan record " +
                std::to_string(ctx.iscan) + "; the partial record is dropped");

  report_summary(ctx, console);
  if (ctx.lregr) report_regression(sums, console);
  files.points.close();
  // Closing the others here too lets a late write error stop the run
  // instead of leaving a short file behind.
  files.centre.close();
  files.test_pcorr.close();
  files.test_cal.close();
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
  for (output_file *f : {&files.points, &files.centre, &files.test_pcorr, &files.test_cal, &errors})
    flush_quietly(*f);
  try {
    console.line(line);
  } catch (...) {
  }
  flush_quietly(console);
  return 1;
}

} // namespace

int run(text::line_source &control, output_file &console, output_file &errors) {
  run_files files;
  // Nothing may end the run without its stop line: an exception other than
  // a stop (memory exhausted, for one) becomes a stop too.
  try {
    run_steps(control, console, errors, files);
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

} // namespace torva
