// The seam between the run and the files its points go to: the legacy text
// or binary points file, a LAS file. Writers are chosen once per run.
//
// The points of a scan are encoded on a worker thread, each worker with an
// encoder of its own; the ordered writer stage then hands each batch's
// encoding to write() in scan order, and what a writer makes of several
// batches together (a LAZ chunk) can go back to the workers through help(). An encoder is used by
// one thread at a time and shares nothing mutable with other encoders or with its writer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "georef/surface_point.hpp"
#include "text/byte_buffer.hpp"
#include "writers/writer.hpp"

namespace torva {

// The smallest box around coordinates as a writer's records hold them
// (scaled integers), for writers whose header gives it. Encoders take it
// while the values are at hand, so that the writer need not read its
// records again.
struct point_extent {
  std::int32_t min[3] = {}, max[3] = {};
  bool empty = true;

  void add(const point_extent &e) {
    if (e.empty) return;
    for (int a = 0; a < 3; ++a) {
      min[a] = empty ? e.min[a] : std::min(min[a], e.min[a]);
      max[a] = empty ? e.max[a] : std::max(max[a], e.max[a]);
    }
    empty = false;
  }
  void add(std::int32_t x, std::int32_t y, std::int32_t z) {
    point_extent e;
    e.min[0] = e.max[0] = x;
    e.min[1] = e.max[1] = y;
    e.min[2] = e.max[2] = z;
    e.empty = false;
    add(e);
  }
};

// What the encoders made of a batch for one writer.
struct encoded_points {
  byte_buffer bytes;
  std::size_t n = 0;   // points
  point_extent extent; // left empty by writers that keep none

  void clear() {
    bytes.clear();
    n = 0;
    extent = point_extent{};
  }
};

class point_encoder {
public:
  virtual ~point_encoder() = default;
  // Appends the encoding of the n points at p to out's bytes and widens its
  // extent; the caller counts them. May stop the run (a point that the
  // format cannot hold).
  virtual void encode(const surface_point *p, std::size_t n, encoded_points &out) = 0;
};

class point_writer : public run_writer {
public:
  // A fresh encoder for one worker.
  virtual std::unique_ptr<point_encoder> make_encoder() const = 0;
  // What the encoders made of a batch, in scan order.
  virtual void write(const encoded_points &points) = 0;
  // Work that write() set aside for any thread, such as compressing a whole
  // chunk of records: help() does one piece of it, if any is left, and says
  // whether it did. Called by the pipeline's threads while they have
  // nothing else to do, at the same time as each other and as write();
  // wants_help() is a cheap hint that some is waiting. A writer that sets
  // nothing aside does what is left itself, in write() or finish().
  virtual bool help() { return false; }
  virtual bool wants_help() const { return false; }
};

} // namespace torva
