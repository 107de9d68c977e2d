#include "scanner/scan_stream.hpp"

#include <cmath>
#include <limits>

#include "scanner/calibration.hpp"
#include "text/format.hpp"
#include "text/stop.hpp"

namespace torva {

namespace {
constexpr double hours_per_second = 0.0002777777777777778;
constexpr double hours_per_minute = 0.016666666666666666;
constexpr std::int32_t timer_wrap = 16777216;

// A whole number for an integer field; one beyond 64 bits (or NaN) can only
// print as asterisks.
long long whole(double v) {
  return std::fabs(v) < 9.0e18 ? static_cast<long long>(v) : std::numeric_limits<long long>::min();
}

// c mod d without a division, exact for every 32-bit c and d > 0 given
// magic = ceil(2^64 / d) (Lemire, Kaser and Kurz, "Faster remainder by
// direct computation", 2019); a division per measurement would cost more
// than reading the file.
inline std::uint32_t fast_mod(std::uint32_t c, std::uint64_t magic, std::uint32_t d) {
  const std::uint64_t low = magic * c;
  return static_cast<std::uint32_t>((static_cast<unsigned __int128>(low) * d) >> 64);
}
} // namespace

void start_scan_stream(scan_stream &s, const scanner_header &h, const stream_settings &ctx,
                       output_file &console) {
  if (h.measid != 77) stop("*** only measis 77 implemented");
  if (h.nmeas > iscandim) stop("*** increase iscandim");

  if (h.polarangleid <= 0) stop("*** polarangle id not positive in scanner header");
  if (!(h.angleunit > 0.0)) stop("*** angle unit not positive in scanner header");
  double period = (400.0 / h.angleunit) / h.polarangleid;
  if (!(period >= 1.0)) stop("*** angle unit too large in scanner header: angle period is 0");
  // A period beyond 32 bits acts as any period beyond the 24-bit counts.
  s.angleperiod = period < std::numeric_limits<std::int32_t>::max()
                      ? static_cast<std::int32_t>(period)
                      : std::numeric_limits<std::int32_t>::max();
  s.angle_magic =
      std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint32_t>(s.angleperiod) + 1;

  s.nmeas = h.nmeas;
  s.scanbytes = h.scanbytes;
  s.rangeunit = h.rangeunit;
  s.angleunit = h.angleunit;
  s.timerunit = h.timerunit;
  s.epoch = h.epoch;
  s.dtsec = ctx.dtsec;

  // Calibration parameters without an arcsine would turn every point into
  // NaN: refuse them before the first scan.
  if (ctx.lcal && ctx.lgeom) check_calibration(h);

  if (!ctx.lcal) console.line(" - Riegl calibration par not used");
  if (s.epoch == 0.0) {
    s.epoch = (ctx.imin0 * hours_per_minute + ctx.hr0) + ctx.sec0 * hours_per_second;
    s.syncused = false;
    console.line(" - Riegl header record: no gps sync found");
  } else if (!ctx.lsync) {
    s.syncused = false;
    console.line(" - GPS sync found, but not used");
  } else {
    s.syncused = true;
  }
  const double hr = std::trunc(s.epoch);
  const double m = std::trunc((s.epoch - hr) * 60.0);
  const double sec = ((s.epoch - hr) - m * hours_per_minute) * 3600.0;
  console.line(text::line(" File start epoch:")
                   .fixed(s.epoch, 9, 5)
                   .text(" ")
                   .integer(whole(hr), 5)
                   .integer(whole(m), 3)
                   .fixed(sec, 6, 2)
                   .text(", dtsec:")
                   .fixed(ctx.dtsec, 7, 2)
                   .str());
}

bool read_scan(scan_stream &s, byte_reader &in, std::int32_t k, scan_record &scan) {
  const std::uint64_t start = in.offset();
  // A recording ends where the instrument stopped: a record cut before its
  // tail ends the data, and the bytes it had are dropped.
  auto end_of_data = [&] {
    s.cut_at = in.offset();
    s.cut_bytes = s.cut_at - start;
    return false;
  };
  const unsigned char *p = in.take(2);
  if (!p) return end_of_data();
  scan.syncseq = le_s16(p);

  const int n = s.nmeas > 0 ? s.nmeas : 0;
  if (n > 0) {
    p = in.take(10 * static_cast<std::size_t>(n));
    if (!p) return end_of_data();
    // Locals keep the compiler from reloading the units after every store.
    const double ru = s.rangeunit, au2 = s.angleunit * 2, tu = s.timerunit;
    const std::uint64_t magic = s.angle_magic;
    const auto period = static_cast<std::uint32_t>(s.angleperiod);
    double *range = scan.range, *angle = scan.angle, *toff = scan.toff;
    std::int32_t *ampl = scan.ampl;
    for (int i = 0; i < n; ++i, p += 10) {
      // Range, amplitude, angle and the low byte of the timer in one load.
      const std::uint64_t w = le_u64(p);
      const auto anglecount = static_cast<std::uint32_t>(w >> 32) & 0xFFFFFFu;
      range[i] = ru * static_cast<std::int32_t>(w & 0xFFFFFFu);
      ampl[i] = static_cast<std::int32_t>((w >> 24) & 0xFFu);
      angle[i] = au2 * static_cast<std::int32_t>(fast_mod(anglecount, magic, period));
      toff[i] = tu * static_cast<std::int32_t>((w >> 56) | (std::uint32_t{p[8]} << 8) |
                                               (std::uint32_t{p[9]} << 16));
    }
  }
  scan.n = n;

  p = in.take(9);
  if (!p)
    stop("*** input error in \"" + in.name() + "\": end of file inside the tail of scan record " +
         std::to_string(k));
  scan.scancount = le_u16(p);
  scan.gpsflags = p[2];
  std::int32_t scansec = le_u24(p + 3);
  std::int32_t scantimer = le_u24(p + 6);

  if (k == 1) {
    s.tfirst = scantimer;
  } else if (!s.syncused && scantimer + s.timer_carry - s.tfirst <= -16700000) {
    s.timer_carry = timer_wrap;
  }
  scantimer += s.timer_carry;

  // The scan number is a 32-bit count that wraps around: a corrupt counter
  // stepping back again and again adds 65,536 each time and reaches the
  // top of the range after some 65,000 records.
  const std::uint32_t value =
      (static_cast<std::uint32_t>(s.scannum) & 0xFFFF0000u) | scan.scancount;
  if (k == 1) s.nfirst = static_cast<std::int32_t>(value);
  s.scannum = static_cast<std::int32_t>(value - static_cast<std::uint32_t>(s.nfirst) + 1u);
  if (k > 1 && s.scannum < s.scannum_prev)
    s.scannum = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.scannum) + 65536u);
  s.scannum_prev = s.scannum;

  const double tscan = s.timerunit * scantimer;
  if (k > 1 && scansec > s.scansec_prev && tscan > static_cast<double>(0.999f)) --scansec;
  s.scansec_prev = scansec;

  scan.scansec = scansec;
  scan.scantimer = scantimer;
  scan.tscan = tscan;
  scan.scannum = s.scannum;
  scan.scantime = ((tscan + scansec) + s.dtsec) * hours_per_second + s.epoch;
  return true;
}

