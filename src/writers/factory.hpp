// The run's writers, made from what the run asks for into one list that
// owns them and their files. A new output format is a writer of its own
// (one file in writers/) and one line in run_writers::open().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "regression/regression.hpp"
#include "text/output.hpp"
#include "writers/centre_points.hpp"
#include "writers/las_writer.hpp"
#include "writers/ordered_writer.hpp"
#include "writers/point_writer.hpp"
#include "writers/points_file.hpp"
#include "writers/regression_feed.hpp"
#include "writers/writer.hpp"

namespace torva {

// What the run asks of its writers.
struct writer_plan {
  std::string points_file; // empty for none
  points_format format = points_format::text;
  bool averaged = false;   // points carry the number of measurements averaged
  std::string centre_file; // always written
  std::string las_file;    // LAS or LAZ file; empty for none
  las_options las;         // its coordinate system, source ID and geoid note
  bool regression = false; // the regression takes the points
};

class run_writers {
public:
  // Creates the files and makes the writers, one after the other; a stop
  // on the way leaves those made so far to abandon(). sums takes the
  // regression's points when the plan asks for it.
  void open(const writer_plan &plan, output_file &console, regression_sums &sums);

  void start(const run_start &run, output_file &errors);
  // The writers whose points are encoded in parallel, in the order they
  // take each batch, and those that take the scans in order.
  const std::vector<point_writer *> &encoded() const { return encoded_; }
  const std::vector<ordered_writer *> &ordered() const { return ordered_; }
  // Points the regression took.
  std::int32_t regression_points() const { return regression_ ? regression_->nreg() : 0; }
  // Lines of the centre-point file so far.
  std::int32_t centre_lines() const;
  // The LAS or LAZ file's writer, once made; null for none.
  const las_writer *las() const { return las_; }
  // The paths of the files created so far, in the order they were.
  const std::vector<std::string> &created() const { return created_; }

  // The encoded writers first, then the others.
  void finish();
  void abandon() noexcept;

private:
  output_file &create(const std::string &path);
  template <class W> W *add(std::unique_ptr<W> w);

  std::vector<std::unique_ptr<output_file>> files_;
  std::vector<std::unique_ptr<run_writer>> writers_; // as made
  std::vector<point_writer *> encoded_;
  std::vector<ordered_writer *> ordered_;
  regression_feed *regression_ = nullptr;
  centre_points *centre_ = nullptr;
  las_writer *las_ = nullptr;
  std::vector<std::string> created_;
};

} // namespace torva
