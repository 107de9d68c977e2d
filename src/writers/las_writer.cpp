#include "writers/las_writer.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "las/header.hpp"
#include "las/records.hpp"
#include "laz/laz_file.hpp"
#include "text/bytes.hpp"
#include "text/replace_file.hpp"
#include "text/rounding.hpp"
#include "text/stop.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torva {

namespace {

constexpr std::size_t drain_at = std::size_t{1} << 20;
constexpr std::uint8_t point_format = 6;

using text::put_f32;
using text::put_f64;
using text::put_le;
using text::put_u16;
using text::put_u32;
using text::put_u64;
using text::round_to_i32_or_lowest;

// Below this, a double converts to a finite float; from it on, IEEE 754
// gives infinity, which C++ leaves undefined.
constexpr double float_limit = 0x1.ffffffp127;
// The nearest float, infinity beyond the float range, NaN for NaN.
float single(double v) {
  if (std::fabs(v) < float_limit) return static_cast<float>(v);
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
}

constexpr double rad_to_deg = 57.29577951308232;
constexpr double scan_angle_unit = 0.006; // degrees per count of the format 6 scan angle
constexpr calendar_date gps_origin{1980, 1, 6};

// Names without blanks: point-cloud tools turn them into attribute names.
// The last is there only when the run averages.
constexpr las::extra_field extra_fields[] = {
    {9, "Range", "laser range, m"},
    {3, "MeasurementNumber", "measurement number in its scan"},
    {3, "MeasurementsAveraged", "measurements averaged"},
};

calendar_date today_utc() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday};
}

std::string describe_point(const surface_point &p) {
  return "the point at " + decimal(p.thr, 7) + " h (latitude " + decimal(p.lat, 7) +
         ", longitude " + decimal(p.lon, 7) + ", height " + decimal(p.h, 3) + " m)";
}

class las_encoder final : public point_encoder {
public:
  explicit las_encoder(std::shared_ptr<const las_format> f) : f_(std::move(f)) {
    if (f_->crs.projected) projector_.emplace(f_->crs);
  }

  void encode(const surface_point *p, std::size_t n, encoded_points &encoded) override {
    if (n == 0) return;
    byte_buffer &out = encoded.bytes;
    char *q = out.reserve(n * f_->record_length);
    if (projector_) {
      x_.resize(n);
      y_.resize(n);
      for (std::size_t k = 0; k < n; ++k) {
        x_[k] = p[k].lon;
        y_[k] = p[k].lat;
      }
      if (!f_->crs.three_d) {
        projector_->project(x_.data(), y_.data(), n);
        q = records<true, false>(p, n, q, encoded.extent);
      } else {
        z_.resize(n);
        for (std::size_t k = 0; k < n; ++k) z_[k] = p[k].h;
        projector_->project(x_.data(), y_.data(), z_.data(), n);
        q = f_->crs.heights ? records<true, true>(p, n, q, encoded.extent)
                            : records<true, false>(p, n, q, encoded.extent);
      }
    } else {
      q = records<false, false>(p, n, q, encoded.extent);
    }
    out.commit(q);
  }

private:
  [[noreturn]] void refuse(const surface_point &p, const std::string &why) const {
    stop("*** " + f_->file_named + ": " + describe_point(p) + " " + why);
  }

