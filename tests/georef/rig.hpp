// A georeferencing and output rig: a run context, a trajectory of constant
// aircraft state, one scan record and an output stage writing to memory.
#pragma once

#include <memory>
#include <string>

#include "georef/georeference.hpp"
#include "georef/output.hpp"
#include "reference/trajectory.hpp"
#include "regression/regression.hpp"
#include "run/run_context.hpp"
#include "scanner/scan_stream.hpp"
#include "text/output.hpp"

namespace torva::testing {

struct captured {
  output_file file;
  explicit captured(const char *name) { file.capture(name); }
  const std::string &str() { return file.captured(); }
};

struct flight {
  double lat = 60.0, lon = 10.0, h = 500.0;
  double pitch = 0.0, roll = 0.0, heading = 0.0;
  float speed = 0.0f; // km/h
};

class rig {
public:
  run_context ctx;
  trajectory traj;
  std::unique_ptr<scan_record> scan = std::make_unique<scan_record>();
  captured console{"standard output"}, points{"points"}, centre{"centre"}, test_cal{"test.out"},
      test_pcorr{"test_pcorr.out"};
  regression_sums sums;
  output_stage out{
      ctx,
      output_files{&console.file, &points.file, &centre.file, &test_cal.file, &test_pcorr.file},
      &sums};
  double epoch = 10.0; // the scan's measurements are taken at 10 h sharp

  rig() {
    ctx.latmin = -90.0;
    ctx.latmax = 90.0;
    ctx.lonmin = -180.0;
    ctx.lonmax = 180.0;
    ctx.lgeom = true;
    ctx.lout = true;
    ctx.isign = 1;
    ctx.iout_type = 1;
    ctx.naver = 1;
    ctx.nthin = 1;
    ctx.iscan = 2; // clear of both test-file samplings
    scan->scannum = 2;
    scan->gpsflags = 5;
    fly(flight{});
  }

  // Two epochs around 10 h with the same state: every time gets exactly it.
  void fly(const flight &f) {
    for (auto *v :
         {&traj.thr, &traj.lat, &traj.lon, &traj.h, &traj.pitch, &traj.roll, &traj.heading})
      v->assign(3, 0.0);
    traj.speed.assign(3, 0.0f);
    for (int k = 1; k <= 2; ++k) {
      traj.thr[k] = k == 1 ? 9.0 : 11.0;
      traj.lat[k] = f.lat;
      traj.lon[k] = f.lon;
      traj.h[k] = f.h;
      traj.pitch[k] = f.pitch;
      traj.roll[k] = f.roll;
      traj.heading[k] = f.heading;
      traj.speed[k] = f.speed;
    }
    traj.ngps = 2;
    traj.cursor = 1;
  }

  // Measurement i of the scan with range r (m), angle (gon), amplitude.
  bool shoot(double r, double gon, surface_point &p, const geoid_grid *grid = nullptr,
             const riegl_calibration *cal = nullptr, std::int32_t i = 1, std::int32_t ampl = 77) {
    scan->n = i;
    scan->range[i - 1] = r;
    scan->angle[i - 1] = gon;
    scan->toff[i - 1] = 0.0;
    scan->ampl[i - 1] = ampl;
    out.begin_scan(scan->scannum);
    georeferencer geo(ctx, traj, grid, cal, out);
    return geo.georeference_measurement(*scan, epoch, i, p);
  }
};

// The raw angle in gon whose nadir angle is the given number of degrees.
inline double gon_for_nadir(double deg) {
  return 100.0 + deg * 400.0 / 360.0;
}

} // namespace torva::testing
