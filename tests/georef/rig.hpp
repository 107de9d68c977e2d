// A georeferencing and output rig: a control record with the state the
// stages keep, a trajectory of constant aircraft state, one scan record and
// the output stages writing to memory, driven one measurement or one point
// at a time through the same pieces the scan loop uses.
#pragma once

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "georef/georeference.hpp"
#include "georef/scan_work.hpp"
#include "reference/trajectory.hpp"
#include "regression/regression.hpp"
#include "run/plan.hpp"
#include "run/run_control.hpp"
#include "scanner/scan_stream.hpp"
#include "text/output.hpp"
#include "writers/centre_points.hpp"
#include "writers/points_file.hpp"
#include "writers/regression_feed.hpp"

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

// The control record, with the counters and carry-over that the stages
// own, mirrored here so that tests can set and read them.
struct rig_context : run_control {
  std::int32_t iscan = 1, npts = 0, nreg = 0;
  run_statistics stats;
  double tprev = 0.0, angprev = 999.0, tcentre = 0.0;
};

// The per-scan work and the ordered stage for one point at a time, as the
// scan loop runs them for a whole scan.
class serial_output {
public:
  // points, test_cal and test_pcorr may be null.
  serial_output(rig_context &ctx, output_file &console, output_file *points, output_file &centre,
                regression_sums *sums)
      : ctx_(ctx), console_(console), points_(points), centre_(centre), sums_(sums) {}

  void begin_scan(std::int32_t scannum) {
    scannum_ = scannum;
    avg_ = point_averager(ctx_.naver);
    avg_.begin_scan();
  }
  void write_centre_heading() { console_.write(centre_heading_lines()); }

  void output_point(surface_point p) {
    if (!centre_points_) {
      centre_points_.emplace(console_, centre_);
      if (resolve(ctx_, {}).lregr && sums_) regression_.emplace(*sums_);
    }
    if (centre_points_->tprev() != ctx_.tprev) centre_points_->skip_to(ctx_.tprev);
    const run_plan plan = resolve(ctx_, {});
    point_order ord;
    if (!complete_point(avg_, plan.output, std::tan(p.nadir_angle), p, ctx_.stats, ord)) return;
    if (plan.lout && points_) {
      auto writer = make_points_writer(*points_, plan.writers.format, plan.writers.averaged);
      encoded_points b;
      writer->make_encoder()->encode(&p, 1, b);
      b.n = 1;
      writer->write(b);
    }
    centre_points_->take(p, ord, ctx_.iscan, scannum_);
    if (regression_) regression_->take(p, ord);
    ctx_.npts = centre_points_->npts();
    ctx_.nreg = regression_ ? regression_->nreg() : 0;
    ctx_.tprev = centre_points_->tprev();
    ctx_.angprev = centre_points_->angprev();
    ctx_.tcentre = centre_points_->tcentre();
  }

private:
  rig_context &ctx_;
  output_file &console_;
  output_file *points_;
  output_file &centre_;
  regression_sums *sums_;
  std::optional<centre_points> centre_points_;
  std::optional<regression_feed> regression_;
  point_averager avg_{1};
  std::int32_t scannum_ = 0;
};

class rig {
public:
  rig_context ctx;
  trajectory traj;
  std::unique_ptr<scan_record> scan = std::make_unique<scan_record>();
  captured console{"standard output"}, points{"points"}, centre{"centre"}, test_cal{"test.out"},
      test_pcorr{"test_pcorr.out"};
  regression_sums sums;
  serial_output out{ctx, console.file, &points.file, centre.file, &sums};
  double epoch = 10.0; // the scan's measurements are taken at 10 h sharp
  geodesy conversion = geodesy::classic;

  rig() {
    ctx.latmin = -90.0;
    ctx.latmax = 90.0;
    ctx.lonmin = -180.0;
    ctx.lonmax = 180.0;
    ctx.lgeom = true;
    ctx.scanptfile = control_name("points.txt");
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
             const beam_model *beam = nullptr, std::int32_t i = 1, std::int32_t ampl = 77) {
    scan->n = i;
    scan->range[i - 1] = r;
    scan->angle[i - 1] = gon;
    scan->toff[i - 1] = 0.0;
    scan->ampl[i - 1] = ampl;
    out.begin_scan(scan->scannum);
    run_options opts;
    opts.conversion = conversion;
    const run_plan plan = resolve(ctx, opts);
    georeferencer geo(plan.georef, traj, grid, beam);
    measurement_result res;
    byte_buffer cal_lines, pcorr_lines;
    angle_memo memo = geo.make_memo();
    const scan_context work{geo,  plan.output, *scan,       epoch,    ctx.iscan,
                            memo, cal_lines,   pcorr_lines, ctx.stats};
    const bool used = measure_and_sample(work, i, traj.cursor, res, res.p);
    test_cal.file.write(cal_lines.view());
    test_pcorr.file.write(pcorr_lines.view());
    if (used) p = res.p;
    return used;
  }
};

// The raw angle in gon whose nadir angle is the given number of degrees.
inline double gon_for_nadir(double deg) {
  return 100.0 + deg * 400.0 / 360.0;
}

} // namespace torva::testing
