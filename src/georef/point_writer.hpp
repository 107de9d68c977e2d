// The seam between the run and the files its points go to: the legacy text
// or binary points file, a LAS file. Writers are chosen once per run.
//
// The points of a scan are encoded on a worker thread, each worker with an
// encoder of its own; the ordered writer stage then hands each scan's bytes
// to write() in scan order. An encoder is used by one thread at a time and
// shares nothing mutable with other encoders or with its writer.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "georef/surface_point.hpp"
#include "text/byte_buffer.hpp"

namespace torva {

class point_encoder {
public:
  virtual ~point_encoder() = default;
  // Appends the encoding of the n points at p to out. May stop the run (a
  // point that the format cannot hold).
  virtual void encode(const surface_point *p, std::size_t n, byte_buffer &out) = 0;
};

class point_writer {
public:
  virtual ~point_writer() = default;
  // A fresh encoder for one worker.
  virtual std::unique_ptr<point_encoder> make_encoder() const = 0;
  // The bytes an encoder made for n points, in scan order.
  virtual void write(std::string_view bytes, std::size_t n) = 0;
  // The run ended normally: everything reaches the file, which is complete.
  virtual void finish() = 0;
  // The run stopped: what was written stays, and the file describes exactly
  // that (or is removed). Must not throw.
  virtual void abandon() noexcept = 0;
};

} // namespace torva