  // The records of n points and their extent; X and Y are the projected
  // ones in x_ and y_, or longitude and latitude as they are; Z is PROJ's
  // in z_ or the point's height as it is.
  template <bool Projected, bool Heights>
  char *records(const surface_point *p, std::size_t n, char *q, point_extent &extent) const {
    const double *px = x_.data(), *py = y_.data(), *pz = z_.data();
    const auto x = [=](std::size_t k) { return Projected ? px[k] : p[k].lon; };
    const auto y = [=](std::size_t k) { return Projected ? py[k] : p[k].lat; };
    const auto z = [=](std::size_t k) { return Heights ? pz[k] : p[k].h; };
    const std::size_t length = f_->record_length;
    std::size_t k = 0;
#if defined(__SSE2__)
    if constexpr (std::endian::native == std::endian::little) {
      // Two points at a time: X, Y, Z and the scan angle of both come from
      // one operation each, lane by lane the arithmetic of put(), whose
      // rounding this one equals wherever both give a value. The format's
      // numbers are locals: records are written through char pointers,
      // which may alias anything, so members would be read again after
      // every store.
      const las_format &f = *f_;
      const double time_base = f.time_base;
      const std::uint16_t source_id = f.source_id;
      const bool averaged = f.averaged;
      const __m128d sign = _mm_set1_pd(-0.0);
      const __m128d ox = _mm_set1_pd(f.offset[0]), oy = _mm_set1_pd(f.offset[1]),
                    oz = _mm_set1_pd(f.offset[2]);
      const __m128d ux = _mm_set1_pd(f.per_unit[0]), uy = _mm_set1_pd(f.per_unit[1]),
                    uz = _mm_set1_pd(f.per_unit[2]);
      const __m128d to_deg = _mm_set1_pd(rad_to_deg), to_units = _mm_set1_pd(1.0 / scan_angle_unit);
      const __m128d half_turn = _mm_set1_pd(180.0), float_max = _mm_set1_pd(float_limit);
      const __m128i lowest = _mm_set1_epi32(std::numeric_limits<std::int32_t>::min());
      const std::uint32_t count_max = averaged ? 0xFFFF : 0xFFFFFFFF;
      // The extent is taken on the scaled values: rounding never changes
      // their order, so the rounded extremes are the extremes of the rounded.
      __m128d lo_x = _mm_set1_pd(HUGE_VAL), lo_y = lo_x, lo_z = lo_x;
      __m128d hi_x = _mm_set1_pd(-HUGE_VAL), hi_y = hi_x, hi_z = hi_x;
      for (; k + 2 <= n; k += 2, q += 2 * length) {
        const surface_point &a = p[k], &b = p[k + 1];
        const __m128d lon = _mm_set_pd(x(k + 1), x(k));
        const __m128d lat = _mm_set_pd(y(k + 1), y(k));
        const __m128d sx = _mm_mul_pd(_mm_sub_pd(lon, ox), ux);
        const __m128d sy = _mm_mul_pd(_mm_sub_pd(lat, oy), uy);
        const __m128d sz = _mm_mul_pd(_mm_sub_pd(_mm_set_pd(z(k + 1), z(k)), oz), uz);
        const __m128i ix = round_to_i32_or_lowest(sx);
        const __m128i iy = round_to_i32_or_lowest(sy);
        const __m128i iz = round_to_i32_or_lowest(sz);
        const __m128d deg =
            _mm_mul_pd(_mm_xor_pd(_mm_set_pd(b.nadir_angle, a.nadir_angle), sign), to_deg);
        const __m128d range = _mm_set_pd(b.range, a.range);
        const __m128i xy = _mm_unpacklo_epi32(ix, iy); // x0 y0 x1 y1
        // Anything unusual (a coordinate out of range or not a number, an
        // angle beyond half a turn, a range beyond the float range, a
        // count beyond 16 bits) goes to put(), which writes it or stops
        // the run.
        const __m128i off = _mm_or_si128(_mm_cmpeq_epi32(xy, lowest), _mm_cmpeq_epi32(iz, lowest));
        const __m128d in = _mm_and_pd(_mm_cmple_pd(_mm_andnot_pd(sign, deg), half_turn),
                                      _mm_cmplt_pd(_mm_andnot_pd(sign, range), float_max));
        // One branch for all four tests: they are combined as ints, not
        // short-circuited.
        const int unusual =
            int{_mm_movemask_epi8(off) != 0} | int{_mm_movemask_pd(in) != 3} |
            int{(static_cast<std::uint32_t>(a.i) | static_cast<std::uint32_t>(b.i)) > 0xFFFF} |
            int{(static_cast<std::uint32_t>(a.navg) | static_cast<std::uint32_t>(b.navg)) >
                count_max};
        if (unusual != 0) [[unlikely]] {
          put(a, x(k), y(k), z(k), q, extent);
          put(b, x(k + 1), y(k + 1), z(k + 1), q + length, extent);
          continue;
        }
        lo_x = _mm_min_pd(lo_x, sx);
        lo_y = _mm_min_pd(lo_y, sy);
        lo_z = _mm_min_pd(lo_z, sz);
        hi_x = _mm_max_pd(hi_x, sx);
        hi_y = _mm_max_pd(hi_y, sy);
        hi_z = _mm_max_pd(hi_z, sz);
        const __m128i angle = round_to_i32_or_lowest(_mm_mul_pd(deg, to_units));
        const __m128 single_range = _mm_cvtpd_ps(range);
        char *r = q + length;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(q), xy);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(r), _mm_unpackhi_epi64(xy, xy));
        put_u32(q + 8, static_cast<std::uint32_t>(_mm_cvtsi128_si32(iz)));
        put_u32(r + 8, static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(iz, 1))));
        put_u16(q + 12, static_cast<std::uint16_t>((a.ampl & 0xFF) * 257));
        put_u16(r + 12, static_cast<std::uint16_t>((b.ampl & 0xFF) * 257));
        put_u32(q + 14, 0x11); // return 1 of 1, no flags, never classified, no user data
        put_u32(r + 14, 0x11);
        put_u16(q + 18, static_cast<std::uint16_t>(_mm_cvtsi128_si32(angle)));
        put_u16(r + 18, static_cast<std::uint16_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(angle, 1))));
        put_u16(q + 20, source_id);
        put_u16(r + 20, source_id);
        put_f64(q + 22, time_base + a.thr * 3600.0);
        put_f64(r + 22, time_base + b.thr * 3600.0);
        put_f32(q + 30, _mm_cvtss_f32(single_range));
        put_f32(r + 30, _mm_cvtss_f32(_mm_shuffle_ps(single_range, single_range, 1)));
        put_u16(q + 34, static_cast<std::uint16_t>(a.i));
        put_u16(r + 34, static_cast<std::uint16_t>(b.i));
        if (averaged) {
          put_u16(q + 36, static_cast<std::uint16_t>(a.navg));
          put_u16(r + 36, static_cast<std::uint16_t>(b.navg));
        }
      }
      const auto least = [](__m128d v) {
        return _mm_cvtsd_f64(_mm_min_sd(v, _mm_unpackhi_pd(v, v)));
      };
      const auto most = [](__m128d v) {
        return _mm_cvtsd_f64(_mm_max_sd(v, _mm_unpackhi_pd(v, v)));
      };
      const double lo[3] = {least(lo_x), least(lo_y), least(lo_z)};
      const double hi[3] = {most(hi_x), most(hi_y), most(hi_z)};
      if (lo[0] <= hi[0]) { // some pair went the fast way
        point_extent box;
        for (int a = 0; a < 3; ++a) {
          box.min[a] = round_to_i32_or_lowest(lo[a]);
          box.max[a] = round_to_i32_or_lowest(hi[a]);
        }
        box.empty = false;
        extent.add(box);
      }
    }
