#include "text/format.hpp"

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

// Writes n backwards, ending at q, at least min_digits digits with leading
// zeros (and at least one); returns the first digit.
char *put_digits(char *q, std::uint64_t n, int min_digits) {
  static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324"
                                  "25262728293031323334353637383940414243444546474849"
                                  "50515253545556575859606162636465666768697071727374"
                                  "75767778798081828384858687888990919293949596979899";
  char *const end = q;
  while (n >= 100) {
    const auto r = static_cast<unsigned>(n % 100);
    n /= 100;
    q -= 2;
    q[0] = pairs[2 * r];
    q[1] = pairs[2 * r + 1];
  }
  if (n >= 10) {
    q -= 2;
    q[0] = pairs[2 * n];
    q[1] = pairs[2 * n + 1];
  } else if (n > 0 || q == end) {
    *--q = static_cast<char>('0' + n);
  }
  while (end - q < min_digits) *--q = '0';
  return q;
}

// Writes the digits [q, q + n) of a value (no sign) right-aligned with its
// sign; the leading 0 of a value below one goes first when room is short.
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

// |v|·10^d rounded half to even, exactly: |v| = m·2^e, so the product is
// m·5^d·2^(e+d), an integer of at most 53 + 21 bits before the shift.
std::uint64_t scaled_round(double v, int d) {
  static constexpr std::uint64_t pow5[] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125};
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int e = -1074;
  if (biased != 0) {
    m |= std::uint64_t{1} << 52;
    e = biased - 1075;
  }
  unsigned __int128 prod = static_cast<unsigned __int128>(m) * pow5[d];
  int shift = e + d;
  if (shift >= 0) return static_cast<std::uint64_t>(prod << shift);
  shift = -shift;
  if (shift > 100) return 0; // below 2^-29
  unsigned __int128 q = prod >> shift;
  unsigned __int128 rem = prod - (q << shift);
  unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  if (rem > half || (rem == half && (q & 1))) ++q;
  return static_cast<std::uint64_t>(q);
}

} // namespace

char *put_fixed(char *p, double v, int w, int d) {
  if (!std::isfinite(v)) return stars(p, w);
  if (d <= 9 && std::fabs(v) < 1e9) {
    // The common case without to_chars: these lines are written per point.
    const std::uint64_t n = scaled_round(v, d);
    const bool minus = v < 0.0 && n != 0;
    char buf[32];
    char *q = buf + sizeof buf;
    static constexpr std::uint64_t pow10[] = {1,      10,      100,      1000,      10000,
                                              100000, 1000000, 10000000, 100000000, 1000000000};
    // Fraction and whole part as two short, independent digit chains.
    if (d > 0) q = put_digits(q, n % pow10[d], d);
    *--q = '.';
    q = put_digits(q, n / pow10[d], 0);
    return finish_fixed(p, w, q, static_cast<int>(buf + sizeof buf - q), minus);
  }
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

char *put_int(char *p, long long v, int w) {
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
