#include "calibrate.hpp"

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "georef/georeference.hpp"
#include "overlap.hpp"
#include "overlap_output.hpp"
#include "reference/geoid.hpp"
#include "reference/trajectory.hpp"
#include "run/control.hpp"
#include "run/plan.hpp"
#include "run/run_control.hpp"
#include "scanner/byte_reader.hpp"
#include "scanner/header.hpp"
#include "scanner/recording_source.hpp"
#include "text/output.hpp"
#include "text/record_reader.hpp"
#include "text/stop.hpp"
#include "text/unique_fd.hpp"

namespace torva_calibrate {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const std::string &why) {
  throw std::runtime_error(why);
}

double to_number(const std::string &name, const std::string &v) {
  std::size_t used = 0;
  double x = 0;
  try {
    x = std::stod(v, &used);
  } catch (const std::exception &) {
    used = 0;
  }
  if (used != v.size() || !std::isfinite(x))
    throw std::invalid_argument(name + ": not a number: " + v);
  return x;
}

struct manifest_entry {
  fs::path dir;
  std::string name;
  long line = 0;
};

std::string trim(const std::string &s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The manifest of torva-campaign, read a line at a time: a line longer
// than the line reader's bound (a device such as /dev/zero, a file without
// line ends) is refused rather than read into memory, and so is a folder
// in its place. A flight folder named twice, under any name (./north, a
// link, a path through another folder), is refused: its strips would tie
// with themselves.
std::vector<manifest_entry> read_manifest(const fs::path &path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    refuse("cannot read the manifest " + path.string() + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode))
    refuse("the manifest " + path.string() +
           " is a folder: give the file that names the flight folders, one a line");
  std::vector<manifest_entry> out;
  std::vector<std::pair<dev_t, ino_t>> seen;
  const fs::path base = path.parent_path();
  try {
    torva::text::line_source in;
    in.open(path.string());
    for (std::string_view raw; in.next(raw);) {
      const std::string line(raw);
      for (const char ch : line)
        if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\t') || ch == 0x7f)
          refuse("the manifest " + path.string() + ", line " + std::to_string(in.number()) +
                 ": a control character: not a list of flight folders");
      const std::string t = trim(line);
      if (t.empty() || t[0] == '#') continue;
      std::string folder, name;
      if (const auto tab = t.find('\t'); tab != std::string::npos) {
        folder = trim(t.substr(0, tab));
        name = trim(t.substr(tab + 1));
      } else {
        const auto blank = t.find(' ');
        folder = t.substr(0, blank);
        if (blank != std::string::npos) name = trim(t.substr(blank));
      }
      if (name.empty()) name = folder;
      fs::path dir = folder;
      if (dir.is_relative()) dir = base / dir;
      const std::string where =
          "the manifest " + path.string() + ", line " + std::to_string(in.number()) + ": ";
      struct stat d;
      if (::stat(dir.c_str(), &d) != 0)
        refuse(where + "no flight folder " + dir.string() + " (" + std::strerror(errno) + ")");
      if (!S_ISDIR(d.st_mode)) refuse(where + dir.string() + " is not a folder");
      for (std::size_t k = 0; k < seen.size(); ++k)
        if (seen[k].first == d.st_dev && seen[k].second == d.st_ino)
          refuse(where + dir.string() + " is the folder of line " + std::to_string(out[k].line) +
                 " (" + out[k].dir.string() + ") again: each flight is named once");
      seen.emplace_back(d.st_dev, d.st_ino);
      out.push_back({dir, name, in.number()});
    }
  } catch (const torva::run_stop &s) {
    std::string why = trim(s.line);
    if (why.rfind("*** ", 0) == 0) why.erase(0, 4);
    refuse("cannot read the manifest: " + why);
  }
  if (out.size() < 2) refuse("the manifest names fewer than two flights: nothing overlaps");
  return out;
}

// A control is 13 short lines: anything much larger is no control, and a
// device without end is not read into memory.
constexpr std::size_t max_control_bytes = std::size_t{16} << 20;

std::string read_control_bytes(const fs::path &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    torva::stop("*** cannot open file \"" + path.string() + "\": " + std::strerror(errno));
  torva::unique_fd own(fd);
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) torva::stop("*** read error on \"" + path.string() + "\": " + std::strerror(errno));
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > max_control_bytes)
      torva::stop("*** \"" + path.string() + "\" is larger than " +
                  std::to_string(max_control_bytes) + " bytes: not a control");
  }
  return bytes;
}

// Where the misalignment record's three values (dpitch, droll, dhead) lie
// in the control's bytes. The control reader takes lines 1 to 5 as names
// and every later record from the next unread line on, over as many lines
// as its values need, ignoring the rest of its last line: the record is on
// line 12 only when every record before it kept to its line. The same
// reader is run over the same bytes once more, up to that record, and the
// positions are taken from the values it hands out (views into the one
// buffer it reads the text from). Each position is checked against the
// text and the value read, so that a reader that worked otherwise would
// refuse the flight rather than have the wrong values rewritten.
struct misalignment_place {
  std::array<std::size_t, 3> at{}, size{}; // pitch, roll, heading
};

misalignment_place locate_misalignment(const std::string &text, const std::string &label,
                                       const torva::run_control &c) {
  torva::text::line_source src;
  src.from_text(text, label);
  std::string_view line;
  const char *base = nullptr;
  for (int k = 0; k < 5; ++k) {
    if (!src.next(line)) refuse("the control ends before its misalignment line");
    if (k == 0) base = line.data();
  }
  torva::text::record_reader rec(src);
  std::string_view tok;
  for (const int values : {3, 2, 2, 4, 7, 3}) {
    rec.begin();
    for (int v = 0; v < values; ++v)
      if (!rec.token(tok)) refuse("the control ends before its misalignment line");
  }
  rec.begin();
  misalignment_place m;
  const double want[3] = {c.dpitch, c.droll, c.dhead};
  const auto from = reinterpret_cast<std::uintptr_t>(base);
  for (std::size_t k = 0; k < 3; ++k) {
    double v = 0;
    bool found = rec.token(tok);
    if (found) {
      const auto p = reinterpret_cast<std::uintptr_t>(tok.data());
      found = base && p >= from && p - from + tok.size() <= text.size() &&
              text.compare(p - from, tok.size(), tok) == 0 && torva::text::parse_real(tok, v) &&
              v == want[k];
      m.at[k] = p - from;
      m.size[k] = tok.size();
    }
    if (!found)
      refuse("cannot find the misalignment values (dpitch droll dhead) in the control's text");
  }
  return m;
}

// One flight: its control, its reference data and a georeferencer whose
// misalignment is changed between trials.
struct flight {
  std::string name;
  fs::path dir;
  torva::run_control ctl;
  torva::trajectory traj;
  std::optional<torva::geoid_grid> grid;
  torva::scanner_header header{};
  std::unique_ptr<torva::beam_model> beam;
  torva::stream_settings stream;
  torva::scan_selection selection;
  torva::georef_settings gset;
  std::unique_ptr<torva::georeferencer> geo;
  double epoch = 0;
  std::string cut; // how the recording ended early, if it did
  // The control as read, and where its misalignment values are in it.
  std::string control_text;
  misalignment_place place;
  // The scanner file: which file it is, and the first and last of its scan
  // records that the window takes.
  fs::path scan_path;
  std::uint64_t scan_dev = 0, scan_ino = 0;
  bool scan_known = false;   // its device and inode read
  bool scan_regular = false; // only a regular file's content is compared
  std::int32_t first_scan = INT32_MAX, last_scan = 0;

