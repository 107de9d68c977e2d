#include "calibration/ties.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>

#include "calibration/refuse.hpp"
#include "text/stop.hpp"

namespace torva::calibration {

std::uint64_t cell_key(double x, double y, double size) {
  const auto i = static_cast<std::int64_t>(std::floor(x / size)) + (std::int64_t{1} << 31);
  const auto j = static_cast<std::int64_t>(std::floor(y / size)) + (std::int64_t{1} << 31);
  return (static_cast<std::uint64_t>(i) << 32) | (static_cast<std::uint64_t>(j) & 0xffffffffu);
}
void cell_centre(std::uint64_t key, double size, double &x, double &y) {
  x = (static_cast<double>(static_cast<std::int64_t>(key >> 32) - (std::int64_t{1} << 31)) + 0.5) *
      size;
  y = (static_cast<double>(static_cast<std::int64_t>(key & 0xffffffffu) - (std::int64_t{1} << 31)) +
       0.5) *
      size;
}

plane fit(const moments &m, double cell) {
  plane p;
  if (m.w <= 0) return p;
  // Points along a line (a single scan line) leave the plane free to turn.
  const double cxx = m.xx / m.w - (m.x / m.w) * (m.x / m.w);
  const double cyy = m.yy / m.w - (m.y / m.w) * (m.y / m.w);
  const double cxy = m.xy / m.w - (m.x / m.w) * (m.y / m.w);
  const double tr = cxx + cyy, det = cxx * cyy - cxy * cxy;
  const double small = tr / 2 - std::sqrt(std::max(0.0, tr * tr / 4 - det));
  if (!(small > cell * cell / 200)) return p;
  Eigen::Matrix3d n;
  n << m.w, m.x, m.y, m.x, m.xx, m.xy, m.y, m.xy, m.yy;
  const Eigen::Vector3d rhs(m.z, m.xz, m.yz);
  const Eigen::Vector3d s = n.ldlt().solve(rhs);
  p.a = s[0];
  p.b = s[1];
  p.c = s[2];
  const double sse = m.zz - s.dot(rhs);
  p.rms = std::sqrt(std::max(0.0, sse) / m.w);
  p.ok = true;
  return p;
}

cell_sums sum_cells(std::vector<std::unique_ptr<flight>> &fl, const options &opt,
                    std::string &notes) {
  cell_sums sums;
  local_frame &frame = sums.frame;
  auto &cells = sums.cells;
  auto &cell_z0 = sums.z0;
  bool framed = false;
  const std::size_t nf = fl.size();
  for (std::size_t k = 0; k < nf; ++k) {
    try {
      for_each_measurement(
          *fl[k], [&](const scan_record &, std::int32_t, std::int32_t, const surface_point &p) {
            if (!framed) {
              frame.set(p.lat, p.lon);
              framed = true;
            }
            const double x = frame.x(p.lon), y = frame.y(p.lat);
            const std::uint64_t key = cell_key(x, y, opt.cell);
            auto &v = cells[key];
            if (v.empty()) {
              v.resize(nf);
              cell_z0[key] = p.h;
            }
            double cx, cy;
            cell_centre(key, opt.cell, cx, cy);
            v[k].add(x - cx, y - cy, p.h - cell_z0[key], 1.0);
          });
    } catch (const run_stop &s) {
      refuse("flight " + fl[k]->name + ": " + trim(s.line));
    }
    if (!fl[k]->cut.empty())
      notes += "torva-calibrate: flight " + fl[k]->name + ": " + fl[k]->cut +
               "; the scans before it are used\n";
  }
  return sums;
}

tie_selection select_ties(std::vector<std::unique_ptr<flight>> &fl, const options &opt,
                          cell_sums &sums) {
  const local_frame &frame = sums.frame;
  auto &cells = sums.cells;
  auto &cell_z0 = sums.z0;
  const std::size_t nf = fl.size();
  // A few per cent of gross errors would make nearly every cell look rough:
  // the strips' planes are fitted once more to the points within a gate of
  // the first planes, so that a blunder of a metre or more no longer counts
  // against the smoothness of its cell (the adjustment's robust loss then
  // deals with what is kept).
  {
    std::unordered_map<std::uint64_t, std::vector<plane>> first;
    for (auto &[key, v] : cells) {
      auto &planes = first[key];
      planes.resize(nf);
      for (std::size_t k = 0; k < nf; ++k) {
        if (v[k].w >= opt.min_points) planes[k] = fit(v[k], opt.cell);
        v[k] = moments{};
      }
    }
    const double gate = 10 * opt.max_rms;
    for (std::size_t k = 0; k < nf; ++k) {
      try {
        for_each_measurement(
            *fl[k], [&](const scan_record &, std::int32_t, std::int32_t, const surface_point &p) {
              const double x = frame.x(p.lon), y = frame.y(p.lat);
              const std::uint64_t key = cell_key(x, y, opt.cell);
              const auto it = first.find(key);
              if (it == first.end() || !it->second[k].ok) return;
              const plane &q = it->second[k];
              double cx, cy;
              cell_centre(key, opt.cell, cx, cy);
              const double dz = p.h - cell_z0[key];
              if (std::fabs(dz - (q.a + q.b * (x - cx) + q.c * (y - cy))) > gate) return;
              cells[key][k].add(x - cx, y - cy, dz, 1.0);
            });
      } catch (const torva::run_stop &s) {
        refuse("flight " + fl[k]->name + ": " + trim(s.line));
      }
    }
  }

  // Tie cells: smooth and not too steep in at least two strips, taken in
  // turn from classes of slope and aspect so that flat ground does not
  // crowd out the slopes that pitch and heading need.
  std::vector<std::vector<tie>> classes(9);
  const double rad = 0.017453292519943295;
  for (const auto &[key, v] : cells) {
    tie t{key, 0, 0, cell_z0[key], std::vector<char>(nf, 0)};
    cell_centre(key, opt.cell, t.cx, t.cy);
    int good = 0;
    double gx = 0, gy = 0;
    for (std::size_t k = 0; k < nf; ++k) {
      if (v[k].w < opt.min_points) continue;
      const plane p = fit(v[k], opt.cell);
      if (!p.ok || p.rms > opt.max_rms) continue;
      if (std::atan(std::hypot(p.b, p.c)) > opt.max_slope * rad) continue;
      t.flights[k] = 1;
      ++good;
      gx = p.b;
      gy = p.c;
    }
    if (good < 2) continue;
    const double slope = std::atan(std::hypot(gx, gy)) / rad;
    std::size_t cls = 0;
    if (slope >= 2) {
      const double aspect = std::atan2(gx, gy) / rad + 180; // 0 to 360
      cls = 1 + std::min<std::size_t>(7, static_cast<std::size_t>(aspect / 45));
    }
    classes[cls].push_back(std::move(t));
  }
  std::vector<tie> ties;
  for (auto &c : classes)
    std::sort(c.begin(), c.end(), [](const tie &a, const tie &b) { return a.key < b.key; });
  for (std::size_t round = 0; ties.size() < static_cast<std::size_t>(opt.max_ties); ++round) {
    bool any = false;
    for (auto &c : classes)
      if (round < c.size() && ties.size() < static_cast<std::size_t>(opt.max_ties)) {
        ties.push_back(c[round]);
        any = true;
      }
    if (!any) break;
  }
  if (ties.empty())
    refuse("no overlap: no cell where two flights have enough points on a smooth plane");
  // A flight in no tie cell adds nothing to the adjustment: it is named.
  std::vector<std::size_t> ties_of(nf, 0);
  for (const tie &t : ties)
    for (std::size_t k = 0; k < nf; ++k) ties_of[k] += t.flights[k] ? 1 : 0;
  std::vector<std::string> without_ties;
  for (std::size_t k = 0; k < nf; ++k)
    if (ties_of[k] == 0) without_ties.push_back(fl[k]->name);
  return {std::move(ties), std::move(without_ties)};
}

std::vector<observation> tie_measurements(std::vector<std::unique_ptr<flight>> &fl,
                                          const options &opt, const local_frame &frame,
                                          const std::vector<tie> &ties) {
  const std::size_t nf = fl.size();
  std::unordered_map<std::uint64_t, std::uint32_t> tie_of;
  for (std::size_t t = 0; t < ties.size(); ++t) tie_of[ties[t].key] = static_cast<std::uint32_t>(t);
  // Second pass: the raw measurements of the tie cells.
  std::vector<observation> obs;
  for (std::size_t k = 0; k < nf; ++k) {
    try {
      for_each_measurement(*fl[k], [&](const scan_record &s, std::int32_t i, std::int32_t cursor,
                                       const surface_point &p) {
        const auto it = tie_of.find(cell_key(frame.x(p.lon), frame.y(p.lat), opt.cell));
        if (it == tie_of.end() || !ties[it->second].flights[k]) return;
        const std::size_t j = static_cast<std::size_t>(i - 1);
        obs.push_back({static_cast<std::uint32_t>(k), it->second, cursor, s.syncseq, s.scancount,
                       s.gpsflags, s.scansec, s.scantimer, s.scannum, s.ampl[j], s.tscan,
                       s.scantime, s.range[j], s.angle[j], s.toff[j]});
      });
    } catch (const run_stop &s) {
      refuse("flight " + fl[k]->name + ": " + trim(s.line));
    }
  }
  return obs;
}

} // namespace torva::calibration
