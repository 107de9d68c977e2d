#include "text/format.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace torva::text {

namespace {

char *stars(char *p, int w) {
  std::memset(p, '*', static_cast<std::size_t>(w));
  return p + w;
}

// Right-aligns the n characters at src in a field of w; asterisks if n > w.
char *place(char *p, const char *src, int n, int w) {
  if (n > w) return stars(p, w);
  // Fields are short: plain loops beat library calls here.
  for (int k = n; k < w; ++k) *p++ = ' ';
  for (int k = 0; k < n; ++k) *p++ = src[k];
  return p;
}

// Writes the characters [q, q + n) of a value (no sign) right-aligned with
// its sign; the leading 0 of a value below one goes first when room is short.
char *finish_fixed(char *p, int w, char *q, int n, bool minus) {
  if (q[0] == '0' && n > 1 && q[1] == '.' && n + minus > w) {
    ++q;
    --n;
  }
  if (minus) {
    *--q = '-';
    ++n;
  }
  return place(p, q, n, w);
}

// The fast paths build a field of up to 16 columns in one 128-bit word, the
// first character in the lowest byte, and store it with a few fixed-size
// moves: a field put together in memory and read back as wider words costs
// a stall per field.
using u128 = unsigned __int128;
constexpr int fast_width = 16;
// The helpers of the fast paths cost less than a call each.
#define TORVA_INLINE [[gnu::always_inline]] inline

// The eight decimal digits of n < 10^8 with leading zeros, as values 0..9,
// the first in the lowest byte. Each step splits every lane in two at once:
// (x << k) - q·(10^j·2^k - 1) leaves the quotient q = x / 10^j in the low
// half and the remainder in the high half, with x·10486 >> 20 being x/100
// for x < 43690 and x·103 >> 10 being x/10 for x < 179, and no product
// reaching into the next lane.
TORVA_INLINE std::uint64_t digits8(std::uint32_t n) {
  std::uint64_t x = (std::uint64_t{n} << 32) - (n / 10000) * ((std::uint64_t{10000} << 32) - 1);
  std::uint64_t q = ((x * 10486) >> 20) & 0x0000007F0000007F;
  x = (x << 16) - q * ((100 << 16) - 1);
  q = ((x * 103) >> 10) & 0x000F000F000F000F;
  return (x << 8) - q * ((10 << 8) - 1);
}

// The sixteen digits of n < 10^16 as values 0..9, the last in byte 15, and
// the byte of the first one that is not a leading zero (16 for n = 0).
struct digits16 {
  u128 values;
  int first;
};
TORVA_INLINE digits16 to_digits16(std::uint64_t n) {
  std::uint64_t high = 0, low;
  if (n < 100000000) {
    low = digits8(static_cast<std::uint32_t>(n));
  } else {
    high = digits8(static_cast<std::uint32_t>(n / 100000000));
    low = digits8(static_cast<std::uint32_t>(n % 100000000));
  }
  const int first = high != 0  ? __builtin_ctzll(high) / 8
                    : low != 0 ? 8 + __builtin_ctzll(low) / 8
                               : 16;
  return {(static_cast<u128>(low) << 64) | high, first};
}

// Stores the N lowest bytes of chars at p, the lowest first.
template <int N> TORVA_INLINE void store(char *p, std::uint64_t chars) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &chars, N);
  } else {
    for (int k = 0; k < N; ++k) p[k] = static_cast<char>(chars >> (8 * k));
  }
}

// What to add to a word of digit values to make characters of them: '0'
// from byte `first` on, blanks before it and a minus sign just before it if
// asked.
constexpr auto to_chars16 = [] {
  std::array<std::array<u128, 17>, 2> add{};
  for (int minus = 0; minus < 2; ++minus)
    for (int first = 0; first <= 16; ++first)
      for (int k = 0; k < 16; ++k) {
        const int c = k >= first ? '0' : minus && k == first - 1 ? '-' : ' ';
        add[minus][first] |= static_cast<u128>(c) << (8 * k);
      }
  return add;
}();

