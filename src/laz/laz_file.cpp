#include "laz/laz_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "laz/arithmetic.hpp"
#include "text/replace_file.hpp"
#include "text/stop.hpp"
#include "text/unique_fd.hpp"

namespace torva::laz {

namespace {

constexpr std::size_t vlr_header = 54;
constexpr char laszip_user[] = "laszip encoded";
constexpr std::uint16_t laszip_record_id = 22204;
constexpr std::size_t laszip_fixed = 34; // the record's payload before its items
constexpr std::uint16_t item_point14 = 10, item_byte14 = 14, item_version = 3;
constexpr std::uint16_t layered_chunked = 3; // the compressor of LAS 1.4 points
constexpr std::uint8_t format6 = 6, compressed_bit = 0x80;
constexpr std::size_t evlr_start_at = 235, evlr_count_at = 243; // header fields

std::uint64_t get(std::string_view b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int k = bytes - 1; k >= 0; --k) v = v << 8 | static_cast<unsigned char>(b[at + k]);
  return v;
}
void put(std::string &b, std::size_t at, std::uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) b[at + k] = static_cast<char>(v >> (8 * k));
}
void append(std::string &b, std::uint64_t v, int bytes) {
  b.append(static_cast<std::size_t>(bytes), '\0');
  put(b, b.size() - bytes, v, bytes);
}

// The offset just past the variable length records, checked to lie within
// the first data_offset bytes; the "laszip encoded" record's offset and
// size, or npos, in *laszip and *laszip_size.
std::size_t walk_records(std::string_view b, const las_layout &l, const std::string &what,
                         std::size_t *laszip, std::size_t *laszip_size) {
  *laszip = std::string_view::npos;
  *laszip_size = 0;
  std::size_t at = l.header_size;
  for (std::uint32_t k = 0; k < l.vlr_count; ++k) {
    if (l.data_offset < vlr_header || at > l.data_offset - vlr_header)
      stop(what + ": its variable length record " + std::to_string(k + 1) + " of " +
           std::to_string(l.vlr_count) + " runs into the point data");
    const std::size_t length = vlr_header + get(b, at + 20, 2);
    if (length > l.data_offset - at)
      stop(what + ": its variable length record " + std::to_string(k + 1) + " of " +
           std::to_string(l.vlr_count) + " runs into the point data");
    const std::string_view user = b.substr(at + 2, 16);
    const bool is_laszip = user.substr(0, sizeof laszip_user - 1) == laszip_user &&
                           user[sizeof laszip_user - 1] == '\0' &&
                           get(b, at + 18, 2) == laszip_record_id;
    if (is_laszip) {
      if (*laszip != std::string_view::npos) stop(what + ": it has two LASzip records");
      *laszip = at;
      *laszip_size = length;
    }
    at += length;
  }
  return at;
}

} // namespace

las_layout read_layout(std::string_view b, const std::string &file, bool compressed) {
  const std::string what = std::string(compressed ? "LAZ" : "LAS") + " file \"" + file + "\"";
  if (b.size() < las_header_size)
    stop("*** " + what + " ends within its header (" + std::to_string(b.size()) + " bytes)");
  if (b.substr(0, 4) != "LASF") stop("*** " + what + " does not begin with \"LASF\"");
  if (b[24] != 1 || b[25] != 4)
    stop("*** " + what + " is LAS " + std::to_string(static_cast<unsigned char>(b[24])) + "." +
         std::to_string(static_cast<unsigned char>(b[25])) + ", not 1.4");
  las_layout l;
  l.header_size = static_cast<std::uint16_t>(get(b, 94, 2));
  l.data_offset = static_cast<std::uint32_t>(get(b, 96, 4));
  l.vlr_count = static_cast<std::uint32_t>(get(b, 100, 4));
  l.format = static_cast<std::uint8_t>(b[104]);
  l.record_length = static_cast<std::uint16_t>(get(b, 105, 2));
  l.point_count = get(b, 247, 8);
  if (l.header_size < las_header_size)
    stop("*** " + what + ": its header size is " + std::to_string(l.header_size) +
         ", LAS 1.4 needs 375");
  const bool is_compressed = (l.format & 0xC0) != 0;
  if ((l.format & 0x3F) != format6 || is_compressed != compressed)
    stop("*** " + what + " is not " + (compressed ? "a LAZ" : "an uncompressed LAS") +
         " file of point format 6 (its format byte is " + std::to_string(l.format) + ")");
  if (l.record_length < point14_size)
    stop("*** " + what + ": its records of " + std::to_string(l.record_length) +
         " bytes are shorter than those of point format 6 (30)");
  if (l.data_offset < l.header_size)
    stop("*** " + what + ": its point data begins within its header");
  l.evlr_start = get(b, evlr_start_at, 8);
  l.evlr_count = static_cast<std::uint32_t>(get(b, evlr_count_at, 4));
  return l;
}

