#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scanner/recording_source.hpp"
#include "scanner_fixture.hpp"

namespace torva::testing {
namespace {

// The recording read through the scan source gives what the header reader
// and the stream give when called by hand: the same reports, the same
// scans, a note for a bad syncseq only, and the line for a file that ends
// inside a record.
TEST(RecordingSource, ReadsWhatTheStreamReads) {
  struct row {
    const char *what;
    std::size_t extra; // bytes of a fourth record present
    const char *cut;   // the cut notice's end, "" for none
  } rows[] = {{"ends at a record start", 0, ""},
              {"ends inside a record", 3,
               "ends at byte 366, 3 bytes into scan record 4; the "
               "partial record is dropped"}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    auto recs = records(4, {1, 2, 3, 4}, {100, 101, 102, 103}, {0, 0, 0, 0});
    recs[1].syncseq = 50;
    for (int k = 0; k < 4; ++k) recs[k].meas[0] = {static_cast<std::uint32_t>(1000 + k), 0, 0, 0};
    bytes tail;
    recs[3].encode(tail);
    tail.data.resize(r.extra);
    recs.pop_back();

    stream_fixture by_hand;
    by_hand.ctx.lcal = false;
    scanner_file_fixture f;
    bytes b = header_fields{}.encode();
    for (const auto &rec : recs) rec.encode(b);
    b.data.insert(b.data.end(), tail.data.begin(), tail.data.end());
    f.open(b);
    by_hand.open(b);
    const scanner_header h = readhdr(by_hand.in, by_hand.out);
    start_scan_stream(by_hand.s, h, by_hand.ctx, by_hand.out);

    recording_source recording(f.in, by_hand.ctx, f.out);
    scan_source &source = recording;
    EXPECT_EQ(f.console(), by_hand.console());
    EXPECT_EQ(source.epoch(), by_hand.s.epoch);
    EXPECT_EQ(source.date().has_value(), h.date.has_value());

    auto want = std::make_unique<scan_record>();
    auto got = std::make_unique<scan_record>();
    for (std::int32_t k = 1; k <= 4; ++k) {
      SCOPED_TRACE(k);
      want->syncseq = static_cast<std::int16_t>(by_hand.s.scanbytes);
      const bool more = read_scan(by_hand.s, by_hand.in, k, *want);
      ASSERT_EQ(source.next(k, *got), more);
      const std::string notes = source.record_notes(*got);
      EXPECT_EQ(notes.empty(), k != 2);
      if (k == 2) {
        EXPECT_EQ(notes, syncseq_lines(by_hand.s, *want));
      }
      if (!more) break;
      EXPECT_EQ(got->scannum, want->scannum);
      EXPECT_EQ(got->range[0], want->range[0]);
      EXPECT_EQ(got->scantime, want->scantime);
      EXPECT_EQ(source.offset(), by_hand.in.offset());
    }
    const std::string cut = source.cut_notice(4);
    if (*r.cut == '\0') {
      EXPECT_EQ(cut, "");
    } else {
      EXPECT_EQ(cut, "torva: scanner file \"" + f.path() + "\" " + r.cut);
    }
  }
}

// Where the start epoch came from, as the console's notices of the time
// base say it.
TEST(RecordingSource, EpochSource) {
  const struct {
    const char *timesource;
    bool lsync;
    epoch_source want;
    const char *notice; // "" for none
  } rows[] = {
      {"GPS", true, epoch_source::header_synchronised, ""},
      {"GPS", false, epoch_source::header_unsynchronised, " - GPS sync found, but not used"},
      {"NONE", true, epoch_source::control, " - Riegl header record: no gps sync found"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.timesource + std::string(r.lsync ? " lsync" : ""));
    stream_fixture f;
    f.ctx.lcal = true;
    f.ctx.lsync = r.lsync;
    header_fields h;
    h.timesource = r.timesource;
    f.open(h.encode());
    recording_source source(f.in, f.ctx, f.out);
    EXPECT_EQ(source.epoch_from(), r.want);
    const std::string console = f.console();
    if (*r.notice) {
      EXPECT_NE(console.find(r.notice), std::string::npos) << console;
    } else {
      EXPECT_EQ(console.find(" sync "), std::string::npos) << console;
    }
  }
}

// The recording's calibration as a beam model: the facets of the four-scan
// cycle.
TEST(RecordingSource, BeamModelOfTheHeader) {
  stream_fixture f;
  f.ctx.lcal = false;
  f.open(header_fields{}.encode());
  recording_source source(f.in, f.ctx, f.out);
  const std::unique_ptr<beam_model> beam = source.beam();
  ASSERT_NE(beam, nullptr);
  const int want[] = {3, 0, 1, 2, 3, 0};
  for (std::int32_t scannum = 0; scannum < 6; ++scannum)
    EXPECT_EQ(beam->facet(scannum), want[scannum]) << scannum;
}

} // namespace
} // namespace torva::testing
