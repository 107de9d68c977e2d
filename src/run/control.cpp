#include "run/control.hpp"

#include "text/stop.hpp"

namespace torva {

std::string control_name(std::string_view line) {
  std::string name(line.substr(0, name_length));
  name.resize(name_length, ' ');
  return name;
}

std::string file_path(const std::string &name) {
  std::size_t end = name.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

bool is_off_marker(const std::string &name) {
  return name == control_name("0");
}

namespace {

const char *const line_contents[] = {
    "scanner file",
    "trajectory file",
    "geoid file",
    "points file",
    "centre-point file",
    "hr0, imin0, sec0",
    "dtsec, lsync",
    "t1, t2",
    "latmin, latmax, lonmin, lonmax",
    "naver, nthin, iout_type, latt, lcal, icalib, lgeom",
    "dx, dy, dz",
    "dpitch, droll, dhead",
    "pcorr1, pcorr2, pcorr3, pcorr4",
};

[[noreturn]] void ended_before(int line) {
  stop("*** control input ended before line " + std::to_string(line) + " (" +
       line_contents[line - 1] + ")");
}

} // namespace

void read_control_input(text::line_source &in, run_control &ctx) {
  std::string *names[] = {&ctx.scanfile, &ctx.gpsfile, &ctx.geoidfile, &ctx.scanptfile,
                          &ctx.centerfile};
  for (int k = 0; k < 5; ++k) {
    std::string_view line;
    if (!in.next(line)) ended_before(k + 1);
    *names[k] = control_name(line);
  }

  text::record_reader rec(in);
  auto group = [&](int line, auto &&read) {
    rec.begin();
    if (!read()) ended_before(line);
  };
  group(6, [&] { return rec.real(ctx.hr0) && rec.integer(ctx.imin0) && rec.real(ctx.sec0); });
  group(7, [&] { return rec.real(ctx.dtsec) && rec.logical(ctx.lsync); });
  group(8, [&] { return rec.real(ctx.t1) && rec.real(ctx.t2); });
  group(9, [&] {
    return rec.real(ctx.latmin) && rec.real(ctx.latmax) && rec.real(ctx.lonmin) &&
           rec.real(ctx.lonmax);
  });
  group(10, [&] {
    return rec.integer(ctx.naver) && rec.integer(ctx.nthin) && rec.integer(ctx.iout_type) &&
           rec.logical(ctx.latt) && rec.logical(ctx.lcal) && rec.integer(ctx.icalib) &&
           rec.logical(ctx.lgeom);
  });
  group(11, [&] { return rec.real(ctx.dx) && rec.real(ctx.dy) && rec.real(ctx.dz); });
  group(12, [&] { return rec.real(ctx.dpitch) && rec.real(ctx.droll) && rec.real(ctx.dhead); });
  group(13, [&] {
    return rec.real(ctx.pcorr1) && rec.real(ctx.pcorr2) && rec.real(ctx.pcorr3) &&
           rec.real(ctx.pcorr4);
  });
}

} // namespace torva