std::size_t chunk_points_for(std::size_t record_length) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(
      chunk_points, chunk_bytes_max / std::max<std::size_t>(record_length, 1)));
}

std::string laszip_record(std::size_t extra_bytes, std::size_t points) {
  const std::uint16_t items = extra_bytes > 0 ? 2 : 1;
  std::string r(vlr_header, '\0');
  std::memcpy(r.data() + 2, laszip_user, sizeof laszip_user - 1);
  put(r, 18, laszip_record_id, 2);
  put(r, 20, laszip_fixed + 6 * items, 2);
  const char description[] = "LAZ compressed points";
  std::memcpy(r.data() + 22, description, sizeof description - 1);
  append(r, layered_chunked, 2);
  append(r, 0, 2); // arithmetic coder
  append(r, 3, 1); // the LASzip version whose format this is: 3.4 revision 3
  append(r, 4, 1);
  append(r, 3, 2);
  append(r, 0, 4); // options
  append(r, points, 4);
  append(r, ~std::uint64_t{0}, 8); // no special extended records
  append(r, ~std::uint64_t{0}, 8);
  append(r, items, 2);
  append(r, item_point14, 2);
  append(r, point14_size, 2);
  append(r, item_version, 2);
  if (extra_bytes > 0) {
    append(r, item_byte14, 2);
    append(r, extra_bytes, 2);
    append(r, item_version, 2);
  }
  return r;
}

std::string compressed_prefix(std::string_view las_prefix, const std::string &file) {
  const las_layout l = read_layout(las_prefix, file, false);
  if (las_prefix.size() < l.data_offset)
    stop("*** LAS file \"" + file + "\" ends before its point data");
  const std::string what = "*** LAS file \"" + file + "\"";
  std::size_t laszip = 0, laszip_size = 0;
  const std::size_t end = walk_records(las_prefix, l, what, &laszip, &laszip_size);
  if (laszip != std::string_view::npos) stop(what + " already has a LASzip record");
  if (l.extra_bytes() > 0xFFFF - point14_size) stop(what + ": its records are too long");
  const std::string record = laszip_record(l.extra_bytes(), chunk_points_for(l.record_length));
  if (l.data_offset > prefix_max - record.size())
    stop(what + ": its header and records take " + std::to_string(l.data_offset) +
         " bytes; with the LASzip record they would pass the 16 MiB that LAZ readers read");
  std::string out(las_prefix.substr(0, end));
  out += record;
  out += las_prefix.substr(end, l.data_offset - end);
  out[104] = static_cast<char>(format6 | compressed_bit);
  put(out, 100, l.vlr_count + 1, 4);
  put(out, 96, l.data_offset + record.size(), 4);
  return out;
}

std::string chunk_table(const std::vector<std::uint64_t> &sizes) {
  std::string t;
  append(t, 0, 4); // version
  append(t, sizes.size(), 4);
  if (sizes.empty()) return t;
  std::vector<std::uint8_t> coded;
  encoder e;
  e.init(coded);
  integer_coder ic(32, 2);
  ic.init();
  std::uint32_t before = 0;
  for (std::uint64_t s : sizes) {
    const auto size = static_cast<std::uint32_t>(s);
    ic.compress(e, static_cast<std::int32_t>(before), static_cast<std::int32_t>(size), 1);
    before = size;
  }
  e.done();
  t.append(coded.begin(), coded.end());
  return t;
}