  fs::path in_dir(const std::string &control_name) const {
    const fs::path p = torva::file_path(control_name);
    return p.is_absolute() ? p : dir / p;
  }
};

void read_flight(flight &f, const options &opt) {
  torva::output_file console;
  console.capture();
  // The bytes are read once: the values and the rewritten control come
  // from the same text.
  const fs::path control_path = f.dir / opt.control;
  f.control_text = read_control_bytes(control_path);
  const std::string label = '"' + control_path.string() + '"';
  torva::text::line_source control;
  control.from_text(f.control_text, label);
  torva::read_control_input(control, f.ctl);
  const torva::run_control &c = f.ctl;
  if (!c.lgeom) refuse("flight " + f.name + ": the profile mode (lgeom F) has no ground points");
  try {
    f.place = locate_misalignment(f.control_text, label, c);
  } catch (const std::runtime_error &e) {
    refuse("flight " + f.name + ": " + opt.control + ": " + e.what() +
           "; no calibrated control can be written");
  }
  torva::run_options run_opts;
  run_opts.conversion = opt.wgs84 ? torva::geodesy::wgs84 : torva::geodesy::classic;
  const torva::run_plan plan = torva::resolve(c, run_opts);
  if (plan.lgeoid) torva::read_geoid(f.grid.emplace(), f.in_dir(c.geoidfile).string(), console);
  torva::text::line_source gps;
  gps.open(f.in_dir(c.gpsfile).string());
  torva::read_trajectory(f.traj, gps, c.t1, c.t2, c.latt, console);
  torva::byte_reader scanner;
  f.scan_path = f.in_dir(c.scanfile);
  scanner.open(f.scan_path.string());
  struct stat st;
  if (::stat(f.scan_path.c_str(), &st) == 0) {
    f.scan_dev = static_cast<std::uint64_t>(st.st_dev);
    f.scan_ino = static_cast<std::uint64_t>(st.st_ino);
    f.scan_known = true;
    f.scan_regular = S_ISREG(st.st_mode);
  }
  f.stream = plan.stream;
  f.selection = plan.selection;
  const torva::recording_source source(scanner, f.stream, console);
  f.header = source.header();
  f.epoch = source.epoch();
  if (c.lcal) f.beam = source.beam();
  f.gset = plan.georef;
  f.geo = std::make_unique<torva::georeferencer>(f.gset, f.traj, f.grid ? &*f.grid : nullptr,
                                                 f.beam.get());
}

// Flights of one installation share the lever arm, the misalignment and the
// scanner's calibration; a mix would make one set of angles meaningless.
void check_installation(const std::vector<std::unique_ptr<flight>> &fl) {
  const flight &a = *fl[0];
  for (std::size_t k = 1; k < fl.size(); ++k) {
    const flight &b = *fl[k];
    auto differ = [&](const char *what) {
      refuse("flights " + a.name + " and " + b.name + " do not share one installation: their " +
             what + " differ");
    };
    if (a.ctl.dx != b.ctl.dx || a.ctl.dy != b.ctl.dy || a.ctl.dz != b.ctl.dz) differ("lever arms");
    if (a.ctl.dpitch != b.ctl.dpitch || a.ctl.droll != b.ctl.droll || a.ctl.dhead != b.ctl.dhead)
      differ("misalignments");
    if (a.ctl.lcal != b.ctl.lcal || a.gset.isign != b.gset.isign)
      differ("scanner calibration switches");
    if (a.ctl.lcal) {
      const auto &x = a.header, &y = b.header;
      bool same = true;
      for (int i = 0; i < 3; ++i)
        same = same && x.a[i] == y.a[i] && x.b[i] == y.b[i] && x.c[i] == y.c[i] && x.d[i] == y.d[i];
      for (int j = 0; j < 4; ++j) {
        same = same && x.eps[j] == y.eps[j];
        for (int i = 0; i < 3; ++i) same = same && x.e[j][i] == y.e[j][i];
      }
      if (!same) differ("scanner calibrations");
    }
  }
}

// The first bytes of a file, its header and first records: two
// recordings of different flights differ there, a copy does not.
std::string head_of(const fs::path &p, std::size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string b(n, '\0');
  in.read(b.data(), static_cast<std::streamsize>(n));
  b.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
  return b;
}

// True when b's bytes begin with all of a's or a's with all of b's: the
// same recording, or one a cut copy of the other. Streamed, a block at a
// time.
bool one_is_prefix(const fs::path &a, const fs::path &b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> p(1 << 16), q(1 << 16);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    const auto n = std::min(x.gcount(), y.gcount());
    if (std::memcmp(p.data(), q.data(), static_cast<std::size_t>(n)) != 0) return false;
    if (x.gcount() < static_cast<std::streamsize>(p.size()) ||
        y.gcount() < static_cast<std::streamsize>(q.size()))
      return true;
  }
}

// Pairs of flights whose scanner files are one recording: one file (a
// link, the same path) or a copy of it. Such flights may still be strips of
// their own, cut from one recording by their time windows; whether their
// scans overlap is known once they have been read.
std::vector<std::pair<std::size_t, std::size_t>>
same_recordings(const std::vector<std::unique_ptr<flight>> &fl) {
  constexpr std::size_t head = 1 << 16;
  std::vector<std::string> heads(fl.size());
  for (std::size_t k = 0; k < fl.size(); ++k)
    if (fl[k]->scan_regular) heads[k] = head_of(fl[k]->scan_path, head);
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t j = 1; j < fl.size(); ++j)
    for (std::size_t i = 0; i < j; ++i) {
      const flight &a = *fl[i], &b = *fl[j];
      const bool same_file =
          a.scan_known && b.scan_known && a.scan_dev == b.scan_dev && a.scan_ino == b.scan_ino;
      const std::size_t n = std::min(heads[i].size(), heads[j].size());
      if (same_file || (n > 0 && heads[i].compare(0, n, heads[j], 0, n) == 0 &&
                        one_is_prefix(a.scan_path, b.scan_path)))
        out.emplace_back(i, j);
    }
  return out;
}

// Every georeferenced measurement of a flight inside its window, with the
// scan it came from and the trajectory cursor at the scan's start.
template <class Fn> void for_each_measurement(flight &f, Fn &&fn, double range_offset = 0.0) {
  torva::output_file console;
  console.capture();
  torva::byte_reader scanner;
  scanner.open(f.in_dir(f.ctl.scanfile).string());
  torva::recording_source source(scanner, f.stream, console);
  auto scan = std::make_unique<torva::scan_record>();
  torva::angle_memo memo = f.geo->make_memo();
  torva::measurement_result r{};
  std::int32_t cursor = 1;
  for (std::int32_t k = 1;; ++k) {
    if (!source.next(k, *scan)) break;
    console.captured().clear();
    const auto verdict = f.selection.judge(k, scan->scantime);
    if (verdict == torva::scan_selection::verdict::late) break;
    if (verdict != torva::scan_selection::verdict::taken) continue;
    f.first_scan = std::min(f.first_scan, k);
    f.last_scan = std::max(f.last_scan, k);
    const std::int32_t start = cursor;
    cursor = f.geo->cursor_after(*scan, source.epoch(), cursor);
    if (range_offset != 0.0)
      for (std::int32_t i = 1; i <= scan->n; ++i)
        scan->range[static_cast<std::size_t>(i - 1)] += range_offset;
    std::int32_t c = start;
    for (std::int32_t i = 1; i <= scan->n; ++i)
      if (f.geo->measure(*scan, source.epoch(), i, c, memo, r) == torva::measurement_use::used)
        fn(*scan, i, start, r.p);
  }
  if (source.cut_bytes() > 0)
    f.cut =
        "the recording ends " + std::to_string(source.cut_bytes()) + " bytes into a scan record";
}