// Stores the last w <= 16 bytes of t at p.
TORVA_INLINE char *store_short(char *p, int w, u128 t) {
  const auto last8 = static_cast<std::uint64_t>(t >> 64);
  if (w >= 8) {
    store<8>(p, static_cast<std::uint64_t>(t >> (8 * (16 - w))));
    store<8>(p + w - 8, last8);
  } else {
    const std::uint64_t x = last8 >> (8 * (8 - w));
    if (w >= 4) {
      store<4>(p, x);
      store<4>(p + w - 4, x >> (8 * (w - 4)));
    } else if (w >= 2) {
      store<2>(p, x);
      store<2>(p + w - 2, x >> (8 * (w - 2)));
    } else {
      *p = static_cast<char>(x);
    }
  }
  return p + w;
}

// Per number of decimals d <= 7: the bytes of the decimals at the end of a
// word, and what to take off the byte before them, made a '0' by
// to_chars16, to make it a point.
struct point_masks {
  u128 decimals, point;
};
constexpr auto point_table = [] {
  std::array<point_masks, 8> t{};
  for (int d = 0; d < 8; ++d) {
    for (int k = 16 - d; k < 16; ++k) t[d].decimals |= static_cast<u128>(0xFF) << (8 * k);
    t[d].point = static_cast<u128>('0' - '.') << (8 * (15 - d));
  }
  return t;
}();

constexpr double pow10[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// |v|·10^d rounded half to even, exactly, for |v| < 2^26 and d <= 7 given
// by the bits of |v|: |v| = m·2^-s, so the product is m·5^d·2^(d-s), at
// most 53 + 17 bits shifted right by at least 20.
[[gnu::noinline]] std::uint64_t scaled_round(std::uint64_t magnitude_bits, int d) {
  static constexpr std::uint32_t pow5[] = {1, 5, 25, 125, 625, 3125, 15625, 78125};
  const int biased = static_cast<int>(magnitude_bits >> 52);
  std::uint64_t m = magnitude_bits & ((std::uint64_t{1} << 52) - 1);
  int s = 1074;
  if (biased != 0) {
    m |= std::uint64_t{1} << 52;
    s = 1075 - biased;
  }
  const int shift = s - d;
  if (shift >= 128) return 0; // below 2^-58: rounds to zero
  const u128 prod = static_cast<u128>(m) * pow5[d];
  const auto q = static_cast<std::uint64_t>(prod >> shift);
  // The bits shifted out, moved to the top, against one half.
  const u128 rest = prod << (128 - shift), half = static_cast<u128>(1) << 127;
  return q + (rest > half || (rest == half && (q & 1)));
}

// The same in double arithmetic, for a = |v| < 2^26. The product x is the
// exact one rounded to nearest, below 2^50, where the half-integers are
// doubles; rounding is monotonic, so the exact product lies on the same side
// of each half-integer as x, unless x is one. Then only the exact product
// tells. Adding 2^52 rounds x to an integer, half to even; the subtraction
// and x - r are exact.
TORVA_INLINE std::uint64_t scaled_round(double a, std::uint64_t magnitude_bits, int d) {
  const double x = a * pow10[d];
  constexpr double two52 = 4503599627370496.0;
  const double r = (x + two52) - two52;
  if (x - r == 0.5 || r - x == 0.5) return scaled_round(magnitude_bits, d);
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(r));
}

// Every other real: to_chars has the exact digits.
char *put_fixed_general(char *p, double v, int w, int d) {
  char buf[400];
  char *digits = buf + 1;
  auto r = std::to_chars(digits, buf + sizeof buf - 1, v, std::chars_format::fixed, d);
  if (r.ec != std::errc()) return stars(p, w);
  char *end = r.ptr;
  if (d == 0) *end++ = '.';
  const bool negative = *digits == '-';
  if (negative) ++digits;
  bool zero = true;
  for (const char *c = digits; c != end; ++c)
    if (*c >= '1' && *c <= '9') {
      zero = false;
      break;
    }
  return finish_fixed(p, w, digits, static_cast<int>(end - digits), negative && !zero);
}

} // namespace

