#include "calibration/adjustment.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "calibration/refuse.hpp"
#include "calibration/report.hpp"

namespace torva::calibration {
namespace {

class problem {
public:
  problem(std::vector<std::unique_ptr<flight>> &fl, std::vector<tie> &ties,
          std::vector<observation> &obs, const local_frame &frame)
      : fl_(fl), ties_(ties), obs_(obs), frame_(frame), scan_(std::make_unique<scan_record>()) {
    scan_->n = 1;
  }

  // Point-to-plane residuals with the misalignment changed by d (roll,
  // pitch, heading, degrees, and, when it is solved for, a range offset in
  // metres), each cell's plane fitted to all its points with the weights w.
  Eigen::VectorXd residuals(const Eigen::VectorXd &d, const Eigen::VectorXd &w) {
    const double range_offset = d.size() > 3 ? d[3] : 0.0;
    const std::size_t n = obs_.size();
    std::vector<std::array<double, 3>> pts(n);
    std::vector<char> used(n, 0);
    for (auto &f : fl_) {
      f->gset.droll = f->ctl.droll + d[0];
      f->gset.dpitch = f->ctl.dpitch + d[1];
      f->gset.dhead = f->ctl.dhead + d[2];
    }
    std::vector<angle_memo> memos;
    for (auto &f : fl_) memos.push_back(f->geo->make_memo());
    measurement_result r{};
    std::vector<moments> m(ties_.size());
    for (std::size_t k = 0; k < n; ++k) {
      const observation &o = obs_[k];
      scan_record &s = *scan_;
      s.syncseq = o.syncseq;
      s.scancount = o.scancount;
      s.gpsflags = o.gpsflags;
      s.scansec = o.scansec;
      s.scantimer = o.scantimer;
      s.scannum = o.scannum;
      s.tscan = o.tscan;
      s.scantime = o.scantime;
      s.range[0] = o.range + range_offset;
      s.angle[0] = o.angle;
      s.toff[0] = o.toff;
      s.ampl[0] = o.ampl;
      flight &f = *fl_[o.flight];
      std::int32_t c = o.cursor;
      if (f.geo->measure(s, f.epoch, 1, c, memos[o.flight], r) != measurement_use::used) continue;
      const tie &t = ties_[o.tie];
      pts[k] = {frame_.x(r.p.lon) - t.cx, frame_.y(r.p.lat) - t.cy, r.p.h - t.z0};
      used[k] = 1;
      m[o.tie].add(pts[k][0], pts[k][1], pts[k][2], w[static_cast<Eigen::Index>(k)]);
    }
    std::vector<plane> planes(ties_.size());
    for (std::size_t t = 0; t < ties_.size(); ++t) {
      const moments &q = m[t];
      Eigen::Matrix3d nm;
      nm << q.w, q.x, q.y, q.x, q.xx, q.xy, q.y, q.xy, q.yy;
      const Eigen::Vector3d s = nm.ldlt().solve(Eigen::Vector3d(q.z, q.xz, q.yz));
      planes[t] = {s[0], s[1], s[2], 0, s.allFinite()};
    }
    Eigen::VectorXd res = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(n));
    for (std::size_t k = 0; k < n; ++k) {
      const plane &p = planes[obs_[k].tie];
      if (!used[k] || !p.ok) continue;
      const auto &q = pts[k];
      res[static_cast<Eigen::Index>(k)] =
          (q[2] - (p.a + p.b * q[0] + p.c * q[1])) / std::sqrt(1 + p.b * p.b + p.c * p.c);
    }
    return res;
  }