// Metres east and north of the campaign's origin on the ellipsoid's local
// radii: only for the cells and the planes, never for the georeferencing.
struct local_frame {
  double lat0 = 0, lon0 = 0, my = 0, mx = 0;
  void set(double lat, double lon) {
    const double a = 6378137.0, e2 = 0.0066943799901413165, rad = 0.017453292519943295;
    const double s = std::sin(lat * rad), w = std::sqrt(1 - e2 * s * s);
    lat0 = lat;
    lon0 = lon;
    my = a * (1 - e2) / (w * w * w) * rad;
    mx = a / w * std::cos(lat * rad) * rad;
  }
  double x(double lon) const { return (lon - lon0) * mx; }
  double y(double lat) const { return (lat - lat0) * my; }
};

std::uint64_t cell_key(double x, double y, double size) {
  const auto i = static_cast<std::int64_t>(std::floor(x / size)) + (std::int64_t{1} << 31);
  const auto j = static_cast<std::int64_t>(std::floor(y / size)) + (std::int64_t{1} << 31);
  return (static_cast<std::uint64_t>(i) << 32) | (static_cast<std::uint64_t>(j) & 0xffffffffu);
}
void cell_centre(std::uint64_t key, double size, double &x, double &y) {
  x = (static_cast<double>(static_cast<std::int64_t>(key >> 32) - (std::int64_t{1} << 31)) + 0.5) *
      size;
  y = (static_cast<double>(static_cast<std::int64_t>(key & 0xffffffffu) - (std::int64_t{1} << 31)) +
       0.5) *
      size;
}

// Weighted sums for a plane z = a + b·dx + c·dy through a cell's points.
struct moments {
  double w = 0, x = 0, y = 0, z = 0, xx = 0, xy = 0, yy = 0, xz = 0, yz = 0, zz = 0;
  void add(double dx, double dy, double dz, double wt) {
    w += wt;
    x += wt * dx;
    y += wt * dy;
    z += wt * dz;
    xx += wt * dx * dx;
    xy += wt * dx * dy;
    yy += wt * dy * dy;
    xz += wt * dx * dz;
    yz += wt * dy * dz;
    zz += wt * dz * dz;
  }
};
struct plane {
  double a = 0, b = 0, c = 0, rms = 0;
  bool ok = false;
};
plane fit(const moments &m, double cell) {
  plane p;
  if (m.w <= 0) return p;
  // Points along a line (a single scan line) leave the plane free to turn.
  const double cxx = m.xx / m.w - (m.x / m.w) * (m.x / m.w);
  const double cyy = m.yy / m.w - (m.y / m.w) * (m.y / m.w);
  const double cxy = m.xy / m.w - (m.x / m.w) * (m.y / m.w);
  const double tr = cxx + cyy, det = cxx * cyy - cxy * cxy;
  const double small = tr / 2 - std::sqrt(std::max(0.0, tr * tr / 4 - det));
  if (!(small > cell * cell / 200)) return p;
  Eigen::Matrix3d n;
  n << m.w, m.x, m.y, m.x, m.xx, m.xy, m.y, m.xy, m.yy;
  const Eigen::Vector3d rhs(m.z, m.xz, m.yz);
  const Eigen::Vector3d s = n.ldlt().solve(rhs);
  p.a = s[0];
  p.b = s[1];
  p.c = s[2];
  const double sse = m.zz - s.dot(rhs);
  p.rms = std::sqrt(std::max(0.0, sse) / m.w);
  p.ok = true;
  return p;
}

struct tie {
  std::uint64_t key;
  double cx, cy, z0; // cell centre and a reference height
  std::vector<char> flights;
};

// One stored measurement of a tie cell: what the georeferencer needs of it.
struct observation {
  std::uint32_t flight, tie;
  std::int32_t cursor;
  std::int16_t syncseq;
  std::uint16_t scancount;
  std::uint8_t gpsflags;
  std::int32_t scansec, scantimer, scannum, ampl;
  double tscan, scantime, range, angle, toff;
};

class problem {
public:
  problem(std::vector<std::unique_ptr<flight>> &fl, std::vector<tie> &ties,
          std::vector<observation> &obs, const local_frame &frame)
      : fl_(fl), ties_(ties), obs_(obs), frame_(frame),
        scan_(std::make_unique<torva::scan_record>()) {
    scan_->n = 1;
  }

  // Point-to-plane residuals with the misalignment changed by d (roll,
  // pitch, heading, degrees, and, when it is solved for, a range offset in
  // metres), each cell's plane fitted to all its points with the weights w.
  Eigen::VectorXd residuals(const Eigen::VectorXd &d, const Eigen::VectorXd &w) {
    const double range_offset = d.size() > 3 ? d[3] : 0.0;
    const std::size_t n = obs_.size();
    std::vector<std::array<double, 3>> pts(n);
    std::vector<char> used(n, 0);
    for (auto &f : fl_) {
      f->gset.droll = f->ctl.droll + d[0];
      f->gset.dpitch = f->ctl.dpitch + d[1];
      f->gset.dhead = f->ctl.dhead + d[2];
    }
    std::vector<torva::angle_memo> memos;
    for (auto &f : fl_) memos.push_back(f->geo->make_memo());
    torva::measurement_result r{};
    std::vector<moments> m(ties_.size());
    for (std::size_t k = 0; k < n; ++k) {
      const observation &o = obs_[k];
      torva::scan_record &s = *scan_;
      s.syncseq = o.syncseq;
      s.scancount = o.scancount;
      s.gpsflags = o.gpsflags;
      s.scansec = o.scansec;
      s.scantimer = o.scantimer;
      s.scannum = o.scannum;
      s.tscan = o.tscan;
      s.scantime = o.scantime;
      s.range[0] = o.range + range_offset;
      s.angle[0] = o.angle;
      s.toff[0] = o.toff;
      s.ampl[0] = o.ampl;
      flight &f = *fl_[o.flight];
      std::int32_t c = o.cursor;
      if (f.geo->measure(s, f.epoch, 1, c, memos[o.flight], r) != torva::measurement_use::used)
        continue;
      const tie &t = ties_[o.tie];
      pts[k] = {frame_.x(r.p.lon) - t.cx, frame_.y(r.p.lat) - t.cy, r.p.h - t.z0};
      used[k] = 1;
      m[o.tie].add(pts[k][0], pts[k][1], pts[k][2], w[static_cast<Eigen::Index>(k)]);
    }
    std::vector<plane> planes(ties_.size());
    for (std::size_t t = 0; t < ties_.size(); ++t) {
      const moments &q = m[t];
      Eigen::Matrix3d nm;
      nm << q.w, q.x, q.y, q.x, q.xx, q.xy, q.y, q.xy, q.yy;
      const Eigen::Vector3d s = nm.ldlt().solve(Eigen::Vector3d(q.z, q.xz, q.yz));
      planes[t] = {s[0], s[1], s[2], 0, s.allFinite()};
    }
    Eigen::VectorXd res = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n));
    for (std::size_t k = 0; k < n; ++k) {
      const plane &p = planes[obs_[k].tie];
      if (!used[k] || !p.ok) continue;
      const auto &q = pts[k];
      res[static_cast<Eigen::Index>(k)] =
          (q[2] - (p.a + p.b * q[0] + p.c * q[1])) / std::sqrt(1 + p.b * p.b + p.c * p.c);
    }
    return res;
  }

  // Central differences through the whole chain, kernel included.
  Eigen::MatrixXd jacobian(const Eigen::VectorXd &d, const Eigen::VectorXd &w) {
    const double h = 1e-4;
    Eigen::MatrixXd j(static_cast<Eigen::Index>(obs_.size()), d.size());
    for (Eigen::Index c = 0; c < d.size(); ++c) {
      Eigen::VectorXd up = d, down = d;
      up[c] += h;
      down[c] -= h;
      j.col(c) = (residuals(up, w) - residuals(down, w)) / (2 * h);
    }
    return j;
  }

