// The entropy coder of LAZ files: a 32-bit range coder with adaptive bit
// and symbol models, and the integer coder built on them that codes a value
// as its difference from a prediction. Every number here is part of the
// file format: a decoder that nobody here wrote reads what these write, so
// the models must adapt exactly as the format's.
//
// The coders work on plain byte vectors; a chunk's layers are coded
// independently, each with a coder of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace torva::laz {

// What a decoder says of input it cannot have come from an encoder: the
// file readers turn it into a stop naming the file and the chunk.
struct damaged : std::runtime_error {
  explicit damaged(const std::string &why) : std::runtime_error(why) {}
};

namespace coder {
constexpr std::uint32_t min_length = 0x01000000U; // the interval is renormalised below this
constexpr std::uint32_t max_length = 0xFFFFFFFFU;
constexpr int bit_shift = 13; // bit probabilities in 13 bits
constexpr std::uint32_t bit_max_count = 1U << bit_shift;
constexpr int symbol_shift = 15; // symbol distributions in 15 bits
constexpr std::uint32_t symbol_max_count = 1U << symbol_shift;
} // namespace coder

// The probability of a zero bit, adapted at growing intervals.
class bit_model {
public:
  bit_model() { init(); }
  void init() {
    zero_count_ = 1;
    count_ = 2;
    zero_prob_ = 1U << (coder::bit_shift - 1);
    cycle_ = until_update_ = 4;
  }

private:
  friend class encoder;
  friend class decoder;
  void update() {
    if ((count_ += cycle_) > coder::bit_max_count) {
      count_ = (count_ + 1) >> 1;
      zero_count_ = (zero_count_ + 1) >> 1;
      if (zero_count_ == count_) ++count_;
    }
    const std::uint32_t scale = 0x80000000U / count_;
    zero_prob_ = (zero_count_ * scale) >> (31 - coder::bit_shift);
    cycle_ = (5 * cycle_) >> 2;
    if (cycle_ > 64) cycle_ = 64;
    until_update_ = cycle_;
  }
  std::uint32_t zero_prob_ = 0, zero_count_ = 0, count_ = 0, cycle_ = 0, until_update_ = 0;
};

// The distribution of 2 to 2048 symbols, adapted at growing intervals.
class symbol_model {
public:
  explicit symbol_model(std::uint32_t symbols);
  symbol_model(symbol_model &&) = default;
  symbol_model &operator=(symbol_model &&) = default;
  void init();
  std::uint32_t symbols() const { return symbols_; }

private:
  friend class encoder;
  friend class decoder;
  void update();
  std::uint32_t symbols_ = 0, last_ = 0, total_ = 0, cycle_ = 0, until_update_ = 0;
  // distribution_[k] for k < symbols_, then the counts.
  std::unique_ptr<std::uint32_t[]> table_;
  std::uint32_t *count_ = nullptr;
};

class encoder {
public:
  // Starts a stream at the end of out (which it appends to).
  void init(std::vector<std::uint8_t> &out) {
    out_ = &out;
    start_ = out.size();
    base_ = 0;
    length_ = coder::max_length;
  }

  void encode_bit(bit_model &m, std::uint32_t bit) {
    const std::uint32_t x = m.zero_prob_ * (length_ >> coder::bit_shift);
    if (bit == 0) {
      length_ = x;
      ++m.zero_count_;
    } else {
      const std::uint32_t before = base_;
      base_ += x;
      length_ -= x;
      if (before > base_) carry();
    }
    if (length_ < coder::min_length) renormalise();
    if (--m.until_update_ == 0) m.update();
  }

  void encode_symbol(symbol_model &m, std::uint32_t s) {
    const std::uint32_t before = base_;
    const std::uint32_t unit = length_ >> coder::symbol_shift;
    const std::uint32_t x = m.table_[s] * unit;
    base_ += x;
    // The last symbol takes the rest of the interval, rounding included.
    length_ = s == m.last_ ? length_ - x : m.table_[s + 1] * unit - x;
    if (before > base_) carry();
    if (length_ < coder::min_length) renormalise();
    ++m.count_[s];
    if (--m.until_update_ == 0) m.update();
  }

  // Up to 32 bits with no model.
  void write_bits(std::uint32_t bits, std::uint32_t value) {
    if (bits > 19) {
      write_short(value & 0xFFFF);
      value >>= 16;
      bits -= 16;
    }
    const std::uint32_t before = base_;
    base_ += value * (length_ >>= bits);
    if (before > base_) carry();
    if (length_ < coder::min_length) renormalise();
  }
  void write_short(std::uint32_t value) {
    const std::uint32_t before = base_;
    base_ += value * (length_ >>= 16);
    if (before > base_) carry();
    if (length_ < coder::min_length) renormalise();
  }
  void write_int(std::uint32_t value) {
    write_short(value & 0xFFFF);
    write_short(value >> 16);
  }

  // Ends the stream: enough bytes that a decoder, which reads four ahead,
  // never reads past them.
  void done();

private:
  void carry();
  void renormalise() {
    do {
      out_->push_back(static_cast<std::uint8_t>(base_ >> 24));
      base_ <<= 8;
    } while ((length_ <<= 8) < coder::min_length);
  }

