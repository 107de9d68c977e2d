#include "writers/regression_feed.hpp"

namespace torva {

void regression_feed::take(const scan_points &scan) {
  // The sums depend on nothing else here: they take the points in runs,
  // in the same order.
  constexpr std::size_t run = 256;
  double x[run], h[run];
  std::size_t m = 0;
  for (std::size_t k = 0; k < scan.n; ++k) {
    if (!scan.orders[k].regress) continue;
    x[m] = scan.orders[k].x;
    h[m] = scan.points[k].h;
    if (++m == run) {
      accumulate_regression(sums_, x, h, m, nreg_);
      m = 0;
    }
  }
  if (m > 0) accumulate_regression(sums_, x, h, m, nreg_);
}

} // namespace torva