private:
  std::vector<std::unique_ptr<flight>> &fl_;
  std::vector<tie> &ties_;
  std::vector<observation> &obs_;
  const local_frame &frame_;
  std::unique_ptr<torva::scan_record> scan_;
};

// Huber weights on the residuals, the scale from their median deviation;
// beyond six times the scale a residual is a gross error (a blunder of the
// range, a bird, a point on a wall) and gets no weight at all, since even
// Huber's bounded pull, summed over a few per cent of blunders, would move
// the heading by a sizeable part of its sigma.
Eigen::VectorXd huber(const Eigen::VectorXd &r) {
  std::vector<double> a(static_cast<std::size_t>(r.size()));
  for (Eigen::Index i = 0; i < r.size(); ++i) a[static_cast<std::size_t>(i)] = std::fabs(r[i]);
  Eigen::VectorXd w = Eigen::VectorXd::Ones(r.size());
  if (a.empty()) return w;
  std::nth_element(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(a.size() / 2), a.end());
  const double scale = std::max(1.4826 * a[a.size() / 2], 1e-4);
  const double k = 1.5 * scale;
  for (Eigen::Index i = 0; i < r.size(); ++i) {
    const double a = std::fabs(r[i]);
    if (a > 6 * scale)
      w[i] = 0;
    else if (a > k)
      w[i] = k / a;
  }
  return w;
}

