#include "calibration/flight.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "calibration/refuse.hpp"
#include "run/control.hpp"
#include "text/record_reader.hpp"
#include "text/stop.hpp"
#include "text/unique_fd.hpp"

namespace torva::calibration {
namespace {

// A control is 13 short lines: anything much larger is no control, and a
// device without end is not read into memory.
constexpr std::size_t max_control_bytes = std::size_t{16} << 20;

std::string read_control_bytes(const fs::path &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) stop("*** cannot open file \"" + path.string() + "\": " + std::strerror(errno));
  unique_fd own(fd);
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) stop("*** read error on \"" + path.string() + "\": " + std::strerror(errno));
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > max_control_bytes)
      stop("*** \"" + path.string() + "\" is larger than " + std::to_string(max_control_bytes) +
           " bytes: not a control");
  }
  return bytes;
}

misalignment_place locate_misalignment(const std::string &text, const std::string &label,
                                       const run_control &c) {
  text::line_source src;
  src.from_text(text, label);
  std::string_view line;
  const char *base = nullptr;
  for (int k = 0; k < 5; ++k) {
    if (!src.next(line)) refuse("the control ends before its misalignment line");
    if (k == 0) base = line.data();
  }
  text::record_reader rec(src);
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
              text.compare(p - from, tok.size(), tok) == 0 && text::parse_real(tok, v) &&
              v == want[k];
      m.at[k] = p - from;
      m.size[k] = tok.size();
    }
    if (!found)
      refuse("cannot find the misalignment values (dpitch droll dhead) in the control's text");
  }
  return m;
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

} // namespace

void read_flight(flight &f, const options &opt) {
  output_file console;
  console.capture();
  // The bytes are read once: the values and the rewritten control come
  // from the same text.
  const fs::path control_path = f.dir / opt.control;
  f.control_text = read_control_bytes(control_path);
  const std::string label = '"' + control_path.string() + '"';
  text::line_source control;
  control.from_text(f.control_text, label);
  read_control_input(control, f.ctl);
  const run_control &c = f.ctl;
  if (!c.lgeom) refuse("flight " + f.name + ": the profile mode (lgeom F) has no ground points");
  try {
    f.place = locate_misalignment(f.control_text, label, c);
  } catch (const std::runtime_error &e) {
    refuse("flight " + f.name + ": " + opt.control + ": " + e.what() +
           "; no calibrated control can be written");
  }
  run_options run_opts;
  run_opts.conversion = opt.wgs84 ? geodesy::wgs84 : geodesy::classic;
  const run_plan plan = resolve(c, run_opts);
  if (plan.lgeoid) read_geoid(f.grid.emplace(), f.in_dir(c.geoidfile).string(), console);
  text::line_source gps;
  gps.open(f.in_dir(c.gpsfile).string());
  read_trajectory(f.traj, gps, c.t1, c.t2, c.latt, console);
  byte_reader scanner;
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
  const recording_source source(scanner, f.stream, console);
  f.header = source.header();
  f.epoch = source.epoch();
  if (c.lcal) f.beam = source.beam();
  f.gset = plan.georef;
  f.geo =
      std::make_unique<georeferencer>(f.gset, f.traj, f.grid ? &*f.grid : nullptr, f.beam.get());
}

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

void check_strips_apart(const std::vector<std::unique_ptr<flight>> &fl,
                        const std::vector<std::pair<std::size_t, std::size_t>> &recordings) {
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
}

} // namespace torva::calibration
