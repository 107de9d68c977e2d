#include "writers/factory.hpp"

#include <type_traits>

#include "writers/diagnostic_files.hpp"

namespace torva {

output_file &run_writers::create(const std::string &path) {
  files_.push_back(std::make_unique<output_file>());
  files_.back()->create(path);
  created_.push_back(path);
  return *files_.back();
}

template <class W> W *run_writers::add(std::unique_ptr<W> w) {
  W *raw = w.get();
  writers_.push_back(std::move(w));
  if constexpr (std::is_base_of_v<point_writer, W>) encoded_.push_back(raw);
  if constexpr (std::is_base_of_v<ordered_writer, W>) ordered_.push_back(raw);
  return raw;
}

void run_writers::open(const writer_plan &plan, output_file &console, regression_sums &sums) {
  // The LAS file first: it is refused where the others are not (a pipe),
  // and a refusal must leave the outputs of an earlier run as they were.
  if (!plan.las_file.empty()) {
    auto w = std::make_unique<las_writer>(plan.las_file, plan.las);
    las_ = w.get();
    created_.push_back(plan.las_file);
    writers_.push_back(std::move(w));
  }
  // Each batch goes to the points file before the LAS file.
  if (!plan.points_file.empty())
    add(make_points_writer(create(plan.points_file), plan.format, plan.averaged));
  if (las_) encoded_.push_back(las_);
  output_file &centre = create(plan.centre_file);
  centre_ = add(std::make_unique<centre_points>(console, centre));
  if (plan.regression) regression_ = add(std::make_unique<regression_feed>(sums));
  output_file &test_pcorr = create("test_pcorr.out");
  output_file &test_cal = create("test.out");
  add(std::make_unique<diagnostic_files>(test_cal, test_pcorr));
}

std::int32_t run_writers::centre_lines() const {
  return centre_ ? centre_->centres() : 0;
}

void run_writers::start(const run_start &run, output_file &errors) {
  for (auto &w : writers_) w->start(run, errors);
}

void run_writers::finish() {
  for (point_writer *w : encoded_) w->finish();
  for (ordered_writer *w : ordered_) w->finish();
}

void run_writers::abandon() noexcept {
  for (auto &w : writers_) w->abandon();
}

} // namespace torva