reader::reader(std::string_view file, std::string name)
    : reader(
          file.size(),
          [file](std::uint64_t at, std::size_t n, std::uint8_t *out) {
            std::memcpy(out, file.data() + at, n);
          },
          std::move(name)) {}

reader::reader(std::uint64_t size, read_function read, std::string name)
    : read_(std::move(read)), name_(std::move(name)) {
  const std::string what = "*** LAZ file \"" + name_ + "\"";
  const auto bytes = [&](std::uint64_t at, std::size_t n) {
    std::string b(n, '\0');
    if (n > 0) read_(at, n, reinterpret_cast<std::uint8_t *>(b.data()));
    return b;
  };
  std::string file =
      bytes(0, static_cast<std::size_t>(std::min<std::uint64_t>(size, las_header_size)));
  layout_ = read_layout(file, name_, true);
  const las_layout &l = layout_;
  if (l.data_offset > size) stop(what + " ends before its point data");
  if (l.data_offset > prefix_max)
    stop(what + ": its header and records take " + std::to_string(l.data_offset) +
         " bytes, more than 16 MiB");
  file = bytes(0, l.data_offset);
  std::size_t laszip = 0, laszip_size = 0;
  walk_records(file, l, what, &laszip, &laszip_size);
  if (laszip == std::string_view::npos)
    stop(what + " has no LASzip record (user \"laszip encoded\", record 22204)");

  // What the LASzip record says of the compression.
  const std::string_view z =
      std::string_view(file).substr(laszip + vlr_header, laszip_size - vlr_header);
  if (z.size() < laszip_fixed) stop(what + ": its LASzip record is cut short");
  const std::uint64_t compressor = get(z, 0, 2), coder = get(z, 2, 2);
  if (compressor != layered_chunked || coder != 0)
    stop(what + " is compressed with LASzip compressor " + std::to_string(compressor) +
         " and coder " + std::to_string(coder) +
         "; only the layered chunks of LAS 1.4 points (3 and 0) are read");
  chunk_size_ = static_cast<std::uint32_t>(get(z, 12, 4));
  if (chunk_size_ == 0 || chunk_size_ == 0xFFFFFFFFU)
    stop(what + ": chunks of varying size are not read");
  const std::uint64_t items = get(z, 32, 2);
  if (z.size() != laszip_fixed + 6 * items)
    stop(what + ": its LASzip record's " + std::to_string(items) + " items do not fill it");
  const std::size_t extra = l.extra_bytes();
  const std::uint64_t want[2][3] = {{item_point14, point14_size, item_version},
                                    {item_byte14, extra, item_version}};
  const std::uint64_t items_due = extra > 0 ? 2 : 1;
  bool items_ok = items == items_due;
  for (std::uint64_t i = 0; items_ok && i < items; ++i)
    for (int f = 0; f < 3; ++f) items_ok = items_ok && get(z, 34 + 6 * i + 2 * f, 2) == want[i][f];
  if (!items_ok)
    stop(what + ": its LASzip items are not the LAS 1.4 point" +
         (extra > 0 ? " and its " + std::to_string(extra) + " extra bytes" : std::string()) +
         " (types 10 and 14, version 3)");
  if (std::uint64_t{chunk_size_} * l.record_length > chunk_bytes_max)
    stop(what + ": its chunks of " + std::to_string(chunk_size_) + " points of " +
         std::to_string(l.record_length) + " bytes are larger than 64 MiB");

  // The uncompressed file's header and records: without the LASzip record.
  las_prefix_.assign(file, 0, laszip);
  las_prefix_.append(file, laszip + laszip_size, l.data_offset - laszip - laszip_size);
  las_prefix_[104] = static_cast<char>(l.format & 0x3F);
  put(las_prefix_, 100, l.vlr_count - 1, 4);
  put(las_prefix_, 96, l.data_offset - laszip_size, 4);

  // The chunk table, or the whole chunks of an unfinished file.
  if (size - l.data_offset < 8) stop(what + " ends before its chunk table's offset");
  data_ = l.data_offset + std::uint64_t{8};
  const std::uint64_t table = get(bytes(l.data_offset, 8), 0, 8);
  if (table == l.data_offset) {
    find_whole_chunks(size, what);
  } else {
    // Extended records follow the chunk table, up to the end of the file.
    std::uint64_t end = size;
    if (l.evlr_count > 0) {
      if (l.evlr_start < data_ || l.evlr_start > size)
        stop(what + ": its extended variable length records' offset (" +
             std::to_string(l.evlr_start) + ") lies outside its " + std::to_string(size) +
             " bytes after the point data");
      end = evlr_offset_ = l.evlr_start;
    }
    read_chunk_table(table, end, what);
    points_ = l.point_count;
    points_end_ = table;
    if (evlr_offset_ > 0) {
      const std::uint64_t las_end =
          std::uint64_t{l.data_offset - laszip_size} + points_ * l.record_length;
      put(las_prefix_, evlr_start_at, las_end, 8);
    }
  }

  decoder_ = std::make_unique<chunk_decoder>(extra);
  rewind();
}

