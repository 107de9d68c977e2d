// The diagnostic files: "test.out" with samples of the calibration and
// "test_pcorr.out" with samples of the polynomial correction, as the
// per-scan work made them.
#pragma once

#include <string_view>

#include "text/output.hpp"
#include "writers/ordered_writer.hpp"

namespace torva {

class diagnostic_files final : public ordered_writer {
public:
  // Both open, closed when the writer finishes.
  diagnostic_files(output_file &test_cal, output_file &test_pcorr)
      : test_cal_(test_cal), test_pcorr_(test_pcorr) {}

  void take_samples(std::string_view test_cal, std::string_view test_pcorr) override {
    test_cal_.write(test_cal);
    test_pcorr_.write(test_pcorr);
  }
  void finish() override {
    test_pcorr_.close();
    test_cal_.close();
  }
  void abandon() noexcept override {
    for (output_file *f : {&test_pcorr_, &test_cal_}) {
      try {
        f->flush();
      } catch (...) {
      }
    }
  }

private:
  output_file &test_cal_, &test_pcorr_;
};

} // namespace torva
