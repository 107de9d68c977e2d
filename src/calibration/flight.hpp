// A flight of the calibration: its control as read (and where its
// misalignment values lie in its text), its reference data, its scanner
// file and a georeferencer whose misalignment is changed between trials;
// and the passes over its measurements.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibration/calibrate.hpp"
#include "georef/georeference.hpp"
#include "reference/geoid.hpp"
#include "reference/trajectory.hpp"
#include "run/plan.hpp"
#include "run/run_control.hpp"
#include "scanner/byte_reader.hpp"
#include "scanner/header.hpp"
#include "scanner/recording_source.hpp"
#include "text/output.hpp"

namespace torva::calibration {
namespace fs = std::filesystem;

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

// Reads the flight's control (opt.control in f.dir), trajectory, geoid grid
// and scanner header, as torva would for the run. Throws run_stop from the
// readers, std::runtime_error for a control the calibration cannot use.
void read_flight(flight &f, const options &opt);

// Flights of one installation share the lever arm, the misalignment and the
// scanner's calibration; a mix would make one set of angles meaningless.
// Refuses the first two flights that differ.
void check_installation(const std::vector<std::unique_ptr<flight>> &fl);

// Pairs of flights whose scanner files are one recording: one file (a
// link, the same path) or a copy of it (the same first 64 KiB, and one
// file's bytes the start of the other's). Such flights may still be strips
// of their own, cut from one recording by their time windows; whether their
// scans overlap is known once they have been read.
std::vector<std::pair<std::size_t, std::size_t>>
same_recordings(const std::vector<std::unique_ptr<flight>> &fl);

// One recording in two flights is two strips only when their windows take
// different scans of it (known after a pass over their measurements): the
// same scans twice would tie with themselves and leave the adjustment
// nothing to learn from. Refuses such a pair.
void check_strips_apart(const std::vector<std::unique_ptr<flight>> &fl,
                        const std::vector<std::pair<std::size_t, std::size_t>> &recordings);

// Every georeferenced measurement of a flight inside its window, with the
// scan it came from and the trajectory cursor at the scan's start.
template <class Fn> void for_each_measurement(flight &f, Fn &&fn, double range_offset = 0.0) {
  output_file console;
  console.capture();
  byte_reader scanner;
  scanner.open(f.in_dir(f.ctl.scanfile).string());
  recording_source source(scanner, f.stream, console);
  auto scan = std::make_unique<scan_record>();
  angle_memo memo = f.geo->make_memo();
  measurement_result r{};
  std::int32_t cursor = 1;
  for (std::int32_t k = 1;; ++k) {
    if (!source.next(k, *scan)) break;
    console.captured().clear();
    const auto verdict = f.selection.judge(k, scan->scantime);
    if (verdict == scan_selection::verdict::late) break;
    if (verdict != scan_selection::verdict::taken) continue;
    f.first_scan = std::min(f.first_scan, k);
    f.last_scan = std::max(f.last_scan, k);
    const std::int32_t start = cursor;
    cursor = f.geo->cursor_after(*scan, source.epoch(), cursor);
    if (range_offset != 0.0)
      for (std::int32_t i = 1; i <= scan->n; ++i)
        scan->range[static_cast<std::size_t>(i - 1)] += range_offset;
    std::int32_t c = start;
    for (std::int32_t i = 1; i <= scan->n; ++i)
      if (f.geo->measure(*scan, source.epoch(), i, c, memo, r) == measurement_use::used)
        fn(*scan, i, start, r.p);
  }
  if (source.cut_bytes() > 0)
    f.cut =
        "the recording ends " + std::to_string(source.cut_bytes()) + " bytes into a scan record";
}

} // namespace torva::calibration
