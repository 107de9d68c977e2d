#include "run/plan.hpp"

#include <vector>

#include "georef/crs.hpp"
#include "run/distinct_files.hpp"
#include "text/replace_file.hpp"
#include "text/stop.hpp"

namespace torva {

run_plan resolve(const run_control &c, const run_options &options) {
  if (c.iout_type > 3) stop("*** iout_type wrong, check input");
  if (c.icalib > 5) stop("*** icalib too large");
  // A negative degree leaves the regression without a single parameter.
  if (c.icalib < 0) stop("*** icalib negative, check input");

  run_plan p;
  p.control = c;
  p.options = options;
  p.scanner_path = file_path(c.scanfile);
  p.trajectory_path = file_path(c.gpsfile);
  p.report_file = options.report;
  p.lout = !is_off_marker(c.scanptfile);
  p.lgeoid = !is_off_marker(c.geoidfile);
  if (p.lgeoid) p.geoid_path = file_path(c.geoidfile);
  p.npar = c.icalib + 1;
  p.lregr = c.icalib != 0 && p.lout;
  p.isign = c.iout_type <= 2 ? 1 : -1;
  p.calibrated = c.lcal && c.lgeom;
  p.max_epochs = options.max_epochs;

  stream_settings &s = p.stream;
  s.hr0 = c.hr0;
  s.imin0 = c.imin0;
  s.sec0 = c.sec0;
  s.dtsec = c.dtsec;
  s.lsync = c.lsync;
  s.lcal = c.lcal;
  s.lgeom = c.lgeom;

  p.selection.t1 = c.t1;
  p.selection.t2 = c.t2;
  p.selection.nthin = c.nthin;

  georef_settings &g = p.georef;
  g.dtsec = c.dtsec;
  g.latmin = c.latmin;
  g.latmax = c.latmax;
  g.lonmin = c.lonmin;
  g.lonmax = c.lonmax;
  g.dx = c.dx;
  g.dy = c.dy;
  g.dz = c.dz;
  g.dpitch = c.dpitch;
  g.droll = c.droll;
  g.dhead = c.dhead;
  g.pcorr1 = c.pcorr1;
  g.pcorr2 = c.pcorr2;
  g.pcorr3 = c.pcorr3;
  g.pcorr4 = c.pcorr4;
  g.lgeom = c.lgeom;
  g.lcal = c.lcal;
  g.isign = p.isign;
  g.conversion = options.conversion;

  scan_output_settings &o = p.output;
  o.naver = c.naver;
  o.lout = p.lout;
  o.lregr = p.lregr;
  o.test_cal = p.calibrated;

  writer_plan &w = p.writers;
  if (p.lout) w.points_file = file_path(c.scanptfile);
  w.format = c.iout_type == 2 ? points_format::binary : points_format::text;
  w.averaged = c.naver > 1;
  w.centre_file = file_path(c.centerfile);
  w.las_file = options.las;
  w.las.crs = options.crs;
  w.las.source_id = options.source_id;
  w.las.geoid_file = p.geoid_path;
  w.las.datum = options.datum;
  w.las.averaged = w.averaged;
  w.regression = p.lregr;
  return p;
}

void check_options(const run_plan &p) {
  if (!p.options.las.empty()) check_las_run(p.control.lgeom, p.lout);
  // PROJ turns the ellipsoidal heights into the system's own: a geoid grid
  // taken off them first would count the geoid twice.
  if (!p.options.las.empty() && p.lgeoid && crs_has_own_heights(p.options.crs))
    stop("*** --crs " + p.options.crs +
         " has heights of its own, which PROJ makes from the trajectory's ellipsoidal heights, "
         "and line 3 takes a geoid grid off them as well: set line 3 to 0, or give --crs a "
         "system without heights of its own");
  if (p.options.conversion == geodesy::wgs84 && !p.control.lgeom)
    stop("*** --geodesy wgs84 needs geographic points: the profile mode (lgeom F) has flight "
         "times for coordinates");
}

void check_files_distinct(const run_plan &p, standard_streams streams) {
  // Creating an output truncates it: one that is also an input would lose
  // its data before it is read, and two outputs in one file would mix. The
  // control input has been read by now but is no less the user's; the
  // console is there before the run as the inputs are, and an output in it
  // would mix with it.
  std::vector<named_file> inputs;
  if (streams.in >= 0) inputs.push_back({"standard input", "", streams.in});
  if (streams.out >= 0) inputs.push_back({"standard output", "", streams.out});
  inputs.push_back({"scanner file", p.scanner_path});
  inputs.push_back({"trajectory file", p.trajectory_path});
  if (p.lgeoid) inputs.push_back({"geoid file", p.geoid_path});
  std::vector<named_file> outputs;
  const writer_plan &w = p.writers;
  if (p.lout) outputs.push_back({"points file", w.points_file});
  outputs.push_back({"centre-point file", w.centre_file});
  outputs.push_back({"test file", "test_pcorr.out"});
  outputs.push_back({"test file", "test.out"});
  if (!w.las_file.empty()) outputs.push_back({"LAS file", w.las_file});
  if (!p.report_file.empty()) outputs.push_back({"run report", p.report_file});
  check_distinct_files(inputs, outputs);
}

void check_report_file(const run_plan &p) {
  if (p.report_file.empty()) return;
  if (const std::string why = text::replace_file_check(p.report_file); !why.empty())
    stop("*** cannot write run report \"" + p.report_file + "\": " + why);
}

} // namespace torva
