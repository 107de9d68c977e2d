#include "calibration/outputs.hpp"

#include <system_error>

#include "calibration/report.hpp"

namespace torva::calibration {

std::string calibrated_control(const flight &f, const result &res) {
  const int order[3] = {1, 0, 2}; // pitch, roll, heading of the record from the table's order
  std::string text = f.control_text;
  // From the last value back, so that the places of the others still hold.
  for (int i = 2; i >= 0; --i) {
    const parameter_result &p = res.p[static_cast<std::size_t>(order[i])];
    if (!p.determined) continue;
    const auto k = static_cast<std::size_t>(i);
    text.replace(f.place.at[k], f.place.size[k], format6(p.estimate));
  }
  return text;
}

outputs::outputs(const std::vector<std::unique_ptr<flight>> &fl, const options &opt) {
  for (const auto &f : fl)
    calibrated_at_.push_back(set_.reserve(f->dir / "control.calibrated.txt"));
  csv_at_ = set_.reserve(opt.manifest.parent_path() / "calibration.csv");
  const fs::path overlap_path = opt.manifest.parent_path() / "calibration-overlap.csv";
  std::error_code ec;
  overlap_link_ = fs::is_symlink(overlap_path, ec);
  if (opt.overlap || overlap_link_)
    overlap_at_ = set_.reserve(overlap_path);
  else
    set_.retire(overlap_path);
}

void outputs::commit(const std::vector<std::unique_ptr<flight>> &fl, const result &res,
                     const std::string *figures) {
  for (std::size_t k = 0; k < fl.size(); ++k)
    set_.set(calibrated_at_[k], calibrated_control(*fl[k], res));
  set_.set(csv_at_, calibration_csv(res));
  if (figures)
    set_.set(*overlap_at_, *figures);
  else if (overlap_link_)
    set_.set(*overlap_at_, overlap_header);
  else if (overlap_at_)
    set_.withdraw(*overlap_at_);
  set_.commit();
}

} // namespace torva::calibration