void reader::read_chunk_table(std::uint64_t table, std::uint64_t end, const std::string &what) {
  const las_layout &l = layout_;
  if (table < data_ || table > end || end - table < 8)
    stop(what + ": its chunk table's offset (" + std::to_string(static_cast<std::int64_t>(table)) +
         ") lies outside the file (of " + std::to_string(end) +
         (end == evlr_offset_ ? " bytes before its extended records)" : " bytes)"));
  std::string head(8, '\0');
  read_(table, 8, reinterpret_cast<std::uint8_t *>(head.data()));
  if (get(head, 0, 4) != 0)
    stop(what + ": its chunk table is of version " + std::to_string(get(head, 0, 4)) + ", not 0");
  const std::uint64_t count = get(head, 4, 4);
  const std::uint64_t due = l.point_count / chunk_size_ + (l.point_count % chunk_size_ ? 1 : 0);
  if (count != due)
    stop(what + ": its chunk table lists " + std::to_string(count) + " chunks where its " +
         std::to_string(l.point_count) + " points make " + std::to_string(due));
  const std::uint64_t smallest = l.record_length + 4 + 4 * (9 + l.extra_bytes());
  if (count > (table - data_) / smallest)
    stop(what + ": its " + std::to_string(count) + " chunks cannot fit in its " +
         std::to_string(table - data_) + " bytes of point data");
  sizes_.reserve(count);
  if (count == 0) {
    if (table != data_)
      stop(what + " has " + std::to_string(table - data_) + " bytes of point data and no points");
    return;
  }
  // No size takes more than 5 bytes to code; whatever follows the table's
  // bytes is not read.
  const std::uint64_t coded_size = std::min<std::uint64_t>(end - table - 8, 5 * count + 8);
  std::vector<std::uint8_t> coded(static_cast<std::size_t>(coded_size));
  if (!coded.empty()) read_(table + 8, coded.size(), coded.data());
  std::uint64_t total = 0;
  try {
    decoder d;
    d.init(coded.data(), coded.size());
    integer_coder ic(32, 2);
    ic.init();
    std::int32_t before = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
      before = ic.decompress(d, before, 1);
      sizes_.push_back(static_cast<std::uint32_t>(before));
      total += static_cast<std::uint32_t>(before);
    }
    if (d.overrun()) stop(what + ": its chunk table is cut short");
  } catch (const damaged &e) {
    stop(what + ": its chunk table is damaged (" + e.what() + ")");
  }
  if (total != table - data_)
    stop(what + ": its chunk table's sizes add up to " + std::to_string(total) +
         " bytes, its point data holds " + std::to_string(table - data_));
}

