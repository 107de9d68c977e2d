#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/run_dir.hpp"
#include "text/record_reader.hpp"
#include "text/stop.hpp"

namespace torva::text {
namespace {

using torva::testing::open_descriptors;
using torva::testing::run_dir;

// Reads records of the given sizes, each starting on a new line.
std::vector<std::vector<double>> read_records(const std::string &input,
                                              const std::vector<int> &sizes) {
  line_source src;
  src.from_text(input, "input");
  record_reader rec(src);
  std::vector<std::vector<double>> out;
  for (int n : sizes) {
    rec.begin();
    std::vector<double> v(static_cast<std::size_t>(n));
    EXPECT_TRUE(rec.reals(v.data(), n)) << input;
    out.push_back(v);
  }
  return out;
}

TEST(RecordReader, SeparatorsLinesAndRecords) {
  using records = std::vector<std::vector<double>>;
  const struct {
    const char *what;
    std::string input;
    std::vector<int> sizes;
    records want;
  } cases[] = {
      {"blanks", "1 2 3\n", {3}, {{1, 2, 3}}},
      {"commas", "1,2,3\n", {3}, {{1, 2, 3}}},
      {"commas with blanks", "1 , 2 ,3\n", {3}, {{1, 2, 3}}},
      {"leading and trailing blanks", "   1   2   3   \n", {3}, {{1, 2, 3}}},
      {"lines without values", "\n   \n1 2\n\n  \n3\n", {3}, {{1, 2, 3}}},
      {"continued over lines", "1\n2\n3\n", {3}, {{1, 2, 3}}},
      {"rest of the last line ignored", "1 2 3 4\n5 6 7 8\n", {2, 2}, {{1, 2}, {5, 6}}},
      {"continued record then the next one", "1 2\n3 9 9\n4 5\n", {3, 2}, {{1, 2, 3}, {4, 5}}},
      {"decimal points and exponents",
       "1e3 -2.5E-2 .5 5. +7 1.5e+2 -0\n",
       {7},
       {{1000, -0.025, 0.5, 5, 7, 150, 0}}},
      {"carriage returns", "1 2\r\n3 4\r\n", {2, 2}, {{1, 2}, {3, 4}}},
      {"last line without line end", "1 2\n3", {2, 1}, {{1, 2}, {3}}},
  };
  for (const auto &c : cases) EXPECT_EQ(read_records(c.input, c.sizes), c.want) << c.what;
}

TEST(RecordReader, IntegersLogicalsAndSinglePrecision) {
  line_source src;
  src.from_text("+7, T , -12 F\n0.1\n", "input");
  record_reader rec(src);
  std::int32_t a = 0, b = 0;
  bool l1 = false, l2 = true;
  float f = 0.0f;
  rec.begin();
  ASSERT_TRUE(rec.integer(a) && rec.logical(l1) && rec.integer(b) && rec.logical(l2));
  EXPECT_EQ(a, 7);
  EXPECT_TRUE(l1);
  EXPECT_EQ(b, -12);
  EXPECT_FALSE(l2);
  rec.begin();
  ASSERT_TRUE(rec.real(f));
  // Rounded once from the text, not through a double.
  EXPECT_EQ(f, 0.1f);
}

// Not-a-number and infinity are not numbers of these inputs, in double or
// single precision, whatever their case and sign; ordinary forms still read.
TEST(ParseReal, RefusesNanAndInfinity) {
  for (const char *t : {"nan", "NAN", "-nan", "+nan", "nan(0x1)", "inf", "-inf", "+Inf", "infinity",
                        "-INFINITY", "iNfInItY"}) {
    double d = 1.0;
    float f = 1.0f;
    EXPECT_FALSE(parse_real(t, d)) << t;
    EXPECT_FALSE(parse_real(t, f)) << t;
  }
  const struct {
    const char *text;
    double value;
  } numbers[] = {{".5", 0.5}, {"-.5", -0.5}, {"+.5", 0.5},
                 {"5.", 5.0}, {"-0", 0.0},   {"1d2", 100.0}};
  for (const auto &n : numbers) {
    double d = 0.0;
    float f = 0.0f;
    EXPECT_TRUE(parse_real(n.text, d)) << n.text;
    EXPECT_EQ(d, n.value) << n.text;
    EXPECT_TRUE(parse_real(n.text, f)) << n.text;
    EXPECT_EQ(f, static_cast<float>(n.value)) << n.text;
  }
}

TEST(RecordReader, EndOfInputBeforeTheRecordIsComplete) {
  line_source src;
  src.from_text("1 2\n\n", "input");
  record_reader rec(src);
  double v[3];
  rec.begin();
  EXPECT_FALSE(rec.reals(v, 3));
  rec.begin();
  EXPECT_FALSE(rec.real(v[0]));
}

// An unreadable value names the file (in quotes), its line and the text.
TEST(RecordReader, UnreadableValueNamesFileLineAndText) {
  enum kind { real, integer, logical };
  const struct {
    std::string input;
    kind k;
    const char *report;
  } cases[] = {
      {"1 2\n3 x\n", real, "line 2: cannot read \"x\" as a number"},
      {"\n\n1 2\n\n1.5.3\n", real, "line 5: cannot read \"1.5.3\" as a number"},
      {"1e\n", real, "line 1: cannot read \"1e\" as a number"},
      {"--1\n", real, "line 1: cannot read \"--1\" as a number"},
      {"+-1\n", real, "line 1: cannot read \"+-1\" as a number"},
      {"+\n", real, "line 1: cannot read \"+\" as a number"},
      {"1 nan\n", real, "line 1: cannot read \"nan\" as a number"},
      {"1\n-INF\n", real, "line 2: cannot read \"-INF\" as a number"},
      {"+Infinity\n", real, "line 1: cannot read \"+Infinity\" as a number"},
      {"NaN(1)\n", real, "line 1: cannot read \"NaN(1)\" as a number"},
      {"+-5\n", integer, "line 1: cannot read \"+-5\" as an integer"},
      {"5.0\n", integer, "line 1: cannot read \"5.0\" as an integer"},
      {"2147483648\n", integer, "line 1: cannot read \"2147483648\" as an integer"},
      {"1 X\n", logical, "line 1: cannot read \"X\" as a logical (T or F)"},
  };
  run_dir dir;
  for (const auto &c : cases) {
    dir.write("in.txt", c.input);
    line_source src;
    src.open(dir.path("in.txt"));
    record_reader rec(src);
    rec.begin();
    try {
      for (int k = 0; k < 4; ++k) {
        double d;
        std::int32_t i;
        bool l;
        if (c.k == real)
          rec.real(d);
        else if (c.k == integer)
          rec.integer(i);
        else if (k == 0)
          rec.integer(i);
        else
          rec.logical(l);
      }
      ADD_FAILURE() << "no stop for " << c.input;
    } catch (const run_stop &s) {
      EXPECT_EQ(s.line, " *** input error in \"" + dir.path("in.txt") + "\", " + c.report);
    }
  }
}

TEST(LineSource, MissingFileAndDirectoryStopNamingThePath) {
  run_dir dir;
  line_source missing;
  try {
    missing.open(dir.path("none.txt"));
    ADD_FAILURE() << "no stop";
  } catch (const run_stop &s) {
    EXPECT_EQ(s.line,
              " *** cannot open file \"" + dir.path("none.txt") + "\": No such file or directory");
  }
  line_source folder;
  folder.open(dir.path(""));
  std::string_view l;
  try {
    folder.next(l);
    ADD_FAILURE() << "no stop";
  } catch (const run_stop &s) {
    EXPECT_EQ(s.line, " *** read error on \"" + dir.path("") + "\": Is a directory");
  }
}

// Lines that straddle the read buffer, and the longest line taken, which
// fills more than the buffer, come out whole and numbered.
TEST(LineSource, LongFileAndLongLine) {
  run_dir dir;
  std::string content;
  const int n = 250000; // a few MiB of short lines
  for (int k = 1; k <= n; ++k) content += std::to_string(k) + " abc\n";
  std::string longline(line_source::max_line, 'x');
  content += longline + "\r\n";
  content += "last";
  dir.write("big.txt", content);

  line_source src;
  src.open(dir.path("big.txt"));
  std::string_view l;
  for (int k = 1; k <= n; ++k) {
    ASSERT_TRUE(src.next(l));
    ASSERT_EQ(l, std::to_string(k) + " abc") << k;
    ASSERT_EQ(src.number(), k);
  }
  ASSERT_TRUE(src.next(l));
  EXPECT_EQ(l.size(), longline.size());
  EXPECT_EQ(l, longline);
  ASSERT_TRUE(src.next(l));
  EXPECT_EQ(l, "last");
  EXPECT_EQ(src.number(), n + 2);
  EXPECT_FALSE(src.next(l));
}

// A line beyond the limit is an input error naming the source and the
// line, however it ends; a file without any line end (as /dev/zero) stops
// at the limit instead of filling memory.
TEST(LineSource, LineLongerThanTheLimitStops) {
  const std::string over(line_source::max_line + 1, 'x');
  const struct {
    const char *what;
    std::string second_line;
  } cases[] = {
      {"newline", over + "\n3\n"},
      {"carriage return and newline", over + "\r\n3\n"},
      {"end of file", over},
      {"no line end at all", std::string(3 << 20, '\0')},
  };
  const std::string report =
      ", line 2: longer than " + std::to_string(line_source::max_line) + " bytes";
  run_dir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("in.txt", "1\n" + c.second_line);
    line_source file, text;
    file.open(dir.path("in.txt"));
    text.from_text("1\n" + c.second_line, "control input");
    for (line_source *src : {&file, &text}) {
      std::string_view l;
      ASSERT_TRUE(src->next(l));
      try {
        src->next(l);
        ADD_FAILURE() << "no stop";
      } catch (const run_stop &s) {
        EXPECT_EQ(s.line, " *** input error in " + src->label() + report);
      }
    }
  }
}

// A file opened here is closed when the source goes, read to its end or
// not, and after a stop.
TEST(LineSource, ClosesItsFileHoweverReadingEnds) {
  run_dir dir;
  dir.write("in.txt", "1\n2\n3\n");
  dir.write("long.txt", "1\n" + std::string(line_source::max_line + 1, 'x') + "\n");
  const int before = open_descriptors();
  for (int lines : {0, 1, 3, 4}) {
    line_source src;
    src.open(dir.path("in.txt"));
    std::string_view l;
    for (int k = 0; k < lines; ++k) src.next(l);
  }
  EXPECT_EQ(open_descriptors(), before);
  try {
    line_source src;
    src.open(dir.path("long.txt"));
    std::string_view l;
    while (src.next(l)) {
    }
    ADD_FAILURE() << "no stop";
  } catch (const run_stop &) {
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(LineSource, EmptyInputHasNoLine) {
  line_source src;
  src.from_text("", "input");
  std::string_view l;
  EXPECT_FALSE(src.next(l));
  line_source blank;
  blank.from_text("\n", "input");
  ASSERT_TRUE(blank.next(l));
  EXPECT_EQ(l, "");
  EXPECT_FALSE(blank.next(l));
}

} // namespace
} // namespace torva::text
