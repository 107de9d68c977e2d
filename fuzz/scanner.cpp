// The scanner file: header, time base and the stream of scan records, as
// the driver walks them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "harness.hpp"
#include "run/run_context.hpp"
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

void walk(torva::byte_reader &in, const pass &p, torva::scan_record &scan, std::string &console) {
  using namespace torva;
  console.clear();
  output_file out;
  out.capture(&console, "standard output");
  run_context ctx;
  ctx.lsync = p.lsync;
  ctx.lcal = p.lcal;
  ctx.lgeom = true;
  ctx.hr0 = 9.0;
  ctx.imin0 = 30;
  ctx.sec0 = 15.0;
  ctx.t1 = 9.5;
  try {
    in.rewind();
    const scanner_header header = readhdr(in, out);
    scan_stream stream;
    start_scan_stream(stream, header, ctx, out);
    for (ctx.iscan = 1; read_scan(stream, in, ctx, scan, out); ++ctx.iscan)
      before_window(scan, ctx, out);
  } catch (const run_stop &s) {
    out.flush();
    fuzz::check_stop_line(s.line);
    return;
  }
  out.flush();
  fuzz::check_console(console);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace torva;
  static const fuzz::scratch_dir dir;
  static const std::string path = dir.path("scan.dat");
  // A scan record holds up to 1000 measurements of four arrays: one,
  // reused.
  static const auto scan = std::make_unique<scan_record>();
  static std::string console;

  dir.write("scan.dat", data, size);
  const fuzz::descriptor_check descriptors;
  {
    byte_reader in;
    try {
      in.open(path);
    } catch (const run_stop &s) {
      fuzz::finding("cannot open the scratch scanner file", s.line);
    }
    for (const pass &p : passes) walk(in, p, *scan, console);
  }
  descriptors.check();
  return 0;
}