#endif
    for (; k < n; ++k, q += length) put(p[k], x(k), y(k), z(k), q, extent);
    return q;
  }

  // Rounded half away from zero like the binary points file; a value the
  // 32-bit field cannot hold stops the run instead of wrapping.
  std::int32_t scaled(const surface_point &p, double v, int axis) const {
    const double units = (v - f_->offset[axis]) * f_->per_unit[axis];
    if (units > -2147483648.5 && units < 2147483647.5) return round_to_i32_or_lowest(units);
    if (axis < 2 && f_->crs.projected && std::isinf(v))
      refuse(p, "cannot be projected to " + f_->crs.name);
    if (!std::isfinite(v)) refuse(p, "has a coordinate that is not a finite number");
    refuse(p, "lies outside what the file's scale and offset can hold");
  }

  // One record the careful way, every field checked: for what the fast
  // path leaves, and for every point where SSE2 is missing.
  [[gnu::noinline]] void put(const surface_point &p, double x, double y, double z, char *q,
                             point_extent &extent) const {
    const std::int32_t ix = scaled(p, x, 0), iy = scaled(p, y, 1), iz = scaled(p, z, 2);
    put_u32(q, static_cast<std::uint32_t>(ix));
    put_u32(q + 4, static_cast<std::uint32_t>(iy));
    put_u32(q + 8, static_cast<std::uint32_t>(iz));
    // Amplitudes 0 to 255 spread over the 16 bits: 255 becomes 65535.
    put_u16(q + 12, static_cast<std::uint16_t>((p.ampl & 0xFF) * 257));
    q[14] = 0x11; // return 1 of 1
    q[15] = 0;    // no classification flags, channel 0, no scan direction, no edge
    q[16] = 0;    // created, never classified
    q[17] = 0;    // user data
    put_u16(q + 18, static_cast<std::uint16_t>(scan_angle(p)));
    put_u16(q + 20, f_->source_id);
    put_f64(q + 22, f_->time_base + p.thr * 3600.0);
    put_f32(q + 30, single(p.range));
    put_u16(q + 34, small_count(p, p.i, "measurement number"));
    if (f_->averaged) put_u16(q + 36, small_count(p, p.navg, "number of measurements averaged"));
    extent.add(ix, iy, iz);
  }

  // Our nadir angle grows to the left of the track, the format's scan angle
  // to the right.
  std::int16_t scan_angle(const surface_point &p) const {
    double deg = -p.nadir_angle * rad_to_deg;
    if (!std::isfinite(deg)) refuse(p, "has a nadir angle that is not a number");
    if (deg > 180.0 || deg < -180.0) deg = std::remainder(deg, 360.0);
    return static_cast<std::int16_t>(round_to_i32_or_lowest(deg * (1.0 / scan_angle_unit)));
  }

  std::uint16_t small_count(const surface_point &p, std::int32_t v, const char *what) const {
    if (v < 0 || v > 0xFFFF) refuse(p, std::string("has a ") + what + " outside 0 to 65535");
    return static_cast<std::uint16_t>(v);
  }

  std::shared_ptr<const las_format> f_;
  std::optional<crs_projector> projector_;
  std::vector<double> x_, y_, z_;
};

} // namespace

