#include "calibration/interswath.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <stdlib.h>

#include "calibration/refuse.hpp"
#include "las/header.hpp"

namespace torva::calibration {
namespace {

// The interswath check of the overlap QA on the strips as the controls and
// as the estimate place them: each flight's points written to a plain LAS
// file (format 0, millimetres, local metres of the campaign's frame moved
// well away from anything that could be read as degrees), then judged by
// torva-overlap's own analysis.
void write_strip(flight &f, const fs::path &path, const local_frame &frame, double roll,
                 double pitch, double heading, double range_offset) {
  f.gset.droll = roll;
  f.gset.dpitch = pitch;
  f.gset.dhead = heading;
  constexpr double shift = 500000.0, unit = 0.001;
  std::string points;
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  std::uint32_t count = 0;
  char rec[20];
  for_each_measurement(
      f,
      [&](const scan_record &, std::int32_t, std::int32_t, const surface_point &p) {
        const double v[3] = {frame.x(p.lon), frame.y(p.lat), p.h};
        std::int32_t q[3];
        for (int k = 0; k < 3; ++k) {
          q[k] = static_cast<std::int32_t>(std::llround((v[k] + (k < 2 ? shift : 0.0)) / unit));
          const double back = q[k] * unit;
          lo[k] = std::min(lo[k], back);
          hi[k] = std::max(hi[k], back);
        }
        std::memset(rec, 0, sizeof rec);
        std::memcpy(rec, q, 12);
        rec[14] = 9; // first of one return
        const double deg = std::clamp(-p.nadir_angle * 57.29577951308232, -90.0, 90.0);
        rec[16] = static_cast<char>(static_cast<signed char>(std::lround(deg)));
        points.append(rec, sizeof rec);
        ++count;
      },
      range_offset);
  las::header h;
  h.version_minor = 2;
  h.system = "torva-calibrate";
  h.header_size = static_cast<std::uint16_t>(las::header_size_of(2));
  h.point_offset = h.header_size;
  h.point_format = 0;
  h.record_length = 20;
  h.legacy_count = h.legacy_returns[0] = count;
  for (int k = 0; k < 3; ++k) {
    h.scale[k] = unit;
    h.max[k] = hi[k];
    h.min[k] = lo[k];
  }
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o << las::header_bytes(h) << points;
  o.close();
  if (!o) refuse("cannot write " + path.string());
}

} // namespace

bool judge_before_after(std::vector<std::unique_ptr<flight>> &fl, const options &opt,
                        const local_frame &frame, const result &res, std::string &notes,
                        before_after &out) {
  qa::overlap_result(&judged)[2] = out.judged;
  std::error_code ignored;
  fs::path tmp;
  try {
    // A folder of its own, made fresh: nothing of the user's by that name
    // is taken over or removed.
    std::string pattern = (opt.manifest.parent_path() / ".torva-calibrate-qa.XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("cannot make a folder beside the manifest (" +
                               std::string(std::strerror(errno)) + ")");
    tmp = pattern;
    for (int pass = 0; pass < 2; ++pass) {
      qa::overlap_options o;
      o.out_dir = tmp;
      o.picture = false;
      o.cell = opt.cell;
      for (std::size_t k = 0; k < fl.size(); ++k) {
        flight &f = *fl[k];
        const auto at = [&](int c) {
          const auto &p = res.p[static_cast<std::size_t>(c)];
          return pass == 0 ? p.control : p.estimate;
        };
        const double range = pass == 1 && res.parameters > 3 ? res.p[3].estimate : 0.0;
        const fs::path las = tmp / ("strip" + std::to_string(k + 1) + ".las");
        write_strip(f, las, frame, at(0), at(1), at(2), range);
        o.inputs.push_back(las);
      }
      std::ostringstream note;
      judged[pass] = qa::analyse(o, note);
    }
  } catch (const std::exception &e) {
    if (!tmp.empty()) fs::remove_all(tmp, ignored);
    notes += std::string("torva-calibrate: no interswath figures: ") + e.what() + "\n";
    return false;
  }
  fs::remove_all(tmp);
  return true;
}

} // namespace torva::calibration