  // Central differences through the whole chain, kernel included.
  Eigen::MatrixXd jacobian(const Eigen::VectorXd &d, const Eigen::VectorXd &w) {
    const double h = 1e-4;
    Eigen::MatrixXd j(static_cast<Eigen::Index>(obs_.size()), d.size());
    for (Eigen::Index c = 0; c < d.size(); ++c) {
      Eigen::VectorXd up = d, down = d;
      up[c] += h;
      down[c] -= h;
      j.col(c) = (residuals(up, w) - residuals(down, w)) / (2 * h);
    }
    return j;
  }

private:
  std::vector<std::unique_ptr<flight>> &fl_;
  std::vector<tie> &ties_;
  std::vector<observation> &obs_;
  const local_frame &frame_;
  std::unique_ptr<scan_record> scan_;
};

// Huber weights on the residuals, the scale from their median deviation;
// beyond six times the scale a residual is a gross error (a blunder of the
// range, a bird, a point on a wall) and gets no weight at all, since even
// Huber's bounded pull, summed over a few per cent of blunders, would move
// the heading by a sizeable part of its sigma.
Eigen::VectorXd huber(const Eigen::VectorXd &r) {
  std::vector<double> a(static_cast<std::size_t>(r.size()));
  for (Eigen::Index i = 0; i < r.size(); ++i) a[static_cast<std::size_t>(i)] = std::fabs(r[i]);
  Eigen::VectorXd w = Eigen::VectorXd::Ones(r.size());
  if (a.empty()) return w;
  std::nth_element(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(a.size() / 2), a.end());
  const double scale = std::max(1.4826 * a[a.size() / 2], 1e-4);
  const double k = 1.5 * scale;
  for (Eigen::Index i = 0; i < r.size(); ++i) {
    const double a = std::fabs(r[i]);
    if (a > 6 * scale)
      w[i] = 0;
    else if (a > k)
      w[i] = k / a;
  }
  return w;
}

double weighted_rms(const Eigen::VectorXd &r, const Eigen::VectorXd &w) {
  const double sw = w.sum();
  return sw > 0 ? std::sqrt(r.cwiseProduct(r).dot(w) / sw) : 0.0;
}

} // namespace

