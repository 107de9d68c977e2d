#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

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
