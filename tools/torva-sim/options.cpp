#include "torva_sim.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>

namespace torva_sim {
namespace {

[[noreturn]] void bad(const std::string &what) {
  throw std::invalid_argument(what);
}

double to_double(const std::string &opt, const std::string &s) {
  double v = 0;
  const char *end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (ec != std::errc() || p != end) bad(opt + ": not a number: '" + s + "'");
  return v;
}

long to_long(const std::string &opt, const std::string &s) {
  long v = 0;
  const char *end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (ec != std::errc() || p != end) bad(opt + ": not an integer: '" + s + "'");
  return v;
}

bool to_bool(const std::string &opt, const std::string &s) {
  if (s == "T") return true;
  if (s == "F") return false;
  bad(opt + ": expected T or F, got '" + s + "'");
}

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = s.find(sep, from);
    parts.push_back(s.substr(from, at - from));
    if (at == std::string::npos) return parts;
    from = at + 1;
  }
}

template <std::size_t N>
std::array<double, N> to_list(const std::string &opt, const std::string &s) {
  const auto parts = split(s, ',');
  if (parts.size() != N) bad(opt + ": expected " + std::to_string(N) + " comma-separated values");
  std::array<double, N> v{};
  for (std::size_t i = 0; i < N; ++i) v[i] = to_double(opt, parts[i]);
  return v;
}

std::string file_name(const std::string &opt, const std::string &s) {
  if (s.empty() || s.size() > 36) bad(opt + ": a file name has 1 to 36 characters");
  return s;
}

void check(bool ok, const std::string &what) {
  if (!ok) bad(what);
}

void validate(const options &o) {
  check(o.duration > 0 && o.duration * o.scan_rate + 1e-9 >= 1, "--duration: no complete scan");
  check(o.nmeas >= 1 && o.nmeas <= 1000, "--nmeas: 1 to 1000 measurements per scan");
  check(o.scan_rate >= 0.1 && o.scan_rate <= 1000, "--scan-rate: 0.1 to 1000 scans per second");
  check(o.altitude >= 10 && o.altitude <= 5000, "--altitude: 10 to 5000 m");
  check(o.swath > 0 && o.swath <= 150, "--swath: more than 0 and at most 150 degrees");
  check(o.speed > 0 && o.speed <= 300, "--speed: more than 0 and at most 300 m/s");
  check(o.lat0 >= -80 && o.lat0 <= 80, "--lat: -80 to 80 degrees");
  check(o.lon0 >= -180 && o.lon0 <= 180, "--lon: -180 to 180 degrees");
  // The beam walk converges while the slope times the tangent of the widest
  // beam stays well below one.
  check(o.slope >= 0 && o.slope <= 25, "--slope: 0 to 25 percent");
  check(o.traj_rate >= 0.1 && o.traj_rate <= 200, "--traj-rate: 0.1 to 200 epochs per second");
  check(o.start[0] >= 0 && o.start[0] < 24 && o.start[1] >= 0 && o.start[1] < 60 &&
            o.start[2] >= 0 && o.start[2] < 60,
        "--start: HH:MM:SS");
  {
    static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int y = o.date[0], m = o.date[1], d = o.date[2];
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    check(y >= 1980 && y <= 2099 && m >= 1 && m <= 12 && d >= 1 &&
              d <= (m == 2 && !leap ? 28 : days[m - 1]),
          "--date: a day from 1980 to 2099, YYYY-MM-DD");
  }
  check(o.range_noise >= 0 && o.range_noise <= 10, "--range-noise: 0 to 10 m");
  check(o.gross >= 0 && o.gross <= 1, "--gross: a fraction from 0 to 1");
  check(std::fabs(o.range_offset) <= 10, "--range-offset: -10 to 10 m");
  check(o.checkpoints >= 0 && o.checkpoints <= 100000, "--checkpoints: 0 to 100000 checkpoints");
  check(o.checkpoint_sigma >= 0 && o.checkpoint_sigma <= 1,
        "--checkpoints: the noise of their heights is 0 to 1 m");
  for (double a : o.hidden_misalign)
    check(std::fabs(a) <= 10, "--hidden-misalign: at most 10 degrees each");
  if (o.terrain)
    check(o.terrain->lat >= -80 && o.terrain->lat <= 80 && o.terrain->lon >= -180 &&
              o.terrain->lon <= 180,
          "--terrain: the origin lies at -80 to 80 degrees latitude, -180 to 180 longitude");
  check(o.lead >= 0 && o.lead - o.dtsec >= 0,
        "--lead/--dtsec: the first scan must not lie before the scanner's clock start");
}

} // namespace

