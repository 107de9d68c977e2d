#include "laz/laz_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

#include "laz/arithmetic.hpp"
#include "text/stop.hpp"

namespace torva::laz {

namespace {

constexpr std::size_t vlr_header = 54;
constexpr char laszip_user[] = "laszip encoded";
constexpr std::uint16_t laszip_record_id = 22204;
constexpr std::size_t laszip_fixed = 34; // the record's payload before its items
constexpr std::uint16_t item_point14 = 10, item_byte14 = 14, item_version = 3;
constexpr std::uint16_t layered_chunked = 3; // the compressor of LAS 1.4 points
constexpr std::uint8_t format6 = 6, compressed_bit = 0x80;
// A chunk is decoded whole: its records must fit in memory comfortably.
constexpr std::uint64_t chunk_bytes_max = std::uint64_t{64} << 20;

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

struct file_closer {
  void operator()(std::FILE *f) const {
    if (f) std::fclose(f);
  }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Removes a file being written unless it was finished.
class output_file {
public:
  output_file(const std::string &path, const std::string &what) : path_(path), what_(what) {
    f_.reset(std::fopen(path.c_str(), "wb"));
    if (!f_) stop("*** cannot create " + what + " \"" + path + "\": " + std::strerror(errno));
  }
  ~output_file() {
    if (!f_) return;
    f_.reset();
    std::remove(path_.c_str());
  }
  void write(const void *p, std::size_t n) {
    if (n > 0 && std::fwrite(p, 1, n, f_.get()) != n) fail();
  }
  void write(std::string_view s) { write(s.data(), s.size()); }
  void write_at(long long offset, std::string_view s) {
    if (fseeko(f_.get(), static_cast<off_t>(offset), SEEK_SET) != 0) fail();
    write(s);
  }
  long long position() {
    const off_t p = ftello(f_.get());
    if (p < 0) fail();
    return p;
  }
  void close() {
    std::FILE *f = f_.release();
    if (std::fclose(f) != 0) {
      std::remove(path_.c_str());
      stop("*** write error on " + what_ + " \"" + path_ + "\": " + std::strerror(errno));
    }
  }

private:
  [[noreturn]] void fail() {
    stop("*** write error on " + what_ + " \"" + path_ + "\": " + std::strerror(errno));
  }
  std::string path_, what_;
  file_ptr f_;
};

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
  if (get(b, 243, 4) != 0)
    stop("*** " + what + " has extended variable length records, which are not converted");
  return l;
}

std::string laszip_record(std::size_t extra_bytes) {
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
  append(r, chunk_points, 4);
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
  const std::string record = laszip_record(l.extra_bytes());
  if (l.data_offset > 0xFFFFFFFFU - record.size())
    stop(what + ": its point data begins too far into the file for one more record");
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

namespace {

// The most of a file's header and records read at once: far beyond what
// any writer puts there.
constexpr std::uint64_t prefix_max = std::uint64_t{16} << 20;

} // namespace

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

  // The chunk table.
  if (size - l.data_offset < 8) stop(what + " ends before its chunk table's offset");
  const std::uint64_t data = l.data_offset + std::uint64_t{8};
  const std::uint64_t table = get(bytes(l.data_offset, 8), 0, 8);
  if (table < data || table > size || size - table < 8)
    stop(what + ": its chunk table's offset (" + std::to_string(static_cast<std::int64_t>(table)) +
         ") lies outside the file (of " + std::to_string(size) + " bytes)");
  const std::string head = bytes(table, 8);
  if (get(head, 0, 4) != 0)
    stop(what + ": its chunk table is of version " + std::to_string(get(head, 0, 4)) + ", not 0");
  const std::uint64_t count = get(head, 4, 4);
  const std::uint64_t due = l.point_count / chunk_size_ + (l.point_count % chunk_size_ ? 1 : 0);
  if (count != due)
    stop(what + ": its chunk table lists " + std::to_string(count) + " chunks where its " +
         std::to_string(l.point_count) + " points make " + std::to_string(due));
  const std::uint64_t smallest = l.record_length + 4 + 4 * (9 + extra);
  if (count > (table - data) / smallest)
    stop(what + ": its " + std::to_string(count) + " chunks cannot fit in its " +
         std::to_string(table - data) + " bytes of point data");
  sizes_.reserve(count);
  if (count > 0) {
    // No size takes more than 5 bytes to code; whatever follows the
    // table's bytes is not read.
    const std::uint64_t coded_size = std::min<std::uint64_t>(size - table - 8, 5 * count + 8);
    const std::string coded = bytes(table + 8, static_cast<std::size_t>(coded_size));
    decoder d;
    d.init(reinterpret_cast<const std::uint8_t *>(coded.data()), coded.size());
    integer_coder ic(32, 2);
    ic.init();
    std::uint64_t total = 0;
    std::int32_t before = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
      before = ic.decompress(d, before, 1);
      sizes_.push_back(static_cast<std::uint32_t>(before));
      total += static_cast<std::uint32_t>(before);
    }
    if (d.overrun()) stop(what + ": its chunk table is cut short");
    if (total != table - data)
      stop(what + ": its chunk table's sizes add up to " + std::to_string(total) +
           " bytes, its point data holds " + std::to_string(table - data));
  } else if (table != data) {
    stop(what + " has " + std::to_string(table - data) + " bytes of point data and no points");
  }

