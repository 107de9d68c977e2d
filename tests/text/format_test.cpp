#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "support/sanitized.hpp"
#include "text/format.hpp"
#include "text/stop.hpp"

namespace torva::text {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::nan("");

// Writes one field into a guarded buffer and checks that exactly w
// characters were written and the returned end is right.
template <typename F> std::string field(int w, F put) {
  char buf[64];
  std::fill(std::begin(buf), std::end(buf), '#');
  char *end = put(buf + 1);
  EXPECT_EQ(end, buf + 1 + w);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(buf[1 + w], '#');
  return std::string(buf + 1, static_cast<std::size_t>(end - buf - 1));
}

struct fixed_case {
  double v;
  int w, d;
  const char *want;
};

TEST(Fixed, RoundsTheExactBinaryValueAndPlacesSignZeroAndAsterisks) {
  const fixed_case cases[] = {
      // exact ties go to the even digit
      {0.125, 5, 2, " 0.12"},
      {0.375, 5, 2, " 0.38"},
      {2.5, 3, 0, " 2."},
      {3.5, 3, 0, " 4."},
      // no tie in binary: 2.675 and 1.005 lie below the half, 0.005 above it
      {2.675, 5, 2, " 2.67"},
      {1.005, 5, 2, " 1.00"},
      {0.005, 5, 2, " 0.01"},
      {-0.12345, 9, 4, "  -0.1235"},
      {0.00005, 9, 4, "   0.0001"},
      // minus sign only for a non-zero rounded value
      {-0.004, 5, 2, " 0.00"},
      {-0.005, 5, 2, "-0.01"},
      {-0.0, 5, 2, " 0.00"},
      {-1e-300, 6, 2, "  0.00"},
      {-0.4, 3, 0, " 0."},
      {-0.6, 3, 0, "-1."},
      {0.0, 3, 0, " 0."},
      // the leading 0 only where the field has room for it
      {0.5, 4, 2, "0.50"},
      {0.5, 3, 2, ".50"},
      {-0.5, 5, 2, "-0.50"},
      {-0.5, 4, 2, "-.50"},
      {-0.004, 4, 2, "0.00"},
      {-0.004, 3, 2, ".00"},
      // too wide, also through rounding, and not finite
      {-0.5, 3, 2, "***"},
      {123.456, 6, 2, "123.46"},
      {-99.99, 6, 2, "-99.99"},
      {1000.0, 6, 2, "******"},
      {99.995, 6, 2, "100.00"},
      {99.995, 5, 2, "*****"},
      {12345.6789, 9, 4, "*********"},
      {1e300, 10, 2, "**********"},
      {nan, 6, 2, "******"},
      {inf, 6, 2, "******"},
      {-inf, 9, 4, "*********"},
      // start values of the run statistics
      {9999.0, 9, 2, "  9999.00"},
      {-9999.0, 9, 2, " -9999.00"},
      {9999.0, 10, 4, " 9999.0000"},
      {-9999.0, 10, 4, "-9999.0000"},
  };
  for (const auto &c : cases) {
    std::string got = field(c.w, [&](char *p) { return put_fixed(p, c.v, c.w, c.d); });
    EXPECT_EQ(got, c.want) << c.v << " in " << c.w << "." << c.d;
  }
}

TEST(Integer, RightAlignsOrFillsWithAsterisks) {
  const struct {
    long long v;
    int w;
    const char *want;
  } cases[] = {
      {5, 3, "  5"},
      {-12, 3, "-12"},
      {0, 1, "0"},
      {999, 3, "999"},
      {1000, 3, "***"},
      {-100, 3, "***"},
      {LLONG_MIN, 20, "-9223372036854775808"},
      {LLONG_MIN, 19, "*******************"},
  };
  for (const auto &c : cases) {
    std::string got = field(c.w, [&](char *p) { return put_int(p, c.v, c.w); });
    EXPECT_EQ(got, c.want) << c.v << " in " << c.w;
  }
}

// Bulk comparison against a reference built plainly from std::to_chars,
// which rounds the exact binary value half to even; the field rules are
// applied to its output one by one.
class against_reference {
public:
  // The unpadded text of v with d decimals, as the field shows it when
  // there is room: sign only for a non-zero rounded value.
  void set_fixed(double v, int d) {
    v_ = v;
    d_ = d;
    finite_ = std::isfinite(v);
    if (!finite_) return;
    char buf[1200];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, d);
    ASSERT_EQ(r.ec, std::errc());
    std::string s(buf, r.ptr);
    if (d == 0) s += '.';
    const bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    minus_ = negative && s.find_first_of("123456789") != std::string::npos;
    text_ = s;
  }