  std::vector<std::uint8_t> *out_ = nullptr;
  std::size_t start_ = 0;
  std::uint32_t base_ = 0, length_ = 0;
};

// Damaged input shows where the decoder meets what no encoder writes: a
// value at or beyond the interval's length (only the first four bytes can
// put it there; every step after keeps it within), or raw bits beyond the
// count asked for. Those throw laz::damaged; a stream read past its end is
// marked overrun (and reads zeros) for the caller to refuse.
class decoder {
public:
  // Starts on the n bytes at p.
  void init(const std::uint8_t *p, std::size_t n) {
    p_ = start_ = p;
    end_ = p + n;
    overrun_ = false;
    length_ = coder::max_length;
    value_ = 0;
    for (int k = 0; k < 4; ++k) value_ = (value_ << 8) | next();
    if (value_ >= length_) impossible("begins with a value no encoder writes");
  }
  bool overrun() const { return overrun_; }
  // The bytes read so far: an encoder's stream, decoded to its end, is
  // read to its last byte and not beyond.
  std::size_t consumed() const { return static_cast<std::size_t>(p_ - start_); }

  std::uint32_t decode_bit(bit_model &m) {
    const std::uint32_t x = m.zero_prob_ * (length_ >> coder::bit_shift);
    std::uint32_t bit;
    if (value_ < x) {
      bit = 0;
      length_ = x;
      ++m.zero_count_;
    } else {
      bit = 1;
      value_ -= x;
      length_ -= x;
    }
    if (length_ < coder::min_length) renormalise();
    if (--m.until_update_ == 0) m.update();
    return bit;
  }

  std::uint32_t decode_symbol(symbol_model &m) {
    // The symbol whose interval holds the value, by bisection.
    std::uint32_t s = 0, x = 0, y = length_;
    length_ >>= coder::symbol_shift;
    std::uint32_t n = m.symbols_, k = n >> 1;
    do {
      const std::uint32_t z = length_ * m.table_[k];
      if (z > value_) {
        n = k;
        y = z;
      } else {
        s = k;
        x = z;
      }
    } while ((k = (s + n) >> 1) != s);
    value_ -= x;
    length_ = y - x;
    if (length_ < coder::min_length) renormalise();
    ++m.count_[s];
    if (--m.until_update_ == 0) m.update();
    return s;
  }

  std::uint32_t read_bits(std::uint32_t bits) {
    if (bits > 19) {
      const std::uint32_t low = read_short();
      return (read_bits(bits - 16) << 16) | low;
    }
    const std::uint32_t v = value_ / (length_ >>= bits);
    value_ -= length_ * v;
    if (length_ < coder::min_length) renormalise();
    // The rounding left at the top of the interval: no encoder codes there.
    if (v >> bits != 0) impossible("gives more raw bits than asked for");
    return v;
  }
  std::uint32_t read_short() {
    const std::uint32_t v = value_ / (length_ >>= 16);
    value_ -= length_ * v;
    if (length_ < coder::min_length) renormalise();
    if (v >> 16 != 0) impossible("gives more raw bits than asked for");
    return v;
  }
  std::uint32_t read_int() {
    const std::uint32_t low = read_short();
    return (read_short() << 16) | low;
  }

  // Throws laz::damaged saying what the stream did.
  [[noreturn, gnu::cold, gnu::noinline]] static void impossible(const char *what);

private:
  std::uint32_t next() {
    if (p_ < end_) return *p_++;
    overrun_ = true;
    return 0;
  }
  void renormalise() {
    do {
      value_ = (value_ << 8) | next();
    } while ((length_ <<= 8) < coder::min_length);
  }

  const std::uint8_t *p_ = nullptr, *start_ = nullptr, *end_ = nullptr;
  bool overrun_ = false;
  std::uint32_t value_ = 0, length_ = 0;
};

// Integers coded as the difference from a prediction: first the number k
// of bits the difference needs (under one of several contexts), then the
// difference within its interval of k bits, the high bits with a model and
// any beyond bits_high raw. Differences wrap in `bits` bits.
class integer_coder {
public:
  integer_coder(std::uint32_t bits, std::uint32_t contexts, std::uint32_t bits_high = 8);
  void init();

  void compress(encoder &e, std::int32_t predicted, std::int32_t real, std::uint32_t context);
  std::int32_t decompress(decoder &d, std::int32_t predicted, std::uint32_t context);
  // The k of the last value coded: some contexts of the next value depend on it.
  std::uint32_t k() const { return k_; }

private:
  std::uint32_t corr_bits_, bits_high_;
  std::uint32_t corr_range_; // 0 for 32 bits: wrapping is the machine's
  std::int32_t corr_min_, corr_max_;
  std::vector<symbol_model> k_models_;  // one per context
  bit_model zero_or_one_;               // k = 0: the difference is 0 or 1
  std::vector<symbol_model> corrector_; // [k - 1] for k = 1 to corr_bits
  std::uint32_t k_ = 0;
};

} // namespace torva::laz
