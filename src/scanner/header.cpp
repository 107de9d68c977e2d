#include "scanner/header.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "text/format.hpp"
#include "text/stop.hpp"

namespace torva {

namespace {

const unsigned char *take_header(byte_reader &in, std::size_t n) {
  const unsigned char *p = in.take(n);
  if (!p) stop("*** end of file met in header");
  return p;
}

std::string_view chars(const unsigned char *p, std::size_t n) {
  return {reinterpret_cast<const char *>(p), n};
}

// A header text as the console shows it: a control byte would break the
// line it stands in (a newline could even forge a console line), so it shows
// as '?'; every other byte is kept as stored.
std::string shown(std::string_view f) {
  std::string s(f);
  for (char &ch : s) {
    const auto u = static_cast<unsigned char>(ch);
    if (u < 32 || u == 127) ch = '?';
  }
  return s;
}

void read_floats(const unsigned char *p, float *out, int n) {
  for (int k = 0; k < n; ++k) out[k] = le_f32(p + 4 * k);
}

void units_line(output_file &console, const scanner_header &h) {
  console.line(text::line(" range,angle and timer units:")
                   .fixed(h.rangeunit, 12, 6)
                   .fixed(h.angleunit, 12, 6)
                   .fixed(h.timerunit, 12, 6)
                   .str());
}

// The range and timer units turn every count into metres and seconds. A
// unit that is not a number, or one of a metre or a second per count and
// more, is no scanner's: ranges are counted in millimetres or centimetres,
// and the timer, which counts within the second between two GPS pulses (the
// seconds have a count of their own), in microseconds. Past that bound a
// unit only drives every point to values no column can hold: 1e30 m runs the
// whole points file to asterisks.
void check_unit(double unit, const char *what, const char *per_count, const std::string &file) {
  // Shortest text of the single-precision value stored (widening was exact).
  char shown_unit[32];
  const auto end =
      std::to_chars(shown_unit, shown_unit + sizeof shown_unit, static_cast<float>(unit)).ptr;
  const std::string field =
      "*** input error in \"" + file + "\": header " + what + " " + std::string(shown_unit, end);
  if (!std::isfinite(unit)) stop(field + " is not a finite number");
  if (!(std::fabs(unit) < 1.0))
    stop(field + " is too large: 1 " + per_count + " per count or more");
}

void check_units(const scanner_header &h, const std::string &file) {
  check_unit(h.rangeunit, "range unit", "m", file);
  check_unit(h.timerunit, "timer unit", "s", file);
}

scanner_header read_q140(const unsigned char *p, output_file &console, const std::string &file) {
  scanner_header h;
  std::int32_t hdrbytes = le_s32(p);
  h.scanbytes = le_s16(p + 4);
  std::int16_t measbytes = le_s16(p + 10);
  h.nmeas = le_s16(p + 12);
  h.rangeunit = le_f32(p + 34);
  h.angleunit = le_f32(p + 38);
  h.timerunit = le_f32(p + 42);
  auto angleid = static_cast<std::int8_t>(p[46]);
  h.measid = 140;

  console.line("");
  console.line(text::line(" RIEGL Q140 HEADER bytes:")
                   .integer(hdrbytes, 4)
                   .text(", bytes pr scan:")
                   .integer(h.scanbytes, 5)
                   .text(" bytes pr meas:")
                   .integer(measbytes, 5)
                   .str());
  console.line(text::line(" measurements per scan:").integer(h.nmeas, 5).str());
  units_line(console, h);
  check_units(h, file);
  console.line("");
  if (angleid != 4) console.line(" *** warning: header angleid is not 4 !!");
  return h;
}

// Hour, minute or second from a two-character field of the time epoch:
// blanks are ignored, an all-blank field is 0; anything else (a sign too)
// is an input error of the scanner file.
std::int32_t epoch_field(std::string_view f, const char *what, const std::string &file) {
  std::int32_t v = 0;
  for (char ch : f) {
    if (ch == ' ') continue;
    if (ch < '0' || ch > '9')
      stop("*** input error in \"" + file + "\": header time epoch " + what + " \"" + shown(f) +
           "\" is not a number");
    v = v * 10 + (ch - '0');
  }
  return v;
}

void general_items(text::line &l, const float *v, int n) {
  for (int k = 0; k < n; ++k) l.text(" ").general(v[k]);
}

} // namespace

scanner_header readhdr(byte_reader &in, output_file &console) {
  const unsigned char *first = take_header(in, 47);
  if (le_s32(first) <= 47) return read_q140(first, console, in.name());

  in.rewind();
  scanner_header h;
  const unsigned char *p = take_header(in, 8);
  std::int32_t hdrbytes = le_s32(p);
  h.scanbytes = le_s16(p + 4);
  auto protid = static_cast<std::int8_t>(p[6]);
  auto headerid = static_cast<std::int8_t>(p[7]);
  console.line("");
  console.line(text::line(" RIEGL Q120/220 HEADER bytes:")
                   .integer(hdrbytes, 4)
                   .text(", bytes pr scan:")
                   .integer(h.scanbytes, 5)
                   .text(", protocol id:")
                   .integer(protid, 2)
                   .str());
  if (headerid != 10)
    stop(text::line::free_form().text("*** error in header: headerid is not 10:").i8(headerid));

  p = take_header(in, 18); // offsets 8 to 25
  std::int16_t measbytes = le_s16(p + 2);
  h.nmeas = le_s16(p + 4);
  h.measid = le_s16(p + 10);
  auto parid = static_cast<std::int8_t>(p[15]);
  console.line(text::line::free_form().text("scanner output: measid ").i16(h.measid).str());
  static constexpr struct {
    int bit;
    const char *name;
  } content[] = {
      {1, "- range"}, {4, "- intensity"}, {8, "- angle"}, {16, "- meas qual"}, {64, "- synctimer"}};
  for (const auto &c : content)
    if (h.measid & c.bit) console.line(text::line::free_form().text(c.name).str());
  if (h.measid != 77) stop("*** only measid 77 is implemented");
  if (parid != 8)
    stop(text::line::free_form().text("*** error in header: parIDmain not 8:").i8(parid));

  p = take_header(in, 184); // offsets 26 to 209
  auto at = [p](std::size_t offset) { return p + (offset - 26); };
  std::string_view instrid = chars(at(26), 8);
  h.rangeunit = le_f32(at(34));
  h.angleunit = le_f32(at(38));
  h.timerunit = le_f32(at(42));
  h.polarangleid = static_cast<std::int8_t>(*at(46));
  read_floats(at(57), h.a, 3);
  read_floats(at(69), h.b, 3);
  read_floats(at(81), h.c, 3);
  read_floats(at(93), h.d, 3);
  for (int j = 0; j < 4; ++j) {
    read_floats(at(105 + 16 * j), h.e[j], 3);
    h.eps[j] = le_f32(at(117 + 16 * j));
  }
  std::string_view timeepoch = chars(at(169), 32);
  std::string_view timesource = chars(at(201), 8);
  auto syncflag = static_cast<std::int8_t>(*at(209));

  std::int32_t hour = 0, minute = 0, second = 0;
  if (timesource.substr(0, 3) == "GPS" || timesource.substr(0, 3) == "RTC") {
    hour = epoch_field(timeepoch.substr(11, 2), "hour", in.name());
    minute = epoch_field(timeepoch.substr(14, 2), "minute", in.name());
    second = epoch_field(timeepoch.substr(17, 2), "second", in.name());
    h.epoch = (minute * 0.016666666666666666 + hour) + second * 0.0002777777777777778;
    // At 00:00:00 the epoch reads as "none" and the run takes the control
    // input's start time instead, so the header's day would belong to
    // another clock.
    if (h.epoch != 0.0) h.date = parse_iso_date(timeepoch);
  }

  console.line(text::line(" bytes pr meas:")
                   .integer(measbytes, 5)
                   .text(", measurements per scan:")
                   .integer(h.nmeas, 5)
                   .str());
  units_line(console, h);
  check_units(h, in.name());
  console.line(text::line::free_form()
                   .text("instrument id: ")
                   .text(shown(instrid))
                   .text(" polarangle id: ")
                   .i8(h.polarangleid)
                   .str());
  console.line(text::line::free_form()
                   .text("time epoch: ")
                   .text(shown(timeepoch))
                   .text(" hr,min,sec =")
                   .i32(hour)
                   .i32(minute)
                   .i32(second)
                   .str());
  console.line(text::line(" time source: ")
                   .text(shown(timesource))
                   .text(" syncflag: ")
                   .bin7(syncflag)
                   .str());
  console.line(" RIEGL calibration parameters:");
  const char *labels[] = {" a ", " b ", " c ", " d "};
  const float *vectors[] = {h.a, h.b, h.c, h.d};
  for (int k = 0; k < 4; ++k) {
    text::line l(labels[k]);
    general_items(l, vectors[k], 3);
    console.line(l.str());
  }
  for (int j = 0; j < 4; ++j) {
    text::line l(" e" + std::to_string(j + 1));
    general_items(l, h.e[j], 3);
    l.text(" eps" + std::to_string(j + 1) + " ").general(h.eps[j]);
    console.line(l.str());
  }
  console.line("");
  return h;
}

} // namespace torva
