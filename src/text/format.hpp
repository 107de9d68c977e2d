// Fixed-width and free-form number formatting for console and text files.
// Every put_* writes exactly its field width at p and returns the end of
// the field; none allocates, so they serve the per-point paths too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torva::text {

// Real right-aligned in w columns with d decimals: the exact binary value
// rounded half-to-even, "0." only when there is room, a minus sign only for a
// non-zero rounded value, asterisks when it does not fit or is not finite.
char *put_fixed(char *p, double v, int w, int d);

// Integer right-aligned in w columns, asterisks when it does not fit.
char *put_int(char *p, long long v, int w);

// Seven binary digits with leading zeros; asterisks outside 0..127.
char *put_bin7(char *p, long long v);

// General format, 10 wide, 4 significant digits: fixed point in 6 columns plus
// 4 blanks for magnitudes rounding into [0.1, 10000) and for zero, otherwise
// 0.ddddE+xx.
char *put_general(char *p, double v);

// A line of text being put together; used for every line that is not
// written per point.
class line {
public:
  // A free-form line starts with one blank.
  static line free_form() { return line(" "); }
  line() = default;
  explicit line(std::string_view s) : s_(s) {}

  line &text(std::string_view s) {
    s_ += s;
    return *this;
  }
  line &fixed(double v, int w, int d);
  line &integer(long long v, int w);
  line &bin7(long long v);
  line &general(double v);
  // Free-form integer items: 12, 7 or 5 columns by size, then one blank.
  line &i32(std::int32_t v) { return ff_int(v, 12); }
  line &i16(std::int16_t v) { return ff_int(v, 7); }
  line &i8(std::int8_t v) { return ff_int(v, 5); }

  const std::string &str() const { return s_; }

private:
  line &ff_int(long long v, int w);
  std::string s_;
};

} // namespace torva::text
