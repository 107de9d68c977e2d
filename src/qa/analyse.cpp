#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <unordered_map>

#include "las/crs.hpp"
#include "las/extent.hpp"
#include "qa/overlap.hpp"

namespace torva::qa {
namespace {

using las::describe_crs;
using las::file_crs;
using las::las_point;
using las::las_reader;
using las::same_crs;

std::string fmt(const char *f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// A reader whose every refusal names its file.
std::unique_ptr<las_reader> open_las(const std::filesystem::path &p) {
  try {
    return std::make_unique<las_reader>(p);
  } catch (const las_error &e) {
    throw las_error(p.string() + ": " + e.what());
  }
}

// Streams every point of a file inside `keep` (all of them without one) to
// `f`; a file that is not the one the first pass saw (its count changed) is
// refused.
template <class F>
void each_point(const std::filesystem::path &p, std::uint64_t count,
                const std::optional<las::keep_box> &keep, F &&f) {
  auto las = open_las(p);
  if (las->info().count != count) throw las_error(p.string() + ": the file changed while read");
  std::vector<las_point> chunk;
  try {
    while (las->next(chunk))
      for (const las_point &q : chunk)
        if (!keep || keep->holds(q.x, q.y)) f(q);
  } catch (const las_error &e) {
    throw las_error(p.string() + ": " + e.what());
  }
}

// The WGS 84 ellipsoid's radii of curvature at latitude phi (radians).
constexpr double wgs84_a = 6378137, wgs84_f = 1 / 298.257223563;
constexpr double wgs84_e2 = wgs84_f * (2 - wgs84_f);
double radius_east(double phi) {
  const double s = std::sin(phi);
  return wgs84_a / std::sqrt(1 - wgs84_e2 * s * s);
}
double radius_north(double phi) {
  const double s = std::sin(phi);
  const double w = 1 - wgs84_e2 * s * s;
  return wgs84_a * (1 - wgs84_e2) / (w * std::sqrt(w));
}
constexpr double deg = std::numbers::pi / 180;

// File coordinates to metres east and north of the campaign's centre. Degrees
// go onto a local grid whose parallels keep their true length and whose
// meridians their arc length, which over a campaign's few tens of kilometres
// distorts by far less than a cell. Longitudes are taken as their difference
// from the centre's, a whole turn added or taken off where that brings them
// nearer, so that strips on both sides of the antimeridian (written as -180
// and beyond, or as 180 and beyond) lie side by side.
struct frame {
  bool geographic = false;
  double x0 = 0, y0 = 0, unit = 1;
  double zunit = 1;
  double x_ref = 0; // a longitude of the files: the centres reported lie within half a turn

  void to_grid(double x, double y, double &e, double &n) const {
    if (!geographic) {
      e = (x - x0) * unit;
      n = (y - y0) * unit;
      return;
    }
    const double phi = y * deg;
    e = std::remainder(x - x0, 360.0) * deg * radius_east(phi) * std::cos(phi);
    n = (y - y0) * deg * radius_north(0.5 * (y + y0) * deg);
  }
  void to_file(double e, double n, double &x, double &y) const {
    if (!geographic) {
      x = x0 + e / unit;
      y = y0 + n / unit;
      return;
    }
    y = y0 + n / (deg * radius_north(y0 * deg));
    for (int k = 0; k < 3; ++k) y = y0 + n / (deg * radius_north(0.5 * (y + y0) * deg));
    x = x0 + e / (deg * radius_east(y * deg) * std::cos(y * deg));
    x += 360.0 * std::round((x_ref - x) / 360.0);
  }
};

// Longitudes one turn either side of both usual conventions (-180 to 180,
// 0 to 360): a flight across the antimeridian continues past them.
constexpr double longitude_limit = 540;

// The longitudes of a campaign three ways: as written, from -180 to 180 and
// from 0 to 360. The narrowest is the campaign's extent: the first unless
// the strips lie on both sides of a seam of the files' own convention.
struct longitude_span {
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  void add(double x) {
    const double plain = std::remainder(x, 360.0), east = plain < 0 ? plain + 360 : plain;
    const double v[3] = {x, plain, east};
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
  }
  void add(const longitude_span &o) {
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], o.lo[k]), hi[k] = std::max(hi[k], o.hi[k]);
  }
  int narrowest() const {
    int best = 0;
    for (int k = 1; k < 3; ++k)
      if (hi[k] - lo[k] < hi[best] - lo[best]) best = k;
    return best;
  }
};

// Coordinates without a coordinate system are taken as degrees only when
// nothing else fits: inside longitude and latitude limits, and either stored
// finer than a metre would ever need or spanning less than one unit.
bool looks_like_degrees(const las::las_info &info, double xmin, double xmax, double ymin,
                        double ymax) {
  const bool inside = xmin >= -180 && xmax <= 360 && ymin >= -90 && ymax <= 90;
  const bool fine = std::fabs(info.scale[0]) <= 1e-5 && std::fabs(info.scale[1]) <= 1e-5;
  const bool small = xmax - xmin < 1 && ymax - ymin < 1;
  return inside && (fine || small);
}

// Strips a campaign may hold: a pair's sums are kept for every two of them.
constexpr std::size_t max_strips = 1024;

// Smallest of 1, 2, 2.5 and 5 times a power of ten at or above v (> 0).
double nice_up(double v) {
  double p = std::pow(10.0, std::floor(std::log10(v)));
  for (;;) {
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
      if (m * p >= v * (1 - 1e-12)) return m * p;
    p *= 10;
  }
}

// Running sums of one strip's points in one cell: x and y from the cell's
// centre, z from the strip's first height there, all in metres.
struct entry {
  double n = 0, x = 0, y = 0, z = 0, xx = 0, xy = 0, yy = 0, xz = 0, yz = 0, zz = 0;
  double z0 = 0;
  std::uint32_t next = 0; // index + 1 of the cell's previous entry, 0 for none
  std::uint32_t strip = 0;
};

enum class state : unsigned char { few, thin, rough, smooth };

struct fit {
  state s = state::few;
  double height = 0; // plane height at the cell's centre, m
};

struct pair_acc {
  std::uint64_t overlap = 0, left_out = 0;
  std::vector<double> dz, across;
  double sum_e = 0, sum_n = 0;
};

// Distinct names for the strips: the file names, or folder and file name
// where two files share a name, or the paths as given.
std::vector<std::string> strip_names(const std::vector<std::filesystem::path> &in) {
  auto distinct = [](const std::vector<std::string> &v) {
    std::vector<std::string> s(v);
    std::sort(s.begin(), s.end());
    return std::adjacent_find(s.begin(), s.end()) == s.end();
  };
  std::vector<std::string> names;
  for (const auto &p : in) names.push_back(p.filename().string());
  if (distinct(names)) return names;
  names.clear();
  for (const auto &p : in)
    names.push_back((p.parent_path().filename() / p.filename()).generic_string());
  if (distinct(names)) return names;
  names.clear();
  for (const auto &p : in) names.push_back(p.generic_string());
  return names;
}

} // namespace

