#include "run/run_control.hpp"

namespace torva {

georef_settings georef_settings_of(const run_control &c) {
  georef_settings g;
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
  g.isign = c.isign;
  return g;
}

stream_settings stream_settings_of(const run_control &c) {
  stream_settings s;
  s.hr0 = c.hr0;
  s.imin0 = c.imin0;
  s.sec0 = c.sec0;
  s.dtsec = c.dtsec;
  s.lsync = c.lsync;
  s.lcal = c.lcal;
  s.lgeom = c.lgeom;
  return s;
}

scan_output_settings scan_output_settings_of(const run_control &c) {
  scan_output_settings s;
  s.naver = c.naver;
  s.lout = c.lout;
  s.lregr = c.lregr;
  s.test_cal = c.lgeom && c.lcal;
  return s;
}

} // namespace torva
