#include "traj/scanner_span.hpp"

#include <algorithm>
#include <memory>

#include "scanner/scan_source.hpp"
#include "text/stop.hpp"
#include "traj/ins_source.hpp"

namespace torva::traj {

scanner_span read_scanner_span(const std::string &path) {
  scanner_span span;
  try {
    byte_reader in;
    in.open(path);
    output_file report; // the header report a run prints: not wanted here
    report.capture("scanner header report");
    stream_settings settings;
    settings.lsync = true;
    std::unique_ptr<scan_source> source = open_scan_source(in, settings, report);
    span.date = source->date();
    span.epoch = source->epoch();
    auto scan = std::make_unique<scan_record>();
    for (std::int32_t k = 1; source->next(k, *scan); ++k) {
      if (k == 1) span.first = span.last = scan->scantime;
      span.first = std::min(span.first, scan->scantime);
      span.last = std::max(span.last, scan->scantime);
      span.scans = k;
    }
  } catch (const run_stop &s) {
    throw input_error("scanner file \"" + path + "\": " + reason_of(s));
  }
  return span;
}

} // namespace torva::traj
