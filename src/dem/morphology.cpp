#include "dem/morphology.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace torva::dem {
namespace {

struct lower {
  static float pick(float a, float b) { return b < a ? b : a; }
  static constexpr float neutral = std::numeric_limits<float>::infinity();
};
struct higher {
  static float pick(float a, float b) { return b > a ? b : a; }
  static constexpr float neutral = -std::numeric_limits<float>::infinity();
};

// o = the extremum of o and a or b, cell by cell; none overlap. Written
// eight cells at a time, which the compiler's straight-line vectorizer
// turns into vector minima at -O2 (the loop vectorizer is not enabled
// there): the same comparisons, so the same values.
template <class Op>
void combine(float *__restrict o, const float *__restrict a, const float *__restrict b, int n) {
  int c = 0;
  for (; c + 8 <= n; c += 8) {
    float *__restrict q = o + c;
    const float *__restrict x = a + c, *__restrict y = b + c;
    q[0] = Op::pick(x[0], y[0]), q[1] = Op::pick(x[1], y[1]);
    q[2] = Op::pick(x[2], y[2]), q[3] = Op::pick(x[3], y[3]);
    q[4] = Op::pick(x[4], y[4]), q[5] = Op::pick(x[5], y[5]);
    q[6] = Op::pick(x[6], y[6]), q[7] = Op::pick(x[7], y[7]);
  }
  for (; c < n; ++c) o[c] = Op::pick(a[c], b[c]);
}

// The extremum of each run [x − w, x + w] of one row, into out: blocks of
// 2w + 1 cells carry their extremum forwards (g) and backwards (h) from
// their edges, and a run covers the end of one block and the start of the
// next. `line` holds the padded row and its two sweeps.
template <class Op>
void run_extremum(const float *row, float *out, int n, int w, std::vector<float> &line) {
  if (w == 0) {
    std::copy(row, row + n, out);
    return;
  }
  const int k = 2 * w + 1;
  const int padded = ((n + 2 * w + k - 1) / k) * k;
  if (line.size() < 3 * static_cast<std::size_t>(padded))
    line.resize(3 * static_cast<std::size_t>(padded));
  float *p = line.data(), *g = p + padded, *h = g + padded;
  // The row between pads that take no part; both sweeps fill all of theirs.
  std::fill(p, p + w, Op::neutral);
  std::copy(row, row + n, p + w);
  std::fill(p + w + n, p + padded, Op::neutral);
  for (int b = 0; b < padded; b += k) {
    g[b] = p[b];
    for (int i = 1; i < k; ++i) g[b + i] = Op::pick(g[b + i - 1], p[b + i]);
    h[b + k - 1] = p[b + k - 1];
    for (int i = k - 2; i >= 0; --i) h[b + i] = Op::pick(h[b + i + 1], p[b + i]);
  }
  // Padded index of cell x is x + w; its run spans padded [x, x + 2w].
  combine<Op>(out, h, g + 2 * w, n);
}

template <class Op>
void by_disk(const raster<float> &in, raster<float> &out, int radius, morphology_scratch &s) {
  const int cols = in.f.cols, rows = in.f.rows;
  out.f = in.f;
  out.v.assign(in.v.size(), Op::neutral);
  if (in.v.empty()) return;
  radius = std::max(radius, 0);
  s.rows.resize(in.v.size());
  // Half-widths of the disk's rows, from its middle row outwards.
  std::vector<int> half(static_cast<std::size_t>(radius) + 1);
  for (int dy = 0; dy <= radius; ++dy)
    half[dy] = static_cast<int>(std::floor(
        std::sqrt(static_cast<double>(radius) * radius - static_cast<double>(dy) * dy) + 1e-9));
  int dy = 0;
  while (dy <= radius) {
    const int w = half[dy];
    // Every row of the raster's runs of this width, once for all the disk's
    // rows that share it.
    for (int r = 0; r < rows; ++r)
      run_extremum<Op>(&in.v[static_cast<std::size_t>(r) * cols],
                       &s.rows[static_cast<std::size_t>(r) * cols], cols, w, s.line);
    for (; dy <= radius && half[dy] == w; ++dy)
      for (const int sign : {1, -1}) {
        if (dy == 0 && sign < 0) continue;
        const int off = sign * dy;
        for (int r = std::max(0, -off); r < rows && r + off < rows; ++r) {
          float *o = &out.v[static_cast<std::size_t>(r) * cols];
          const float *src = &s.rows[static_cast<std::size_t>(r + off) * cols];
          for (int c = 0; c < cols; c += 1024) {
            // o aliases the first operand: through a block buffer.
            const int m = std::min(1024, cols - c);
            float block[1024];
            std::copy(o + c, o + c + m, block);
            combine<Op>(o + c, block, src + c, m);
          }
        }
      }
  }
}

} // namespace

void erode(const raster<float> &in, raster<float> &out, int radius, morphology_scratch &s) {
  by_disk<lower>(in, out, radius, s);
}

void dilate(const raster<float> &in, raster<float> &out, int radius, morphology_scratch &s) {
  by_disk<higher>(in, out, radius, s);
}

} // namespace torva::dem