void reader::find_whole_chunks(std::uint64_t size, const std::string &what) {
  // The chunks follow one another, each saying how many points it holds and
  // how long its layers are; all but the last are full. Whatever ends the
  // file short of a whole chunk is what the writer had not finished.
  const las_layout &l = layout_;
  const std::size_t layers = 9 + l.extra_bytes();
  const std::size_t head = l.record_length + 4 + 4 * layers;
  std::vector<std::uint8_t> h(head);
  std::uint64_t at = data_;
  bool short_chunk = false;
  while (!short_chunk && size - at >= head) {
    read_(at, head, h.data());
    const std::uint8_t *q = h.data() + l.record_length;
    const auto u32 = [](const std::uint8_t *p) {
      return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
             std::uint32_t{p[3]} << 24;
    };
    const std::uint32_t count = u32(q);
    if (count == 0 || count > chunk_size_) break;
    std::uint64_t bytes = head;
    for (std::size_t i = 0; i < layers; ++i) bytes += u32(q + 4 + 4 * i);
    if (bytes > size - at) break;
    sizes_.push_back(bytes);
    points_ += count;
    at += bytes;
    short_chunk = count < chunk_size_;
  }
  points_end_ = at;
  const auto plural = [](std::uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + (n == 1 ? one : many);
  };
  unfinished_ = what.substr(4) +
                " is not finished (its writer stopped before the chunk table): its " +
                plural(sizes_.size(), " whole chunk is", " whole chunks are") + " read, " +
                plural(points_, " point", " points");
  if (at < size)
    unfinished_ += "; the " + plural(size - at, " byte after them, not a whole chunk, is left out",
                                     " bytes after them, not a whole chunk, are left out");
  if (l.point_count != points_)
    unfinished_ += "; its header counts " + std::to_string(l.point_count);
  if (l.evlr_count > 0) unfinished_ += "; its extended variable length records are left out";
  // Extended records come after the chunk table: an unfinished file has none.
  put(las_prefix_, evlr_start_at, 0, 8);
  put(las_prefix_, evlr_count_at, 0, 4);
}

void reader::rewind() {
  chunk_ = 0;
  at_ = data_;
  left_ = points_;
}

void reader::refuse(const std::string &why) const {
  stop("*** LAZ file \"" + name_ + "\": chunk " + std::to_string(chunk_ + 1) + " of " +
       std::to_string(sizes_.size()) + ": " + why);
}

std::size_t reader::next(std::vector<std::uint8_t> &out) {
  if (chunk_ == sizes_.size()) return 0;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size_, left_));
  const std::uint64_t size = sizes_[chunk_];
  // No layer of an encoder's chunk takes much more than its records do.
  if (size > 2 * std::uint64_t{n} * layout_.record_length + 1024)
    refuse("its " + std::to_string(size) + " bytes are far more than " + std::to_string(n) +
           " points compress to");
  compressed_.resize(static_cast<std::size_t>(size));
  read_(at_, compressed_.size(), compressed_.data());
  out.resize(n * layout_.record_length);
  std::size_t used = 0;
  try {
    used = decoder_->decode(compressed_.data(), compressed_.size(), n, out.data());
  } catch (const damaged &d) {
    refuse(d.what());
  }
  if (used != size)
    refuse("its layers take " + std::to_string(used) + " bytes where the chunk table gives " +
           std::to_string(size));
  at_ += size;
  left_ -= n;
  ++chunk_;
  return n;
}

namespace {

// A file read by the converters: its descriptor, what fstat says, and a
// reader of its bytes at any offset.
struct input_file {
  input_file(const std::string &path, const std::string &what) : name(path), named(what) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) stop("*** cannot open " + named + ": " + std::strerror(errno));
    if (::fstat(fd.get(), &st) != 0)
      stop("*** " + named + " cannot be read: " + std::strerror(errno));
  }
  bool regular() const { return S_ISREG(st.st_mode); }
  std::uint64_t size() const { return static_cast<std::uint64_t>(st.st_size); }
  void read_at(std::uint64_t at, std::size_t n, std::uint8_t *out) const {
    while (n > 0) {
      const ssize_t got = ::pread(fd.get(), out, n, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0)
        stop("*** " + named + " cannot be read: " +
             (got < 0 ? std::strerror(errno) : "it ends too early (did it change?)"));
      out += got;
      n -= static_cast<std::size_t>(got);
      at += static_cast<std::uint64_t>(got);
    }
  }
  // Refuses an output that is this very file, under any name.
  void not_output(const std::string &path, const std::string &output) const {
    struct stat o;
    if (::stat(path.c_str(), &o) == 0 && o.st_dev == st.st_dev && o.st_ino == st.st_ino)
      stop("*** " + output + " is " + named +
           " itself: it would be written over what it is made from");
  }

  unique_fd fd;
  std::string name, named;
  struct stat st {};
};

