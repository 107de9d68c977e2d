#include "text/format.hpp"

#include <charconv>
#include <cmath>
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
  std::memset(p, ' ', static_cast<std::size_t>(w - n));
  std::memcpy(p + (w - n), src, static_cast<std::size_t>(n));
  return p + w;
}

} // namespace

char *put_fixed(char *p, double v, int w, int d) {
  if (!std::isfinite(v)) return stars(p, w);
  char buf[400];
  char *digits = buf + 1;
  auto r = std::to_chars(digits, buf + sizeof buf - 1, v, std::chars_format::fixed, d);
  if (r.ec != std::errc()) return stars(p, w);
  char *end = r.ptr;
  if (d == 0) *end++ = '.';
  bool negative = *digits == '-';
  if (negative) ++digits;
  bool zero = true;
  for (const char *c = digits; c != end; ++c)
    if (*c >= '1' && *c <= '9') {
      zero = false;
      break;
    }
  int n = static_cast<int>(end - digits);
  // The leading 0 of a value below one goes first when room is short.
  int sign = (negative && !zero) ? 1 : 0;
  if (digits[0] == '0' && digits[1] == '.' && n + sign > w) {
    ++digits;
    --n;
  }
  if (sign) {
    *--digits = '-';
    ++n;
  }
  return place(p, digits, n, w);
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
  const char *e = static_cast<const char *>(std::memchr(buf, 'e', static_cast<std::size_t>(r.ptr - buf)));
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