// Whole chunks of records set aside by the ordered writer, compressed by
// whichever thread takes them, appended in order by the ordered writer. A
// slot is the ordered writer's while free or done, the compressing
// thread's while taken; the states, the ring's bounds and `queued` change
// under m.
struct las_writer::chunk_queue {
  static constexpr std::size_t slots = 4;
  struct slot {
    enum { free, queued, taken, done } state = free;
    std::vector<std::uint8_t> records, compressed;
    std::size_t n = 0;
    std::unique_ptr<laz::chunk_encoder> encoder;
    std::exception_ptr failure;
  };

  explicit chunk_queue(std::size_t extra_bytes) {
    for (slot &s : ring) s.encoder = std::make_unique<laz::chunk_encoder>(extra_bytes);
  }

  // Under m: the oldest queued slot, now taken, or none.
  slot *take() {
    for (std::size_t k = 0; k < count; ++k) {
      slot &s = ring[(first + k) % slots];
      if (s.state == slot::queued) {
        s.state = slot::taken;
        queued.fetch_sub(1, std::memory_order_relaxed);
        return &s;
      }
    }
    return nullptr;
  }
  // Outside m, on a taken slot: a failure goes to the ordered writer.
  static void compress(slot &s) noexcept {
    try {
      s.compressed.clear();
      s.encoder->encode(s.records.data(), s.n, s.compressed);
    } catch (...) {
      s.failure = std::current_exception();
    }
  }
  void finished(slot &s) {
    {
      std::lock_guard lock(m);
      s.state = slot::done;
    }
    done.notify_all();
  }

  std::mutex m;
  std::condition_variable done;
  slot ring[slots];
  std::size_t first = 0, count = 0; // the oldest slot in use, the slots in use
  std::atomic<std::size_t> queued{0};
};

void check_las_run(bool geographic, bool points_file) {
  if (!geographic)
    stop("*** --las needs geographic points: the profile mode (lgeom F) has flight times for "
         "coordinates");
  if (!points_file)
    stop("*** --las holds the points of the points file, and line 4 names none (0)");
}

las_writer::las_writer(const std::string &path) : path_(path) {
  laz_ = path.size() > 4 && (path.ends_with(".laz") || path.ends_with(".LAZ"));
  named_ = std::string(laz_ ? "LAZ" : "LAS") + " file \"" + path + "\"";
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) stop("*** cannot create " + named_ + ": " + std::strerror(errno));
  struct stat st {};
  regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  if (regular_) {
    dev_ = static_cast<std::uint64_t>(st.st_dev);
    ino_ = static_cast<std::uint64_t>(st.st_ino);
  }
  if (::lseek(fd_, 0, SEEK_CUR) < 0) {
    const int e = errno;
    if (regular_) text::remove_created_file(path, dev_, ino_);
    ::close(fd_);
    fd_ = -1;
    done_ = true;
    stop("*** cannot create " + named_ + ": " + std::strerror(e) +
         " (its header is completed at the end of the run, so it must be a file)");
  }
}

las_writer::las_writer(const std::string &path, las_options options) : las_writer(path) {
  options_ = std::move(options);
}

