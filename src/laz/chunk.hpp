// One chunk of LAZ points: records of point data format 6, each followed by
// the same number of extra bytes, compressed in layers (the coordinates and
// returns, Z, classification, flags, intensity, scan angle, user data,
// point source, GPS time, then one layer per extra byte), so that a reader
// can skip what it does not need.
//
// Chunks are independent of each other: workers may compress them in any
// order and the file holds them one after the other. An encoder or decoder
// keeps its models between chunks only to spare allocations; each chunk
// starts them afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace torva::laz {

constexpr std::size_t point14_size = 30; // bytes of a format 6 record

struct chunk_state; // the models, per scanner channel

class chunk_encoder {
public:
  explicit chunk_encoder(std::size_t extra_bytes);
  ~chunk_encoder();
  chunk_encoder(const chunk_encoder &) = delete;
  chunk_encoder &operator=(const chunk_encoder &) = delete;

  // Appends the chunk of the n > 0 records at p (each 30 + extra bytes long)
  // to out.
  void encode(const std::uint8_t *p, std::size_t n, std::vector<std::uint8_t> &out);

private:
  std::unique_ptr<chunk_state> s_;
};

class chunk_decoder {
public:
  explicit chunk_decoder(std::size_t extra_bytes);
  ~chunk_decoder();
  chunk_decoder(const chunk_decoder &) = delete;
  chunk_decoder &operator=(const chunk_decoder &) = delete;

  // Decodes a chunk of n > 0 points from the size bytes at p into the
  // records at out (room for n records); returns the bytes the chunk took.
  // Throws laz::damaged for what no encoder makes.
  std::size_t decode(const std::uint8_t *p, std::size_t size, std::size_t n, std::uint8_t *out);

private:
  std::unique_ptr<chunk_state> s_;
};

} // namespace torva::laz