  // The field of w columns the reference gives, at want.
  void fixed_field(int w, char *want) const {
    const std::size_t room = static_cast<std::size_t>(w);
    std::memset(want, '*', room);
    if (!finite_) return;
    const char *s = text_.data();
    std::size_t n = text_.size();
    if (n + minus_ > room && s[0] == '0' && s[1] == '.') {
      ++s;
      --n;
    }
    if (n + minus_ > room) return;
    std::memset(want, ' ', room - n);
    std::memcpy(want + room - n, s, n);
    if (minus_) want[room - n - 1] = '-';
  }

  // The width that just holds the reference text, leading zero included.
  int natural_width() const { return finite_ ? static_cast<int>(text_.size()) + minus_ : 3; }

  // Compares put_fixed(v, w, d) for the value and decimals last set.
  void check_fixed(int w) {
    ASSERT_LE(w, 64);
    char want[64];
    fixed_field(w, want);
    const char *got = put(w, [&](char *p) { return put_fixed(p, v_, w, d_); });
    if (got && std::memcmp(want, got, static_cast<std::size_t>(w)) == 0) return;
    fail(std::to_string(w) + "." + std::to_string(d_), std::string(want, want + w), got, w);
  }

  void check_int(long long v, int w) {
    ASSERT_LE(w, 64);
    v_ = static_cast<double>(v);
    std::string s = std::to_string(v);
    const std::size_t room = static_cast<std::size_t>(w);
    const std::string want =
        s.size() > room ? std::string(room, '*') : std::string(room - s.size(), ' ') + s;
    const char *got = put(w, [&](char *p) { return put_int(p, v, w); });
    if (got && want.compare(0, std::string::npos, got, room) == 0) return;
    fail("int " + s + " in " + std::to_string(w), want, got, w);
  }

  long long checked() const { return checked_; }
  long long failures() const { return failures_; }

private:
  // Writes the field between guard bytes; null when it went past its w
  // columns or returned the wrong end.
  template <typename F> const char *put(int w, F f) {
    ++checked_;
    std::memset(buf_, '#', sizeof buf_);
    char *end = f(buf_ + 8);
    if (end != buf_ + 8 + w || buf_[7] != '#' || buf_[8 + w] != '#') return nullptr;
    return buf_ + 8;
  }

  void fail(const std::string &what, const std::string &want, const char *got, int w) {
    if (++failures_ > 20) return;
    char v[40];
    auto r = std::to_chars(v, v + sizeof v, v_);
    ADD_FAILURE() << std::string(v, r.ptr) << " as " << what << ": want \"" << want << "\" got "
                  << (got ? "\"" + std::string(got, static_cast<std::size_t>(w)) + "\""
                          : std::string("a field of the wrong size"));
  }

  double v_ = 0;
  int d_ = 0;
  bool finite_ = true, minus_ = false;
  std::string text_;
  char buf_[80];
  long long checked_ = 0, failures_ = 0;
};

// The bulk comparisons run a few seconds; under the sanitizers a tenth of
// them still reaches every path.
constexpr long bulk_scale = TORVA_SANITIZED ? 10 : 1;

// The fields the program writes, checked for every value on top of the
// widths around each value's own length.
constexpr struct {
  int w, d;
} program_fields[] = {{9, 6},  {10, 6}, {11, 6}, {8, 2}, {11, 7}, {7, 1}, {9, 3},
                      {10, 3}, {12, 6}, {7, 2},  {8, 3}, {10, 4}, {6, 2}, {6, 3},
                      {6, 4},  {6, 1},  {6, 0},  {9, 2}, {9, 4},  {9, 5}, {8, 1}};

// Every value in every field of w 1..24 with d 0..9, and in the program's.
void check_every_field(against_reference &ref, double v) {
  for (int d = 0; d <= 9; ++d) {
    ref.set_fixed(v, d);
    for (int w = 1; w <= 24; ++w) ref.check_fixed(w);
  }
  for (const auto &f : program_fields) {
    ref.set_fixed(v, f.d);
    ref.check_fixed(f.w);
  }
}