void las_writer::start(const run_start &run, output_file &errors) {
  las_setup las;
  las.crs = options_.crs;
  las.source_id = options_.source_id;
  las.geoid_file = options_.geoid_file;
  las.datum = options_.datum;
  las.averaged = options_.averaged;
  las.gps_date = run.gps_date;
  if (run.has_first_position) {
    las.first_lat = run.first_lat;
    las.first_lon = run.first_lon;
  }
  std::ostringstream note;
  start(las, note);
  errors.write(note.str());
  errors.flush();
}

las_writer::~las_writer() {
  abandon();
}

void las_writer::start(const las_setup &setup, std::ostream &notes) {
  if (started_ || done_) stop("*** " + named_ + " started twice");
  auto f = std::make_shared<las_format>();
  f->file = path_;
  f->file_named = named_;
  f->crs =
      resolve_las_crs(setup.crs, setup.first_lat, setup.first_lon, setup.geoid_file, setup.datum);
  f->source_id = setup.source_id;
  f->averaged = setup.averaged;
  f->record_length = las_record_length(setup.averaged);

  if (f->crs.projected) {
    const double per_unit = las_counts_per_unit(f->crs.unit_in_metres);
    double x = setup.first_lon, y = setup.first_lat;
    crs_projector(f->crs).project_exactly(&x, &y, 1);
    if (!std::isfinite(x) || !std::isfinite(y))
      stop("*** " + named_ + ": the flight's first point (latitude " + decimal(setup.first_lat, 7) +
           ", longitude " + decimal(setup.first_lon, 7) + ") cannot be projected to " +
           f->crs.name);
    // Round offsets near the flight leave the room of the counts on every
    // side.
    const double step = las_offset_step(f->crs.unit_in_metres);
    f->offset[0] = std::floor(x / step) * step;
    f->offset[1] = std::floor(y / step) * step;
    f->per_unit[0] = f->per_unit[1] = per_unit;
  } else {
    // 10^-7 degree from 0: the very integers of the binary points file.
    f->per_unit[0] = f->per_unit[1] = 1e7;
  }
  f->per_unit[2] = 1000.0;
  for (int a = 0; a < 3; ++a) f->scale[a] = 1.0 / f->per_unit[a];

  const bool dated =
      setup.gps_date && days_from_epoch(*setup.gps_date) >= days_from_epoch(gps_origin);
  if (dated) {
    f->adjusted_gps_time = true;
    f->time_base =
        static_cast<double>(days_from_epoch(*setup.gps_date) - days_from_epoch(gps_origin)) *
            86400.0 -
        1e9;
  }
  format_ = f;
  created_ = setup.created ? *setup.created : today_utc();

  const std::string records =
      las::wkt_vlr(f->crs.wkt) +
      las::extra_bytes_vlr(extra_fields, std::size(extra_fields) - (f->averaged ? 0 : 1));
  vlr_count_ = 2;
  data_offset_ = header_size + records.size();
  if (laz_) {
    records_ = records;
    const std::string head = compressed_header();
    laz_data_ = head.size();
    laz_end_ = laz_data_ + 8;
    // Until the chunk table is written, its offset points at itself, as
    // the format's writers leave it: a run killed part-way leaves a file
    // that says it is not finished, its whole chunks readable.
    std::string first = head + std::string(8, '\0');
    put_u64(first.data() + laz_data_, laz_data_);
    write_at(0, first.data(), first.size());
    queue_ = std::make_unique<chunk_queue>(f->record_length - laz::point14_size);
    chunk_.reserve(laz::chunk_points * f->record_length);
  } else {
    const std::string head = header_bytes() + records;
    write_at(0, head.data(), head.size());
  }
  started_ = true;

  if (!f->crs.note.empty()) notes << named_ << ": " << f->crs.note << "\n";
  if (dated) {
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", setup.gps_date->year, setup.gps_date->month,
                  setup.gps_date->day);
    notes << named_ << ": GPS time is Adjusted Standard GPS Time, on the day " << day
          << " of the scanner header\n";
  } else {
    notes << named_
          << ": GPS time is seconds of the day (GPS week time flag): the scanner header gives "
             "no usable day\n";
  }
  notes.flush();
}

std::unique_ptr<point_encoder> las_writer::make_encoder() const {
  if (!started_) stop("*** " + named_ + ": encoder asked for before the start");
  return std::make_unique<las_encoder>(format_);
}

