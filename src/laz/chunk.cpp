#include "laz/chunk.hpp"

#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "laz/arithmetic.hpp"

namespace torva::laz {

namespace {

// The layers of a chunk in the order of the file; the extra bytes follow.
enum layer : std::size_t {
  layer_xy, // scanner channel, returns, X and Y
  layer_z,
  layer_classification,
  layer_flags,
  layer_intensity,
  layer_scan_angle,
  layer_user_data,
  layer_point_source,
  layer_gps_time,
  point_layers
};
const char *const layer_names[point_layers] = {"coordinates and returns",
                                               "Z",
                                               "classification",
                                               "flags",
                                               "intensity",
                                               "scan angle",
                                               "user data",
                                               "point source",
                                               "GPS time"};

// GPS time differences are coded as multiples of the last difference.
constexpr int gps_multi = 500;                                   // largest multiple coded as such
constexpr int gps_multi_minus = -10;                             // most negative
constexpr int gps_code_full = gps_multi - gps_multi_minus + 1;   // 511: a time coded whole
constexpr int gps_multi_total = gps_multi - gps_multi_minus + 5; // symbols of the model

// The context of a point's X and Y differences by its number of returns n
// (rows) and return number r (columns).
constexpr std::uint8_t return_map[16][16] = {{0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5},
                                             {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
                                             {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3},
                                             {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                             {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                             {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                             {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                             {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
                                             {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4},
                                             {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
                                             {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4},
                                             {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
                                             {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4},
                                             {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
                                             {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5},
                                             {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5}};

// The context of Z: how deep the return lies, n - r, from 0 to 7.
std::uint32_t return_level(std::uint32_t n, std::uint32_t r) {
  const std::uint32_t d = n > r ? n - r : r - n;
  return d < 7 ? d : 7;
}

std::uint32_t get_u32(const std::uint8_t *p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
void put_u32(std::vector<std::uint8_t> &out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// A format 6 record's fields as the coder sees them.
struct point14 {
  std::int32_t x = 0, y = 0, z = 0;
  std::uint32_t intensity = 0;
  std::uint32_t r = 0, n = 0; // return number, number of returns
  std::uint32_t flags = 0; // edge of flight line << 5 | scan direction << 4 | classification flags
  std::uint32_t channel = 0; // scanner channel
  std::uint32_t classification = 0, user_data = 0;
  std::int32_t scan_angle = 0; // 16 bits, signed
  std::uint32_t source = 0;    // point source ID
  std::uint64_t gps = 0;       // the bits of the GPS time
  bool gps_changed = false;    // from the point before in its channel

  void read(const std::uint8_t *p) {
    x = static_cast<std::int32_t>(get_u32(p));
    y = static_cast<std::int32_t>(get_u32(p + 4));
    z = static_cast<std::int32_t>(get_u32(p + 8));
    intensity = p[12] | std::uint32_t{p[13]} << 8;
    r = p[14] & 0x0F;
    n = p[14] >> 4;
    flags = (p[15] & 0x0F) | ((p[15] >> 6) & 1) << 4 | (p[15] >> 7) << 5;
    channel = (p[15] >> 4) & 3;
    classification = p[16];
    user_data = p[17];
    scan_angle = static_cast<std::int16_t>(p[18] | p[19] << 8);
    source = p[20] | std::uint32_t{p[21]} << 8;
    gps = std::uint64_t{get_u32(p + 22)} | std::uint64_t{get_u32(p + 26)} << 32;
  }
  void write(std::uint8_t *p) const {
    const auto put = [](std::uint8_t *q, std::uint64_t v, int bytes) {
      for (int k = 0; k < bytes; ++k) q[k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    put(p, static_cast<std::uint32_t>(x), 4);
    put(p + 4, static_cast<std::uint32_t>(y), 4);
    put(p + 8, static_cast<std::uint32_t>(z), 4);
    put(p + 12, intensity, 2);
    p[14] = static_cast<std::uint8_t>(r | n << 4);
    p[15] = static_cast<std::uint8_t>((flags & 0x0F) | channel << 4 | ((flags >> 4) & 1) << 6 |
                                      ((flags >> 5) & 1) << 7);
    p[16] = static_cast<std::uint8_t>(classification);
    p[17] = static_cast<std::uint8_t>(user_data);
    put(p + 18, static_cast<std::uint16_t>(scan_angle), 2);
    put(p + 20, source, 2);
    put(p + 22, gps, 8);
  }
};

// The median of the last five values, kept sorted as they come.
class median5 {
public:
  void init() {
    v_.fill(0);
    high_ = true;
  }
  std::int32_t get() const { return v_[2]; }
  void add(std::int32_t x) {
    if (high_) {
      if (x < v_[2]) {
        v_[4] = v_[3];
        v_[3] = v_[2];
        if (x < v_[0]) {
          v_[2] = v_[1];
          v_[1] = v_[0];
          v_[0] = x;
        } else if (x < v_[1]) {
          v_[2] = v_[1];
          v_[1] = x;
        } else {
          v_[2] = x;
        }
      } else {
        if (x < v_[3]) {
          v_[4] = v_[3];
          v_[3] = x;
        } else {
          v_[4] = x;
        }
        high_ = false;
      }
    } else {
      if (v_[2] < x) {
        v_[0] = v_[1];
        v_[1] = v_[2];
        if (v_[4] < x) {
          v_[2] = v_[3];
          v_[3] = v_[4];
          v_[4] = x;
        } else if (v_[3] < x) {
          v_[2] = v_[3];
          v_[3] = x;
        } else {
          v_[2] = x;
        }
      } else {
        if (v_[1] < x) {
          v_[0] = v_[1];
          v_[1] = x;
        } else {
          v_[0] = x;
        }
        high_ = true;
      }
    }
  }

private:
  std::array<std::int32_t, 5> v_{};
  bool high_ = true;
};

// Models a chunk uses only under some contexts, started when first used.
class model_set {
public:
  model_set(std::size_t count, std::uint32_t symbols) {
    models_.reserve(count);
    for (std::size_t k = 0; k < count; ++k) models_.emplace_back(symbols);
  }
  void reset() { ready_ = 0; }
  symbol_model &operator[](std::size_t k) {
    if (!(ready_ >> k & 1)) {
      models_[k].init();
      ready_ |= std::uint64_t{1} << k;
    }
    return models_[k];
  }

private:
  std::vector<symbol_model> models_; // at most 64
  std::uint64_t ready_ = 0;
};

std::vector<symbol_model> models(std::size_t count, std::uint32_t symbols) {
  std::vector<symbol_model> m;
  m.reserve(count);
  for (std::size_t k = 0; k < count; ++k) m.emplace_back(symbols);
  return m;
}

// Everything a scanner channel's points are coded with.
struct channel_state {
  channel_state() : changed_values(models(8, 128)) {}

  bool unused = true;
  point14 last;
  std::array<std::uint32_t, 8> last_intensity{};
  std::array<median5, 12> last_dx, last_dy;
  std::array<std::int32_t, 8> last_z{};

  std::vector<symbol_model> changed_values;
  symbol_model scanner_channel{3};
  model_set number_of_returns{16, 16}, return_number{16, 16};
  symbol_model return_number_gps_same{13};
  integer_coder dx{32, 2}, dy{32, 22}, z{32, 20};
  model_set classification{64, 256}, flags{64, 64}, user_data{64, 256};
  integer_coder intensity{16, 4}, scan_angle{16, 2}, source{16, 1};

  // GPS times: up to four sequences, each with its last time and the last
  // difference within it.
  symbol_model gps_multi_model{gps_multi_total}, gps_0diff_model{5};
  integer_coder gps{32, 9};
  std::uint32_t seq_last = 0, seq_next = 0;
  std::array<std::uint64_t, 4> seq_time{};
  std::array<std::int32_t, 4> seq_diff{}, seq_extreme{};

  // Starts the channel's coding from the point before.
  void start(const point14 &from) {
    for (symbol_model &m : changed_values) m.init();
    scanner_channel.init();
    number_of_returns.reset();
    return_number.reset();
    return_number_gps_same.init();
    dx.init();
    dy.init();
    for (median5 &m : last_dx) m.init();
    for (median5 &m : last_dy) m.init();
    z.init();
    last_z.fill(from.z);
    classification.reset();
    flags.reset();
    user_data.reset();
    intensity.init();
    last_intensity.fill(from.intensity);
    scan_angle.init();
    source.init();
    gps_multi_model.init();
    gps_0diff_model.init();
    gps.init();
    seq_last = seq_next = 0;
    seq_diff.fill(0);
    seq_extreme.fill(0);
    seq_time = {from.gps, 0, 0, 0};
    last = from;
    last.gps_changed = false;
    unused = false;
  }
};

// The extra bytes have contexts of their own, numbered like the scanner
// channels but not always the point's channel: the format's writers hand
// the extra bytes the channel of a point that changes channel and context 0
// for every other point, and on a change to a context already used they
// keep coding against the last bytes of the context before. Decoders in
// the field do the same; so must this coder.
struct byte_context {
  explicit byte_context(std::size_t extra_bytes)
      : models(laz::models(extra_bytes, 256)), last(extra_bytes, 0) {}
  bool unused = true;
  std::vector<symbol_model> models; // one per extra byte
  std::vector<std::uint8_t> last;

  void start(const std::uint8_t *from) {
    for (symbol_model &m : models) m.init();
    if (!last.empty()) std::memcpy(last.data(), from, last.size());
    unused = false;
  }
};

// The quotient of two time differences rounded to an integer, as a float
// (the format's arithmetic); beyond a thousand only the sign matters.
int time_multiple(std::int32_t diff, std::int32_t last) {
  const float f = static_cast<float>(diff) / static_cast<float>(last);
  if (f >= 1000.0f) return 1000;
  if (f <= -1000.0f) return -1000;
  return f >= 0 ? static_cast<int>(f + 0.5f) : static_cast<int>(f - 0.5f);
}

std::int32_t wrap_mul(int multiple, std::int32_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(multiple) *
                                   static_cast<std::uint32_t>(v));
}

// A 64-bit difference that fits in 32 bits, in *d.
bool small_difference(std::uint64_t a, std::uint64_t b, std::int32_t *d) {
  const auto d64 = static_cast<std::int64_t>(a - b);
  *d = static_cast<std::int32_t>(d64);
  return d64 == *d;
}

} // namespace

struct chunk_state {
  explicit chunk_state(std::size_t extra_bytes)
      : extra_bytes(extra_bytes),
        record(point14_size + extra_bytes), bytes{byte_context(extra_bytes),
                                                  byte_context(extra_bytes),
                                                  byte_context(extra_bytes),
                                                  byte_context(extra_bytes)},
        layers(point_layers + extra_bytes), coders(point_layers + extra_bytes),
        decoders(point_layers + extra_bytes), changed(point_layers + extra_bytes, 0) {}

  std::size_t extra_bytes, record;
  std::array<channel_state, 4> channels;
  std::uint32_t current = 0;
  std::array<byte_context, 4> bytes;
  std::uint32_t bytes_current = 0;
  std::vector<std::vector<std::uint8_t>> layers; // the encoder's output per layer
  std::vector<encoder> coders;
  std::vector<decoder> decoders;
  std::vector<char> changed; // encoder: the layer's values changed; decoder: it has bytes

  void start(const std::uint8_t *first) {
    for (channel_state &c : channels) c.unused = true;
    for (byte_context &b : bytes) b.unused = true;
    point14 p;
    p.read(first);
    current = bytes_current = p.channel;
    channels[current].start(p);
    bytes[current].start(first + point14_size);
  }

  // The context of the extra bytes of a point (see byte_context) and the
  // last bytes they are coded against.
  byte_context &byte_context_for(bool switched, std::uint8_t **last) {
    const std::uint32_t context = switched ? current : 0;
    *last = bytes[bytes_current].last.data();
    if (bytes_current != context) {
      bytes_current = context;
      byte_context &b = bytes[context];
      if (b.unused) {
        b.start(*last);
        *last = b.last.data();
      }
    }
    return bytes[context];
  }

  void encode(const std::uint8_t *rec);
  void encode_time(channel_state &c, std::uint64_t t);
  void decode(std::uint8_t *rec);
  std::uint64_t decode_time(channel_state &c);
};

void chunk_state::encode(const std::uint8_t *rec) {
  point14 p;
  p.read(rec);
  channel_state *c = &channels[current];
  const point14 *last = &c->last;
  encoder &xy = coders[layer_xy];

  // The context of the last point's return and whether its time changed.
  const std::uint32_t lpr =
      (last->r == 1 ? 1 : 0) + (last->r >= last->n ? 2 : 0) + (last->gps_changed ? 4 : 0);
  if (p.channel != current && !channels[p.channel].unused) last = &channels[p.channel].last;

  const bool source_change = p.source != last->source;
  // Compared as bits: -0 and 0 are different times to keep.
  const bool gps_change = p.gps != last->gps;
  const bool angle_change = p.scan_angle != last->scan_angle;
  const std::uint32_t last_n = last->n, last_r = last->r;
  std::uint32_t changed_values = (p.channel != current ? 1U : 0U) << 6 |
                                 (source_change ? 1U : 0U) << 5 | (gps_change ? 1U : 0U) << 4 |
                                 (angle_change ? 1U : 0U) << 3 | (p.n != last_n ? 1U : 0U) << 2;
  if (p.r != last_r) {
    if (p.r == ((last_r + 1) & 15)) {
      changed_values |= 1;
    } else if (p.r == ((last_r + 15) & 15)) {
      changed_values |= 2;
    } else {
      changed_values |= 3;
    }
  }
  xy.encode_symbol(c->changed_values[lpr], changed_values);

  if (changed_values & (1 << 6)) {
    xy.encode_symbol(c->scanner_channel, (p.channel - current + 3) & 3);
    channel_state &next = channels[p.channel];
    if (next.unused) {
      next.start(c->last);
      last = &next.last;
    }
    current = p.channel;
    c = &next;
  }
  if (changed_values & (1 << 2)) xy.encode_symbol(c->number_of_returns[last_n], p.n);
  if ((changed_values & 3) == 3) {
    if (gps_change) {
      xy.encode_symbol(c->return_number[last_r], p.r);
    } else {
      // 2 to 14 returns on, modulo 16.
      xy.encode_symbol(c->return_number_gps_same, (p.r - last_r - 2) & 15);
    }
  }

  const std::uint32_t m = return_map[p.n][p.r], l = return_level(p.n, p.r);
  const std::uint32_t cpr = (p.r == 1 ? 1 : 0) + (p.r >= p.n ? 2 : 0);
  const std::uint32_t single = p.n == 1 ? 1 : 0;
  const std::uint32_t mg = m << 1 | (gps_change ? 1 : 0);

  const auto diff = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
  };
  const std::int32_t dx = diff(p.x, last->x);
  c->dx.compress(xy, c->last_dx[mg].get(), dx, single);
  c->last_dx[mg].add(dx);
  std::uint32_t k = c->dx.k();
  const std::int32_t dy = diff(p.y, last->y);
  c->dy.compress(xy, c->last_dy[mg].get(), dy, single + (k < 20 ? (k & ~1U) : 20));
  c->last_dy[mg].add(dy);

  k = (c->dx.k() + c->dy.k()) / 2;
  c->z.compress(coders[layer_z], c->last_z[l], p.z, single + (k < 18 ? (k & ~1U) : 18));
  c->last_z[l] = p.z;

  if (p.classification != last->classification) changed[layer_classification] = 1;
  const std::uint32_t ccc = ((last->classification & 0x1F) << 1) + (cpr == 3 ? 1 : 0);
  coders[layer_classification].encode_symbol(c->classification[ccc], p.classification);

  if (p.flags != last->flags) changed[layer_flags] = 1;
  coders[layer_flags].encode_symbol(c->flags[last->flags], p.flags);

  if (p.intensity != last->intensity) changed[layer_intensity] = 1;
  const std::uint32_t ci = cpr << 1 | (gps_change ? 1 : 0);
  c->intensity.compress(coders[layer_intensity], static_cast<std::int32_t>(c->last_intensity[ci]),
                        static_cast<std::int32_t>(p.intensity), cpr);
  c->last_intensity[ci] = p.intensity;

  if (angle_change) {
    changed[layer_scan_angle] = 1;
    c->scan_angle.compress(coders[layer_scan_angle], last->scan_angle, p.scan_angle,
                           gps_change ? 1 : 0);
  }

  if (p.user_data != last->user_data) changed[layer_user_data] = 1;
  coders[layer_user_data].encode_symbol(c->user_data[last->user_data / 4], p.user_data);

  if (source_change) {
    changed[layer_point_source] = 1;
    c->source.compress(coders[layer_point_source], static_cast<std::int32_t>(last->source),
                       static_cast<std::int32_t>(p.source), 0);
  }

  if (gps_change) {
    changed[layer_gps_time] = 1;
    encode_time(*c, p.gps);
  }
  c->last = p;
  c->last.gps_changed = gps_change;

  // The extra bytes, each as its difference from the last.
  if (extra_bytes == 0) return;
  std::uint8_t *lb = nullptr;
  byte_context &bc = byte_context_for(changed_values & (1 << 6), &lb);
  const std::uint8_t *b = rec + point14_size;
  for (std::size_t i = 0; i < extra_bytes; ++i) {
    const std::uint32_t d = (b[i] - lb[i]) & 0xFFU;
    coders[point_layers + i].encode_symbol(bc.models[i], d);
    if (d != 0) {
      changed[point_layers + i] = 1;
      lb[i] = b[i];
    }
  }
}

void chunk_state::encode_time(channel_state &c, std::uint64_t t) {
  encoder &e = coders[layer_gps_time];
  std::int32_t d = 0;
  // At most one switch to another sequence: the time is then within it.
  for (;;) {
    const std::uint32_t s = c.seq_last;
    if (small_difference(t, c.seq_time[s], &d)) {
      if (c.seq_diff[s] == 0) {
        e.encode_symbol(c.gps_0diff_model, 0);
        c.gps.compress(e, 0, d, 0);
        c.seq_diff[s] = d;
        c.seq_extreme[s] = 0;
      } else {
        const std::int32_t last = c.seq_diff[s];
        const int multi = time_multiple(d, last);
        // An extreme multiple that persists becomes the new difference.
        const auto extreme = [&] {
          if (++c.seq_extreme[s] > 3) {
            c.seq_diff[s] = d;
            c.seq_extreme[s] = 0;
          }
        };
        if (multi == 1) {
          e.encode_symbol(c.gps_multi_model, 1);
          c.gps.compress(e, last, d, 1);
          c.seq_extreme[s] = 0;
        } else if (multi > 0 && multi < gps_multi) {
          e.encode_symbol(c.gps_multi_model, static_cast<std::uint32_t>(multi));
          c.gps.compress(e, wrap_mul(multi, last), d, multi < 10 ? 2 : 3);
        } else if (multi >= gps_multi) {
          e.encode_symbol(c.gps_multi_model, gps_multi);
          c.gps.compress(e, wrap_mul(gps_multi, last), d, 4);
          extreme();
        } else if (multi < 0 && multi > gps_multi_minus) {
          e.encode_symbol(c.gps_multi_model, static_cast<std::uint32_t>(gps_multi - multi));
          c.gps.compress(e, wrap_mul(multi, last), d, 5);
        } else if (multi < 0) {
          e.encode_symbol(c.gps_multi_model, gps_multi - gps_multi_minus);
          c.gps.compress(e, wrap_mul(gps_multi_minus, last), d, 6);
          extreme();
        } else {
          e.encode_symbol(c.gps_multi_model, 0);
          c.gps.compress(e, 0, d, 7);
          extreme();
        }
      }
      c.seq_time[s] = t;
      return;
    }
    // Far from this sequence: maybe near another one.
    std::uint32_t other = 1;
    while (other < 4 && !small_difference(t, c.seq_time[(s + other) & 3], &d)) ++other;
    symbol_model &m = c.seq_diff[s] == 0 ? c.gps_0diff_model : c.gps_multi_model;
    const std::uint32_t base = c.seq_diff[s] == 0 ? 1 : gps_code_full;
    if (other < 4) {
      e.encode_symbol(m, base + other);
      c.seq_last = (s + other) & 3;
      continue;
    }
    // A new sequence, its time coded whole.
    e.encode_symbol(m, base);
    c.gps.compress(e, static_cast<std::int32_t>(c.seq_time[s] >> 32),
                   static_cast<std::int32_t>(t >> 32), 8);
    e.write_int(static_cast<std::uint32_t>(t));
    c.seq_next = (c.seq_next + 1) & 3;
    c.seq_last = c.seq_next;
    c.seq_diff[c.seq_last] = 0;
    c.seq_extreme[c.seq_last] = 0;
    c.seq_time[c.seq_last] = t;
    return;
  }
}

void chunk_state::decode(std::uint8_t *rec) {
  channel_state *c = &channels[current];
  point14 *last = &c->last;
  decoder &xy = decoders[layer_xy];

  const std::uint32_t lpr =
      (last->r == 1 ? 1 : 0) + (last->r >= last->n ? 2 : 0) + (last->gps_changed ? 4 : 0);
  const std::uint32_t changed_values = xy.decode_symbol(c->changed_values[lpr]);
  if (changed_values & (1 << 6)) {
    const std::uint32_t channel = (current + xy.decode_symbol(c->scanner_channel) + 1) & 3;
    channel_state &next = channels[channel];
    if (next.unused) next.start(c->last);
    current = channel;
    c = &next;
    last = &c->last;
    last->channel = channel;
  }
  const bool source_change = changed_values & (1 << 5);
  const bool gps_change = changed_values & (1 << 4);
  const bool angle_change = changed_values & (1 << 3);
  // An encoder keeps the layer of every field it codes.
  const std::pair<bool, layer> coded[] = {{source_change, layer_point_source},
                                          {gps_change, layer_gps_time},
                                          {angle_change, layer_scan_angle}};
  for (const auto &[change, in] : coded)
    if (change && !changed[in])
      throw damaged(std::string("a point's ") + layer_names[in] +
                    " changes in a chunk without its layer");

  const std::uint32_t last_r = last->r;
  if (changed_values & (1 << 2)) last->n = xy.decode_symbol(c->number_of_returns[last->n]);
  switch (changed_values & 3) {
  case 1:
    last->r = (last_r + 1) & 15;
    break;
  case 2:
    last->r = (last_r + 15) & 15;
    break;
  case 3:
    last->r = gps_change ? xy.decode_symbol(c->return_number[last_r])
                         : (last_r + xy.decode_symbol(c->return_number_gps_same) + 2) & 15;
    break;
  default:
    break;
  }
  const std::uint32_t n = last->n, r = last->r;
  const std::uint32_t m = return_map[n][r], l = return_level(n, r);
  const std::uint32_t cpr = (r == 1 ? 1 : 0) + (r >= n ? 2 : 0);
  const std::uint32_t single = n == 1 ? 1 : 0;
  const std::uint32_t mg = m << 1 | (gps_change ? 1 : 0);

  const auto sum = [](std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
  };
  const std::int32_t dx = c->dx.decompress(xy, c->last_dx[mg].get(), single);
  last->x = sum(last->x, dx);
  c->last_dx[mg].add(dx);
  std::uint32_t k = c->dx.k();
  const std::int32_t dy =
      c->dy.decompress(xy, c->last_dy[mg].get(), single + (k < 20 ? (k & ~1U) : 20));
  last->y = sum(last->y, dy);
  c->last_dy[mg].add(dy);

  if (changed[layer_z]) {
    k = (c->dx.k() + c->dy.k()) / 2;
    last->z = c->z.decompress(decoders[layer_z], c->last_z[l], single + (k < 18 ? (k & ~1U) : 18));
    c->last_z[l] = last->z;
  }
  if (changed[layer_classification]) {
    const std::uint32_t ccc = ((last->classification & 0x1F) << 1) + (cpr == 3 ? 1 : 0);
    last->classification = decoders[layer_classification].decode_symbol(c->classification[ccc]);
  }
  if (changed[layer_flags])
    last->flags = decoders[layer_flags].decode_symbol(c->flags[last->flags]);
  if (changed[layer_intensity]) {
    const std::uint32_t ci = cpr << 1 | (gps_change ? 1 : 0);
    const auto v = static_cast<std::uint32_t>(c->intensity.decompress(
        decoders[layer_intensity], static_cast<std::int32_t>(c->last_intensity[ci]), cpr));
    c->last_intensity[ci] = last->intensity = v & 0xFFFF;
  }
  if (angle_change)
    last->scan_angle = static_cast<std::int16_t>(
        c->scan_angle.decompress(decoders[layer_scan_angle], last->scan_angle, gps_change ? 1 : 0));
  if (changed[layer_user_data])
    last->user_data = decoders[layer_user_data].decode_symbol(c->user_data[last->user_data / 4]);
  if (source_change)
    last->source = static_cast<std::uint32_t>(c->source.decompress(
                       decoders[layer_point_source], static_cast<std::int32_t>(last->source), 0)) &
                   0xFFFF;
  if (gps_change) last->gps = decode_time(*c);

  last->write(rec);
  last->gps_changed = gps_change;

  if (extra_bytes == 0) return;
  std::uint8_t *lb = nullptr;
  byte_context &bc = byte_context_for(changed_values & (1 << 6), &lb);
  std::uint8_t *b = rec + point14_size;
  for (std::size_t i = 0; i < extra_bytes; ++i) {
    if (changed[point_layers + i])
      lb[i] =
          static_cast<std::uint8_t>(lb[i] + decoders[point_layers + i].decode_symbol(bc.models[i]));
    b[i] = lb[i];
  }
}

std::uint64_t chunk_state::decode_time(channel_state &c) {
  decoder &d = decoders[layer_gps_time];
  // An encoder switches to another sequence only for a time within it: at
  // most once per time, and never to code the time whole.
  for (bool switched = false;; switched = true) {
    const auto again = [&] {
      if (switched) throw damaged("the GPS time layer switches to a time sequence it does not use");
    };
    const std::uint32_t s = c.seq_last;
    if (c.seq_diff[s] == 0) {
      const std::uint32_t sym = d.decode_symbol(c.gps_0diff_model);
      if (sym == 0) {
        const std::int32_t diff = c.gps.decompress(d, 0, 0);
        c.seq_diff[s] = diff;
        c.seq_time[s] += static_cast<std::uint64_t>(static_cast<std::int64_t>(diff));
        c.seq_extreme[s] = 0;
        return c.seq_time[s];
      }
      again();
      if (sym >= 2) {
        c.seq_last = (s + sym - 1) & 3;
        continue;
      }
    } else {
      const std::uint32_t sym = d.decode_symbol(c.gps_multi_model);
      const std::int32_t last = c.seq_diff[s];
      if (sym < gps_code_full) {
        std::int32_t diff = 0;
        const auto extreme = [&] {
          if (++c.seq_extreme[s] > 3) {
            c.seq_diff[s] = diff;
            c.seq_extreme[s] = 0;
          }
        };
        const int multi = static_cast<int>(sym);
        if (multi == 1) {
          diff = c.gps.decompress(d, last, 1);
          c.seq_extreme[s] = 0;
        } else if (multi == 0) {
          diff = c.gps.decompress(d, 0, 7);
          extreme();
        } else if (multi < gps_multi) {
          diff = c.gps.decompress(d, wrap_mul(multi, last), multi < 10 ? 2 : 3);
        } else if (multi == gps_multi) {
          diff = c.gps.decompress(d, wrap_mul(gps_multi, last), 4);
          extreme();
        } else if (gps_multi - multi > gps_multi_minus) {
          diff = c.gps.decompress(d, wrap_mul(gps_multi - multi, last), 5);
        } else {
          diff = c.gps.decompress(d, wrap_mul(gps_multi_minus, last), 6);
          extreme();
        }
        c.seq_time[s] += static_cast<std::uint64_t>(static_cast<std::int64_t>(diff));
        return c.seq_time[s];
      }
      again();
      if (sym > gps_code_full) {
        c.seq_last = (s + sym - gps_code_full) & 3;
        continue;
      }
    }
    // A time coded whole, starting a new sequence.
    const auto high = static_cast<std::uint32_t>(
        c.gps.decompress(d, static_cast<std::int32_t>(c.seq_time[s] >> 32), 8));
    const std::uint32_t low = d.read_int();
    c.seq_next = (c.seq_next + 1) & 3;
    c.seq_last = c.seq_next;
    c.seq_time[c.seq_last] = std::uint64_t{high} << 32 | low;
    c.seq_diff[c.seq_last] = 0;
    c.seq_extreme[c.seq_last] = 0;
    return c.seq_time[c.seq_last];
  }
}

chunk_encoder::chunk_encoder(std::size_t extra_bytes)
    : s_(std::make_unique<chunk_state>(extra_bytes)) {}
chunk_encoder::~chunk_encoder() = default;

void chunk_encoder::encode(const std::uint8_t *p, std::size_t n, std::vector<std::uint8_t> &out) {
  if (n == 0) return;
  chunk_state &s = *s_;
  const std::size_t layers = s.layers.size();
  for (std::size_t i = 0; i < layers; ++i) {
    s.layers[i].clear();
    s.coders[i].init(s.layers[i]);
    s.changed[i] = 0;
  }
  // The coordinates and Z are always kept, changing or not.
  s.changed[layer_xy] = s.changed[layer_z] = 1;
  // The first point as it is; the others coded from it.
  out.insert(out.end(), p, p + s.record);
  s.start(p);
  for (std::size_t k = 1; k < n; ++k) s.encode(p + k * s.record);

  put_u32(out, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < layers; ++i) {
    if (s.changed[i]) s.coders[i].done();
    put_u32(out, s.changed[i] ? static_cast<std::uint32_t>(s.layers[i].size()) : 0);
  }
  for (std::size_t i = 0; i < layers; ++i)
    if (s.changed[i]) out.insert(out.end(), s.layers[i].begin(), s.layers[i].end());
}

chunk_decoder::chunk_decoder(std::size_t extra_bytes)
    : s_(std::make_unique<chunk_state>(extra_bytes)) {}
chunk_decoder::~chunk_decoder() = default;

std::size_t chunk_decoder::decode(const std::uint8_t *p, std::size_t size, std::size_t n,
                                  std::uint8_t *out) {
  if (n == 0) throw damaged("a chunk of no points");
  chunk_state &s = *s_;
  const std::size_t layers = s.layers.size();
  const std::size_t head = s.record + 4 + 4 * layers;
  if (size < head)
    throw damaged("the chunk ends within its first point or its layer sizes (" +
                  std::to_string(size) + " bytes)");
  const std::uint32_t count = get_u32(p + s.record);
  if (count != n)
    throw damaged("the chunk holds " + std::to_string(count) + " points where " +
                  std::to_string(n) + " are due");
  std::size_t at = head;
  std::vector<std::uint32_t> sizes(layers);
  for (std::size_t i = 0; i < layers; ++i) {
    sizes[i] = get_u32(p + s.record + 4 + 4 * i);
    if (sizes[i] > size - at)
      throw damaged("the chunk's layers run past its end (" + std::to_string(size) + " bytes)");
    at += sizes[i];
  }
  std::size_t from = head;
  for (std::size_t i = 0; i < layers; ++i) {
    s.changed[i] = sizes[i] > 0 ? 1 : 0;
    if (sizes[i] > 0) s.decoders[i].init(p + from, sizes[i]);
    from += sizes[i];
  }
  if (n > 1 && !s.changed[layer_xy]) throw damaged("the chunk has no coordinates layer");

  const auto layer_name = [](std::size_t i) {
    return i < point_layers ? std::string(layer_names[i])
                            : "extra byte " + std::to_string(i - point_layers + 1);
  };
  const auto check = [&] {
    for (std::size_t i = 0; i < layers; ++i)
      if (s.changed[i] && s.decoders[i].overrun())
        throw damaged("the chunk's " + layer_name(i) + " layer ends before its points");
  };
  std::memcpy(out, p, s.record);
  s.start(p);
  try {
    for (std::size_t k = 1; k < n; ++k) {
      s.decode(out + k * s.record);
      // Damaged layers end early: no need to decode the rest of the chunk
      // from zeros.
      if (k % 4096 == 0) check();
    }
  } catch (const damaged &) {
    check(); // a layer that ended early is the cause, whatever its zeros decoded to
    throw;
  }
  check();
  // An encoder's layer ends with the bytes its last point needs (the
  // format's encoders end a stream with two or three zeros so that a
  // decoder reads it to its end, no further): a layer read to another
  // length was not decoded as it was coded.
  for (std::size_t i = 0; i < layers; ++i)
    if (s.changed[i] && s.decoders[i].consumed() != sizes[i])
      throw damaged("the chunk's " + layer_name(i) + " layer of " + std::to_string(sizes[i]) +
                    " bytes decodes from " + std::to_string(s.decoders[i].consumed()));
  return at;
}

} // namespace torva::laz
