// The scanner file: header, time base and the stream of scan records, as
// the run's reading stage walks them, console lines included.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "harness.hpp"
#include "scanner/byte_reader.hpp"
#include "scanner/header.hpp"
#include "scanner/scan_stream.hpp"
#include "text/output.hpp"
#include "text/stop.hpp"

namespace {

// Each file is walked twice: with the header's GPS epoch and the
// calibration in use (their checks included) and without them, which
// takes the control epoch and the timer wrap repair instead.
struct pass {
  bool lsync, lcal;
};
constexpr pass passes[] = {{true, true}, {false, false}};
// Scans before 9:30:00 are skipped, as before a window's start.
constexpr double t1 = 9.5;

void walk(torva::byte_reader &in, std::size_t size, const pass &p, torva::scan_record &scan) {
  using namespace torva;
  output_file out;
  out.capture("standard output");
  stream_settings set;
  set.hr0 = 9.0;
  set.imin0 = 30;
  set.sec0 = 15.0;
  set.lsync = p.lsync;
  set.lcal = p.lcal;
  set.lgeom = true;
  scan_stream stream;
  try {
    in.rewind();
    const scanner_header header = readhdr(in, out);
    start_scan_stream(stream, header, set, out);
    for (std::int32_t k = 1;; ++k) {
      scan.syncseq = static_cast<std::int16_t>(stream.scanbytes);
      const bool more = read_scan(stream, in, k, scan);
      if (scan.syncseq != stream.scanbytes) out.write(syncseq_lines(stream, scan));
      if (!more) break;
      if (k <= 5) out.write(scan_lines(k, scan));
      if (scan.scantime < t1 && k % 10000 == 0) out.write(skip_lines(k, scan));
    }
  } catch (const run_stop &s) {
    fuzz::check_stop_line(s.line);
    return;
  }
  fuzz::check_console(out.captured());
  // The data end where the file does; a record cut short is shorter than a
  // whole one, and the note on it says where the file ended.
  if (in.offset() != size) fuzz::finding("the scan records ended before the file");
  const std::uint64_t record =
      11 + 10 * static_cast<std::uint64_t>(stream.nmeas > 0 ? stream.nmeas : 0);
  if (stream.cut_bytes > 0 && (stream.cut_at != size || stream.cut_bytes >= record))
    fuzz::finding("the cut record is not where the file ends");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace torva;
  static const fuzz::scratch_dir dir;
  static const std::string path = dir.path("scan.dat");
  // A scan record holds up to 1000 measurements of four arrays: one,
  // reused.
  static const auto scan = std::make_unique<scan_record>();

  dir.write("scan.dat", data, size);
  const fuzz::descriptor_check descriptors;
  {
    byte_reader in;
    try {
      in.open(path);
    } catch (const run_stop &s) {
      fuzz::finding("cannot open the scratch scanner file", s.line);
    }
    for (const pass &p : passes) walk(in, size, p, *scan);
  }
  descriptors.check();
  return 0;
}