// A value in d 0..9 at the widths where the field changes form (no room for
// the leading 0, then for the sign, then asterisks), a random width and the
// program's fields.
void check_near_its_width(against_reference &ref, double v, std::mt19937_64 &rng) {
  for (int d = 0; d <= 9; ++d) {
    ref.set_fixed(v, d);
    const int n = ref.natural_width();
    for (int w = std::max(1, n - 2); w <= std::min(n, 40); ++w) ref.check_fixed(w);
    ref.check_fixed(1 + static_cast<int>(rng() % 30));
  }
  for (const auto &f : program_fields) {
    ref.set_fixed(v, f.d);
    ref.check_fixed(f.w);
  }
}

double from_bits(std::uint64_t b) {
  return std::bit_cast<double>(b);
}

// A value and its neighbours a few units in the last place either side.
template <typename F> void around(double v, int ulps, F f) {
  double lo = v, hi = v;
  f(v);
  for (int k = 0; k < ulps; ++k) {
    lo = std::nextafter(lo, -inf);
    hi = std::nextafter(hi, inf);
    f(lo);
    f(hi);
  }
}

TEST(FixedBulk, MatchesTheReferenceAtTiesPowersOfTenAndFieldLimits) {
  against_reference ref;
  auto both_signs = [&](double v) {
    check_every_field(ref, v);
    check_every_field(ref, -v);
  };
  // Zero, the subnormals and the ends of the range.
  for (double v :
       {0.0, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max(), from_bits(0x000FFFFFFFFFFFFF), 1e-300, 2.5e-308})
    both_signs(v);
  for (double v : {inf, nan}) both_signs(v);
  // Exact ties: odd multiples of 2^-(d+1) lie half way between two values of
  // d decimals; with their neighbours, for small and large multiples.
  for (int d = 0; d <= 9; ++d) {
    const double unit = std::ldexp(1.0, -(d + 1));
    for (long j = 0; j < 400 / bulk_scale; ++j) around((2 * j + 1) * unit, 1, both_signs);
    for (double big : {1e3, 1e6, 1e8, 6.7e7, 1e9}) {
      const double j = std::floor(big / unit / 2);
      for (int k = 0; k < 20 / bulk_scale; ++k) around((2 * (j + k) + 1) * unit, 1, both_signs);
    }
  }
  // Decimal half-way points (k + 0.5)/10^d, which binary misses by a
  // little either way, and their neighbours.
  std::mt19937_64 rng(2024);
  for (int d = 0; d <= 9; ++d)
    for (int n = 0; n < 300 / bulk_scale; ++n) {
      const double k = static_cast<double>(rng() % (n < 150 ? 1000 : 100000000));
      around((k + 0.5) / std::pow(10.0, d), 2, both_signs);
    }
  // Powers of ten and the values that round up to them at each d: where a
  // field gains a digit and where it overflows.
  for (int e = -12; e <= 22; ++e) {
    const double p = std::pow(10.0, e);
    around(p, 3, both_signs);
    for (int d = 0; d <= 9; ++d) around(p - 0.5 / std::pow(10.0, d), 3, both_signs);
  }
  EXPECT_EQ(ref.failures(), 0) << "of " << ref.checked() << " fields";
}

TEST(FixedBulk, MatchesTheReferenceForRandomValuesOfEveryMagnitude) {
  against_reference ref;
  std::mt19937_64 rng(77);
  const long n = 100000 / bulk_scale;
  for (long k = 0; k < n; ++k) {
    // Any bit pattern: every exponent, subnormals, infinities and NaNs.
    check_near_its_width(ref, from_bits(rng()), rng);
    // Magnitudes 1e-12 to 1e12, where the fields have digits to show.
    const double mag = std::pow(10.0, static_cast<double>(rng() % 2400) / 100.0 - 12.0);
    const double v = mag * std::uniform_real_distribution<double>(1.0, 10.0)(rng);
    check_near_its_width(ref, (rng() & 1) ? v : -v, rng);
    // Coordinates, times and heights as the point lines carry them.
    const double c = std::uniform_real_distribution<double>(-400.0, 4000.0)(rng);
    check_near_its_width(ref, c, rng);
  }
  EXPECT_EQ(ref.failures(), 0) << "of " << ref.checked() << " fields";
}