const quality_level *find_level(std::string_view name) {
  for (const quality_level &q : quality_levels) {
    if (name.size() != 3) break;
    bool same = true;
    for (int k = 0; k < 3; ++k)
      same = same && std::toupper(static_cast<unsigned char>(name[k])) == q.name[k];
    if (same) return &q;
  }
  return nullptr;
}

overlap_result analyse(const overlap_options &opt, std::ostream &note) {
  overlap_result res;
  const quality_level *level = find_level(opt.quality);
  if (!level) throw usage_error("--quality " + opt.quality + ": QL0, QL1, QL2 or QL3");
  res.level = *level;
  res.max_rms = opt.max_rms ? *opt.max_rms : 2 * level->precision;
  res.max_slope = opt.max_slope;
  res.min_points = opt.min_points;
  if (opt.inputs.empty())
    throw overlap_error("no strips: give the LAS files of two strips or more");
  if (opt.inputs.size() < 2 && !opt.by_source)
    throw overlap_error("only one strip (" + opt.inputs[0].string() +
                        "): overlap needs the LAS files of two strips or more (or "
                        "--by-source-id for a file of several flight lines)");
  const std::size_t F = opt.inputs.size();
  if (F > max_strips) throw overlap_error("more than " + std::to_string(max_strips) + " files");
  for (std::size_t i = 0; i < F; ++i)
    for (std::size_t j = 0; j < i; ++j) {
      std::error_code ec;
      if (std::filesystem::equivalent(opt.inputs[i], opt.inputs[j], ec))
        throw overlap_error(opt.inputs[i].string() + " is given twice (also as " +
                            opt.inputs[j].string() + ")");
    }

  // First pass: what each file is, where nearly all its points lie, and the
  // extent of all of them.
  struct file_info {
    las::las_info info;
    file_crs crs;
    double xmin, xmax, ymin, ymax;
    longitude_span span;
    // A point far from the rest of its file (a stray point hundreds of
    // kilometres off) would grow the grid to hold it, and coarsen the cell
    // or refuse the campaign: as torva-look does, the points kept are those
    // within the middle 99.8 % of the file's points in X and in Y, widened
    // on every side by the larger side of that box; the others are counted
    // and said.
    std::optional<las::keep_box> keep;
    std::uint64_t outside = 0;
  };
  std::vector<file_info> files(F);
  // With --by-source-id, the points of each point source ID of each file.
  std::vector<std::vector<std::uint64_t>> per_id(opt.by_source ? F : 0);
  for (std::size_t s = 0; s < F; ++s) {
    file_info &f = files[s];
    if (opt.by_source) per_id[s].assign(65536, 0);
    {
      auto las = open_las(opt.inputs[s]);
      f.info = las->info();
      if (!f.info.unfinished.empty())
        note << "torva-overlap: " << opt.inputs[s].string() << ": warning: " << f.info.unfinished
             << "\n";
      if (f.info.count == 0) throw las_error(opt.inputs[s].string() + ": the file holds no points");
      try {
        f.crs = describe_crs(f.info);
        f.keep = torva::las::outlier_box(torva::las::first_pass(*las));
      } catch (const las_error &e) {
        throw las_error(opt.inputs[s].string() + ": " + e.what());
      }
    }
    if (!same_crs(f.crs, files[0].crs))
      throw overlap_error(
          "the strips are in different coordinate systems: " + opt.inputs[0].string() + " in " +
          files[0].crs.label + ", " + opt.inputs[s].string() + " in " + f.crs.label);
    f.xmin = f.ymin = INFINITY;
    f.xmax = f.ymax = -INFINITY;
    std::uint64_t *ids = opt.by_source ? per_id[s].data() : nullptr;
    std::uint64_t kept = 0;
    each_point(opt.inputs[s], f.info.count, f.keep, [&](const las_point &q) {
      f.xmin = std::min(f.xmin, q.x), f.xmax = std::max(f.xmax, q.x);
      f.ymin = std::min(f.ymin, q.y), f.ymax = std::max(f.ymax, q.y);
      f.span.add(q.x);
      if (ids) ++ids[q.source];
      ++kept;
    });
    if (!std::isfinite(f.xmin + f.xmax + f.ymin + f.ymax))
      throw las_error(opt.inputs[s].string() + ": its coordinates are not finite numbers");
    f.outside = f.info.count - kept;
    if (f.keep) {
      const las::keep_box &b = *f.keep;
      char text[400];
      std::snprintf(text, sizeof text,
                    ": %llu point%s far outside the rest left out: kept X %.9g to %.9g, Y %.9g to "
                    "%.9g%s",
                    static_cast<unsigned long long>(f.outside), f.outside == 1 ? "" : "s", b.xlo,
                    b.xhi, b.ylo, b.yhi, b.east ? " (X eastwards across the antimeridian)" : "");
      res.left_out.push_back(opt.inputs[s].string() + text);
      note << "torva-overlap: " << res.left_out.back() << "\n";
    }
  }
  // The strips: one a file, or one a point source ID of each file.
  struct strip_source {
    std::size_t file;
    unsigned id;
    std::uint64_t points;
  };
  std::vector<strip_source> sources;
  std::vector<std::vector<std::uint32_t>> strip_of(F);
  for (std::size_t f = 0; f < F; ++f) {
    if (!opt.by_source) {
      strip_of[f].assign(1, static_cast<std::uint32_t>(sources.size()));
      sources.push_back({f, 0, files[f].info.count - files[f].outside});
      continue;
    }
    strip_of[f].assign(65536, 0);
    for (unsigned id = 0; id < 65536; ++id)
      if (per_id[f][id] > 0) {
        strip_of[f][id] = static_cast<std::uint32_t>(sources.size());
        sources.push_back({f, id, per_id[f][id]});
      }
  }
  per_id.clear();
  const std::size_t S = sources.size();
  if (S < 2)
    throw overlap_error("only one strip: " + opt.inputs[0].string() +
                        " holds the point source ID " + std::to_string(sources[0].id) + " alone");
  if (S > max_strips) throw overlap_error("more than " + std::to_string(max_strips) + " strips");
  auto strip_at = [&](std::size_t f, const las_point &q) {
    return opt.by_source ? strip_of[f][q.source] : strip_of[f][0];
  };

  double xmin = INFINITY, xmax = -INFINITY, ymin = INFINITY, ymax = -INFINITY;
  longitude_span span;
  for (const file_info &f : files) {
    xmin = std::min(xmin, f.xmin), xmax = std::max(xmax, f.xmax);
    ymin = std::min(ymin, f.ymin), ymax = std::max(ymax, f.ymax);
    span.add(f.span);
  }

  frame fr;
  const file_crs &crs = files[0].crs;
  if (crs.known) {
    fr.geographic = crs.geographic;
    res.coords = fr.geographic ? "degrees (" + crs.label + ")" : crs.label;
  } else {
    bool all = true;
    for (const file_info &f : files)
      all = all && looks_like_degrees(f.info, f.xmin, f.xmax, f.ymin, f.ymax);
    fr.geographic = all;
    res.coords = all ? "no coordinate system; the bounds look like degrees"
                     : "no coordinate system; taken as metres";
  }
  if (fr.geographic &&
      (ymin < -90 || ymax > 90 || xmin < -longitude_limit || xmax > longitude_limit))
    throw overlap_error("the coordinates cannot be degrees: x from " + fmt("%.9g", xmin) + " to " +
                        fmt("%.9g", xmax) + ", y from " + fmt("%.9g", ymin) + " to " +
                        fmt("%.9g", ymax) + " (latitudes beyond 90 or longitudes beyond " +
                        fmt("%g", longitude_limit) + ")");
  if (fr.geographic) {
    fr.x_ref = 0.5 * (files[0].xmin + files[0].xmax);
    const int k = span.narrowest();
    xmin = span.lo[k], xmax = span.hi[k];
  }
  fr.x0 = 0.5 * (xmin + xmax);
  fr.y0 = 0.5 * (ymin + ymax);
  fr.unit = crs.h_unit;
  fr.zunit = crs.v_unit;
  if (crs.known && !fr.geographic && crs.h_unit != 1)
    res.coords += ", units of " + fmt("%.12g", crs.h_unit) + " m";
  if (crs.v_unit != 1) res.coords += ", heights in units of " + fmt("%.12g", crs.v_unit) + " m";

  // The grid's extent in metres: the corners of the files' extents.
  double west = INFINITY, east = -INFINITY, south = INFINITY, north = -INFINITY;
  for (double x : {xmin, fr.x0, xmax})
    for (double y : {ymin, fr.y0, ymax}) {
      double e, n;
      fr.to_grid(x, y, e, n);
      west = std::min(west, e), east = std::max(east, e);
      south = std::min(south, n), north = std::max(north, n);
    }
  // Parallels bulge on the local grid: a margin keeps the points inside.
  const double margin = fr.geographic ? 1e-3 * std::max(east - west, north - south) + 1 : 0;
  west -= margin, east += margin, south -= margin, north += margin;

  // The cell: the user's, or the smallest that the sparsest strip fills with
  // twice the points a cell needs, from the area its points occupy.
  if (opt.cell) {
    res.cell = *opt.cell;
  } else {
    // The area a strip occupies, on grids from 512 blocks a side down to 16:
    // the finest grid whose occupied blocks hold four points or more on
    // average is coarser than the gaps between scan lines, so its blocks
    // count the ground the strip covers, not the points.
    constexpr int side = 512, levels = 6;
    const double g0 = std::max({east - west, north - south, 1e-3}) / side;
    double sparsest = INFINITY;
    std::size_t which = 0;
    int gc[levels], gr[levels];
    for (int l = 0; l < levels; ++l) {
      const double g = g0 * (1 << l);
      gc[l] = static_cast<int>((east - west) / g) + 1,
      gr[l] = static_cast<int>((north - south) / g) + 1;
    }
    std::vector<std::vector<bool>> seen(levels * S);
    std::vector<std::uint64_t> occupied(levels * S, 0);
    for (std::size_t f = 0; f < F; ++f) {
      for (std::size_t s = 0; s < S; ++s)
        if (sources[s].file == f)
          for (int l = 0; l < levels; ++l)
            seen[s * levels + l].assign(static_cast<std::size_t>(gc[l]) * gr[l], false);
      each_point(opt.inputs[f], files[f].info.count, files[f].keep, [&](const las_point &q) {
        double e, n;
        fr.to_grid(q.x, q.y, e, n);
        const std::size_t s = strip_at(f, q);
        for (int l = 0; l < levels; ++l) {
          const double g = g0 * (1 << l);
          const int c = std::clamp(static_cast<int>((e - west) / g), 0, gc[l] - 1);
          const int r = std::clamp(static_cast<int>((north - n) / g), 0, gr[l] - 1);
          const std::size_t k = static_cast<std::size_t>(r) * gc[l] + c;
          std::vector<bool> &b = seen[s * levels + l];
          if (!b[k]) b[k] = true, ++occupied[s * levels + l];
        }
      });
      for (std::size_t s = 0; s < S; ++s)
        if (sources[s].file == f)
          for (int l = 0; l < levels; ++l) seen[s * levels + l] = std::vector<bool>();
    }
    for (std::size_t s = 0; s < S; ++s) {
      const double count = static_cast<double>(sources[s].points);
      const std::uint64_t *occ = &occupied[s * levels];
      int l = 0;
      while (l + 1 < levels && count < 4.0 * static_cast<double>(occ[l])) ++l;
      const double g = g0 * (1 << l);
      const double density = count / (static_cast<double>(occ[l]) * g * g);
      if (density < sparsest) sparsest = density, which = s;
    }
    res.cell = nice_up(std::sqrt(2.0 * opt.min_points / sparsest));
    res.cell_chosen = true;
    note << "torva-overlap: cell " << fmt("%g", res.cell) << " m, from the sparsest strip ("
         << opt.inputs[sources[which].file].filename().string()
         << (opt.by_source ? "#" + std::to_string(sources[which].id) : std::string()) << ", "
         << fmt("%.3g", sparsest) << " points a square metre, " << 2 * opt.min_points
         << " points a cell); --cell sets another\n";
  }
  for (int attempt = 0;; ++attempt) {
    const double cell = res.cell;
    const double cols_d = std::floor((east - west) / cell) + 1,
                 rows_d = std::floor((north - south) / cell) + 1;
    if (cols_d * rows_d > 1e12 || cols_d > 4e9 || rows_d > 4e9)
      throw usage_error("--cell " + fmt("%g", cell) + " is too small for an area of " +
                        fmt("%.0f", east - west) + " by " + fmt("%.0f", north - south) + " m");
    const auto cols = static_cast<std::uint64_t>(cols_d), rows = static_cast<std::uint64_t>(rows_d);

    // The picture's blocks of cells: at most 900 pixels a side.
    overlap_map &map = res.map;
    const std::uint64_t block = std::max<std::uint64_t>(1, (std::max(cols, rows) + 899) / 900);
    map.cols = static_cast<int>((cols + block - 1) / block);
    map.rows = static_cast<int>((rows + block - 1) / block);
    map.pixel = cell * static_cast<double>(block);
    const std::size_t pixels = static_cast<std::size_t>(map.cols) * map.rows;
    std::vector<double> hsum(pixels, 0), hcount(pixels, 0);
    map.worst.assign(pixels, NAN);

    // Second pass: the sums of every strip in every cell, and of each strip's
    // points for its flight line.
    std::unordered_map<std::uint64_t, std::uint32_t> head;
    std::vector<entry> entries;
    struct line_sums {
      double n = 0, e = 0, nn = 0, ee = 0, en = 0, nnn = 0, a = 0, ea = 0, na = 0;
    };
    std::vector<line_sums> lines(S);
    for (std::size_t f = 0; f < F; ++f) {
      std::uint64_t last_key = ~0ull;
      std::uint32_t last = 0, last_strip = ~0u;
      each_point(opt.inputs[f], files[f].info.count, files[f].keep, [&](const las_point &q) {
        const std::uint32_t s = strip_at(f, q);
        line_sums &L = lines[s];
        double e, n;
        fr.to_grid(q.x, q.y, e, n);
        const double z = q.z * fr.zunit;
        const double fc = std::floor((e - west) / cell), fr_ = std::floor((north - n) / cell);
        const std::uint64_t c = static_cast<std::uint64_t>(std::clamp(fc, 0.0, cols_d - 1));
        const std::uint64_t r = static_cast<std::uint64_t>(std::clamp(fr_, 0.0, rows_d - 1));
        const std::uint64_t key = r * cols + c;
        if (key != last_key || s != last_strip) {
          // The cell's entry of this strip: entries of a cell are few, one a strip.
          auto it = head.try_emplace(key, 0u).first;
          std::uint32_t k = it->second;
          while (k != 0 && entries[k - 1].strip != s) k = entries[k - 1].next;
          if (k == 0) {
            entry en;
            en.next = it->second;
            en.strip = s;
            en.z0 = z;
            entries.push_back(en);
            k = it->second = static_cast<std::uint32_t>(entries.size());
          }
          last_key = key;
          last_strip = s;
          last = k - 1;
        }
        entry &en = entries[last];
        const double x = e - (west + (static_cast<double>(c) + 0.5) * cell);
        const double y = n - (north - (static_cast<double>(r) + 0.5) * cell);
        const double dz = z - en.z0;
        en.n += 1, en.x += x, en.y += y, en.z += dz;
        en.xx += x * x, en.xy += x * y, en.yy += y * y;
        en.xz += x * dz, en.yz += y * dz, en.zz += dz * dz;
        L.n += 1, L.e += e, L.nn += n, L.ee += e * e, L.en += e * n, L.nnn += n * n;
        L.a += q.scan_angle, L.ea += e * q.scan_angle, L.na += n * q.scan_angle;
      });
    }

    // Each strip's flight line: across it is where the scan angles grow (the
    // gradient of a plane fitted to them), which holds for a strip shorter
    // than its swath is wide; without scan angles, the long axis of its
    // points.
    res.strips.assign(S, strip_result{});
    const std::vector<std::string> file_names = strip_names(opt.inputs);
    for (std::size_t s = 0; s < S; ++s) {
      strip_result &st = res.strips[s];
      const line_sums &L = lines[s];
      st.name = file_names[sources[s].file];
      if (opt.by_source) st.name += "#" + std::to_string(sources[s].id);
      st.points = sources[s].points;
      st.centre_e = L.e / L.n, st.centre_n = L.nn / L.n;
      const double cee = L.ee / L.n - st.centre_e * st.centre_e;
      const double cnn = L.nnn / L.n - st.centre_n * st.centre_n;
      const double cen = L.en / L.n - st.centre_e * st.centre_n;
      const double along = 0.5 * std::atan2(2 * cen, cee - cnn);
      st.across_e = std::sin(along), st.across_n = -std::cos(along);
      const double mean_a = L.a / L.n;
      const double cea = L.ea / L.n - st.centre_e * mean_a, cna = L.na / L.n - st.centre_n * mean_a;
      const double det = cee * cnn - cen * cen;
      const double ge = cnn * cea - cen * cna, gn = cee * cna - cen * cea; // gradient × det
      const double norm = std::hypot(ge, gn);
      if (det > 0 && norm > 0) {
        st.across_e = ge / norm, st.across_n = gn / norm;
        st.sided = true;
        continue;
      }
      const double cov = cea * st.across_e + cna * st.across_n;
      st.sided = cov != 0;
      if (cov < 0) st.across_e = -st.across_e, st.across_n = -st.across_n;
    }

    // The planes.
    std::vector<fit> fits(entries.size());
    std::vector<double> ssr(S, 0), dof(S, 0);
    const double min_spread = 1e-4 * cell * cell * cell * cell;
    const double max_tan = std::tan(res.max_slope * deg);
    for (std::size_t k = 0; k < entries.size(); ++k) {
      const entry &en = entries[k];
      fit &f = fits[k];
      if (en.n < opt.min_points) continue;
      strip_result &st = res.strips[en.strip];
      ++st.cells;
      const double mx = en.x / en.n, my = en.y / en.n, mz = en.z / en.n;
      const double cxx = en.xx - en.x * mx, cxy = en.xy - en.x * my, cyy = en.yy - en.y * my;
      const double cxz = en.xz - en.x * mz, cyz = en.yz - en.y * mz, czz = en.zz - en.z * mz;
      const double det = cxx * cyy - cxy * cxy;
      if (!(det > min_spread * en.n * en.n)) {
        f.s = state::thin;
        ++st.thin;
        continue;
      }
      const double a = (cyy * cxz - cxy * cyz) / det, b = (cxx * cyz - cxy * cxz) / det;
      const double r = std::max(0.0, czz - a * cxz - b * cyz);
      const double rms = std::sqrt(r / (en.n - 3));
      f.height = en.z0 + mz - a * mx - b * my;
      if (rms > res.max_rms || std::hypot(a, b) > max_tan || !std::isfinite(rms)) {
        f.s = state::rough;
        ++st.rough;
        continue;
      }
      f.s = state::smooth;
      ++st.smooth;
      ssr[en.strip] += r;
      dof[en.strip] += en.n - 3;
    }
    for (std::size_t s = 0; s < S; ++s)
      res.strips[s].precision = dof[s] > 0 ? std::sqrt(ssr[s] / dof[s]) : NAN;

    // A cell that holds a strip's points along one line only fixes no plane: a
    // cell chosen from the density alone may fall between scan lines that lie
    // wider apart than the points along them. Such a cell grows.
    std::uint64_t counted = 0, thin = 0;
    for (const strip_result &st : res.strips) counted += st.cells, thin += st.thin;
    if (res.cell_chosen && attempt < 4 && thin * 10 > counted) {
      const double next = nice_up(res.cell * 1.0001);
      note << "torva-overlap: cell " << fmt("%g", res.cell) << " m leaves "
           << fmt("%.0f", 100.0 * static_cast<double>(thin) / static_cast<double>(counted))
           << " % of the cells with points along a line only; cell " << fmt("%g", next) << " m\n";
      res.cell = next;
      continue;
    }

    // The pairs, cell by cell in grid order so that every sum is taken in the
    // same order whatever the hash map did.
    std::vector<std::uint64_t> keys;
    keys.reserve(head.size());
    for (const auto &kv : head) keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    std::map<std::size_t, pair_acc> pairs;
    std::vector<std::uint32_t> here;
    for (std::uint64_t key : keys) {
      const std::uint64_t r = key / cols, c = key % cols;
      const std::size_t px = static_cast<std::size_t>(r / block) * map.cols + c / block;
      const double ce = west + (static_cast<double>(c) + 0.5) * cell;
      const double cn = north - (static_cast<double>(r) + 0.5) * cell;
      here.clear();
      for (std::uint32_t k = head[key]; k != 0; k = entries[k - 1].next) {
        const entry &en = entries[k - 1];
        hsum[px] += en.z0 + en.z / en.n;
        hcount[px] += 1;
        if (fits[k - 1].s != state::few) here.push_back(k - 1);
      }
      std::sort(here.begin(), here.end(), [&](std::uint32_t i, std::uint32_t j) {
        return entries[i].strip < entries[j].strip;
      });
      for (std::size_t i = 0; i < here.size(); ++i)
        for (std::size_t j = i + 1; j < here.size(); ++j) {
          const entry &ea = entries[here[i]], &eb = entries[here[j]];
          pair_acc &p = pairs[ea.strip * S + eb.strip];
          ++p.overlap;
          if (fits[here[i]].s != state::smooth || fits[here[j]].s != state::smooth) {
            ++p.left_out;
            continue;
          }
          const double dz = fits[here[j]].height - fits[here[i]].height;
          const strip_result &sa = res.strips[ea.strip];
          p.dz.push_back(dz);
          p.across.push_back((ce - sa.centre_e) * sa.across_e + (cn - sa.centre_n) * sa.across_n);
          p.sum_e += ce, p.sum_n += cn;
          const float w = static_cast<float>(std::fabs(dz));
          if (std::isnan(map.worst[px]) || w > map.worst[px]) map.worst[px] = w;
        }
    }
    map.height.assign(pixels, NAN);
    for (std::size_t k = 0; k < pixels; ++k)
      if (hcount[k] > 0) map.height[k] = static_cast<float>(hsum[k] / hcount[k]);

    for (auto &[index, p] : pairs) {
      pair_result pr;
      pr.a = static_cast<int>(index / S), pr.b = static_cast<int>(index % S);
      pr.overlap = p.overlap;
      pr.left_out = p.left_out;
      pr.cells = p.dz.size();
      if (pr.cells == 0) {
        pr.mean = pr.rmsdz = pr.max_abs = pr.p95 = pr.tilt = NAN;
        pr.centre_x = pr.centre_y = NAN;
        res.pairs.push_back(pr);
        continue;
      }
      const double m = static_cast<double>(pr.cells);
      double sum = 0, sq = 0, ta = 0;
      std::vector<double> mag(p.dz.size());
      for (std::size_t k = 0; k < p.dz.size(); ++k) {
        sum += p.dz[k], sq += p.dz[k] * p.dz[k], ta += p.across[k];
        mag[k] = std::fabs(p.dz[k]);
      }
      pr.mean = sum / m;
      pr.rmsdz = std::sqrt(sq / m);
      std::sort(mag.begin(), mag.end());
      pr.max_abs = mag.back();
      // The smallest |dz| that at least 95 % of the cells do not exceed.
      pr.p95 = mag[static_cast<std::size_t>(std::ceil(0.95 * m)) - 1];
      const double tm = ta / m;
      double stt = 0, stz = 0;
      for (std::size_t k = 0; k < p.dz.size(); ++k) {
        stt += (p.across[k] - tm) * (p.across[k] - tm);
        stz += (p.across[k] - tm) * (p.dz[k] - pr.mean);
      }
      pr.across_mean = tm;
      pr.tilt = stt > 1e-9 * m * cell * cell ? 100 * stz / stt : NAN;
      fr.to_file(p.sum_e / m, p.sum_n / m, pr.centre_x, pr.centre_y);
      // A few cells say little of two strips: the pair's figures are given
      // but not judged.
      pr.judged = pr.cells >= static_cast<std::uint64_t>(opt.min_cells);
      pr.pass = pr.judged && pr.rmsdz <= level->rmsdz && pr.max_abs <= level->max_diff;

      // The profile across strip a: up to 24 bins of at least 3 cells.
      pr.across_low = *std::min_element(p.across.begin(), p.across.end());
      pr.across_high = *std::max_element(p.across.begin(), p.across.end());
      const int bins = 24;
      const double width = (pr.across_high - pr.across_low) / bins;
      if (width > 0) {
        std::vector<double> bsum(bins, 0), bn(bins, 0);
        for (std::size_t k = 0; k < p.dz.size(); ++k) {
          const int b = std::min(bins - 1, static_cast<int>((p.across[k] - pr.across_low) / width));
          bsum[b] += p.dz[k], bn[b] += 1;
        }
        for (int b = 0; b < bins; ++b)
          if (bn[b] >= 3)
            pr.profile.push_back({pr.across_low + (b + 0.5) * width, bsum[b] / bn[b]});
      }
      res.pairs.push_back(pr);
    }

    // The verdict: every strip precise enough, every judged pair within both
    // limits, and at least one pair judged at all; with no pair to judge
    // and no strip at fault the campaign is not judged.
    std::vector<std::string> faults;
    std::size_t passed = 0, judged = 0;
    for (const strip_result &st : res.strips) {
      if (std::isnan(st.precision))
        faults.push_back("strip " + st.name + " has no smooth cells");
      else if (st.precision > level->precision)
        faults.push_back("strip " + st.name + " precision " + fmt("%.3f", st.precision) + " m > " +
                         fmt("%.3f", level->precision) + " m");
    }
    for (const pair_result &pr : res.pairs) {
      const std::string pair = res.strips[pr.a].name + " and " + res.strips[pr.b].name;
      if (!pr.judged) continue;
      ++judged;
      if (pr.rmsdz > level->rmsdz)
        faults.push_back(pair + " RMSDz " + fmt("%.3f", pr.rmsdz) + " m > " +
                         fmt("%.3f", level->rmsdz) + " m");
      if (pr.max_abs > level->max_diff)
        faults.push_back(pair + " max |dz| " + fmt("%.3f", pr.max_abs) + " m > " +
                         fmt("%.3f", level->max_diff) + " m");
      if (pr.pass) ++passed;
    }
    res.judged = judged > 0 || !faults.empty();
    res.pass = judged > 0 && faults.empty();
    const std::size_t unjudged = res.pairs.size() - judged;
    std::string v = "verdict: " +
                    std::string(res.pass     ? "pass "
                                : res.judged ? "fail "
                                             : "not judged ") +
                    level->name + " (" + std::to_string(passed) + " of " +
                    std::to_string(res.pairs.size()) + " overlapping pairs pass";
    if (unjudged > 0)
      v += ", " + std::to_string(unjudged) + " not judged with fewer than " +
           std::to_string(opt.min_cells) + " compared cells";
    v += ", " + std::to_string(S) + " strips)";
    if (res.pairs.empty())
      faults.push_back("no two strips overlap");
    else if (judged == 0)
      faults.push_back("no pair has " + std::to_string(opt.min_cells) + " compared cells");
    for (std::size_t k = 0; k < faults.size() && k < 3; ++k) v += (k ? "; " : ": ") + faults[k];
    if (faults.size() > 3) v += "; and " + std::to_string(faults.size() - 3) + " more";
    res.verdict = v;
    return res;
  }
}

} // namespace torva::qa