double weighted_rms(const Eigen::VectorXd &r, const Eigen::VectorXd &w) {
  const double sw = w.sum();
  return sw > 0 ? std::sqrt(r.cwiseProduct(r).dot(w) / sw) : 0.0;
}

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string &v) {
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string q = "\"";
  for (char c : v) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

std::string format6(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.6f", v);
  return b;
}

// Three significant digits in plain decimals (0.0000712, 0.000873,
// 0.0128, 1.23), so that a small sigma never prints as zero; past twelve
// decimals, in exponent form.
std::string significant(double v) {
  char b[64];
  if (!(v != 0) || !std::isfinite(v)) {
    std::snprintf(b, sizeof b, "%g", v);
    return b;
  }
  const int decimals = std::max(0, 2 - static_cast<int>(std::floor(std::log10(std::fabs(v)))));
  if (decimals > 12)
    std::snprintf(b, sizeof b, "%.2e", v);
  else
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

// control.calibrated.txt: the flight's control with only its misalignment
// values (pitch, roll, heading) rewritten where the control reader found
// them; the angles not determined keep the text they had, and every other
// byte stays as it was.
std::string calibrated_control(const flight &f, const result &res) {
  const int order[3] = {1, 0, 2}; // pitch, roll, heading of the record from the table's order
  std::string text = f.control_text;
  // From the last value back, so that the places of the others still hold.
  for (int i = 2; i >= 0; --i) {
    const parameter_result &p = res.p[static_cast<std::size_t>(order[i])];
    if (!p.determined) continue;
    const auto k = static_cast<std::size_t>(i);
    text.replace(f.place.at[k], f.place.size[k], format6(p.estimate));
  }
  return text;
}

// The interswath check of the overlap QA on the strips as the controls and
// as the estimate place them: each flight's points written to a plain LAS
// file (format 0, millimetres, local metres of the campaign's frame moved
// well away from anything that could be read as degrees), then judged by
// torva-overlap's own analysis.
void put(std::string &b, std::size_t at, const void *v, std::size_t n) {
  std::memcpy(&b[at], v, n);
}

void write_strip(flight &f, const fs::path &path, const local_frame &frame, double roll,
                 double pitch, double heading, double range_offset) {
  f.gset.droll = roll;
  f.gset.dpitch = pitch;
  f.gset.dhead = heading;
  constexpr double shift = 500000.0, unit = 0.001;
  std::string points;
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  std::uint32_t count = 0;
  char rec[20];
  for_each_measurement(
      f,
      [&](const torva::scan_record &, std::int32_t, std::int32_t, const torva::surface_point &p) {
        const double v[3] = {frame.x(p.lon), frame.y(p.lat), p.h};
        std::int32_t q[3];
        for (int k = 0; k < 3; ++k) {
          q[k] = static_cast<std::int32_t>(std::llround((v[k] + (k < 2 ? shift : 0.0)) / unit));
          const double back = q[k] * unit;
          lo[k] = std::min(lo[k], back);
          hi[k] = std::max(hi[k], back);
        }
        std::memset(rec, 0, sizeof rec);
        std::memcpy(rec, q, 12);
        rec[14] = 9; // first of one return
        const double deg = std::clamp(-p.nadir_angle * 57.29577951308232, -90.0, 90.0);
        rec[16] = static_cast<char>(static_cast<signed char>(std::lround(deg)));
        points.append(rec, sizeof rec);
        ++count;
      },
      range_offset);
  std::string h(227, '\0');
  put(h, 0, "LASF", 4);
  h[24] = 1;
  h[25] = 2;
  put(h, 26, "torva-calibrate", 15);
  const std::uint16_t header_size = 227, record = 20;
  const std::uint32_t offset = 227;
  put(h, 94, &header_size, 2);
  put(h, 96, &offset, 4);
  put(h, 105, &record, 2);
  put(h, 107, &count, 4);
  put(h, 111, &count, 4);
  const double scale[3] = {unit, unit, unit}, origin[3] = {0, 0, 0};
  put(h, 131, scale, 24);
  put(h, 155, origin, 24);
  const double bounds[6] = {hi[0], lo[0], hi[1], lo[1], hi[2], lo[2]};
  put(h, 179, bounds, 48);
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o << h << points;
  o.close();
  if (!o) refuse("cannot write " + path.string());
}

const char *const overlap_header = "flight_a,flight_b,cells_before,mean_dz_before_m,"
                                   "rmsdz_before_m,cells_after,mean_dz_after_m,rmsdz_after_m,"
                                   "judged\n";

// Text padded with blanks to a width, on the left or the right.
std::string pad(const std::string &s, std::size_t width, bool left = true) {
  if (s.size() >= width) return s;
  const std::string blanks(width - s.size(), ' ');
  return left ? s + blanks : blanks + s;
}

// A figure of the table, "-" (and empty in the CSV) where there is none.
std::string figure(double v, bool csv) {
  if (std::isnan(v)) return csv ? "" : "-";
  char b[64];
  std::snprintf(b, sizeof b, "%.4f", v);
  return b;
}

// The pairs' figures before and after: one line each below the table, and
// the rows of calibration-overlap.csv. False (and a note) when the strips
// could not be judged.
bool overlap_before_after(std::vector<std::unique_ptr<flight>> &fl, const options &opt,
                          const local_frame &frame, const result &res, std::string &notes,
                          std::string &text, std::string &csv) {
  torva_overlap::overlap_result judged[2];
  std::error_code ignored;
  fs::path tmp;
  try {
    // A folder of its own, made fresh: nothing of the user's by that name
    // is taken over or removed.
    std::string pattern = (opt.manifest.parent_path() / ".torva-calibrate-qa.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("cannot make a folder beside the manifest (" +
                               std::string(std::strerror(errno)) + ")");
    tmp = pattern;
    for (int pass = 0; pass < 2; ++pass) {
      torva_overlap::overlap_options o;
      o.out_dir = tmp;
      o.picture = false;
      o.cell = opt.cell;
      for (std::size_t k = 0; k < fl.size(); ++k) {
        flight &f = *fl[k];
        const auto at = [&](int c) {
          const auto &p = res.p[static_cast<std::size_t>(c)];
          return pass == 0 ? p.control : p.estimate;
        };
        const double range = pass == 1 && res.parameters > 3 ? res.p[3].estimate : 0.0;
        const fs::path las = tmp / ("strip" + std::to_string(k + 1) + ".las");
        write_strip(f, las, frame, at(0), at(1), at(2), range);
        o.inputs.push_back(las);
      }
      std::ostringstream note;
      judged[pass] = torva_overlap::analyse(o, note);
    }
  } catch (const std::exception &e) {
    if (!tmp.empty()) fs::remove_all(tmp, ignored);
    notes += std::string("torva-calibrate: no interswath figures: ") + e.what() + "\n";
    return false;
  }
  fs::remove_all(tmp);

  // Every pair either pass compared, in the order of the flights.
  std::vector<std::pair<int, int>> pairs;
  for (const auto &j : judged)
    for (const auto &q : j.pairs)
      if (std::find(pairs.begin(), pairs.end(), std::make_pair(q.a, q.b)) == pairs.end())
        pairs.emplace_back(q.a, q.b);
  std::sort(pairs.begin(), pairs.end());
  auto find = [&](int pass, const std::pair<int, int> &ab) -> const torva_overlap::pair_result * {
    for (const auto &q : judged[pass].pairs)
      if (q.a == ab.first && q.b == ab.second) return &q;
    return nullptr;
  };
  auto name_of = [&](int k) { return fl[static_cast<std::size_t>(k)]->name; };
  std::size_t w = 32;
  for (const auto &ab : pairs)
    w = std::max(w, name_of(ab.first).size() + 3 + name_of(ab.second).size());

  char head[200];
  std::snprintf(head, sizeof head,
                "\ninterswath figures (torva-overlap, %.4g m cells) before and after\n",
                judged[0].cell);
  text = head;
  text += pad("pair", w) + "   cells  mean dz (m)  RMSDz (m)   cells  mean dz (m)  RMSDz (m)\n";
  csv = overlap_header;
  std::vector<char> in_pair(fl.size(), 0);
  for (const auto &ab : pairs) {
    text += pad(name_of(ab.first) + " / " + name_of(ab.second), w);
    csv += csv_field(name_of(ab.first)) + "," + csv_field(name_of(ab.second));
    bool both = true;
    for (int pass = 0; pass < 2; ++pass) {
      const torva_overlap::pair_result *q = find(pass, ab);
      both = both && q && q->judged;
      text += ' ' + pad(q ? std::to_string(q->cells) : "-", 7, false) + ' ' +
              pad(figure(q ? q->mean : NAN, false), 12, false) + ' ' +
              pad(figure(q ? q->rmsdz : NAN, false), 10, false);
      csv += "," + (q ? std::to_string(q->cells) : std::string()) + "," +
             figure(q ? q->mean : NAN, true) + "," + figure(q ? q->rmsdz : NAN, true);
    }
    text += both ? "\n" : "  not judged\n";
    csv += both ? ",yes\n" : ",no\n";
    in_pair[static_cast<std::size_t>(ab.first)] = in_pair[static_cast<std::size_t>(ab.second)] = 1;
  }
  const torva_overlap::overlap_options defaults;
  bool any_unjudged = false;
  for (const auto &ab : pairs) {
    const auto *b = find(0, ab), *a = find(1, ab);
    any_unjudged = any_unjudged || !(a && a->judged && b && b->judged);
  }
  if (any_unjudged)
    text += "(not judged: fewer than " + std::to_string(defaults.min_cells) +
            " cells compared before or after)\n";
  std::string alone;
  for (std::size_t k = 0; k < fl.size(); ++k)
    if (!in_pair[k]) alone += (alone.empty() ? "" : ", ") + fl[k]->name;
  if (!alone.empty()) {
    char cell[64];
    std::snprintf(cell, sizeof cell, "%.4g", judged[0].cell);
    text += "in no compared pair (no " + std::string(cell) + " m cell with " +
            std::to_string(defaults.min_points) + " points of it and of another flight): " + alone +
            "\n";
  }
  return true;
}

} // namespace

std::string usage() {
  return R"(usage: torva-calibrate MANIFEST [options]

Estimates the boresight misalignment (roll, pitch, heading) of one
installation from the overlaps of the campaign's flights. MANIFEST is the
manifest of torva-campaign: one flight folder a line, each with its control.
Planar tie patches are found where two or more strips overlap; the angles are
adjusted, every trial re-georeferencing the tie measurements with the
program's own kernel, until the strips agree on every patch (point-to-plane
least squares, Huber loss). Writes control.calibrated.txt beside each flight's
control (only the misalignment values changed) and calibration.csv (and
calibration-overlap.csv) beside the manifest, all together or none, and
prints the table.

Options:
  --control NAME     the flights' control file (default control.txt)
  --geodesy G        classic (default) or wgs84, as the flights are processed
  --cell M           tie cell size, m (10)
  --min-points N     points of a strip for a cell to count for it (10)
  --max-rms M        plane residual RMS of a smooth cell, m (0.05)
  --max-slope DEG    steeper cells are left out, degrees (30)
  --max-ties N       tie cells used at most (4000)
  --max-iterations N  iterations of the adjustment at most (20); one that
                     has not converged by then is refused
  --min-sensitivity M  m of RMS tie movement per degree below which an angle
                     is not determined (0.03)
  --solve range      a range offset too, in metres, as a fourth unknown
                     (reported; the controls have no line for it)
  --min-range-sensitivity M  the same for the range offset, m per m (0.01)
  --no-overlap       no interswath figures before and after (they cost two
                     more passes over every flight)
  --timing           the seconds of reading and of each iteration, on
                     standard error
  -h, --help         this text

Exit status: 0 on success, 1 when the flights are refused, 2 on a bad command.
)";
}