TEST(IntegerBulk, MatchesTheReferenceAroundPowersOfTenAndTheLimits) {
  against_reference ref;
  auto each_width = [&](long long v) {
    for (int w = 1; w <= 26; ++w) ref.check_int(v, w);
  };
  for (int e = 0; e <= 18; ++e) {
    long long p = 1;
    for (int k = 0; k < e; ++k) p *= 10;
    for (long long v = p - 3; v <= p + 3; ++v) {
      each_width(v);
      each_width(-v);
    }
  }
  for (long long v : {static_cast<long long>(INT32_MIN), static_cast<long long>(INT32_MAX),
                      static_cast<long long>(UINT32_MAX), LLONG_MIN, LLONG_MAX})
    for (long long k = -3; k <= 3; ++k)
      if ((k <= 0 || v <= LLONG_MAX - k) && (k >= 0 || v >= LLONG_MIN - k)) each_width(v + k);
  for (long long v = -1100; v <= 1100; ++v) each_width(v);
  std::mt19937_64 rng(5);
  for (long k = 0; k < 200000 / bulk_scale; ++k) {
    // Random bits shortened to a random length: every magnitude.
    const long long v = static_cast<long long>(rng() >> (rng() % 64));
    ref.check_int((rng() & 1) ? v : -v, 1 + static_cast<int>(rng() % 26));
    ref.check_int(v, 1 + static_cast<int>(rng() % 26));
  }
  EXPECT_EQ(ref.failures(), 0) << "of " << ref.checked() << " fields";
}

TEST(Binary7, SevenDigitsWithLeadingZerosAsterisksOutside0To127) {
  const struct {
    long long v;
    const char *want;
  } cases[] = {
      {0, "0000000"},   {5, "0000101"},   {64, "1000000"}, {127, "1111111"},
      {128, "*******"}, {255, "*******"}, {-1, "*******"},
  };
  for (const auto &c : cases) {
    std::string got = field(7, [&](char *p) { return put_bin7(p, c.v); });
    EXPECT_EQ(got, c.want) << c.v;
  }
}

TEST(General, FixedInsideTheRoundedRangeExponentFormOutside) {
  const struct {
    double v;
    const char *want;
  } cases[] = {
      {0.0, " 0.000    "},
      {-0.0, " 0.000    "},
      {1.5, " 1.500    "},
      {2.0 / 3.0, "0.6667    "},
      {0.1234, "0.1234    "},
      {0.1, "0.1000    "},
      {10.0, " 10.00    "},
      {9999.4, " 9999.    "},
      // 0.09999 keeps four digits below 0.1; 0.099996 rounds up into range
      {0.09999, "0.9999E-01"},
      {0.0999949999, "0.9999E-01"},
      {0.099996, "0.1000    "},
      // 9999.5 is an exact tie and rounds to the even 10000
      {9999.5, "0.1000E+05"},
      {12345.0, "0.1234E+05"},
      {12355.0, "0.1236E+05"},
      {123456789.0, "0.1235E+09"},
      {1e-5, "0.1000E-04"},
      {1e98, "0.1000E+99"},
      // a negative value loses the 0 where the 10 columns have no room
      {-1.5, "-1.500    "},
      {-12.5, "-12.50    "},
      {-9999.4, "-9999.    "},
      {-0.1234, "-.1234    "},
      {-0.09999, "-.9999E-01"},
      {-12345.0, "-.1234E+05"},
      {-1.5e-5, "-.1500E-04"},
      {nan, "**********"},
      {-inf, "**********"},
  };
  for (const auto &c : cases) {
    std::string got = field(10, [&](char *p) { return put_general(p, c.v); });
    EXPECT_EQ(got, c.want) << c.v;
  }
}

TEST(FreeFormLine, LeadingBlankTextAsItStandsIntegersBySizeEachFollowedByABlank) {
  const struct {
    line l;
    const char *want;
  } cases[] = {
      {line::free_form().text("Total number of scans read: ").i32(7),
       " Total number of scans read:            7 "},
      {line::free_form().text("ab  ").text("c"), " ab  c"},
      {line::free_form().i32(INT32_MIN).i16(INT16_MIN).i8(INT8_MIN),
       "  -2147483648  -32768  -128 "},
      {line::free_form().text("a").i8(4).text(", b").i16(12), " a    4 , b     12 "},
      {line::free_form(), " "},
  };
  for (const auto &c : cases) EXPECT_EQ(c.l.str(), c.want);
}

TEST(FixedWidthLine, FieldsFollowTheTextWithoutSeparators) {
  line l(" x:");
  l.fixed(-0.004, 6, 2).integer(42, 4).bin7(5).general(1.5).text("|");
  EXPECT_EQ(l.str(), " x:  0.00  420000101 1.500    |");
}

TEST(Stop, CarriesTheMessageAsAFreeFormLine) {
  try {
    stop("*** icalib too large");
    FAIL() << "no stop";
  } catch (const run_stop &s) {
    EXPECT_EQ(s.line, " *** icalib too large");
  }
}

} // namespace
} // namespace torva::text
