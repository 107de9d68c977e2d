#include "las/reader.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "las/fields.hpp"
#include "las/header.hpp"
#include "las/records.hpp"
#include "laz/laz_file.hpp"
#include "text/stop.hpp"

namespace torva::las {
namespace {

// A CRS record longer than this is not a CRS anyone wrote on purpose; it is skipped.
constexpr std::uint64_t crs_record_cap = 1 << 20;
constexpr std::size_t chunk_bytes = 4 << 20;

std::string n_of(std::uint64_t i, std::uint64_t n) {
  return std::to_string(i) + " of " + std::to_string(n);
}

} // namespace

crs_kind crs_from_wkt(const std::string &wkt) {
  std::string up(wkt);
  std::transform(up.begin(), up.end(), up.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  struct keyword {
    const char *word;
    crs_kind kind;
  };
  static const keyword words[] = {
      {"PROJCS", crs_kind::projected},       {"PROJCRS", crs_kind::projected},
      {"PROJECTEDCRS", crs_kind::projected}, {"GEOGCS", crs_kind::geographic},
      {"GEOGCRS", crs_kind::geographic},     {"GEOGRAPHICCRS", crs_kind::geographic},
      {"GEODCRS", crs_kind::geographic},     {"GEODETICCRS", crs_kind::geographic},
      {"GEOCCS", crs_kind::unknown},
  };
  // The first CRS keyword names the top-level (or, in a compound CRS, the
  // horizontal) system; the ones nested inside it come later in the text.
  std::size_t best = std::string::npos;
  const keyword *found = nullptr;
  for (const keyword &k : words) {
    const std::size_t len = std::strlen(k.word);
    for (std::size_t at = up.find(k.word); at != std::string::npos; at = up.find(k.word, at + 1)) {
      const bool starts = at == 0 || !std::isalpha(static_cast<unsigned char>(up[at - 1]));
      const bool opens = at + len < up.size() && (up[at + len] == '[' || up[at + len] == '(');
      if (starts && opens) {
        if (at < best) best = at, found = &k;
        break;
      }
    }
  }
  if (!found) return crs_kind::unknown;
  // A geodetic CRS with a Cartesian system is geocentric: not latitude and longitude.
  if ((std::strcmp(found->word, "GEODCRS") == 0 || std::strcmp(found->word, "GEODETICCRS") == 0) &&
      up.find("CS[CARTESIAN", best) != std::string::npos)
    return crs_kind::unknown;
  return found->kind;
}

las_reader::las_reader(const std::filesystem::path &path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) throw las_error("no such file");
  if (std::filesystem::is_directory(st)) throw las_error("is a directory, not a LAS file");
  if (!std::filesystem::is_regular_file(st))
    throw las_error("not a regular file (the points are read twice, so a pipe will not do)");
  file_ = std::fopen(path.string().c_str(), "rb");
  if (!file_) throw las_error(std::string("cannot open: ") + std::strerror(errno));
  try {
    const std::uint64_t size = std::filesystem::file_size(path);
    read_header(size);
    read_vlrs();
    if (compressed_) open_laz(path, size);
    // An unfinished LAZ file has no extended records yet: they follow the
    // chunk table.
    if (evlr_count_ > 0 && info_.unfinished.empty()) read_evlrs(size);
    rewind();
  } catch (...) {
    std::fclose(file_);
    throw;
  }
}

las_reader::~las_reader() {
  laz_.reset();
  if (file_) std::fclose(file_);
}

namespace {

// The decoder's line without the file's name, which the tools give.
std::string without_name(const std::string &line, const std::string &name) {
  const std::string named = "LAZ file \"" + name + "\"";
  std::string why = line;
  const std::size_t at = why.find(named);
  if (at != std::string::npos) {
    why.erase(0, at + named.size());
    if (why.starts_with(": "))
      why.erase(0, 2);
    else
      why = "the LAZ file" + why;
  }
  return why;
}

[[noreturn]] void laz_refusal(const torva::run_stop &s, const std::string &name) {
  throw las_error(without_name(s.line, name));
}

} // namespace

void las_reader::open_laz(const std::filesystem::path &path, std::uint64_t size) {
  const auto read = [this](std::uint64_t at, std::size_t n, std::uint8_t *out) {
    if (fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0 || std::fread(out, 1, n, file_) != n)
      throw las_error(std::ferror(file_)
                          ? std::string("read error in the LAZ file")
                          : "the LAZ file ended early (it changed while being read?)");
  };
  try {
    path_ = path.string();
    laz_ = std::make_unique<torva::laz::reader>(size, read, path_);
  } catch (const torva::run_stop &s) {
    laz_refusal(s, path_);
  }
  if (laz_->layout().point_count != info_.count)
    throw las_error("the LAZ file's point count changed while being read");
  if (!laz_->unfinished().empty()) {
    info_.count = laz_->points();
    info_.unfinished = without_name(laz_->unfinished(), path_);
  }
}

void las_reader::read_header(std::uint64_t size) {
  unsigned char h[largest_header] = {};
  const std::size_t have = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof h));
  if (std::fread(h, 1, have, file_) != have) throw las_error("cannot read the header");
  if (have < 4 || std::memcmp(h, "LASF", 4) != 0)
    throw las_error("not a LAS file (it does not begin with \"LASF\")");
  if (have < 227)
    throw las_error("the LAS header is cut short: the file has " + std::to_string(size) +
                    " bytes, a header at least 227");

  const header head = parse_header(h);
  las_info &in = info_;
  in.version_major = head.version_major;
  in.version_minor = head.version_minor;
  if (in.version_major != 1 || in.version_minor > 4)
    throw las_error("LAS version " + std::to_string(in.version_major) + "." +
                    std::to_string(in.version_minor) + " is not supported (1.0 to 1.4 are)");
  const unsigned needed = header_size_of(in.version_minor);
  in.header_size = head.header_size;
  if (in.header_size < needed)
    throw las_error("the header size " + std::to_string(in.header_size) +
                    " is too small for LAS 1." + std::to_string(in.version_minor) + " (" +
                    std::to_string(needed) + " bytes)");
  if (size < in.header_size)
    throw las_error("the LAS header is cut short: the file has " + std::to_string(size) +
                    " bytes, its header " + std::to_string(in.header_size));

  in.point_offset = head.point_offset;
  vlr_count_ = head.vlr_count;
  unsigned raw_format = head.point_format;
  compressed_ = (raw_format & 0xC0) != 0;
  if (compressed_ && (raw_format != (6 | 0x80) || in.version_minor != 4))
    throw las_error("the points are compressed (LAZ, format byte " + std::to_string(raw_format) +
                    ", LAS 1." + std::to_string(in.version_minor) +
                    "); only LAZ of LAS 1.4 point data record format 6 is read: decompress the "
                    "file to LAS first");
  if (compressed_) raw_format = 6;
  if (raw_format > 10)
    throw las_error("point data record format " + std::to_string(raw_format) +
                    " is not supported (0 to 10 are)");
  in.format = static_cast<int>(raw_format);
  in.record_length = head.record_length;
  if (in.record_length < las_record_min[in.format])
    throw las_error("point records of " + std::to_string(in.record_length) +
                    " bytes are too short for point data record format " +
                    std::to_string(in.format) + " (" + std::to_string(las_record_min[in.format]) +
                    " bytes)");
  if (in.point_offset < in.header_size)
    throw las_error("the point data would start at byte " + std::to_string(in.point_offset) +
                    ", inside the " + std::to_string(in.header_size) + "-byte header");

  const std::uint32_t legacy = head.legacy_count;
  in.count = legacy;
  if (in.version_minor >= 4) {
    evlr_start_ = head.evlr_start;
    evlr_count_ = head.evlr_count;
    in.count = head.count;
    if (legacy != 0 && legacy != in.count)
      throw las_error("the header's point counts disagree: " + std::to_string(legacy) +
                      " (legacy field) and " + std::to_string(in.count));
  }
  for (int k = 0; k < 3; ++k) {
    in.scale[k] = head.scale[k];
    in.offset[k] = head.offset[k];
    in.max[k] = head.max[k];
    in.min[k] = head.min[k];
    static const char axis[] = "XYZ";
    if (!std::isfinite(in.scale[k]) || in.scale[k] == 0 || !std::isfinite(in.offset[k]))
      throw las_error(std::string("the ") + axis[k] +
                      " scale factor or offset in the header is zero or not a number");
  }

  // Every point must be there before the first one is drawn; in a LAZ
  // file, the chunk table says where they are.
  if (compressed_) return;
  const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - in.point_offset;
  if (in.count > room / in.record_length || in.point_offset > size ||
      in.count * in.record_length > size - in.point_offset) {
    throw las_error("the file is cut short: the header announces " + std::to_string(in.count) +
                    " points of " + std::to_string(in.record_length) + " bytes from byte " +
                    std::to_string(in.point_offset) + ", but the file has " + std::to_string(size) +
                    " bytes");
  }
}