options parse_options(const std::vector<std::string> &args, bool *help) {
  options o;
  bool have_manifest = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    auto value = [&]() -> const std::string & {
      if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
      return args[++i];
    };
    if (a == "-h" || a == "--help") {
      if (help) *help = true;
    } else if (a == "--control") {
      o.control = value();
      if (o.control.empty() || o.control.find('/') != std::string::npos)
        throw std::invalid_argument("--control: a file name inside each flight folder");
    } else if (a == "--geodesy") {
      const std::string &v = value();
      if (v != "classic" && v != "wgs84")
        throw std::invalid_argument("--geodesy: classic or wgs84");
      o.wgs84 = v == "wgs84";
    } else if (a == "--cell") {
      o.cell = to_number(a, value());
      if (!(o.cell >= 0.5 && o.cell <= 1000)) throw std::invalid_argument("--cell: 0.5 to 1000 m");
    } else if (a == "--min-points") {
      const double v = to_number(a, value());
      if (!(v >= 4 && v <= 1e6) || v != std::floor(v))
        throw std::invalid_argument("--min-points: a whole number from 4");
      o.min_points = static_cast<int>(v);
    } else if (a == "--max-rms") {
      o.max_rms = to_number(a, value());
      if (!(o.max_rms > 0)) throw std::invalid_argument("--max-rms: more than 0");
    } else if (a == "--max-slope") {
      o.max_slope = to_number(a, value());
      if (!(o.max_slope > 0 && o.max_slope < 90))
        throw std::invalid_argument("--max-slope: between 0 and 90 degrees");
    } else if (a == "--max-ties") {
      const double v = to_number(a, value());
      if (!(v >= 1 && v <= 1e6) || v != std::floor(v))
        throw std::invalid_argument("--max-ties: a whole number from 1");
      o.max_ties = static_cast<int>(v);
    } else if (a == "--max-iterations") {
      const double v = to_number(a, value());
      if (!(v >= 1 && v <= 1000) || v != std::floor(v))
        throw std::invalid_argument("--max-iterations: a whole number from 1 to 1000");
      o.max_iterations = static_cast<int>(v);
    } else if (a == "--solve") {
      const std::string &v = value();
      if (v != "range") throw std::invalid_argument("--solve: range (a range offset)");
      o.solve_range = true;
    } else if (a == "--min-range-sensitivity") {
      o.min_range_sensitivity = to_number(a, value());
      if (!(o.min_range_sensitivity >= 0))
        throw std::invalid_argument("--min-range-sensitivity: 0 or more");
    } else if (a == "--no-overlap") {
      o.overlap = false;
    } else if (a == "--timing") {
      o.timing = true;
    } else if (a == "--min-sensitivity") {
      o.min_sensitivity = to_number(a, value());
      if (!(o.min_sensitivity >= 0)) throw std::invalid_argument("--min-sensitivity: 0 or more");
    } else if (!a.empty() && a[0] == '-') {
      throw std::invalid_argument("unknown option " + a);
    } else if (!have_manifest) {
      o.manifest = a;
      have_manifest = true;
    } else {
      throw std::invalid_argument("one manifest only: " + a);
    }
  }
  if (!have_manifest && !(help && *help)) throw std::invalid_argument("no manifest given");
  return o;
}