  // The uncompressed file's header and records: without the LASzip record.
  las_prefix_.assign(file, 0, laszip);
  las_prefix_.append(file, laszip + laszip_size, l.data_offset - laszip - laszip_size);
  las_prefix_[104] = static_cast<char>(l.format & 0x3F);
  put(las_prefix_, 100, l.vlr_count - 1, 4);
  put(las_prefix_, 96, l.data_offset - laszip_size, 4);

  data_ = data;
  decoder_ = std::make_unique<chunk_decoder>(extra);
  rewind();
}

void reader::rewind() {
  chunk_ = 0;
  at_ = data_;
  left_ = layout_.point_count;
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

void compress_file(const std::string &las, const std::string &laz) {
  file_ptr in(std::fopen(las.c_str(), "rb"));
  if (!in) stop("*** cannot open LAS file \"" + las + "\": " + std::strerror(errno));
  const auto read_error = [&] {
    stop("*** LAS file \"" + las + "\" cannot be read: " +
         (std::ferror(in.get()) ? std::strerror(errno) : "it ends too early"));
  };
  std::string prefix(las_header_size, '\0');
  const std::size_t got = std::fread(prefix.data(), 1, prefix.size(), in.get());
  prefix.resize(got);
  const las_layout l = read_layout(prefix, las, false);
  prefix.resize(l.data_offset);
  if (l.data_offset > got &&
      std::fread(prefix.data() + got, 1, l.data_offset - got, in.get()) != l.data_offset - got)
    read_error();
  struct stat st {};
  if (::fstat(::fileno(in.get()), &st) != 0) read_error();
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t points_end = l.data_offset + l.point_count * l.record_length;
  if (l.point_count > (size - l.data_offset) / l.record_length || size != points_end)
    stop("*** LAS file \"" + las + "\" holds " + std::to_string(size) + " bytes where its " +
         std::to_string(l.point_count) + " points of " + std::to_string(l.record_length) +
         " bytes end at " + std::to_string(points_end));

  output_file out(laz, "LAZ file");
  const std::string head = compressed_prefix(prefix, las);
  out.write(head);
  out.write(std::string(8, '\0')); // the chunk table's offset, once known
  chunk_encoder encoder(l.extra_bytes());
  std::vector<std::uint8_t> records, chunk;
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t left = l.point_count; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_points, left));
    records.resize(n * l.record_length);
    if (std::fread(records.data(), 1, records.size(), in.get()) != records.size()) read_error();
    chunk.clear();
    encoder.encode(records.data(), n, chunk);
    out.write(chunk.data(), chunk.size());
    sizes.push_back(chunk.size());
    left -= n;
  }
  const long long table = out.position();
  out.write(chunk_table(sizes));
  std::string offset;
  append(offset, static_cast<std::uint64_t>(table), 8);
  out.write_at(static_cast<long long>(head.size()), offset);
  out.close();
}

void decompress_file(const std::string &laz, const std::string &las) {
  file_ptr in(std::fopen(laz.c_str(), "rb"));
  if (!in) stop("*** cannot open LAZ file \"" + laz + "\": " + std::strerror(errno));
  std::string bytes;
  char buf[1 << 16];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in.get())) > 0) bytes.append(buf, n);
  if (std::ferror(in.get()))
    stop("*** LAZ file \"" + laz + "\" cannot be read: " + std::strerror(errno));
  reader r(bytes, laz);
  output_file out(las, "LAS file");
  out.write(r.las_prefix());
  std::vector<std::uint8_t> records;
  while (r.next(records) > 0) out.write(records.data(), records.size());
  out.close();
}

} // namespace torva::laz