void las_reader::read_vlrs() {
  // The VLRs sit between the header and the point data; anything after the
  // last one up to the points is padding a writer may leave.
  std::uint64_t at = info_.header_size;
  for (std::uint32_t k = 0; k < vlr_count_; ++k) {
    unsigned char h[vlr_header_size];
    if (at + vlr_header_size > info_.point_offset)
      throw las_error("variable-length record " + n_of(k + 1, vlr_count_) +
                      " runs into the point data");
    if (std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0 ||
        std::fread(h, 1, vlr_header_size, file_) != vlr_header_size)
      throw las_error("cannot read variable-length record " + n_of(k + 1, vlr_count_));
    const record_head r = parse_vlr_head(h);
    const std::uint64_t len = r.length;
    if (at + vlr_header_size + len > info_.point_offset)
      throw las_error("variable-length record " + n_of(k + 1, vlr_count_) +
                      " runs into the point data");
    if (is_crs_record(r)) {
      std::vector<unsigned char> data(static_cast<std::size_t>(len));
      if (len > 0 && std::fread(data.data(), 1, data.size(), file_) != data.size())
        throw las_error("cannot read variable-length record " + n_of(k + 1, vlr_count_));
      note_crs(r.id, data);
    }
    at += vlr_header_size + len;
  }
}

