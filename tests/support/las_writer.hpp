// Writes LAS files field by field from the published LAS 1.4 layout, for
// tests. It is written apart from torva-look's reader (sequential appends
// here, fixed offsets there), so reading its files back checks both.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scanner_file.hpp"

namespace torva::testing {

struct las_in {
  double x, y, z;
  double scan_angle = 0; // degrees, negative to the left
  std::uint16_t intensity = 0;
  double gps_time = 0;
  std::uint16_t source = 0x1234; // point source ID
};

struct las_form {
  int minor = 4;      // LAS 1.minor
  int format = 6;     // point data record format
  unsigned extra = 0; // extra bytes after each record, filled with 0xEE
  std::array<double, 3> scale{1e-7, 1e-7, 1e-3}, offset{0, 0, 0};
  std::string wkt;                      // a WKT VLR (LASF_Projection 2112) when set
  std::vector<std::uint16_t> geokeys;   // a GeoKeyDirectoryTag VLR (34735) when set
  bool wkt_as_evlr = false;             // LAS 1.4: the WKT goes after the points
  unsigned padding = 0;                 // bytes between the last VLR and the points
  std::uint64_t count_override = ~0ull; // header count to state instead of the real one
};

inline constexpr unsigned las_base_length[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

inline void put_u64(bytes &b, std::uint64_t v) {
  b.u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
}
inline void put_f64(bytes &b, double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, 8);
  put_u64(b, u);
}
inline void put_name(bytes &b, const std::string &s, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) b.u8(k < s.size() ? static_cast<unsigned char>(s[k]) : 0);
}

inline bytes las_file(const las_form &f, const std::vector<las_in> &pts) {
  const bool v14 = f.minor >= 4;
  const unsigned header = v14 ? 375 : f.minor == 3 ? 235 : 227;
  const unsigned record = las_base_length[f.format] + f.extra;

  // VLRs: 54-byte headers followed by their payloads.
  bytes vlrs;
  std::uint32_t nvlr = 0;
  auto vlr = [&](bytes &to, std::uint16_t id, const bytes &payload, bool extended) {
    to.u16(0);
    put_name(to, "LASF_Projection", 16);
    to.u16(id);
    if (extended)
      put_u64(to, payload.data.size());
    else
      to.u16(static_cast<std::uint32_t>(payload.data.size()));
    put_name(to, "test CRS", 32);
    to.data.insert(to.data.end(), payload.data.begin(), payload.data.end());
  };
  bytes wkt;
  put_name(wkt, f.wkt, f.wkt.size() + 1);
  if (!f.wkt.empty() && !f.wkt_as_evlr) vlr(vlrs, 2112, wkt, false), ++nvlr;
  if (!f.geokeys.empty()) {
    bytes keys;
    for (std::uint16_t k : f.geokeys) keys.u16(k);
    vlr(vlrs, 34735, keys, false), ++nvlr;
  }
  const std::uint64_t offset = header + vlrs.data.size() + f.padding;
  const std::uint64_t count = f.count_override != ~0ull ? f.count_override : pts.size();

  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const las_in &p : pts) {
    const double v[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
  }

  bytes b;
  b.text("LASF", 4);
  b.u16(0).u16(v14 && !f.wkt.empty() ? 16 : 0); // file source, global encoding (WKT bit)
  b.zeros(16);                                  // project GUID
  b.u8(1).u8(static_cast<std::uint32_t>(f.minor));
  put_name(b, "torva tests", 32);
  put_name(b, "las_writer", 32);
  b.u16(1).u16(2024).u16(header);
  b.u32(static_cast<std::uint32_t>(offset)).u32(nvlr);
  b.u8(static_cast<std::uint32_t>(f.format)).u16(record);
  const bool legacy = f.format <= 5 && count <= 0xFFFFFFFFull;
  b.u32(legacy ? static_cast<std::uint32_t>(count) : 0);
  b.u32(legacy ? static_cast<std::uint32_t>(count) : 0).zeros(16); // by return
  for (double s : f.scale) put_f64(b, s);
  for (double o : f.offset) put_f64(b, o);
  for (int k = 0; k < 3; ++k)
    put_f64(b, pts.empty() ? 0 : hi[k]), put_f64(b, pts.empty() ? 0 : lo[k]);
  if (f.minor >= 3) put_u64(b, 0); // waveform data
  std::uint64_t evlr_at = 0;
  if (v14) {
    evlr_at = offset + pts.size() * record;
    put_u64(b, f.wkt_as_evlr ? evlr_at : 0);
    b.u32(f.wkt_as_evlr ? 1 : 0);
    put_u64(b, count);
    put_u64(b, count);
    b.zeros(14 * 8);
  }
  b.data.insert(b.data.end(), vlrs.data.begin(), vlrs.data.end());
  b.data.insert(b.data.end(), f.padding, 0xDD);

  auto quantum = [&](double v, int k) {
    return static_cast<std::uint32_t>(
        static_cast<std::int32_t>(std::lround((v - f.offset[k]) / f.scale[k])));
  };
  for (const las_in &p : pts) {
    const std::size_t start = b.data.size();
    b.u32(quantum(p.x, 0)).u32(quantum(p.y, 1)).u32(quantum(p.z, 2)).u16(p.intensity);
    if (f.format <= 5) {
      b.u8(0x09).u8(2); // return 1 of 1; ground
      b.u8(static_cast<std::uint32_t>(static_cast<std::int8_t>(std::lround(p.scan_angle))));
      b.u8(0xAB).u16(p.source);
      if (f.format == 1 || f.format >= 3) put_f64(b, p.gps_time);
      if (f.format == 2 || f.format == 3 || f.format == 5) b.u16(0xFFFF).u16(0xFFFF).u16(0xFFFF);
    } else {
      b.u8(0x11).u8(0x00).u8(2).u8(0xAB); // return 1 of 1, flags, class, user data
      b.u16(
          static_cast<std::uint32_t>(static_cast<std::int16_t>(std::lround(p.scan_angle / 0.006))));
      b.u16(p.source);
      put_f64(b, p.gps_time);
      if (f.format == 7 || f.format == 8 || f.format == 10) b.u16(0xFFFF).u16(0xFFFF).u16(0xFFFF);
      if (f.format == 8 || f.format == 10) b.u16(0xFFFF); // near infrared
    }
    if (f.format == 4 || f.format == 5 || f.format == 9 || f.format == 10) {
      b.u8(1);
      put_u64(b, 0xFEFEFEFEFEFEFEFEull);
      b.u32(0xFEFEFEFE).f32(1.5f).f32(-1.5f).f32(2.5f).f32(-2.5f); // wave packet
    }
    b.data.insert(b.data.end(), f.extra, 0xEE);
    if (b.data.size() - start != record) throw std::logic_error("LAS record length mismatch");
  }
  if (f.wkt_as_evlr) vlr(b, 2112, wkt, true);
  return b;
}

inline void write_file(const std::string &path, const bytes &b) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(b.data.data()),
          static_cast<std::streamsize>(b.data.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

// Well-known text for the CRSs the tests use.
inline const char *wgs84_wkt =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]]";

} // namespace torva::testing
