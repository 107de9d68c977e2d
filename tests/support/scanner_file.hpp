// Builds scanner files from field values, for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace torva::testing {

// Little-endian writers into a byte vector.
struct bytes {
  std::vector<unsigned char> data;

  bytes &u8(std::uint32_t v) {
    data.push_back(static_cast<unsigned char>(v & 0xFF));
    return *this;
  }
  bytes &u16(std::uint32_t v) { return u8(v).u8(v >> 8); }
  bytes &u24(std::uint32_t v) { return u16(v).u8(v >> 16); }
  bytes &u32(std::uint32_t v) { return u16(v).u16(v >> 16); }
  bytes &f32(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u32(u);
  }
  bytes &text(const std::string &s, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) u8(k < s.size() ? static_cast<unsigned char>(s[k]) : ' ');
    return *this;
  }
  bytes &zeros(std::size_t n) {
    data.insert(data.end(), n, 0);
    return *this;
  }
};

// The fields of a 210-byte header; the defaults give a header the program
// accepts, with a GPS start epoch of 09:30:15.
struct header_fields {
  std::int32_t hdrbytes = 210;
  std::int16_t scanbytes = 0; // 0: the record length 11 + 10·nmeas
  std::int8_t protid = 3, headerid = 10;
  std::int16_t measbytes = 10, nmeas = 4, measid = 77;
  std::int8_t parid = 8;
  std::string instrid = "Q240i-80";
  float rangeunit = 0.01f, angleunit = 0.0025f, timerunit = 1.0e-6f;
  std::int8_t polarangleid = 4;
  float a[3] = {}, b[3] = {}, c[3] = {}, d[3] = {};
  float e[4][3] = {};
  float eps[4] = {};
  std::string timeepoch = "2008-06-12 09:30:15";
  std::string timesource = "GPS";
  std::int8_t syncflag = 5;

  bytes encode() const {
    bytes b_;
    b_.u32(static_cast<std::uint32_t>(hdrbytes))
        .u16(static_cast<std::uint16_t>(scanbytes ? scanbytes : 11 + 10 * nmeas))
        .u8(static_cast<std::uint8_t>(protid))
        .u8(static_cast<std::uint8_t>(headerid))
        .zeros(2)
        .u16(static_cast<std::uint16_t>(measbytes))
        .u16(static_cast<std::uint16_t>(nmeas))
        .zeros(4)
        .u16(static_cast<std::uint16_t>(measid))
        .zeros(3)
        .u8(static_cast<std::uint8_t>(parid))
        .zeros(2)
        .text(instrid, 8)
        .f32(rangeunit)
        .f32(angleunit)
        .f32(timerunit)
        .u8(static_cast<std::uint8_t>(polarangleid))
        .zeros(10);
    for (const float *v : {a, b, c, d})
      for (int k = 0; k < 3; ++k) b_.f32(v[k]);
    for (int j = 0; j < 4; ++j) {
      for (int k = 0; k < 3; ++k) b_.f32(e[j][k]);
      b_.f32(eps[j]);
    }
    b_.text(timeepoch, 32).text(timesource, 8).u8(static_cast<std::uint8_t>(syncflag));
    return b_;
  }
};

struct measurement_fields {
  std::uint32_t range = 0, ampl = 0, angle = 0, timer = 0;
};

struct record_fields {
  std::int16_t syncseq = 0; // 0: the record length
  std::vector<measurement_fields> meas;
  std::uint16_t scancount = 0;
  std::uint8_t gpsflags = 0;
  std::uint32_t scansec = 0, scantimer = 0;

  void encode(bytes &b) const {
    b.u16(static_cast<std::uint16_t>(syncseq ? syncseq : 11 + 10 * meas.size()));
    for (const auto &m : meas) b.u24(m.range).u8(m.ampl).u24(m.angle).u24(m.timer);
    b.u16(scancount).u8(gpsflags).u24(scansec).u24(scantimer);
  }
};

} // namespace torva::testing