// The converters' output, by the rules of text::replace_file.
class output_file {
public:
  output_file(const std::string &path, const std::string &what) : named_(what) {
    const std::string why = out_.open(path);
    if (!why.empty()) stop("*** cannot create " + named_ + ": " + why);
  }
  bool seekable() const { return ::lseek(out_.fd(), 0, SEEK_CUR) >= 0; }
  void write(std::string_view s) { check(out_.write(s)); }
  void write(const std::uint8_t *p, std::size_t n) {
    write(std::string_view(reinterpret_cast<const char *>(p), n));
  }
  void write_at(std::uint64_t offset, std::string_view s) { check(out_.write_at(offset, s)); }
  void close() { check(out_.commit()); }

private:
  void check(const std::string &why) {
    if (!why.empty()) stop("*** write error on " + named_ + ": " + why);
  }
  std::string named_;
  text::file_replacement out_;
};

// The bytes of in from offset at to its end, onto out.
void copy_rest(const input_file &in, std::uint64_t at, output_file &out) {
  std::vector<std::uint8_t> buf(std::size_t{1} << 20);
  while (at < in.size()) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), in.size() - at));
    in.read_at(at, n, buf.data());
    out.write(buf.data(), n);
    at += n;
  }
}

// What the header of a LAS file says of its points, counted from them.
struct point_summary {
  std::uint64_t count = 0;
  std::array<std::uint64_t, 15> by_return{};
  std::array<std::int32_t, 3> lo{}, hi{};

  void add(const std::uint8_t *records, std::size_t n, std::size_t length) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint8_t *p = records + k * length;
      for (int a = 0; a < 3; ++a) {
        std::uint32_t u = 0;
        for (int b = 3; b >= 0; --b) u = u << 8 | p[4 * a + b];
        const auto v = static_cast<std::int32_t>(u);
        lo[a] = count == 0 ? v : std::min(lo[a], v);
        hi[a] = count == 0 ? v : std::max(hi[a], v);
      }
      const unsigned r = p[14] & 0x0F;
      if (r > 0) ++by_return[r - 1];
      ++count;
    }
  }

  // Into a LAS 1.4 header: the counts, the legacy ones where the file
  // keeps them, and the bounds in its scale and offset.
  void put_into(std::string &h) const {
    put(h, 247, count, 8);
    for (int r = 0; r < 15; ++r) put(h, 255 + 8 * r, by_return[r], 8);
    if (get(h, 107, 4) != 0) {
      const bool fits = count <= std::numeric_limits<std::uint32_t>::max();
      put(h, 107, fits ? count : 0, 4);
      for (int r = 0; r < 5; ++r) put(h, 111 + 4 * r, fits ? by_return[r] : 0, 4);
    }
    for (int a = 0; a < 3; ++a) {
      double scale, offset;
      const std::uint64_t sb = get(h, 131 + 8 * a, 8), ob = get(h, 155 + 8 * a, 8);
      std::memcpy(&scale, &sb, 8);
      std::memcpy(&offset, &ob, 8);
      const double bound[2] = {count ? hi[a] * scale + offset : 0.0,
                               count ? lo[a] * scale + offset : 0.0};
      for (int m = 0; m < 2; ++m) {
        std::uint64_t v;
        std::memcpy(&v, &bound[m], 8);
        put(h, 179 + 16 * a + 8 * m, v, 8);
      }
    }
  }
};

} // namespace