std::string usage() {
  return R"(usage: torva-sim [options]

Writes a synthetic airborne laser survey into a folder: control.txt (the
13-line control dialogue), scan.dat (scanner recording), traj.txt (trajectory),
geoid.txt (geoid grid) and, when asked for, the truth: truth.txt,
classes.txt and checkpoints.csv. Process it with
  cd <folder> && torva < control.txt

Survey:
  --out DIR            output folder (survey)
  --seed N             random seed (1)
  --duration S         seconds of scanning (60)
  --nmeas N            measurements per scan, 1..1000 (100)
  --scan-rate R        scans per second (20)
  --altitude M         flying height above ground, m (300)
  --swath DEG          full fan angle, degrees (60)
  --speed MS           ground speed, m/s (60)
  --heading DEG        mean heading, degrees from north (60)
  --lat DEG --lon DEG  start position (61, 9)
  --slope PCT,AZ       tilt the terrain: it rises PCT percent towards azimuth AZ
                       (degrees from north) on top of its undulation (0,0)
  --traj-rate HZ       trajectory epochs per second (10)
  --world flat|wgs84   the earth the survey is simulated on: flat, as torva's
                       classic geodesy takes it (111,120 m to the degree), or
                       the WGS 84 ellipsoid, each beam met with the terrain
                       along a straight line in geocentric coordinates (flat)
  --terrain LAT,LON,SEED  lay the terrain, geoid and reflectance out from
                       LAT,LON with their own SEED, not from the flight's start
                       and seed: flights given the same terrain see the same
                       ground (a campaign's strips)
  --buildings          gable-roofed buildings on the ground
  --rough              patches of vegetation-like rough ground
  --vegetation         stands of trees and shrubs, 1.5 to 20 m tall, their
                       crowns stopping 30 to 90 % of the beams (by stand);
                       the rest pass through to the ground
  --range-noise M      Gaussian noise on each range, standard deviation M (0)
  --gross F[,SEED]     gross errors: a fraction F of the measurements get a
                       range blunder of 1 to 5 m, either sign, drawn from
                       SEED (the flight's --seed): the same survey with and
                       without them differs in those ranges only (0)
  --range-offset M     a range error M, m, added to every recorded range (0)
  --hidden-misalign DP,DR,DH  a misalignment, degrees, simulated but not
                       written into the control file (0,0,0)
  --start HH:MM:SS     header start epoch, time of day (09:30:15)
  --date YYYY-MM-DD    header start epoch, day (2008-06-12)
  --lead S             seconds from the start epoch to the first scan (10)
  --zero-attitude      level flight with heading 0 (matches --latt F)
  --no-header-epoch    header without usable epoch: taken from the control input
  --truth              write truth.txt, one line per measurement:
                       iscan i thr lat lon relief geoid range angle ampl
                       (relief: the height of what the beam met)
  --truth-classes      write classes.txt, one line per measurement in the
                       scanner file's order: iscan i class terrain, the class
                       of what the beam met as LAS numbers it (2 ground, 3
                       rough patch or vegetation under 0.5 m, 4 vegetation
                       0.5 to 2 m, 5 vegetation above 2 m, 6 building, 7 and
                       18 a gross error below and above it) and the bare
                       earth's height above the geoid where it met it, m
  --checkpoints N[,SIGMA]  write checkpoints.csv: N surveyed points on the
                       bare earth under the swath (its middle 80 % across
                       and along), clear of buildings, their heights with
                       Gaussian noise SIGMA (0.02 m), a third of them in
                       vegetated cover when the terrain has any (rough
                       patches, stands); columns id,x,y,z,cover with x the
                       longitude and y the latitude in degrees (WGS 84), z
                       on the points' height datum and cover nva or vva

Control dialogue:
  --points NAME        points file, 0 for none (points.txt)
  --centre NAME        centre-point file (centre.txt)
  --no-geoid           geoid file line set to 0 (heights stay on the datum)
  --naver N --nthin N --iout-type N --icalib N      (1 1 1 1)
  --latt T|F --lcal T|F --lgeom T|F --lsync T|F      (T F T T)
  --dtsec S            the scanner clock lags by S seconds; dtsec corrects it (0)
  --lever DX,DY,DZ     scanner lever arm, m, simulated and written (0,0,0)
  --misalign DP,DR,DH  misalignment, degrees, simulated and written (0,0,0)
  --pcorr P1,P2,P3,P4  polynomial coefficients, written only (0,0,0,0)
  --window T1,T2       processing window, hours (whole flight)
  --area LAT0,LAT1,LON0,LON1  position window, degrees (whole globe)
  --help               this text
)";
}

options parse_options(const std::vector<std::string> &args, bool *help) {
  options o;
  using setter = std::function<void(const std::string &opt, const std::string &v)>;
  const std::map<std::string, setter> valued = {
      {"--out", [&](auto &, auto &v) { o.out = v; }},
      {"--seed", [&](auto &n, auto &v) { o.seed = static_cast<std::uint64_t>(to_long(n, v)); }},
      {"--duration", [&](auto &n, auto &v) { o.duration = to_double(n, v); }},
      {"--nmeas", [&](auto &n, auto &v) { o.nmeas = static_cast<int>(to_long(n, v)); }},
      {"--scan-rate", [&](auto &n, auto &v) { o.scan_rate = to_double(n, v); }},
      {"--altitude", [&](auto &n, auto &v) { o.altitude = to_double(n, v); }},
      {"--swath", [&](auto &n, auto &v) { o.swath = to_double(n, v); }},
      {"--speed", [&](auto &n, auto &v) { o.speed = to_double(n, v); }},
      {"--heading", [&](auto &n, auto &v) { o.heading = to_double(n, v); }},
      {"--lat", [&](auto &n, auto &v) { o.lat0 = to_double(n, v); }},
      {"--lon", [&](auto &n, auto &v) { o.lon0 = to_double(n, v); }},
      {"--slope",
       [&](auto &n, auto &v) {
         const auto s = to_list<2>(n, v);
         o.slope = s[0];
         o.slope_azimuth = s[1];
       }},
      {"--traj-rate", [&](auto &n, auto &v) { o.traj_rate = to_double(n, v); }},
      {"--world",
       [&](auto &n, auto &v) {
         if (v == "flat")
           o.world = world_kind::flat;
         else if (v == "wgs84")
           o.world = world_kind::wgs84;
         else
           bad(n + ": flat or wgs84, not '" + v + "'");
       }},
      {"--start",
       [&](auto &n, auto &v) {
         const auto p = split(v, ':');
         if (p.size() != 3) bad(n + ": expected HH:MM:SS");
         for (int i = 0; i < 3; ++i) o.start[i] = static_cast<int>(to_long(n, p[i]));
       }},
      {"--date",
       [&](auto &n, auto &v) {
         const auto p = split(v, '-');
         if (p.size() != 3 || p[0].size() != 4 || p[1].size() != 2 || p[2].size() != 2)
           bad(n + ": expected YYYY-MM-DD");
         for (int i = 0; i < 3; ++i) o.date[i] = static_cast<int>(to_long(n, p[i]));
       }},
      {"--terrain",
       [&](auto &n, auto &v) {
         const auto parts = split(v, ',');
         if (parts.size() != 3) bad(n + ": expected LAT,LON,SEED");
         options::terrain_anchor t;
         t.lat = to_double(n, parts[0]);
         t.lon = to_double(n, parts[1]);
         t.seed = static_cast<std::uint64_t>(to_long(n, parts[2]));
         o.terrain = t;
       }},
      {"--range-noise", [&](auto &n, auto &v) { o.range_noise = to_double(n, v); }},
      {"--gross",
       [&](auto &n, auto &v) {
         const auto parts = split(v, ',');
         if (parts.size() > 2) bad(n + ": expected FRACTION or FRACTION,SEED");
         o.gross = to_double(n, parts[0]);
         if (parts.size() == 2) o.gross_seed = static_cast<std::uint64_t>(to_long(n, parts[1]));
       }},
      {"--range-offset", [&](auto &n, auto &v) { o.range_offset = to_double(n, v); }},
      {"--checkpoints",
       [&](auto &n, auto &v) {
         const auto parts = split(v, ',');
         if (parts.size() > 2) bad(n + ": expected N or N,SIGMA");
         o.checkpoints = static_cast<int>(std::clamp(to_long(n, parts[0]), -1L, 1000000L));
         if (parts.size() == 2) o.checkpoint_sigma = to_double(n, parts[1]);
       }},
      {"--hidden-misalign", [&](auto &n, auto &v) { o.hidden_misalign = to_list<3>(n, v); }},
      {"--lead", [&](auto &n, auto &v) { o.lead = to_double(n, v); }},
      {"--points", [&](auto &n, auto &v) { o.points = file_name(n, v); }},
      {"--centre", [&](auto &n, auto &v) { o.centre = file_name(n, v); }},
      {"--naver", [&](auto &n, auto &v) { o.naver = static_cast<int>(to_long(n, v)); }},
      {"--nthin", [&](auto &n, auto &v) { o.nthin = static_cast<int>(to_long(n, v)); }},
      {"--iout-type", [&](auto &n, auto &v) { o.iout_type = static_cast<int>(to_long(n, v)); }},
      {"--icalib", [&](auto &n, auto &v) { o.icalib = static_cast<int>(to_long(n, v)); }},
      {"--latt", [&](auto &n, auto &v) { o.latt = to_bool(n, v); }},
      {"--lcal", [&](auto &n, auto &v) { o.lcal = to_bool(n, v); }},
      {"--lgeom", [&](auto &n, auto &v) { o.lgeom = to_bool(n, v); }},
      {"--lsync", [&](auto &n, auto &v) { o.lsync = to_bool(n, v); }},
      {"--dtsec", [&](auto &n, auto &v) { o.dtsec = to_double(n, v); }},
      {"--lever", [&](auto &n, auto &v) { o.lever = to_list<3>(n, v); }},
      {"--misalign", [&](auto &n, auto &v) { o.misalign = to_list<3>(n, v); }},
      {"--pcorr", [&](auto &n, auto &v) { o.pcorr = to_list<4>(n, v); }},
      {"--window",
       [&](auto &n, auto &v) {
         const auto w = to_list<2>(n, v);
         o.window = {w[0], w[1]};
       }},
      {"--area", [&](auto &n, auto &v) { o.area = to_list<4>(n, v); }},
  };
  const std::map<std::string, std::function<void()>> flags = {
      {"--zero-attitude", [&] { o.zero_attitude = true; }},
      {"--no-header-epoch", [&] { o.header_epoch = false; }},
      {"--truth", [&] { o.truth = true; }},
      {"--truth-classes", [&] { o.truth_classes = true; }},
      {"--vegetation", [&] { o.vegetation = true; }},
      {"--buildings", [&] { o.buildings = true; }},
      {"--rough", [&] { o.rough = true; }},
      {"--no-geoid", [&] { o.use_geoid = false; }},
      {"--help",
       [&] {
         if (help) *help = true;
       }},
  };

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    if (auto f = flags.find(a); f != flags.end()) {
      f->second();
    } else if (auto s = valued.find(a); s != valued.end()) {
      if (i + 1 >= args.size()) bad(a + " needs a value");
      s->second(a, args[++i]);
    } else {
      bad("unknown option '" + a + "'");
    }
  }
  validate(o);
  return o;
}

} // namespace torva_sim