void las_writer::write(const encoded_points &points) {
  if (!started_ || done_) stop("*** " + named_ + ": points written outside the run");
  const std::string_view bytes = points.bytes.view();
  const std::size_t n = points.n, length = format_->record_length;
  if (bytes.size() != n * length)
    stop("*** " + named_ + ": " + std::to_string(bytes.size()) + " bytes for " + std::to_string(n) +
         " points");
  if (n > 0 && points.extent.empty)
    stop("*** " + named_ + ": " + std::to_string(n) + " points without their extent");
  pending_bounds_.add(points.extent);
  pending_ += n;
  if (laz_) {
    // Committed when the chunk table is written: until then the file
    // describes no points.
    chunk_.insert(chunk_.end(), bytes.begin(), bytes.end());
    queue_chunks();
    return;
  }
  if (buffer_.size() == 0 && bytes.size() >= drain_at / 8) {
    // A whole batch goes to the file as it is, without a copy.
    write_at(data_offset_ + committed_ * length, bytes.data(), bytes.size());
    commit();
    return;
  }
  buffer_.append(bytes);
  if (buffer_.size() >= drain_at) drain();
}

void las_writer::write_at(std::uint64_t offset, const char *data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) stop("*** write error on " + named_ + ": " + std::strerror(w < 0 ? errno : ENOSPC));
    data += w;
    n -= static_cast<std::size_t>(w);
    offset += static_cast<std::uint64_t>(w);
  }
}

void las_writer::queue_chunks() {
  const std::size_t full = laz::chunk_points * format_->record_length;
  chunk_queue &q = *queue_;
  std::size_t from = 0;
  while (chunk_.size() - from >= full) {
    settle(chunk_queue::slots - 1);
    chunk_queue::slot &s = q.ring[(q.first + q.count) % chunk_queue::slots];
    s.records.assign(chunk_.begin() + static_cast<std::ptrdiff_t>(from),
                     chunk_.begin() + static_cast<std::ptrdiff_t>(from + full));
    s.n = laz::chunk_points;
    {
      std::lock_guard lock(q.m);
      s.state = chunk_queue::slot::queued;
      ++q.count;
      q.queued.fetch_add(1, std::memory_order_relaxed);
    }
    from += full;
  }
  chunk_.erase(chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(from));
}

void las_writer::settle(std::size_t waiting) {
  chunk_queue &q = *queue_;
  std::unique_lock lock(q.m);
  for (;;) {
    while (q.count > 0 && q.ring[q.first].state == chunk_queue::slot::done) {
      chunk_queue::slot &s = q.ring[q.first];
      lock.unlock();
      if (s.failure) std::rethrow_exception(s.failure);
      write_at(laz_end_, reinterpret_cast<const char *>(s.compressed.data()), s.compressed.size());
      laz_end_ += s.compressed.size();
      chunk_sizes_.push_back(s.compressed.size());
      lock.lock();
      s.state = chunk_queue::slot::free;
      q.first = (q.first + 1) % chunk_queue::slots;
      --q.count;
    }
    if (q.count <= waiting) return;
    // Rather than wait, the ordered writer compresses a chunk itself; it
    // waits only for chunks other threads are compressing.
    if (chunk_queue::slot *s = q.take()) {
      lock.unlock();
      chunk_queue::compress(*s);
      lock.lock();
      s->state = chunk_queue::slot::done;
      continue;
    }
    q.done.wait(lock);
  }
}

void las_writer::write_last_chunk() {
  settle(0);
  if (chunk_.empty()) return;
  // Every slot is free now: the oldest's encoder compresses the rest.
  chunk_queue::slot &s = queue_->ring[queue_->first];
  s.compressed.clear();
  s.encoder->encode(chunk_.data(), chunk_.size() / format_->record_length, s.compressed);
  write_at(laz_end_, reinterpret_cast<const char *>(s.compressed.data()), s.compressed.size());
  laz_end_ += s.compressed.size();
  chunk_sizes_.push_back(s.compressed.size());
  chunk_.clear();
}

bool las_writer::help() {
  if (!queue_) return false;
  chunk_queue &q = *queue_;
  chunk_queue::slot *s;
  {
    std::lock_guard lock(q.m);
    s = q.take();
  }
  if (!s) return false;
  chunk_queue::compress(*s);
  q.finished(*s);
  return true;
}

bool las_writer::wants_help() const {
  return queue_ && queue_->queued.load(std::memory_order_relaxed) > 0;
}