void compress_file(const std::string &las, const std::string &laz) {
  const input_file in(las, "LAS file \"" + las + "\"");
  in.not_output(laz, "LAZ file \"" + laz + "\"");
  const std::uint64_t size = in.size();
  std::string prefix(static_cast<std::size_t>(std::min<std::uint64_t>(size, las_header_size)),
                     '\0');
  in.read_at(0, prefix.size(), reinterpret_cast<std::uint8_t *>(prefix.data()));
  const las_layout l = read_layout(prefix, las, false);
  const std::string what = "*** LAS file \"" + las + "\"";
  // The header's sizes against the file's before anything of them is read.
  if (l.data_offset > size)
    stop(what + " ends before its point data (at " + std::to_string(l.data_offset) + " of " +
         std::to_string(size) + " bytes)");
  if (l.data_offset > prefix_max)
    stop(what + ": its header and records take " + std::to_string(l.data_offset) +
         " bytes, more than the 16 MiB that LAZ readers read");
  const std::uint64_t points_end = l.data_offset + l.point_count * l.record_length;
  const bool evlrs = l.evlr_count > 0;
  if (l.point_count > (size - l.data_offset) / l.record_length ||
      (evlrs ? l.evlr_start != points_end : size != points_end))
    stop(what + " holds " + std::to_string(size) + " bytes where its " +
         std::to_string(l.point_count) + " points of " + std::to_string(l.record_length) +
         " bytes end at " + std::to_string(points_end) +
         (evlrs ? ", and its extended records begin at " + std::to_string(l.evlr_start)
                : std::string()));
  prefix.resize(l.data_offset);
  in.read_at(las_header_size, l.data_offset - las_header_size,
             reinterpret_cast<std::uint8_t *>(prefix.data()) + las_header_size);
  const std::string head = compressed_prefix(prefix, las);
  const std::size_t chunk = chunk_points_for(l.record_length);

  output_file out(laz, "LAZ file \"" + laz + "\"");
  if (!out.seekable())
    stop("*** cannot create LAZ file \"" + laz +
         "\": it cannot be gone back to (a pipe), and the chunk table's offset at its start is "
         "known only at the end");
  out.write(head);
  // Until the chunk table is there, its offset points at itself: a file
  // left by a killed run is marked as the format's writers mark it.
  std::string offset;
  append(offset, head.size(), 8);
  out.write(offset);
  chunk_encoder encoder(l.extra_bytes());
  std::vector<std::uint8_t> records, coded;
  std::vector<std::uint64_t> sizes;
  std::uint64_t at = l.data_offset, end = head.size() + 8;
  for (std::uint64_t left = l.point_count; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, left));
    records.resize(n * l.record_length);
    in.read_at(at, records.size(), records.data());
    at += records.size();
    coded.clear();
    encoder.encode(records.data(), n, coded);
    out.write(coded.data(), coded.size());
    sizes.push_back(coded.size());
    end += coded.size();
    left -= n;
  }
  const std::uint64_t table = end;
  const std::string t = chunk_table(sizes);
  out.write(t);
  if (evlrs) {
    copy_rest(in, l.evlr_start, out);
    std::string evlr_start;
    append(evlr_start, table + t.size(), 8);
    out.write_at(evlr_start_at, evlr_start);
  }
  offset.clear();
  append(offset, table, 8);
  out.write_at(head.size(), offset);
  out.close();
}

std::string decompress_file(const std::string &laz, const std::string &las) {
  const input_file in(laz, "LAZ file \"" + laz + "\"");
  in.not_output(las, "LAS file \"" + las + "\"");
  // A file is read where the chunks are; a pipe has to be read whole.
  std::string bytes;
  std::unique_ptr<reader> r;
  if (in.regular()) {
    r = std::make_unique<reader>(
        in.size(),
        [&in](std::uint64_t at, std::size_t n, std::uint8_t *out) { in.read_at(at, n, out); }, laz);
  } else {
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(in.fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) stop("*** LAZ file \"" + laz + "\" cannot be read: " + std::strerror(errno));
      if (n == 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    r = std::make_unique<reader>(bytes, laz);
  }
  std::string prefix = r->las_prefix();
  std::vector<std::uint8_t> records;
  const std::size_t length = r->layout().record_length;
  if (!r->unfinished().empty()) {
    // The header counts what its writer meant to write: count what is there.
    point_summary s;
    for (std::size_t n; (n = r->next(records)) > 0;) s.add(records.data(), n, length);
    s.put_into(prefix);
    r->rewind();
  }
  output_file out(las, "LAS file \"" + las + "\"");
  out.write(prefix);
  while (r->next(records) > 0) out.write(records.data(), records.size());
  if (r->evlr_offset() > 0) {
    if (in.regular()) {
      copy_rest(in, r->evlr_offset(), out);
    } else {
      out.write(std::string_view(bytes).substr(static_cast<std::size_t>(r->evlr_offset())));
    }
  }
  out.close();
  if (r->unfinished().empty()) return {};
  return r->unfinished() + "; LAS file \"" + las +
         "\" holds those points, and its header counts them";
}

} // namespace torva::laz
