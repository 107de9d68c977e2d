// The centre-point file and the console's centre lines and time gaps: the
// point where each scan crosses the nadir, every half minute on the
// console as the run's progress report, and the gaps between consecutive
// points' times.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/cache_line.hpp"
#include "text/output.hpp"
#include "writers/ordered_writer.hpp"

namespace torva {

class alignas(own_cache_lines) centre_points final : public ordered_writer {
public:
  // centre is the open centre-point file, closed when the writer finishes.
  centre_points(output_file &console, output_file &centre) : console_(console), centre_(centre) {}

  void skip_to(double scantime) override { tprev_ = scantime; }
  void take(const scan_points &scan) override;
  // Point of scan iscan (counter scannum) on its own.
  void take(const surface_point &p, const point_order &o, std::int32_t iscan, std::int32_t scannum);
  void finish() override { centre_.close(); }
  void abandon() noexcept override;

  std::int32_t npts() const { return npts_; }
  // Lines of the centre-point file.
  std::int32_t centres() const { return centres_; }
  double tprev() const { return tprev_; }
  double angprev() const { return angprev_; }
  double tcentre() const { return tcentre_; }

private:
  void write_centre(const surface_point &p, std::int32_t iscan, std::int32_t scannum);

  output_file &console_;
  output_file &centre_;
  std::int32_t npts_ = 0, centres_ = 0;
  double tprev_ = 0.0, angprev_ = 999.0, tcentre_ = 0.0;
};

// The heading of the console's centre lines, with its line ends.
std::string_view centre_heading_lines();

} // namespace torva
