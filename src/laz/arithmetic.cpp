#include "laz/arithmetic.hpp"

#include <limits>

namespace torva::laz {

symbol_model::symbol_model(std::uint32_t symbols) : symbols_(symbols), last_(symbols - 1) {
  if (symbols < 2 || symbols > 2048) throw std::logic_error("symbol model of 2 to 2048 symbols");
  table_ = std::make_unique<std::uint32_t[]>(2 * std::size_t{symbols});
  count_ = table_.get() + symbols;
  init();
}

void symbol_model::init() {
  total_ = 0;
  cycle_ = symbols_;
  for (std::uint32_t k = 0; k < symbols_; ++k) count_[k] = 1;
  update();
  until_update_ = cycle_ = (symbols_ + 6) >> 1;
}

void symbol_model::update() {
  if ((total_ += cycle_) > coder::symbol_max_count) {
    total_ = 0;
    for (std::uint32_t k = 0; k < symbols_; ++k) total_ += (count_[k] = (count_[k] + 1) >> 1);
  }
  const std::uint32_t scale = 0x80000000U / total_;
  std::uint32_t sum = 0;
  for (std::uint32_t k = 0; k < symbols_; ++k) {
    table_[k] = (scale * sum) >> (31 - coder::symbol_shift);
    sum += count_[k];
  }
  cycle_ = (5 * cycle_) >> 2;
  const std::uint32_t most = (symbols_ + 6) << 3;
  if (cycle_ > most) cycle_ = most;
  until_update_ = cycle_;
}

void encoder::carry() {
  // The bytes already out are a number the carry adds one to.
  std::size_t k = out_->size();
  while (k > start_) {
    std::uint8_t &b = (*out_)[--k];
    if (b != 0xFF) {
      ++b;
      return;
    }
    b = 0;
  }
}

void encoder::done() {
  const std::uint32_t before = base_;
  bool another = true;
  if (length_ > 2 * coder::min_length) {
    base_ += coder::min_length;
    length_ = coder::min_length >> 1;
  } else {
    base_ += coder::min_length >> 1;
    length_ = coder::min_length >> 9;
    another = false;
  }
  if (before > base_) carry();
  renormalise();
  out_->push_back(0);
  out_->push_back(0);
  if (another) out_->push_back(0);
}

void decoder::impossible(const char *what) {
  throw damaged(std::string("the stream ") + what);
}

integer_coder::integer_coder(std::uint32_t bits, std::uint32_t contexts, std::uint32_t bits_high)
    : bits_high_(bits_high) {
  if (bits > 0 && bits < 32) {
    corr_bits_ = bits;
    corr_range_ = 1U << bits;
    corr_min_ = -static_cast<std::int32_t>(corr_range_ / 2);
    corr_max_ = static_cast<std::int32_t>(corr_range_ / 2 - 1);
  } else {
    corr_bits_ = 32;
    corr_range_ = 0;
    corr_min_ = std::numeric_limits<std::int32_t>::min();
    corr_max_ = std::numeric_limits<std::int32_t>::max();
  }
  k_models_.reserve(contexts);
  for (std::uint32_t c = 0; c < contexts; ++c) k_models_.emplace_back(corr_bits_ + 1);
  corrector_.reserve(corr_bits_);
  for (std::uint32_t k = 1; k <= corr_bits_; ++k)
    corrector_.emplace_back(1U << (k <= bits_high_ ? k : bits_high_));
}

void integer_coder::init() {
  for (symbol_model &m : k_models_) m.init();
  zero_or_one_.init();
  for (symbol_model &m : corrector_) m.init();
}

void integer_coder::compress(encoder &e, std::int32_t predicted, std::int32_t real,
                             std::uint32_t context) {
  // The difference, folded into the range of corr_bits bits.
  std::int32_t c = static_cast<std::int32_t>(static_cast<std::uint32_t>(real) -
                                             static_cast<std::uint32_t>(predicted));
  if (corr_range_ != 0) {
    if (c < corr_min_) {
      c += static_cast<std::int32_t>(corr_range_);
    } else if (c > corr_max_) {
      c -= static_cast<std::int32_t>(corr_range_);
    }
  }
  // The smallest k with c in [-(2^k - 1), 2^k].
  std::uint32_t a = c <= 0 ? 0U - static_cast<std::uint32_t>(c) : static_cast<std::uint32_t>(c) - 1;
  std::uint32_t k = 0;
  while (a != 0) {
    a >>= 1;
    ++k;
  }
  k_ = k;
  e.encode_symbol(k_models_[context], k);
  if (k == 0) {
    e.encode_bit(zero_or_one_, static_cast<std::uint32_t>(c));
    return;
  }
  if (k == 32) return; // only the lowest 32-bit integer needs 32 bits
  // c as an offset of k bits from the interval's start.
  std::uint32_t u =
      c < 0 ? static_cast<std::uint32_t>(c) + ((1U << k) - 1) : static_cast<std::uint32_t>(c) - 1;
  if (k <= bits_high_) {
    e.encode_symbol(corrector_[k - 1], u);
  } else {
    const std::uint32_t low_bits = k - bits_high_;
    e.encode_symbol(corrector_[k - 1], u >> low_bits);
    e.write_bits(low_bits, u & ((1U << low_bits) - 1));
  }
}

std::int32_t integer_coder::decompress(decoder &d, std::int32_t predicted, std::uint32_t context) {
  const std::uint32_t k = d.decode_symbol(k_models_[context]);
  k_ = k;
  std::uint32_t c;
  if (k == 0) {
    c = d.decode_bit(zero_or_one_);
  } else if (k < 32) {
    std::uint32_t u;
    if (k <= bits_high_) {
      u = d.decode_symbol(corrector_[k - 1]);
    } else {
      const std::uint32_t low_bits = k - bits_high_;
      u = d.decode_symbol(corrector_[k - 1]);
      u = (u << low_bits) | d.read_bits(low_bits);
    }
    // An encoder folds every difference into [corr_min, corr_max]; the
    // intervals of the two largest k reach beyond it.
    const std::int64_t wide =
        u >= (1U << (k - 1)) ? std::int64_t{u} + 1 : std::int64_t{u} - ((std::int64_t{1} << k) - 1);
    if (wide < corr_min_ || wide > corr_max_)
      decoder::impossible("gives a difference outside the range of its values");
    c = static_cast<std::uint32_t>(wide);
  } else {
    c = static_cast<std::uint32_t>(corr_min_);
  }
  std::uint32_t real = static_cast<std::uint32_t>(predicted) + c;
  if (corr_range_ != 0) real &= corr_range_ - 1;
  return static_cast<std::int32_t>(real);
}

} // namespace torva::laz