void las_writer::write_chunk_table() {
  const std::string table = laz::chunk_table(chunk_sizes_);
  write_at(laz_end_, table.data(), table.size());
  if (regular_ && ::ftruncate(fd_, static_cast<off_t>(laz_end_ + table.size())) != 0)
    stop("*** write error on " + named_ + ": " + std::strerror(errno));
}

void las_writer::write_chunk_table_offset() {
  // Last of all: until then the file says it is not finished.
  char offset[8];
  put_u64(offset, laz_end_);
  write_at(laz_data_, offset, sizeof offset);
}

std::string las_writer::compressed_header() const {
  return laz::compressed_prefix(header_bytes() + records_, path_);
}

void las_writer::drain() {
  if (laz_) return;
  if (buffer_.size() == 0) return;
  write_at(data_offset_ + committed_ * format_->record_length, buffer_.data(), buffer_.size());
  buffer_.clear();
  commit();
}

void las_writer::commit() {
  committed_ += pending_;
  committed_bounds_.add(pending_bounds_);
  pending_ = 0;
  pending_bounds_ = point_extent{};
}

std::string las_writer::header_bytes() const {
  const las_format &f = *format_;
  las::header h;
  h.source_id = f.source_id;
  h.global_encoding = las::wkt_crs | (f.adjusted_gps_time ? las::adjusted_gps_time : 0);
  h.version_major = 1;
  h.version_minor = 4;
  h.system = "RIEGL Q120/220";
  h.software = "TORVA " TORVA_VERSION;
  h.creation_day = static_cast<std::uint16_t>(day_of_year(created_));
  h.creation_year = static_cast<std::uint16_t>(created_.year);
  h.header_size = static_cast<std::uint16_t>(header_size);
  h.point_offset = static_cast<std::uint32_t>(data_offset_);
  h.vlr_count = vlr_count_;
  h.point_format = point_format;
  h.record_length = static_cast<std::uint16_t>(f.record_length);
  // The legacy counts stay zero: format 6 files do not keep legacy
  // compatibility.
  const point_extent &b = committed_bounds_;
  for (int a = 0; a < 3; ++a) {
    h.scale[a] = f.scale[a];
    h.offset[a] = f.offset[a];
    h.max[a] = b.empty ? 0.0 : b.max[a] * f.scale[a] + f.offset[a];
    h.min[a] = b.empty ? 0.0 : b.min[a] * f.scale[a] + f.offset[a];
  }
  h.count = committed_;
  h.returns[0] = committed_; // every point is return 1
  return las::header_bytes(h);
}

void las_writer::finish() {
  if (done_) return;
  if (!started_) stop("*** " + named_ + " finished before its start");
  drain();
  if (laz_) {
    write_last_chunk();
    write_chunk_table();
    commit();
  }
  const std::string h = laz_ ? compressed_header() : header_bytes();
  write_at(0, h.data(), h.size());
  if (laz_) write_chunk_table_offset();
  const int fd = fd_;
  fd_ = -1;
  done_ = true;
  if (::close(fd) != 0) stop("*** write error on " + named_ + ": " + std::strerror(errno));
}

void las_writer::abandon() noexcept {
  if (done_) return;
  done_ = true;
  if (fd_ < 0) return;
  bool consistent = false;
  if (started_ && laz_) {
    // The points so far, the last chunk short, and the chunk table: a
    // complete file, or none.
    try {
      write_last_chunk();
      write_chunk_table();
      commit();
      const std::string h = compressed_header();
      write_at(0, h.data(), h.size());
      write_chunk_table_offset();
      consistent = true;
    } catch (...) {
    }
  } else if (started_) {
    try {
      drain();
    } catch (...) {
      // What did not reach the file is cut off below.
    }
    const auto end = static_cast<off_t>(data_offset_ + committed_ * format_->record_length);
    const bool cut = !regular_ || ::ftruncate(fd_, end) == 0;
    try {
      const std::string h = header_bytes();
      write_at(0, h.data(), h.size());
      consistent = cut;
    } catch (...) {
    }
  }
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  // A file whose header cannot be trusted is worse than none; devices
  // such as /dev/null are never ours to remove, and neither is a link to
  // the file or whatever took the name since.
  if (regular_ && !(consistent && closed)) text::remove_created_file(path_, dev_, ino_);
}

} // namespace torva