result calibrate(const options &opt, std::string &notes) {
  if (!opt.wgs84)
    notes += "torva-calibrate: geodesy classic: the flat conversion's error is absorbed into the "
             "angles; calibrate and process with --geodesy wgs84\n";
  const auto entries = read_manifest(opt.manifest);
  std::vector<std::unique_ptr<flight>> fl;
  for (const auto &e : entries) {
    auto f = std::make_unique<flight>();
    f->name = e.name;
    f->dir = e.dir;
    try {
      read_flight(*f, opt);
    } catch (const torva::run_stop &s) {
      refuse("flight " + e.name + ": " + trim(s.line));
    }
    fl.push_back(std::move(f));
  }
  check_installation(fl);
  const auto recordings = same_recordings(fl);

  // Every output is known now: their temporary files are made beside them
  // before any work, so that a folder that cannot be written or a folder in
  // the way refuses the run at once, and the outputs appear together when
  // the adjustment is done, or not at all.
  torva_overlap::output_set outputs;
  std::vector<std::size_t> calibrated_at;
  for (const auto &f : fl)
    calibrated_at.push_back(outputs.reserve(f->dir / "control.calibrated.txt"));
  const std::size_t csv_at = outputs.reserve(opt.manifest.parent_path() / "calibration.csv");
  // The figures before and after belong to the run that made them: an
  // earlier run's file is removed when this run has none, or where it is a
  // link, left with its header alone.
  const fs::path overlap_path = opt.manifest.parent_path() / "calibration-overlap.csv";
  std::error_code ec;
  const bool overlap_link = fs::is_symlink(overlap_path, ec);
  std::optional<std::size_t> overlap_at;
  if (opt.overlap || overlap_link)
    overlap_at = outputs.reserve(overlap_path);
  else
    outputs.retire(overlap_path);

  const auto started = std::chrono::steady_clock::now();
  auto seconds_since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  };

  // First pass: the strips' planes in every cell, at the controls' angles.
  local_frame frame;
  bool framed = false;
  std::unordered_map<std::uint64_t, std::vector<moments>> cells;
  std::unordered_map<std::uint64_t, double> cell_z0;
  const std::size_t nf = fl.size();
  for (std::size_t k = 0; k < nf; ++k) {
    try {
      for_each_measurement(*fl[k], [&](const torva::scan_record &, std::int32_t, std::int32_t,
                                       const torva::surface_point &p) {
        if (!framed) {
          frame.set(p.lat, p.lon);
          framed = true;
        }
        const double x = frame.x(p.lon), y = frame.y(p.lat);
        const std::uint64_t key = cell_key(x, y, opt.cell);
        auto &v = cells[key];
        if (v.empty()) {
          v.resize(nf);
          cell_z0[key] = p.h;
        }
        double cx, cy;
        cell_centre(key, opt.cell, cx, cy);
        v[k].add(x - cx, y - cy, p.h - cell_z0[key], 1.0);
      });
    } catch (const torva::run_stop &s) {
      refuse("flight " + fl[k]->name + ": " + trim(s.line));
    }
    if (!fl[k]->cut.empty())
      notes += "torva-calibrate: flight " + fl[k]->name + ": " + fl[k]->cut +
               "; the scans before it are used\n";
  }

  // One recording in two flights is two strips only when their windows
  // take different scans of it: the same scans twice would tie with
  // themselves and leave the adjustment nothing to learn from.
  for (const auto &[i, j] : recordings) {
    const flight &a = *fl[i], &b = *fl[j];
    if (a.first_scan <= b.last_scan && b.first_scan <= a.last_scan) {
      const bool same_file = a.scan_dev == b.scan_dev && a.scan_ino == b.scan_ino;
      refuse("flights " + a.name + " and " + b.name +
             " are one strip twice: their scanner files (" + a.scan_path.string() + ", " +
             b.scan_path.string() + ") are " + (same_file ? "one file" : "one recording") +
             " and their windows take the same scans; name each flight once");
    }
  }

  // A few per cent of gross errors would make nearly every cell look rough:
  // the strips' planes are fitted once more to the points within a gate of
  // the first planes, so that a blunder of a metre or more no longer counts
  // against the smoothness of its cell (the adjustment's robust loss then
  // deals with what is kept).
  {
    std::unordered_map<std::uint64_t, std::vector<plane>> first;
    for (auto &[key, v] : cells) {
      auto &planes = first[key];
      planes.resize(nf);
      for (std::size_t k = 0; k < nf; ++k) {
        if (v[k].w >= opt.min_points) planes[k] = fit(v[k], opt.cell);
        v[k] = moments{};
      }
    }
    const double gate = 10 * opt.max_rms;
    for (std::size_t k = 0; k < nf; ++k) {
      try {
        for_each_measurement(*fl[k], [&](const torva::scan_record &, std::int32_t, std::int32_t,
                                         const torva::surface_point &p) {
          const double x = frame.x(p.lon), y = frame.y(p.lat);
          const std::uint64_t key = cell_key(x, y, opt.cell);
          const auto it = first.find(key);
          if (it == first.end() || !it->second[k].ok) return;
          const plane &q = it->second[k];
          double cx, cy;
          cell_centre(key, opt.cell, cx, cy);
          const double dz = p.h - cell_z0[key];
          if (std::fabs(dz - (q.a + q.b * (x - cx) + q.c * (y - cy))) > gate) return;
          cells[key][k].add(x - cx, y - cy, dz, 1.0);
        });
      } catch (const torva::run_stop &s) {
        refuse("flight " + fl[k]->name + ": " + trim(s.line));
      }
    }
  }

  // Tie cells: smooth and not too steep in at least two strips, taken in
  // turn from classes of slope and aspect so that flat ground does not
  // crowd out the slopes that pitch and heading need.
  std::vector<std::vector<tie>> classes(9);
  const double rad = 0.017453292519943295;
  for (const auto &[key, v] : cells) {
    tie t{key, 0, 0, cell_z0[key], std::vector<char>(nf, 0)};
    cell_centre(key, opt.cell, t.cx, t.cy);
    int good = 0;
    double gx = 0, gy = 0;
    for (std::size_t k = 0; k < nf; ++k) {
      if (v[k].w < opt.min_points) continue;
      const plane p = fit(v[k], opt.cell);
      if (!p.ok || p.rms > opt.max_rms) continue;
      if (std::atan(std::hypot(p.b, p.c)) > opt.max_slope * rad) continue;
      t.flights[k] = 1;
      ++good;
      gx = p.b;
      gy = p.c;
    }
    if (good < 2) continue;
    const double slope = std::atan(std::hypot(gx, gy)) / rad;
    std::size_t cls = 0;
    if (slope >= 2) {
      const double aspect = std::atan2(gx, gy) / rad + 180; // 0 to 360
      cls = 1 + std::min<std::size_t>(7, static_cast<std::size_t>(aspect / 45));
    }
    classes[cls].push_back(std::move(t));
  }
  std::vector<tie> ties;
  for (auto &c : classes)
    std::sort(c.begin(), c.end(), [](const tie &a, const tie &b) { return a.key < b.key; });
  for (std::size_t round = 0; ties.size() < static_cast<std::size_t>(opt.max_ties); ++round) {
    bool any = false;
    for (auto &c : classes)
      if (round < c.size() && ties.size() < static_cast<std::size_t>(opt.max_ties)) {
        ties.push_back(c[round]);
        any = true;
      }
    if (!any) break;
  }
  if (ties.empty())
    refuse("no overlap: no cell where two flights have enough points on a smooth plane");
  // A flight in no tie cell adds nothing to the adjustment: it is named.
  std::vector<std::size_t> ties_of(nf, 0);
  for (const tie &t : ties)
    for (std::size_t k = 0; k < nf; ++k) ties_of[k] += t.flights[k] ? 1 : 0;
  std::vector<std::string> without_ties;
  for (std::size_t k = 0; k < nf; ++k)
    if (ties_of[k] == 0) without_ties.push_back(fl[k]->name);
  std::unordered_map<std::uint64_t, std::uint32_t> tie_of;
  for (std::size_t t = 0; t < ties.size(); ++t) tie_of[ties[t].key] = static_cast<std::uint32_t>(t);

  // Second pass: the raw measurements of the tie cells.
  std::vector<observation> obs;
  for (std::size_t k = 0; k < nf; ++k) {
    try {
      for_each_measurement(*fl[k], [&](const torva::scan_record &s, std::int32_t i,
                                       std::int32_t cursor, const torva::surface_point &p) {
        const auto it = tie_of.find(cell_key(frame.x(p.lon), frame.y(p.lat), opt.cell));
        if (it == tie_of.end() || !ties[it->second].flights[k]) return;
        const std::size_t j = static_cast<std::size_t>(i - 1);
        obs.push_back({static_cast<std::uint32_t>(k), it->second, cursor, s.syncseq, s.scancount,
                       s.gpsflags, s.scansec, s.scantimer, s.scannum, s.ampl[j], s.tscan,
                       s.scantime, s.range[j], s.angle[j], s.toff[j]});
      });
    } catch (const torva::run_stop &s) {
      refuse("flight " + fl[k]->name + ": " + trim(s.line));
    }
  }

  const double reading = seconds_since(started);
  const auto adjusting = std::chrono::steady_clock::now();
  problem pb(fl, ties, obs, frame);
  const auto n = static_cast<Eigen::Index>(obs.size());
  result res;
  res.without_ties = without_ties;
  res.ties = ties.size();
  res.measurements = obs.size();
  // The range offset's control is none: the controls carry no such line.
  const double ctl[4] = {fl[0]->ctl.droll, fl[0]->ctl.dpitch, fl[0]->ctl.dhead, 0.0};
  const int np = opt.solve_range ? 4 : 3;
  res.parameters = static_cast<std::size_t>(np);
  for (int c = 0; c < np; ++c) res.p[static_cast<std::size_t>(c)].control = ctl[c];

  Eigen::VectorXd d = Eigen::VectorXd::Zero(np);
  Eigen::VectorXd w = Eigen::VectorXd::Ones(n);
  Eigen::VectorXd r = pb.residuals(d, w);
  res.rms_before = weighted_rms(r, w);

  // What the pattern determines: an angle that hardly moves the tie points
  // is left out, and of angles that move them alike (a small eigenvalue of
  // the correlation-scaled normal matrix) the one most involved.
  Eigen::MatrixXd j0 = pb.jacobian(d, w);
  Eigen::MatrixXd n0 = j0.transpose() * j0;
  std::vector<int> det;
  for (int c = 0; c < np; ++c) {
    const double sens = n > 0 ? std::sqrt(n0(c, c) / static_cast<double>(n)) : 0.0;
    res.p[static_cast<std::size_t>(c)].sensitivity = sens;
    const double least = c == 3 ? opt.min_range_sensitivity : opt.min_sensitivity;
    if (sens >= least && sens > 0) det.push_back(c);
  }
  for (;;) {
    if (det.empty()) break;
    const auto m = static_cast<Eigen::Index>(det.size());
    Eigen::MatrixXd s(m, m);
    for (Eigen::Index a = 0; a < m; ++a)
      for (Eigen::Index b = 0; b < m; ++b)
        s(a, b) = n0(det[a], det[b]) / std::sqrt(n0(det[a], det[a]) * n0(det[b], det[b]));
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(s);
    if (es.eigenvalues()[0] >= 1e-4) break;
    Eigen::Index worst = 0;
    es.eigenvectors().col(0).cwiseAbs().maxCoeff(&worst);
    det.erase(det.begin() + worst);
  }
  const auto m = static_cast<Eigen::Index>(det.size());
  auto sub = [&](const Eigen::MatrixXd &j) {
    Eigen::MatrixXd s(j.rows(), m);
    for (Eigen::Index c = 0; c < m; ++c) s.col(c) = j.col(det[static_cast<std::size_t>(c)]);
    return s;
  };

  Eigen::MatrixXd nn;
  if (m > 0) {
    // Converged: an iteration whose step changes no parameter by as much as
    // converge_step (degrees, or metres for the range offset). An
    // adjustment that has not converged within the iterations allowed has
    // no estimate to give: it is refused, and no control is written.
    constexpr double converge_step = 1e-7;
    bool converged = false;
    double last = 0;
    for (int it = 0; it < opt.max_iterations; ++it) {
      r = pb.residuals(d, w);
      w = huber(r);
      const Eigen::MatrixXd j = sub(pb.jacobian(d, w));
      r = pb.residuals(d, w);
      nn = j.transpose() * w.asDiagonal() * j;
      const Eigen::VectorXd g = j.transpose() * w.asDiagonal() * r;
      const Eigen::VectorXd step = -nn.ldlt().solve(g);
      for (Eigen::Index c = 0; c < m; ++c) d[det[static_cast<std::size_t>(c)]] += step[c];
      res.iterations = static_cast<std::size_t>(it + 1);
      last = step.cwiseAbs().maxCoeff();
      if (!std::isfinite(last)) break;
      if (last < converge_step) {
        converged = true;
        break;
      }
    }
    if (!converged) {
      char b[400];
      std::snprintf(b, sizeof b,
                    "the adjustment did not converge: after %zu iteration%s its last step still "
                    "changed a parameter by %s (converged means a step below %g degrees, or "
                    "metres for the range offset); no calibrated controls written",
                    res.iterations, res.iterations == 1 ? "" : "s", significant(last).c_str(),
                    converge_step);
      refuse(b);
    }
    r = pb.residuals(d, w);
    w = huber(r);
    const Eigen::MatrixXd j = sub(pb.jacobian(d, w));
    r = pb.residuals(d, w);
    nn = j.transpose() * w.asDiagonal() * j;
    // Measurements rejected as gross errors carry nothing.
    const auto kept_count = (w.array() > 0).count();
    res.rejected = static_cast<std::size_t>(n - kept_count);
    const double kept = static_cast<double>(kept_count);
    const double redundancy =
        kept - static_cast<double>(m) - 3.0 * static_cast<double>(ties.size());
    if (redundancy < 1) refuse("too few tie measurements for the planes and the angles");
    const double s0 = std::sqrt(r.cwiseProduct(r).dot(w) / redundancy);
    res.sigma0 = s0;
    const Eigen::MatrixXd cov = nn.inverse() * (s0 * s0);
    for (Eigen::Index a = 0; a < m; ++a) {
      auto &p = res.p[static_cast<std::size_t>(det[static_cast<std::size_t>(a)])];
      p.determined = true;
      p.sigma = std::sqrt(cov(a, a));
      for (Eigen::Index b = 0; b < m; ++b)
        res.correlation[static_cast<std::size_t>(det[a])][static_cast<std::size_t>(det[b])] =
            cov(a, b) / std::sqrt(cov(a, a) * cov(b, b));
    }
  }
  for (int c = 0; c < np; ++c) {
    auto &p = res.p[static_cast<std::size_t>(c)];
    p.estimate = p.control + (p.determined ? d[c] : 0.0);
  }
  res.rms_after = weighted_rms(r, w);
  if (opt.timing) {
    const double adjust = seconds_since(adjusting);
    char b[200];
    std::snprintf(b, sizeof b,
                  "torva-calibrate: timing: %.3f s reading the flights and the tie measurements, "
                  "%.3f s adjusting (%zu iterations, %.3f s each)\n",
                  reading, adjust, res.iterations,
                  adjust / static_cast<double>(std::max<std::size_t>(1, res.iterations)));
    notes += b;
  }
  std::string overlap_csv;
  const bool figures =
      opt.overlap && overlap_before_after(fl, opt, frame, res, notes, res.overlap, overlap_csv);

  if (opt.solve_range && res.p[3].determined)
    notes += "torva-calibrate: the controls have no range offset: the calibrated controls leave "
             "it out; correct the scanner's ranges by it\n";
  if (!without_ties.empty()) {
    std::string names;
    for (const auto &n : without_ties) names += (names.empty() ? "" : ", ") + n;
    notes += "torva-calibrate: in no tie cell (nothing of " +
             std::string(without_ties.size() == 1 ? "it" : "them") +
             " used; a finer --cell or a lower --min-points may find some): " + names + "\n";
  }
  std::string csv = "parameter,control,estimate,correction,sigma,determined\n";
  for (int c = 0; c < np; ++c) {
    const auto &p = res.p[static_cast<std::size_t>(c)];
    char b[256];
    if (p.determined)
      std::snprintf(b, sizeof b, "%s,%.6f,%.6f,%.6f,%s,yes\n", parameter_names[c], p.control,
                    p.estimate, p.estimate - p.control, significant(p.sigma).c_str());
    else
      std::snprintf(b, sizeof b, "%s,%.6f,,,,no\n", parameter_names[c], p.control);
    csv += b;
  }
  for (std::size_t k = 0; k < fl.size(); ++k)
    outputs.set(calibrated_at[k], calibrated_control(*fl[k], res));
  outputs.set(csv_at, csv);
  if (figures)
    outputs.set(*overlap_at, overlap_csv);
  else if (overlap_link)
    outputs.set(*overlap_at, overlap_header);
  else if (overlap_at)
    outputs.withdraw(*overlap_at);
  outputs.commit();
  return res;
}