void las_reader::read_evlrs(std::uint64_t size) {
  const std::uint64_t points_end =
      laz_ ? laz_->points_end() : info_.point_offset + info_.count * info_.record_length;
  if (evlr_start_ < points_end)
    throw las_error("the extended variable-length records would start at byte " +
                    std::to_string(evlr_start_) + ", inside the point data");
  std::uint64_t at = evlr_start_;
  for (std::uint32_t k = 0; k < evlr_count_; ++k) {
    unsigned char h[evlr_header_size];
    const std::string which = "extended variable-length record " + n_of(k + 1, evlr_count_);
    if (at > size || size - at < evlr_header_size)
      throw las_error("the file is cut short: " + which + " lies past its end");
    if (std::fseek(file_, static_cast<long>(at), SEEK_SET) != 0 ||
        std::fread(h, 1, evlr_header_size, file_) != evlr_header_size)
      throw las_error("cannot read " + which);
    const record_head r = parse_evlr_head(h);
    const std::uint64_t len = r.length;
    if (len > size - at - evlr_header_size)
      throw las_error("the file is cut short: " + which + " ends past its end");
    if (info_.crs == crs_kind::unknown && is_crs_record(r) && len <= crs_record_cap) {
      std::vector<unsigned char> data(static_cast<std::size_t>(len));
      if (len > 0 && std::fread(data.data(), 1, data.size(), file_) != data.size())
        throw las_error("cannot read " + which);
      note_crs(r.id, data);
    }
    at += evlr_header_size + len;
  }
}