void adjust(std::vector<std::unique_ptr<flight>> &fl, std::vector<tie> &ties,
            std::vector<observation> &obs, const local_frame &frame, const options &opt,
            result &res) {
  problem pb(fl, ties, obs, frame);
  const auto n = static_cast<Eigen::Index>(obs.size());
  // The range offset's control is none: the controls carry no such line.
  const double ctl[4] = {fl[0]->ctl.droll, fl[0]->ctl.dpitch, fl[0]->ctl.dhead, 0.0};
  const int np = opt.solve_range ? 4 : 3;
  res.parameters = static_cast<std::size_t>(np);
  for (int c = 0; c < np; ++c) res.p[static_cast<std::size_t>(c)].control = ctl[c];

  Eigen::VectorXd d = Eigen::VectorXd::Zero(np);
  Eigen::VectorXd w = Eigen::VectorXd::Ones(n);
  Eigen::VectorXd r = pb.residuals(d, w);
  res.rms_before = weighted_rms(r, w);

  // What the pattern determines: an angle that hardly moves the tie points
  // is left out, and of angles that move them alike (a small eigenvalue of
  // the correlation-scaled normal matrix) the one most involved.
  Eigen::MatrixXd j0 = pb.jacobian(d, w);
  Eigen::MatrixXd n0 = j0.transpose() * j0;
  std::vector<int> det;
  for (int c = 0; c < np; ++c) {
    const double sens = n > 0 ? std::sqrt(n0(c, c) / static_cast<double>(n)) : 0.0;
    res.p[static_cast<std::size_t>(c)].sensitivity = sens;
    const double least = c == 3 ? opt.min_range_sensitivity : opt.min_sensitivity;
    if (sens >= least && sens > 0) det.push_back(c);
  }
  for (;;) {
    if (det.empty()) break;
    const auto m = static_cast<Eigen::Index>(det.size());
    Eigen::MatrixXd s(m, m);
    for (Eigen::Index a = 0; a < m; ++a)
      for (Eigen::Index b = 0; b < m; ++b)
        s(a, b) = n0(det[a], det[b]) / std::sqrt(n0(det[a], det[a]) * n0(det[b], det[b]));
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(s);
    if (es.eigenvalues()[0] >= 1e-4) break;
    Eigen::Index worst = 0;
    es.eigenvectors().col(0).cwiseAbs().maxCoeff(&worst);
    det.erase(det.begin() + worst);
  }
  const auto m = static_cast<Eigen::Index>(det.size());
  auto sub = [&](const Eigen::MatrixXd &j) {
    Eigen::MatrixXd s(j.rows(), m);
    for (Eigen::Index c = 0; c < m; ++c) s.col(c) = j.col(det[static_cast<std::size_t>(c)]);
    return s;
  };

  Eigen::MatrixXd nn;
  if (m > 0) {
    // Converged: an iteration whose step changes no parameter by as much as
    // converge_step (degrees, or metres for the range offset). An
    // adjustment that has not converged within the iterations allowed has
    // no estimate to give: it is refused, and no control is written.
    constexpr double converge_step = 1e-7;
    bool converged = false;
    double last = 0;
    for (int it = 0; it < opt.max_iterations; ++it) {
      r = pb.residuals(d, w);
      w = huber(r);
      const Eigen::MatrixXd j = sub(pb.jacobian(d, w));
      r = pb.residuals(d, w);
      nn = j.transpose() * w.asDiagonal() * j;
      const Eigen::VectorXd g = j.transpose() * w.asDiagonal() * r;
      const Eigen::VectorXd step = -nn.ldlt().solve(g);
      for (Eigen::Index c = 0; c < m; ++c) d[det[static_cast<std::size_t>(c)]] += step[c];
      res.iterations = static_cast<std::size_t>(it + 1);
      last = step.cwiseAbs().maxCoeff();
      if (!std::isfinite(last)) break;
      if (last < converge_step) {
        converged = true;
        break;
      }
    }
    if (!converged) {
      char b[400];
      std::snprintf(b, sizeof b,
                    "the adjustment did not converge: after %zu iteration%s its last step still "
                    "changed a parameter by %s (converged means a step below %g degrees, or "
                    "metres for the range offset); no calibrated controls written",
                    res.iterations, res.iterations == 1 ? "" : "s", significant(last).c_str(),
                    converge_step);
      refuse(b);
    }
    r = pb.residuals(d, w);
    w = huber(r);
    const Eigen::MatrixXd j = sub(pb.jacobian(d, w));
    r = pb.residuals(d, w);
    nn = j.transpose() * w.asDiagonal() * j;
    // Measurements rejected as gross errors carry nothing.
    const auto kept_count = (w.array() > 0).count();
    res.rejected = static_cast<std::size_t>(n - kept_count);
    const double kept = static_cast<double>(kept_count);
    const double redundancy =
        kept - static_cast<double>(m) - 3.0 * static_cast<double>(ties.size());
    if (redundancy < 1) refuse("too few tie measurements for the planes and the angles");
    const double s0 = std::sqrt(r.cwiseProduct(r).dot(w) / redundancy);
    res.sigma0 = s0;
    const Eigen::MatrixXd cov = nn.inverse() * (s0 * s0);
    for (Eigen::Index a = 0; a < m; ++a) {
      auto &p = res.p[static_cast<std::size_t>(det[static_cast<std::size_t>(a)])];
      p.determined = true;
      p.sigma = std::sqrt(cov(a, a));
      for (Eigen::Index b = 0; b < m; ++b)
        res.correlation[static_cast<std::size_t>(det[a])][static_cast<std::size_t>(det[b])] =
            cov(a, b) / std::sqrt(cov(a, a) * cov(b, b));
    }
  }
  for (int c = 0; c < np; ++c) {
    auto &p = res.p[static_cast<std::size_t>(c)];
    p.estimate = p.control + (p.determined ? d[c] : 0.0);
  }
  res.rms_after = weighted_rms(r, w);
}

} // namespace torva::calibration