std::string table(const result &r) {
  std::string s;
  char b[256];
  std::snprintf(b, sizeof b,
                "tie cells %zu, tie measurements %zu (%zu rejected as gross errors), iterations "
                "%zu\n",
                r.ties, r.measurements, r.rejected, r.iterations);
  s += b;
  std::snprintf(b, sizeof b, "point-to-plane RMS before %.4f m, after %.4f m, sigma0 %.4f m\n",
                r.rms_before, r.rms_after, r.sigma0);
  s += b;
  if (!r.without_ties.empty()) {
    s += "flights in no tie cell (not used):";
    for (std::size_t k = 0; k < r.without_ties.size(); ++k)
      s += (k ? ", " : " ") + r.without_ties[k];
    s += '\n';
  }
  s += '\n';
  s += "parameter   control (deg)  estimate (deg)  correction (deg)  sigma (deg)  determined\n";
  for (std::size_t c = 0; c < r.parameters; ++c) {
    const auto &p = r.p[c];
    // The range offset is in metres, and says so in its name.
    const char *unit = c == 3 ? "m/m" : "m/deg";
    if (p.determined)
      std::snprintf(b, sizeof b, "%-10s %14.6f %15.6f %17.6f %12s  yes\n", parameter_names[c],
                    p.control, p.estimate, p.estimate - p.control, significant(p.sigma).c_str());
    else
      std::snprintf(b, sizeof b, "%-10s %14.6f %15s %17s %12s  no (%.3f %s)\n", parameter_names[c],
                    p.control, "-", "-", "-", p.sensitivity, unit);
    s += b;
  }
  s += "\ncorrelation of the determined parameters\n";
  for (std::size_t a = 0; a < r.parameters; ++a) {
    if (!r.p[a].determined) continue;
    std::snprintf(b, sizeof b, "%-10s", parameter_names[a]);
    s += b;
    for (std::size_t c = 0; c < r.parameters; ++c) {
      if (!r.p[c].determined) continue;
      std::snprintf(b, sizeof b, " %7.3f", r.correlation[a][c]);
      s += b;
    }
    s += '\n';
  }
  return s + r.overlap;
}

} // namespace torva_calibrate