void las_reader::note_crs(unsigned id, const std::vector<unsigned char> &data) {
  if (id == wkt_record) {
    const std::string wkt = get_text(data.data(), data.size());
    if (info_.crs_wkt.empty()) info_.crs_wkt = wkt;
    const crs_kind k = crs_from_wkt(wkt);
    // A WKT description outranks GeoKeys: LAS 1.4 makes it the one that counts.
    if (k != crs_kind::unknown && info_.crs_source != "WKT") {
      info_.crs = k;
      info_.crs_source = "WKT";
      info_.units = units_from_wkt(wkt);
    }
    return;
  }
  if (info_.crs_geokeys.empty())
    for (std::size_t k = 0; k + 1 < data.size(); k += 2)
      info_.crs_geokeys.push_back(get_u16(&data[k]));
  if (info_.crs_source == "WKT" || data.size() < 8) return;
  // GeoKeyDirectoryTag: four header shorts, then key id, location, count, value.
  const std::size_t keys = std::min<std::size_t>(get_u16(data.data() + 6), (data.size() - 8) / 8);
  bool projected = false, geographic = false;
  int model = 0, projected_code = 0, linear_units = 0, vertical_code = 0, vertical_units = 0;
  for (std::size_t k = 0; k < keys; ++k) {
    const unsigned char *e = data.data() + 8 + 8 * k;
    const unsigned key = get_u16(e), location = get_u16(e + 2), value = get_u16(e + 6);
    if (key == 1024 && location == 0) model = static_cast<int>(value); // GTModelTypeGeoKey
    if (key == 3072) projected = true;                                 // ProjectedCSTypeGeoKey
    if (key == 2048) geographic = true;                                // GeographicTypeGeoKey
    if (location != 0) continue; // the units' keys hold their value in place
    if (key == 3072) projected_code = static_cast<int>(value);
    if (key == 3076) linear_units = static_cast<int>(value);   // ProjLinearUnitsGeoKey
    if (key == 4096) vertical_code = static_cast<int>(value);  // VerticalCSTypeGeoKey
    if (key == 4099) vertical_units = static_cast<int>(value); // VerticalUnitsGeoKey
  }
  crs_kind k = crs_kind::unknown;
  if (model == 1 || (model == 0 && projected))
    k = crs_kind::projected;
  else if (model == 2 || (model == 0 && geographic))
    k = crs_kind::geographic;
  if (k != crs_kind::unknown) {
    info_.crs = k;
    info_.crs_source = "GeoKeys";
    // The unit keys say it outright; else the EPSG systems named know theirs.
    crs_units &u = info_.units;
    u = {};
    u.across = unit_from_epsg(linear_units);
    if (!u.across.known() && projected_code) u.across = units_from_epsg_crs(projected_code).across;
    u.up = unit_from_epsg(vertical_units);
    if (!u.up.known() && vertical_code) u.up = units_from_epsg_crs(vertical_code).up;
  }
}

void las_reader::rewind() {
  delivered_ = 0;
  if (laz_) {
    laz_->rewind();
    records_.clear();
    records_at_ = 0;
    return;
  }
  if (std::fseek(file_, static_cast<long>(info_.point_offset), SEEK_SET) != 0)
    throw las_error("cannot seek to the point data");
}

bool las_reader::next(std::vector<las_point> &out) {
  out.clear();
  const std::uint64_t left = info_.count - delivered_;
  if (left == 0) return false;
  const std::size_t len = info_.record_length;
  std::size_t n = static_cast<std::size_t>(
      std::min<std::uint64_t>(left, std::max<std::size_t>(1, chunk_bytes / len)));
  const unsigned char *records_start = records(n);
  const auto &s = info_.scale, &o = info_.offset;
  const bool wide = info_.format >= 6; // 16-bit scan angle in 0.006 degree steps
  out.resize(n);
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned char *p = records_start + k * len;
    las_point &q = out[k];
    q.x = get_i32(p) * s[0] + o[0];
    q.y = get_i32(p + 4) * s[1] + o[1];
    q.z = get_i32(p + 8) * s[2] + o[2];
    q.scan_angle =
        wide ? static_cast<std::int16_t>(get_u16(p + 18)) * 0.006 : static_cast<std::int8_t>(p[16]);
    q.source = get_u16(p + (wide ? 20 : 18));
  }
  delivered_ += n;
  return true;
}

const unsigned char *las_reader::records(std::size_t &n) {
  const std::size_t len = info_.record_length;
  if (!laz_) {
    buf_.resize(n * len);
    if (std::fread(buf_.data(), len, n, file_) != n) {
      throw las_error(std::ferror(file_) ? std::string("read error in the point data")
                                         : "the file ended inside the point data (it changed "
                                           "while being read?)");
    }
    return buf_.data();
  }
  if (records_at_ == records_.size()) {
    records_at_ = 0;
    try {
      if (laz_->next(records_) == 0) throw las_error("the LAZ file has fewer points than it says");
    } catch (const torva::run_stop &s) {
      laz_refusal(s, path_);
    }
  }
  n = std::min(n, (records_.size() - records_at_) / len);
  const unsigned char *p = records_.data() + records_at_;
  records_at_ += n * len;
  return p;
}

} // namespace torva::las
