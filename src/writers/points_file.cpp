#include "writers/points_file.hpp"

#include "text/bytes.hpp"
#include "text/format.hpp"
#include "text/rounding.hpp"
#include "writers/point_fields.hpp"

namespace torva {

namespace {

class text_encoder final : public point_encoder {
public:
  explicit text_encoder(bool with_count) : with_count_(with_count) {}
  void encode(const surface_point *pts, std::size_t n, encoded_points &encoded) override {
    byte_buffer &out = encoded.bytes;
    char *p = out.reserve(64 * n);
    for (std::size_t k = 0; k < n; ++k) {
      const surface_point &pt = pts[k];
      p = put_position(p, pt, 9, 6);
      p = text::put_blank(p);
      p = text::put_int(p, signed_byte(pt.ampl), 2);
      p = text::put_int(p, pt.i, 4);
      if (with_count_) p = text::put_int(p, pt.navg, 3);
      *p++ = '\n';
    }
    out.commit(p);
  }

private:
  bool with_count_;
};

class binary_encoder final : public point_encoder {
public:
  void encode(const surface_point *pts, std::size_t n, encoded_points &encoded) override {
    byte_buffer &out = encoded.bytes;
    char *p = out.reserve(18 * n);
    for (std::size_t k = 0; k < n; ++k, p += 18) {
      const surface_point &pt = pts[k];
      text::put_i32(p, text::binary_field(pt.thr * 10000000.0));
      text::put_i32(p + 4, text::binary_field(pt.lat * 10000000.0));
      text::put_i32(p + 8, text::binary_field(pt.lon * 10000000.0));
      text::put_i32(p + 12, text::binary_field(pt.h * 1000.0));
      p[16] = static_cast<char>(pt.ampl & 0xFF);
      p[17] = static_cast<char>(pt.i & 0xFF);
    }
    out.commit(p);
  }
};

class points_writer final : public point_writer {
public:
  points_writer(output_file &file, points_format format, bool with_count)
      : file_(file), format_(format), with_count_(with_count) {}

  std::unique_ptr<point_encoder> make_encoder() const override {
    if (format_ == points_format::binary) return std::make_unique<binary_encoder>();
    return std::make_unique<text_encoder>(with_count_);
  }
  void write(const encoded_points &points) override { file_.write(points.bytes.view()); }
  void finish() override { file_.close(); }
  void abandon() noexcept override {
    try {
      file_.flush();
    } catch (...) {
    }
  }

private:
  output_file &file_;
  points_format format_;
  bool with_count_;
};

} // namespace

std::unique_ptr<point_writer> make_points_writer(output_file &file, points_format format,
                                                 bool with_count) {
  return std::make_unique<points_writer>(file, format, with_count);
}

} // namespace torva