std::string syncseq_lines(const scan_stream &s, const scan_record &scan) {
  if (scan.syncseq == s.scanbytes) return {};
  return text::line::free_form()
             .text("*** warning - syncseq not ok")
             .i16(scan.syncseq)
             .i32(s.scanbytes)
             .str() +
         '\n';
}

std::string scan_lines(std::int32_t k, const scan_record &scan) {
  std::string out;
  if (k == 1)
    out = "\n" +
          text::line(" First scan epoch (seconds from GPS init):")
              .fixed(scan.tscan + scan.scansec, 12, 6)
              .str() +
          '\n';
  if (k <= 5)
    out += text::line(" scan no:")
               .integer(k, 4)
               .integer(scan.scannum, 4)
               .text(", time (hr)")
               .fixed(scan.scantime, 10, 6)
               .text(", GPS sync flags: ")
               .bin7(scan.gpsflags)
               .str() +
           '\n';
  return out;
}

std::string skip_lines(std::int32_t k, const scan_record &scan) {
  if (k % 10000 != 0) return {};
  return text::line(" ")
             .integer(k, 6)
             .integer(scan.scannum, 6)
             .fixed(scan.scantime, 9, 5)
             .text(" skipped, before t1")
             .str() +
         '\n';
}

} // namespace torva