char *put_fixed(char *p, double v, int w, int d) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const std::uint64_t magnitude = bits & ~(std::uint64_t{1} << 63);
  // The per-point fields: |v| < 2^26 (which also excludes inf and NaN), so
  // that |v|·10^d < 10^15.
  if (magnitude < (std::uint64_t{1023 + 26} << 52) && d >= 0 && d <= 7 && w <= fast_width) {
    const std::uint64_t n = scaled_round(std::fabs(v), magnitude, d);
    const digits16 digits = to_digits16(n);
    // The whole part moves one byte down for the point.
    const point_masks &m = point_table[static_cast<std::size_t>(d)];
    const u128 t = (digits.values & m.decimals) | ((digits.values & ~m.decimals) >> 8);
    const int point = 15 - d;
    // A whole part of 0 shows its digit, where there is room for it.
    const bool minus = bits != magnitude && n != 0;
    int first = std::min(digits.first, point) - 1;
    if (digits.first > point && 16 - first + minus > w) ++first;
    if (16 - first + minus > w) return stars(p, w);
    return store_short(p, w, t + to_chars16[minus][first] - m.point);
  }
  if (!std::isfinite(v)) return stars(p, w);
  return put_fixed_general(p, v, w, d);
}

char *put_int(char *p, long long v, int w) {
  const std::uint64_t magnitude =
      v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  if (magnitude < 10000000000000000 && w <= fast_width) {
    const digits16 digits = to_digits16(magnitude);
    const int first = std::min(digits.first, 15);
    const bool minus = v < 0;
    if (16 - first + minus > w) return stars(p, w);
    return store_short(p, w, digits.values + to_chars16[minus][first]);
  }
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return place(p, buf, static_cast<int>(r.ptr - buf), w);
}

char *put_bin7(char *p, long long v) {
  if (v < 0 || v > 127) return stars(p, 7);
  for (int k = 6; k >= 0; --k) *p++ = static_cast<char>('0' + ((v >> k) & 1));
  return p;
}

char *put_general(char *p, double v) {
  if (!std::isfinite(v)) return stars(p, 10);
  if (v == 0.0) {
    p = put_fixed(p, v, 6, 3);
    std::memset(p, ' ', 4);
    return p + 4;
  }
  // Rounding to four significant digits decides the form; the fixed form
  // rounds at the same decimal place, so both agree on the digits.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 3);
  const char *e =
      static_cast<const char *>(std::memchr(buf, 'e', static_cast<std::size_t>(r.ptr - buf)));
  int exp10 = 0;
  std::from_chars(e + (e[1] == '+' ? 2 : 1), r.ptr, exp10);
  int k = exp10 + 1; // the rounded value lies in [10^(k-1), 10^k)
  if (k >= 0 && k <= 4) {
    p = put_fixed(p, v, 6, 4 - k);
    std::memset(p, ' ', 4);
    return p + 4;
  }
  int mexp = k;
  if (mexp > 99 || mexp < -99) return stars(p, 10);
  const char *m = buf;
  char out[12];
  int n = 0;
  if (*m == '-') {
    out[n++] = '-';
    ++m;
  } else {
    out[n++] = '0';
  }
  out[n++] = '.';
  out[n++] = m[0];
  out[n++] = m[2];
  out[n++] = m[3];
  out[n++] = m[4];
  out[n++] = 'E';
  out[n++] = mexp < 0 ? '-' : '+';
  int a = mexp < 0 ? -mexp : mexp;
  out[n++] = static_cast<char>('0' + a / 10);
  out[n++] = static_cast<char>('0' + a % 10);
  return place(p, out, n, 10);
}

line &line::fixed(double v, int w, int d) {
  std::size_t at = s_.size();
  s_.resize(at + static_cast<std::size_t>(w));
  put_fixed(s_.data() + at, v, w, d);
  return *this;
}

line &line::integer(long long v, int w) {
  std::size_t at = s_.size();
  s_.resize(at + static_cast<std::size_t>(w));
  put_int(s_.data() + at, v, w);
  return *this;
}

line &line::bin7(long long v) {
  std::size_t at = s_.size();
  s_.resize(at + 7);
  put_bin7(s_.data() + at, v);
  return *this;
}

line &line::general(double v) {
  std::size_t at = s_.size();
  s_.resize(at + 10);
  put_general(s_.data() + at, v);
  return *this;
}

line &line::ff_int(long long v, int w) {
  integer(v, w);
  s_ += ' ';
  return *this;
}

} // namespace torva::text
