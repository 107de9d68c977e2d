// A small GeoTIFF geoid model written byte by byte: one strip of 32-bit
// floats, nodes as points on a geographic lattice, and optionally the GDAL
// no-data value PROJ honours. Enough for PROJ's vertical grid reader, so the
// tests can hold a model whose every node and edge they know.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace torva::geoid::testing {

struct geotiff_model {
  double west = 0, north = 0; // the north-west node, degrees
  double dlon = 0, dlat = 0;
  int width = 0, height = 0;
  std::vector<float> values; // row 0 is the northern row, west to east
  std::string nodata;        // GDAL_NODATA text, empty for none
};

inline void write_geotiff(const std::string &path, const geotiff_model &m) {
  std::vector<unsigned char> b;
  auto u16 = [&](unsigned v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<unsigned char>(v >> (8 * k)));
  };
  auto put_at = [&](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
  };

  struct entry {
    unsigned tag, type;
    std::uint32_t count;
    std::vector<unsigned char> data; // little-endian payload
  };
  auto shorts = [](std::vector<unsigned> v) {
    std::vector<unsigned char> d;
    for (unsigned x : v) d.push_back(static_cast<unsigned char>(x)), d.push_back(x >> 8);
    return d;
  };
  auto longs = [](std::vector<std::uint32_t> v) {
    std::vector<unsigned char> d;
    for (auto x : v)
      for (int k = 0; k < 4; ++k) d.push_back(static_cast<unsigned char>(x >> (8 * k)));
    return d;
  };
  auto doubles = [](std::vector<double> v) {
    std::vector<unsigned char> d(v.size() * 8);
    std::memcpy(d.data(), v.data(), d.size()); // the test machines are little-endian
    return d;
  };
  const std::uint32_t strip_bytes = static_cast<std::uint32_t>(m.values.size() * 4);
  enum { SHORT = 3, LONG = 4, DOUBLE = 12, ASCII = 2 };
  std::vector<entry> e = {
      {256, LONG, 1, longs({static_cast<std::uint32_t>(m.width)})},
      {257, LONG, 1, longs({static_cast<std::uint32_t>(m.height)})},
      {258, SHORT, 1, shorts({32})},
      {259, SHORT, 1, shorts({1})},
      {262, SHORT, 1, shorts({1})},
      {273, LONG, 1, longs({0})}, // strip offset, set below
      {277, SHORT, 1, shorts({1})},
      {278, LONG, 1, longs({static_cast<std::uint32_t>(m.height)})},
      {279, LONG, 1, longs({strip_bytes})},
      {284, SHORT, 1, shorts({1})},
      {339, SHORT, 1, shorts({3})},
      {33550, DOUBLE, 3, doubles({m.dlon, m.dlat, 0})},
      {33922, DOUBLE, 6, doubles({0, 0, 0, m.west, m.north, 0})},
      // GeoTIFF 1.1: geographic model, pixel is point, WGS 84.
      {34735, SHORT, 16, shorts({1, 1, 1, 3, 1024, 0, 1, 2, 1025, 0, 1, 2, 2048, 0, 1, 4326})},
  };
  if (!m.nodata.empty()) {
    std::vector<unsigned char> d(m.nodata.begin(), m.nodata.end());
    d.push_back(0);
    e.push_back({42113, ASCII, static_cast<std::uint32_t>(d.size()), d});
  }

  b = {'I', 'I', 42, 0};
  u32(8);
  u16(static_cast<unsigned>(e.size()));
  std::vector<std::size_t> pointer_at(e.size());
  std::size_t strip_pointer = 0;
  for (std::size_t k = 0; k < e.size(); ++k) {
    u16(e[k].tag);
    u16(e[k].type);
    u32(e[k].count);
    pointer_at[k] = b.size();
    if (e[k].tag == 273) strip_pointer = b.size();
    std::vector<unsigned char> inline_data = e[k].data;
    inline_data.resize(4, 0);
    if (e[k].data.size() <= 4)
      b.insert(b.end(), inline_data.begin(), inline_data.begin() + 4);
    else
      u32(0);
  }
  u32(0); // no further directory
  for (std::size_t k = 0; k < e.size(); ++k) {
    if (e[k].data.size() <= 4) continue;
    if (b.size() % 2) b.push_back(0);
    put_at(pointer_at[k], static_cast<std::uint32_t>(b.size()));
    b.insert(b.end(), e[k].data.begin(), e[k].data.end());
  }
  while (b.size() % 4) b.push_back(0);
  put_at(strip_pointer, static_cast<std::uint32_t>(b.size()));
  const std::size_t at = b.size();
  b.resize(at + strip_bytes);
  std::memcpy(b.data() + at, m.values.data(), strip_bytes);

  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

} // namespace torva::geoid::testing
