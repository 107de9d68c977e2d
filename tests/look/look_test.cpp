// torva-look judged by its picture, decoded from the PNG as a viewer would
// see it: on a simulated flight over sloping ground the colours climb the
// slope, and a roll misalignment left uncorrected tilts the swath profile the
// way the geometry says. Inputs that are not a whole LAS file are refused
// without leaving a picture behind, and bad arguments are refused with 2.
#include "look/look.hpp"
#include "torva_sim.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/las_writer.hpp"
#include "support/run_dir.hpp"
#include "support/run_tool.hpp"

namespace {

namespace fs = std::filesystem;
using torva::look::look_layout;
using torva::look::look_options;
using torva::look::look_result;
using torva::look::rect;
using torva::testing::las_file;
using torva::testing::las_form;
using torva::testing::las_in;
using torva::testing::run_dir;

constexpr double pi = 3.141592653589793;

// ---------------------------------------------------------------------------
// The picture as decoded pixels.

struct colour {
  int r, g, b;
  int spread() const { return std::max({r, g, b}) - std::min({r, g, b}); }
};

class png_image {
public:
  explicit png_image(const std::string &path)
      : s_(cairo_image_surface_create_from_png(path.c_str()), cairo_surface_destroy) {
    ok_ = cairo_surface_status(s_.get()) == CAIRO_STATUS_SUCCESS;
    if (!ok_) return;
    cairo_surface_flush(s_.get());
    w_ = cairo_image_surface_get_width(s_.get());
    h_ = cairo_image_surface_get_height(s_.get());
    stride_ = cairo_image_surface_get_stride(s_.get());
    data_ = cairo_image_surface_get_data(s_.get());
  }
  bool ok() const { return ok_; }
  int width() const { return w_; }
  int height() const { return h_; }
  colour at(int x, int y) const {
    std::uint32_t p;
    std::memcpy(&p, data_ + static_cast<std::size_t>(y) * stride_ + 4 * x, 4);
    return {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF),
            static_cast<int>(p & 0xFF)};
  }

private:
  std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t *)> s_;
  bool ok_ = false;
  int w_ = 0, h_ = 0, stride_ = 0;
  const unsigned char *data_ = nullptr;
};

// Reads heights off the colour bar the way a person does: by finding the
// bar's colour nearest to a map colour. Shading darkens a colour without
// changing its proportions, so colours are compared by their proportions.
class colour_key {
public:
  colour_key(const png_image &img, const rect &bar) {
    const int x = static_cast<int>(bar.x + bar.w / 2);
    for (int y = static_cast<int>(bar.y) + 1; y < static_cast<int>(bar.y + bar.h) - 1; ++y) {
      chroma_.push_back(proportions(img.at(x, y)));
      fraction_.push_back((bar.y + bar.h - (y + 0.5)) / bar.h);
    }
  }
  // 0 at the bar's bottom (lowest), 1 at its top.
  double fraction(const colour &c) const {
    const std::uint32_t id = static_cast<std::uint32_t>(c.r << 16 | c.g << 8 | c.b);
    if (const auto hit = seen_.find(id); hit != seen_.end()) return hit->second;
    const auto p = proportions(c);
    std::size_t best = 0;
    double d_best = 1e9;
    for (std::size_t k = 0; k < chroma_.size(); ++k) {
      const double dr = p[0] - chroma_[k][0], dg = p[1] - chroma_[k][1];
      if (dr * dr + dg * dg < d_best) d_best = dr * dr + dg * dg, best = k;
    }
    return seen_[id] = fraction_[best];
  }

private:
  static std::array<double, 2> proportions(const colour &c) {
    const double s = std::max(1, c.r + c.g + c.b);
    return {c.r / s, c.g / s};
  }
  std::vector<std::array<double, 2>> chroma_;
  std::vector<double> fraction_;
  mutable std::unordered_map<std::uint32_t, double> seen_;
};

// Least-squares plane f = a + gx·x + gy·y.
struct plane_fit {
  double sxx = 0, sxy = 0, syy = 0, sx = 0, sy = 0, n = 0, sf = 0, sxf = 0, syf = 0;
  void add(double x, double y, double f) {
    sxx += x * x, sxy += x * y, syy += y * y, sx += x, sy += y, n += 1, sf += f, sxf += x * f,
        syf += y * f;
  }
  // Gradient (gx, gy) from the normal equations, solved by Cramer's rule.
  std::array<double, 2> gradient() const {
    const double m[3][3] = {{n, sx, sy}, {sx, sxx, sxy}, {sy, sxy, syy}};
    const double r[3] = {sf, sxf, syf};
    auto det = [](const double a[3][3]) {
      return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
             a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
             a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    std::array<double, 2> g{};
    for (int k = 1; k <= 2; ++k) {
      double c[3][3];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) c[i][j] = j == k ? r[i] : m[i][j];
      g[k - 1] = det(c) / d;
    }
    return g;
  }
};

// Slope of the least-squares line through (x, y) pairs.
double line_slope(const std::vector<std::array<double, 2>> &xy) {
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  const double n = static_cast<double>(xy.size());
  for (const auto &p : xy) sx += p[0], sy += p[1], sxx += p[0] * p[0], sxy += p[0] * p[1];
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

// The swath panel's red median line, read column by column and turned back
// into (scan angle, height) with the panel's axes.
std::vector<std::array<double, 2>> median_line(const png_image &img, const look_layout &l) {
  std::vector<std::array<double, 2>> out;
  const rect &p = l.swath;
  for (int x = static_cast<int>(p.x) + 2; x < static_cast<int>(p.x + p.w) - 2; ++x) {
    double sum = 0;
    int n = 0;
    for (int y = static_cast<int>(p.y) + 1; y < static_cast<int>(p.y + p.h) - 1; ++y) {
      const colour c = img.at(x, y);
      if (c.r > 150 && c.g < 90 && c.b < 90) sum += y + 0.5, ++n;
    }
    if (n == 0) continue;
    const double angle = l.angle_left + (x + 0.5 - p.x) / p.w * (l.angle_right - l.angle_left);
    const double height = l.height_top - (sum / n - p.y) / p.h * (l.height_top - l.height_bottom);
    out.push_back({angle, height});
  }
  return out;
}

// ---------------------------------------------------------------------------
// Simulated flights, processed by torva into LAS files with --las.

std::vector<std::string> split_lines(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class flight {
public:
  explicit flight(std::vector<std::string> args) {
    args.insert(args.end(), {"--out", dir.path(""), "--truth"});
    opt = torva_sim::parse_options(args);
    sv = std::make_unique<torva_sim::survey>(opt);
    sv->write();
    control = dir.read(torva_sim::control_file);
  }

  // Runs torva with `--las f.las` (and `--crs crs` when given), with control
  // line `n` (from 1) replaced, or as written for n 0. Keeps the points of
  // the points file with the scan angle each was measured at, from the
  // simulator's truth.
  void process(const std::string &crs = "", int n = 0, const std::string &line = "") {
    auto lines = split_lines(control);
    if (n > 0) lines.at(n - 1) = line;
    std::string c;
    for (const std::string &l : lines) c += l + '\n';
    torva::run_options o;
    o.las = las_name;
    o.crs = crs;
    std::string console, errors;
    ASSERT_EQ(dir.run(c, console, &errors, o), 0) << console << errors;
    ASSERT_TRUE(dir.exists(las_name)) << errors;

    const auto truth = split_lines(dir.read(torva_sim::truth_file));
    const auto text = split_lines(dir.read(opt.points));
    ASSERT_EQ(text.size() + 1, truth.size()) << "one point per measurement";
    points.clear();
    relief.clear();
    for (std::size_t k = 0; k < text.size(); ++k) {
      const std::string &l = text[k];
      std::istringstream t(truth[k + 1]);
      double skip, rel, gon;
      for (int f = 0; f < 5; ++f) t >> skip;
      t >> rel >> skip >> skip >> gon;
      relief.push_back(rel);
      // The fan's angle from the vertical, positive to the right of the
      // aircraft (the simulator's angles rise from the right), as LAS counts
      // scan angles.
      const double angle = (100 - gon) * 0.9;
      points.push_back({std::strtod(l.substr(19, 11).c_str(), nullptr),
                        std::strtod(l.substr(9, 10).c_str(), nullptr),
                        std::strtod(l.substr(30, 8).c_str(), nullptr), angle, 0,
                        std::strtod(l.substr(0, 9).c_str(), nullptr) * 3600});
    }
  }

  std::string las() const { return dir.path(las_name); }

  static constexpr const char *las_name = "f.las";
  run_dir dir;
  torva_sim::options opt;
  std::unique_ptr<torva_sim::survey> sv;
  std::string control;
  std::vector<las_in> points; // x longitude, y latitude, z height
  std::vector<double> relief; // the simulated ground under each point
};

// The LAS file a picture is drawn from: the one torva wrote, geographic or
// in UTM metres, or the same points in older layouts torva does not write,
// which the reader must draw alike.
enum class layout_kind { torva, torva_utm, geokeys_v12, no_crs_v13 };

std::string las_for(const flight &f, layout_kind k) {
  if (k == layout_kind::torva || k == layout_kind::torva_utm) return f.las();
  las_form form;
  form.minor = k == layout_kind::geokeys_v12 ? 2 : 3;
  form.format = k == layout_kind::geokeys_v12 ? 1 : 3;
  form.offset = {std::round(f.opt.lon0), std::round(f.opt.lat0), 0};
  if (k == layout_kind::geokeys_v12) form.geokeys = {1, 1, 0, 2, 1024, 0, 1, 2, 2048, 0, 1, 4326};
  const std::string path = f.dir.path("written.las");
  torva::testing::write_file(path, las_file(form, f.points));
  return path;
}

// The reader takes torva's own LAS file point for point as the points file
// and the simulator have it: the extra bytes after each record skipped, the
// WKT record's system recognised, the scan angle positive to the right.
TEST(LookTorvaLas, ReaderTakesTheRunsPointsAsWritten) {
  flight f({"--duration", "4", "--seed", "3"});
  for (const std::string crs : {"", "utm"}) {
    SCOPED_TRACE("--crs '" + crs + "'");
    f.process(crs);
    torva::las::las_reader r(f.las());
    const torva::las::las_info &info = r.info();
    EXPECT_EQ(info.version_minor, 4);
    EXPECT_EQ(info.format, 6);
    EXPECT_GT(info.record_length, torva::las::las_record_min[6]) << "torva adds extra bytes";
    EXPECT_EQ(info.crs,
              crs.empty() ? torva::las::crs_kind::geographic : torva::las::crs_kind::projected);
    EXPECT_EQ(info.crs_source, "WKT");
    ASSERT_EQ(info.count, f.points.size());
    std::size_t k = 0, off = 0;
    std::string first; // the first point off, as a person would want it named
    auto check = [&](bool ok, const char *what, double got, double want) {
      if (ok) return;
      if (off++ == 0) {
        char line[120];
        std::snprintf(line, sizeof line, "point %zu: %s %.9g, expected %.9g", k, what, got, want);
        first = line;
      }
    };
    std::vector<torva::las::las_point> chunk;
    while (r.next(chunk)) {
      for (const torva::las::las_point &p : chunk) {
        ASSERT_LT(k, f.points.size());
        const las_in &want = f.points[k++];
        // The points file keeps 6 decimals of degrees and 2 of height; the
        // LAS file 7 and 3.
        if (crs.empty()) {
          check(std::fabs(p.x - want.x) < 0.56e-6, "longitude", p.x, want.x);
          check(std::fabs(p.y - want.y) < 0.56e-6, "latitude", p.y, want.y);
        } else {
          // UTM zone 32 at 61 degrees north.
          check(p.x > 166000 && p.x < 834000, "easting", p.x, 500000);
          check(p.y > 6.7e6 && p.y < 6.8e6, "northing", p.y, 6.76e6);
        }
        check(std::fabs(p.z - want.z) < 0.0056, "height", p.z, want.z);
        // LAS holds the angle in 0.006 degree steps.
        check(std::fabs(p.scan_angle - want.scan_angle) < 0.0031, "scan angle", p.scan_angle,
              want.scan_angle);
      }
    }
    EXPECT_EQ(k, f.points.size());
    EXPECT_EQ(off, 0u) << first;
  }
}

look_result draw(const std::string &las, const std::string &png) {
  look_options o;
  o.input = las;
  o.output = png;
  return torva::look::draw_look(o);
}

// ---------------------------------------------------------------------------

struct slope_case {
  const char *name;
  double azimuth; // direction the ground rises, degrees from north
  layout_kind layout;
  bool geographic;
};

void PrintTo(const slope_case &c, std::ostream *os) {
  *os << c.name;
}

class LookSlope : public ::testing::TestWithParam<slope_case> {};

// Ground rising 4 % towards a known direction: in the map (north up), the
// colours read against the colour bar climb towards that direction, at the
// rate the bar's labels and the scale give for a 4 % slope.
TEST_P(LookSlope, ColourRunsUpTheSlope) {
  const slope_case c = GetParam();
  char slope[32];
  std::snprintf(slope, sizeof slope, "4,%g", c.azimuth);
  flight f({"--duration", "20", "--slope", slope, "--seed", "5"});
  f.process(c.layout == layout_kind::torva_utm ? "utm" : "");
  const look_result res = draw(las_for(f, c.layout), f.dir.path("f.png"));
  EXPECT_EQ(res.geographic, c.geographic);
  EXPECT_EQ(res.points, f.points.size());

  const png_image img(f.dir.path("f.png"));
  ASSERT_TRUE(img.ok());
  ASSERT_EQ(img.width(), res.layout.width);
  ASSERT_EQ(img.height(), res.layout.height);
  const colour_key key(img, res.layout.colour_bar);
  const rect &m = res.layout.map;
  plane_fit fit;
  long coloured = 0, total = 0;
  for (int y = static_cast<int>(m.y) + 2; y < static_cast<int>(m.y + m.h) - 2; y += 2) {
    for (int x = static_cast<int>(m.x) + 2; x < static_cast<int>(m.x + m.w) - 2; x += 2) {
      ++total;
      const colour px = img.at(x, y);
      if (px.spread() < 25) continue; // no-data grey
      ++coloured;
      fit.add(x, y, key.fraction(px));
    }
  }
  // The flight's strip crosses the map's box diagonally: a good part of the
  // box holds points.
  ASSERT_GT(coloured, total / 5);
  const auto g = fit.gradient(); // bar fraction per pixel, right and down
  const double azimuth = std::atan2(g[0], -g[1]) * 180 / pi;
  double off = std::fmod(azimuth - c.azimuth + 540.0, 360.0) - 180.0;
  EXPECT_LT(std::fabs(off), 8.0) << "colours climb towards " << azimuth << " degrees";
  // Bar fraction per pixel to height per metre.
  const double grade = std::hypot(g[0], g[1]) * (res.layout.bar_high - res.layout.bar_low) /
                       res.layout.metres_per_pixel;
  EXPECT_NEAR(grade, 0.04, 0.008);
}

INSTANTIATE_TEST_SUITE_P(
    Flights, LookSlope,
    ::testing::Values(slope_case{"NorthTorvaLas", 0, layout_kind::torva, true},
                      slope_case{"EastTorvaUtm", 90, layout_kind::torva_utm, false},
                      slope_case{"SouthWestGeoKeys", 225, layout_kind::geokeys_v12, true},
                      slope_case{"NorthWestNoCrs", 300, layout_kind::no_crs_v13, true}),
    [](const auto &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------

// Height a flat ground shows at each scan angle when the beams really leave
// `roll` degrees further to the left than the processing assumes, from
// `altitude` above it: H (1 - cos a / cos(a - roll)). The line through it
// over the fan is what the swath panel's median should lean by.
double roll_tilt(double altitude, double roll, double swath) {
  std::vector<std::array<double, 2>> e;
  for (double a = -swath / 2; a <= swath / 2; a += 0.1) {
    const double ar = a * pi / 180, rr = roll * pi / 180;
    e.push_back({a, altitude * (1 - std::cos(ar) / std::cos(ar - rr))});
  }
  return line_slope(e);
}

class LookRoll : public ::testing::TestWithParam<double> {};

// A flight flown with a roll misalignment, processed once with it corrected
// (control line 12 as simulated) and once without. The corrected swath
// profile leans only as the ground itself does across the swath; the
// uncorrected one leans further by what the geometry says: the right side
// up for a positive roll, down for a negative one.
TEST_P(LookRoll, SwathProfileLeansWithAnUncorrectedRoll) {
  const double roll = GetParam();
  char mis[32];
  std::snprintf(mis, sizeof mis, "0,%g,0", roll);
  flight f({"--duration", "20", "--misalign", mis, "--seed", "11"});

  double tilt[2] = {}, ground = 0;
  for (int corrected = 1; corrected >= 0; --corrected) {
    SCOPED_TRACE(corrected ? "corrected" : "uncorrected");
    if (corrected)
      f.process();
    else
      f.process("", 12, "0.0 0.0 0.0");
    const std::string png = f.dir.path(corrected ? "c.png" : "u.png");
    const look_result res = draw(f.las(), png);
    ASSERT_TRUE(res.profile);
    const png_image img(png);
    ASSERT_TRUE(img.ok());
    const auto line = median_line(img, res.layout);
    // The median is drawn across the fan.
    ASSERT_GT(line.size(), res.layout.swath.w * 0.8);
    tilt[corrected] = line_slope(line);
    // The picture and the fit the program prints agree.
    EXPECT_NEAR(tilt[corrected], res.tilt, 0.005 + 0.05 * std::fabs(res.tilt));
  }
  // The ground's own lean across the swath, from the simulated terrain under each point.
  std::vector<std::array<double, 2>> truth;
  for (std::size_t k = 0; k < f.points.size(); ++k)
    truth.push_back({f.points[k].scan_angle, f.relief[k]});
  ground = line_slope(truth);

  const double expected = roll_tilt(f.opt.altitude, roll, f.opt.swath);
  EXPECT_NEAR(tilt[1], ground, 0.003 + 0.05 * std::fabs(expected)) << "corrected";
  EXPECT_NEAR(tilt[0] - ground, expected, 0.15 * std::fabs(expected)) << "uncorrected";
  EXPECT_GT(tilt[0] * roll, 0) << "leans the wrong way";
}

INSTANTIATE_TEST_SUITE_P(Misalignments, LookRoll, ::testing::Values(1.5, -1.5, 0.6),
                         [](const auto &i) {
                           const double r = i.param;
                           return std::string(r < 0 ? "minus" : "plus") +
                                  std::to_string(static_cast<int>(std::fabs(r) * 10)) + "tenths";
                         });

// ---------------------------------------------------------------------------
// The command line.

using cli_run = torva::testing::tool_run;

// torva-look itself, as a user runs it.
cli_run cli(const std::vector<std::string> &args) {
  return torva::testing::run_tool(TORVA_LOOK_EXE, args);
}

std::set<std::string> listing(const run_dir &d) {
  std::set<std::string> names;
  for (const auto &e : fs::directory_iterator(d.path("")))
    names.insert(e.path().filename().string());
  return names;
}

// A refused input leaves no picture, no temporary file, and an earlier
// picture of the same name as it was.
TEST(LookCli, RefusedInputsLeaveNoPicture) {
  run_dir d;
  las_form form;
  form.wkt = torva::testing::wgs84_wkt;
  std::vector<las_in> pts;
  for (int k = 0; k < 500; ++k) pts.push_back({9 + k * 1e-5, 61 + (k % 20) * 1e-5, 100.0 + k % 7});
  auto whole = las_file(form, pts);
  auto cut = whole;
  cut.data.resize(cut.data.size() - 31);
  d.write("whole.las", whole);
  d.write("cut.las", cut);
  d.write("none.las", las_file(form, {}));
  d.write("points.txt", "  9.50001 61.000000   9.0000000  312.21 99    1\n");
  d.write("old.png", "an earlier picture");

  struct refusal {
    const char *file, *message;
  };
  for (const refusal &r :
       {refusal{"none.las", "holds no points"}, refusal{"cut.las", "cut short"},
        refusal{"points.txt", "not a LAS file"}, refusal{"missing.las", "no such file"}}) {
    const auto before = listing(d);
    for (const char *out : {"new.png", "old.png"}) {
      const cli_run c = cli({d.path(r.file), "-o", d.path(out)});
      EXPECT_EQ(c.status, 1) << r.file;
      EXPECT_NE(c.err.find(r.message), std::string::npos) << c.err;
      EXPECT_NE(c.err.find(r.file), std::string::npos) << "names the file: " << c.err;
      EXPECT_EQ(listing(d), before) << r.file << " -o " << out;
      EXPECT_EQ(d.read("old.png"), "an earlier picture");
    }
  }

  // The whole file draws, replacing the earlier picture; a folder that does
  // not exist is a failed output, not a crash.
  const cli_run ok = cli({d.path("whole.las"), "-o", d.path("old.png")});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_NE(ok.out.find("500 points"), std::string::npos) << ok.out;
  EXPECT_TRUE(png_image(d.path("old.png")).ok());
  auto after = listing(d);
  EXPECT_EQ(after.size(), 5u) << "only the picture replaced, nothing left beside it";
  const cli_run nowhere = cli({d.path("whole.las"), "-o", d.path("no/such/folder/x.png")});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_NE(nowhere.err.find("cannot write"), std::string::npos) << nowhere.err;
  EXPECT_NE(nowhere.err.find("No such file or directory"), std::string::npos) << nowhere.err;
}

// The picture goes where its name points without replacing what the name
// is: a link stays a link with its file drawn, a device stays a device, and
// what cannot take a picture is refused with the reason.
TEST(LookCli, OutputThroughLinksAndDevices) {
  run_dir d;
  las_form form;
  form.wkt = torva::testing::wgs84_wkt;
  std::vector<las_in> pts;
  for (int k = 0; k < 500; ++k) pts.push_back({9 + k * 1e-5, 61 + (k % 20) * 1e-5, 100.0 + k % 7});
  d.write("a.las", las_file(form, pts));
  d.write("t.png", "an earlier picture");
  fs::create_symlink("t.png", d.path("l.png"));
  fs::create_symlink("l.png", d.path("ll.png"));
  fs::create_symlink("new.png", d.path("dangling.png"));

  for (const char *link : {"l.png", "ll.png", "dangling.png"}) {
    const cli_run c = cli({d.path("a.las"), "-o", d.path(link)});
    EXPECT_EQ(c.status, 0) << link << ": " << c.err;
    EXPECT_TRUE(fs::is_symlink(d.path(link))) << link << " was replaced";
    const std::string target = std::string(link) == "dangling.png" ? "new.png" : "t.png";
    EXPECT_TRUE(fs::is_regular_file(d.path(target))) << target;
    EXPECT_TRUE(png_image(d.path(target)).ok()) << target << " not drawn through " << link;
  }
  EXPECT_EQ(listing(d),
            (std::set<std::string>{"a.las", "dangling.png", "l.png", "ll.png", "new.png", "t.png"}))
      << "no temporary file left";

  // A full device is a failed output, said as such, and stays a device.
  const cli_run full = cli({d.path("a.las"), "-o", "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
  const cli_run null = cli({d.path("a.las"), "-o", "/dev/null"});
  EXPECT_EQ(null.status, 0) << null.err;
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// --title names the picture in place of the file's name (a campaign titles
// each flight's picture with the flight's name).
TEST(LookCli, TitleInPlaceOfTheFileName) {
  run_dir d;
  las_form form;
  form.wkt = torva::testing::wgs84_wkt;
  std::vector<las_in> pts;
  for (int k = 0; k < 500; ++k) pts.push_back({9 + k * 1e-5, 61 + (k % 20) * 1e-5, 100.0 + k % 7});
  d.write("points.las", las_file(form, pts));
  auto titles = [&](const std::string &title) {
    look_options o;
    o.input = d.path("points.las");
    o.output = d.path("t.png");
    o.title = title;
    std::set<std::string> texts;
    for (const torva::look::text_box &t : torva::look::draw_look(o).layout.texts)
      texts.insert(t.text);
    return texts;
  };
  EXPECT_TRUE(titles("").count("points.las")) << "the file's name by default";
  const std::set<std::string> named = titles("Strip 2, \"east\" <1>");
  EXPECT_TRUE(named.count("Strip 2, \"east\" <1>"));
  EXPECT_FALSE(named.count("points.las"));
  const cli_run c = cli({d.path("points.las"), "--title", "north", "-o", d.path("c.png")});
  EXPECT_EQ(c.status, 0) << c.err;
  const cli_run none = cli({d.path("points.las"), "-o", d.path("n.png")});
  EXPECT_NE(d.read("c.png"), d.read("n.png")) << "the title changed nothing in the picture";
}

TEST(LookCli, BadArgumentsExitWithTwo) {
  run_dir d;
  las_form form;
  form.wkt = torva::testing::wgs84_wkt;
  // Two points 5 km apart: a 1 cm cell would need far more than the raster cap.
  d.write("a.las", las_file(form, {{9, 61, 10}, {9.09, 61.01, 20}}));
  const std::string a = d.path("a.las"), png = d.path("a.png");
  struct bad {
    std::vector<std::string> args;
    const char *message;
  };
  const std::vector<bad> cases = {
      {{}, "no LAS file given"},
      {{a}, "no picture named"},
      {{a, "-o"}, "-o needs a value"},
      {{a, a, "-o", png}, "one LAS file at a time"},
      {{a, "-o", png, "--cell", "0"}, "--cell: must be more than 0"},
      {{a, "-o", png, "--cell", "-3"}, "--cell: must be more than 0"},
      {{a, "-o", png, "--cell", "nan"}, "--cell: must be more than 0"},
      {{a, "-o", png, "--cell", "2m"}, "--cell: not a number"},
      {{a, "-o", png, "--exaggeration", ""}, "--exaggeration: not a number"},
      {{a, "-o", png, "--coords", "utm"}, "--coords: geographic or projected"},
      {{a, "-o", png, "--bogus"}, "unknown option '--bogus'"},
      {{a, "-o", d.path("")}, "is a folder"},
      {{a, "-o", a}, "names the input file itself"},
      {{a, "-o", png, "--cell", "0.01"}, "use --cell 4"},
  };
  for (const bad &b : cases) {
    const cli_run c = cli(b.args);
    std::string joined;
    for (const auto &s : b.args) joined += s + ' ';
    EXPECT_EQ(c.status, 2) << joined;
    EXPECT_NE(c.err.find(b.message), std::string::npos) << joined << "\n" << c.err;
    EXPECT_NE(c.err.find("--help"), std::string::npos) << c.err;
    EXPECT_FALSE(fs::exists(png)) << joined;
  }
  const cli_run help = cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: torva-look FILE.las -o FILE.png", 0), 0u) << help.out;
  for (const char *option : {"-o, --output FILE.png", "--cell M", "--exaggeration F",
                             "--coords geographic|projected", "--help", "Exit status: 0"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

// ---------------------------------------------------------------------------

// Inputs at the edges of what a picture can show still give one, with the
// sizes and the swath panel they call for.
TEST(LookEdges, SmallOddAndWideInputs) {
  run_dir d;
  las_form geo;
  geo.wkt = torva::testing::wgs84_wkt;
  struct edge {
    const char *name;
    las_form form;
    std::vector<las_in> pts;
    double max_width_m; // the raster's extent east-west at most
    bool profile;
  };
  std::vector<edge> cases;
  cases.push_back({"one point", geo, {{9, 61, 100, 3}}, 10, false});
  std::vector<las_in> flat, line, seam, spread;
  for (int k = 0; k < 2000; ++k) {
    flat.push_back({9 + (k % 50) * 2e-5, 61 + (k / 50) * 1e-5, 42.0, 0});
    line.push_back({9 + k * 1e-5, 61, 40.0 + k * 0.01, (k % 41) - 20.0});
    // Across the antimeridian: 0.02 degrees of longitude, not 360.
    seam.push_back({(k % 2 ? -180.0 : 180.0) + (k % 2 ? 1 : -1) * (k % 100) * 1e-4,
                    61 + (k / 100) * 1e-4, 5.0 + k % 3, (k % 61) - 30.0});
    // Two clusters 100 km apart: the cell grows to keep the raster capped.
    spread.push_back({(k % 2 ? 9.0 : 10.9) + (k % 40) * 1e-5, 61 + (k / 40) * 1e-5, 1.0 * (k % 9),
                      (k % 21) - 10.0});
  }
  cases.push_back({"all at one height and angle", geo, flat, 100, false});
  cases.push_back({"a single line", geo, line, 1200, true});
  cases.push_back({"across the antimeridian", geo, seam, 1200, true});
  cases.push_back({"far apart", geo, spread, 110000, true});

  for (const edge &e : cases) {
    SCOPED_TRACE(e.name);
    d.write("e.las", las_file(e.form, e.pts));
    look_result r;
    ASSERT_NO_THROW(r = draw(d.path("e.las"), d.path("e.png")));
    const png_image img(d.path("e.png"));
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img.width(), r.layout.width);
    EXPECT_EQ(img.height(), r.layout.height);
    EXPECT_LE(std::max(r.cols, r.rows), 1600);
    EXPECT_LE((r.cols - 1) * r.cell, e.max_width_m);
    EXPECT_EQ(r.profile, e.profile);
    EXPECT_EQ(r.layout.swath.w > 0, e.profile);
    EXPECT_LT(r.layout.bar_low, r.layout.bar_high);
  }
}

} // namespace

namespace {

// Degrees or metres, and so the size of the map in metres: the file's CRS
// record decides, else the bounds and scale, else --coords; coordinates that
// cannot be degrees are refused as such rather than drawn as nonsense.
TEST(LookCoordinates, DegreesOrMetres) {
  struct coords_case {
    const char *name;
    std::string wkt;
    std::vector<std::uint16_t> geokeys;
    std::array<double, 3> scale;
    double x0, y0, step; // a 41 x 41 grid of points from (x0, y0), `step` apart
    torva::las::crs_kind forced;
    bool geographic;
    double width_m; // the grid's east-west extent in metres
  };
  using torva::las::crs_kind;
  const double lon_m = 0.004 * 111412.84 * std::cos(61 * pi / 180); // 0.004 degrees at 61 N
  const std::vector<coords_case> cases = {
      {"WKT degrees",
       torva::testing::wgs84_wkt,
       {},
       {1e-7, 1e-7, 1e-3},
       9,
       61,
       1e-4,
       crs_kind::unknown,
       true,
       lon_m},
      {"bare degrees", "", {}, {1e-7, 1e-7, 1e-3}, 9, 61, 1e-4, crs_kind::unknown, true, lon_m},
      // A flight across the antimeridian, written on past -180 as torva writes it.
      {"WKT degrees west of -180",
       torva::testing::wgs84_wkt,
       {},
       {1e-7, 1e-7, 1e-3},
       -180.5,
       61,
       1e-4,
       crs_kind::unknown,
       true,
       lon_m},
      {"bare UTM metres",
       "",
       {},
       {0.01, 0.01, 0.01},
       500000,
       6700000,
       5,
       crs_kind::unknown,
       false,
       200},
      {"bare local metres", "", {}, {0.001, 0.001, 0.001}, 10, 20, 1, crs_kind::unknown, false, 40},
      {"GeoKeys projected, small numbers",
       "",
       {1, 1, 0, 1, 1024, 0, 1, 1},
       {1e-7, 1e-7, 1e-3},
       9,
       61,
       1e-4,
       crs_kind::unknown,
       false,
       0.004},
      {"bare degrees said to be metres",
       "",
       {},
       {1e-7, 1e-7, 1e-3},
       9,
       61,
       1e-4,
       crs_kind::projected,
       false,
       0.004},
      {"bare local metres said to be degrees",
       "",
       {},
       {0.001, 0.001, 0.001},
       10,
       20,
       1e-4,
       crs_kind::geographic,
       true,
       0.004 * 111412.84 * std::cos(20 * pi / 180)},
  };
  run_dir d;
  for (const coords_case &c : cases) {
    SCOPED_TRACE(c.name);
    las_form form;
    form.minor = 2;
    form.format = 1;
    form.scale = c.scale;
    form.offset = {std::floor(c.x0), std::floor(c.y0), 0};
    form.wkt = c.wkt;
    form.geokeys = c.geokeys;
    std::vector<las_in> pts;
    for (int i = 0; i <= 40; ++i)
      for (int j = 0; j <= 40; ++j) pts.push_back({c.x0 + i * c.step, c.y0 + j * c.step, 1.0 * i});
    d.write("c.las", las_file(form, pts));
    look_options o;
    o.input = d.path("c.las");
    o.output = d.path("c.png");
    o.coords = c.forced;
    const look_result r = torva::look::draw_look(o);
    EXPECT_EQ(r.geographic, c.geographic) << r.coords_note;
    EXPECT_LE((r.cols - 1) * r.cell, c.width_m * 1.0001);
    EXPECT_GE(r.cols * r.cell, c.width_m);
    EXPECT_LE(r.cols, 100) << "cells of about the point spacing";
  }

  // Metres that a record calls degrees, or that the user does.
  las_form form;
  form.scale = {0.01, 0.01, 0.01};
  form.offset = {500000, 6700000, 0};
  form.wkt = torva::testing::wgs84_wkt;
  d.write("m.las", las_file(form, {{500000, 6700000, 1}, {500100, 6700100, 2}}));
  look_options o;
  o.input = d.path("m.las");
  o.output = d.path("m.png");
  try {
    torva::look::draw_look(o);
    ADD_FAILURE() << "metres drawn as degrees";
  } catch (const torva::las::las_error &e) {
    EXPECT_NE(std::string(e.what()).find("cannot be degrees"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("--coords projected"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(d.path("m.png")));
  o.coords = torva::las::crs_kind::projected;
  EXPECT_FALSE(torva::look::draw_look(o).geographic);
}

} // namespace

namespace {

using torva::las::las_error;

// A header whose scale or offset makes the coordinates overflow, or so large
// that the drawing's sums would, is refused as too large to draw, naming the
// axis; nothing is left behind. Coordinates within reach still draw.
TEST(LookHugeCoordinates, RefusedAsTooLargeToDraw) {
  struct huge_case {
    const char *name;
    std::array<double, 3> scale, offset;
    const char *axis; // nullptr: draws
  };
  const std::vector<huge_case> cases = {
      {"Z scale 1e300", {1e-7, 1e-7, 1e300}, {9, 61, 0}, "Z = "},
      {"X offset 1e308", {1e-7, 1e-7, 1e-3}, {1e308, 61, 0}, "X = "},
      {"Y offset -1e308", {1e-7, 1e-7, 1e-3}, {9, -1e308, 0}, "Y = "},
      {"X scale 1e300", {1e300, 1e-7, 1e-3}, {0, 61, 0}, "X = "},
      {"Z offset 1e13", {1e-7, 1e-7, 1e-3}, {9, 61, 1e13}, "Z = "},
      {"Z offset 1e9", {1e-7, 1e-7, 1e-3}, {9, 61, 1e9}, nullptr},
      {"X offset 5e11, no CRS", {0.01, 0.01, 0.01}, {5e11, 0, 0}, nullptr},
  };
  run_dir d;
  for (const huge_case &c : cases) {
    SCOPED_TRACE(c.name);
    las_form form;
    form.scale = c.scale;
    form.offset = c.offset;
    if (c.offset[0] < 1e3) form.wkt = torva::testing::wgs84_wkt;
    std::vector<las_in> pts;
    for (int k = 0; k < 400; ++k) {
      // Each coordinate a few quanta from the offset: the file's integers are small.
      pts.push_back({c.offset[0] + (k % 20) * 3 * c.scale[0],
                     c.offset[1] + (k / 20) * 3 * c.scale[1],
                     c.offset[2] + (k % 7) * 2 * c.scale[2], (k % 20) - 10.0});
    }
    d.write("h.las", las_file(form, pts));
    const std::string png = d.path("h.png");
    std::filesystem::remove(png);
    if (!c.axis) {
      const look_result r = draw(d.path("h.las"), png);
      EXPECT_EQ(r.points, pts.size());
      EXPECT_TRUE(png_image(png).ok());
      continue;
    }
    try {
      draw(d.path("h.las"), png);
      ADD_FAILURE() << "drawn";
    } catch (const las_error &e) {
      EXPECT_NE(std::string(e.what()).find("too large to draw"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.axis), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(png));
  }
}

// The map's pixels inside its frame, row by row.
std::vector<std::uint32_t> map_pixels(const png_image &img, const rect &m) {
  std::vector<std::uint32_t> px;
  for (int y = static_cast<int>(m.y); y < static_cast<int>(m.y + m.h); ++y)
    for (int x = static_cast<int>(m.x); x < static_cast<int>(m.x + m.w); ++x) {
      const colour c = img.at(x, y);
      px.push_back(static_cast<std::uint32_t>(c.r << 16 | c.g << 8 | c.b));
    }
  return px;
}

// A stray point hundreds of kilometres from a survey of a few hundred
// metres: the map is the survey's, pixel for pixel as without the stray
// point, which is counted and named on standard error. Too few points to
// tell a stray one from the rest still give a picture, however thin.
TEST(LookOutliers, FarPointsAreLeftOutAndSaid) {
  struct outlier_case {
    const char *name;
    bool projected;
    int points; // in the survey, before the stray ones
    std::vector<las_in> far;
    std::uint64_t left_out; // expected
  };
  const std::vector<outlier_case> cases = {
      {"1100 km east, degrees", false, 2400, {{29, 61.001, 100}}, 1},
      {"1200 km north, metres", true, 2400, {{500000, 7900000, 100}}, 1},
      {"two, south-west and west, metres",
       true,
       2400,
       {{-400000, 6300000, 100}, {100000, 6700050, 100}},
       2},
      {"three on all sides, degrees",
       false,
       2400,
       {{9.001, 71, 100}, {-1, 61.001, 100}, {9.001, 51, 100}},
       3},
      {"1200 km north of 30 points, metres", true, 30, {{500000, 7900000, 100}}, 0},
  };
  run_dir d;
  for (const outlier_case &c : cases) {
    SCOPED_TRACE(c.name);
    las_form form;
    form.minor = 2;
    form.format = 1;
    if (c.projected) {
      form.scale = {0.01, 0.01, 0.01};
      form.offset = {500000, 6700000, 0};
      form.wkt = "PROJCS[\"WGS 84 / UTM zone 32N\",GEOGCS[\"WGS 84\"],UNIT[\"metre\",1]]";
    } else {
      form.wkt = torva::testing::wgs84_wkt;
    }
    std::vector<las_in> survey;
    for (int k = 0; k < c.points; ++k) {
      const double i = k % 60, j = k / 60; // 2 m apart in metres, 1e-5 degrees in degrees
      const double x = c.projected ? 500000 + 2 * i : 9 + 2e-5 * i;
      const double y = c.projected ? 6700000 + 2 * j : 61 + 1e-5 * j;
      survey.push_back({x, y, 100 + 0.05 * i + 0.1 * j, i - 30});
    }
    std::vector<las_in> all = survey;
    all.insert(all.begin() + static_cast<std::ptrdiff_t>(all.size() / 2), c.far.begin(),
               c.far.end());
    d.write("clean.las", las_file(form, survey));
    d.write("stray.las", las_file(form, all));

    const cli_run run = cli({d.path("stray.las"), "-o", d.path("stray.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    const look_result stray = draw(d.path("stray.las"), d.path("stray.png"));
    EXPECT_EQ(stray.outliers, c.left_out);
    EXPECT_EQ(stray.points + stray.outliers, all.size());
    const png_image si(d.path("stray.png"));
    ASSERT_TRUE(si.ok());
    if (c.left_out == 0) {
      EXPECT_EQ(run.err.find("not drawn"), std::string::npos) << run.err;
      EXPECT_GE(stray.layout.map.w, 1);
      EXPECT_GE(stray.layout.map.h, 1);
      continue;
    }
    const std::string said = std::to_string(c.left_out) + " point" + (c.left_out > 1 ? "s" : "") +
                             " far outside the rest";
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("stray.las"), std::string::npos) << run.err;

    const look_result clean = draw(d.path("clean.las"), d.path("clean.png"));
    EXPECT_EQ(clean.outliers, 0u);
    EXPECT_EQ(stray.cell, clean.cell);
    EXPECT_EQ(stray.cols, clean.cols);
    EXPECT_EQ(stray.rows, clean.rows);
    const png_image ci(d.path("clean.png"));
    ASSERT_TRUE(ci.ok());
    EXPECT_EQ(stray.layout.map.w, clean.layout.map.w);
    EXPECT_EQ(stray.layout.map.h, clean.layout.map.h);
    EXPECT_TRUE(map_pixels(si, stray.layout.map) == map_pixels(ci, clean.layout.map))
        << "the map differs from the survey's own";
  }
}

} // namespace

namespace {

// A run over Oregon written in UTM metres and in EPSG:2994 (international
// feet across, the heights in metres by the compound CRS torva writes): the
// same ground, so the same raster in metres, the same shading and the same
// heights; only the subtitle says feet.
TEST(LookUnits, TorvaInFeetDrawsAsInMetres) {
  flight f(
      {"--duration", "10", "--lat", "44", "--lon", "-120.5", "--slope", "6,30", "--seed", "7"});
  std::vector<look_result> res;
  for (const std::string crs : {"utm", "EPSG:2994"}) {
    SCOPED_TRACE(crs);
    f.process(crs);
    res.push_back(draw(f.las(), f.dir.path("f.png")));
  }
  const look_result &m = res[0], &ft = res[1];
  EXPECT_EQ(ft.across.metres, 0.3048);
  EXPECT_EQ(ft.up.metres, 1.0);
  EXPECT_NE(ft.coords_note.find("projected, feet (WKT), heights in metres"), std::string::npos)
      << ft.coords_note;
  EXPECT_EQ(m.coords_note, "projected, metres (WKT)");
  // Both maps near scale 1 here: the rasters cover the same metres.
  EXPECT_EQ(ft.cell, m.cell);
  EXPECT_NEAR(ft.cols * ft.cell, m.cols * m.cell, 0.03 * m.cols * m.cell);
  EXPECT_NEAR(ft.rows * ft.cell, m.rows * m.cell, 0.03 * m.rows * m.cell);
  EXPECT_NEAR(ft.layout.metres_per_pixel, m.layout.metres_per_pixel,
              0.03 * m.layout.metres_per_pixel);
  EXPECT_EQ(ft.exaggeration, m.exaggeration);
  EXPECT_NEAR(ft.layout.bar_low, m.layout.bar_low, 0.05);
  EXPECT_NEAR(ft.layout.bar_high, m.layout.bar_high, 0.05);
  EXPECT_NEAR(ft.tilt, m.tilt, 0.002);
}

// One sloping survey written in metres and in other units, by GeoKeys or
// WKT: drawn from any of them, the raster (in metres), the shading's
// exaggeration and the colour bar (in the file's height unit) agree with
// the metre file's, and the labels name the file's height unit.
TEST(LookUnits, FeetFromGeoKeysAndWkt) {
  constexpr double us_foot = 1200.0 / 3937.0, foot = 0.3048;
  struct unit_case {
    const char *name;
    std::vector<std::uint16_t> geokeys;
    std::string wkt;
    double across, up;  // metres per file unit
    const char *symbol; // of the heights, as printed
  };
  const std::string ftus_wkt =
      "PROJCS[\"NAD83 / Oregon North (ftUS)\",GEOGCS[\"NAD83\",DATUM[\"North_American_Datum_1983\","
      "SPHEROID[\"GRS 1980\",6378137,298.257222101]],PRIMEM[\"Greenwich\",0],"
      "UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Lambert_Conformal_Conic_2SP\"],"
      "PARAMETER[\"standard_parallel_1\",46],PARAMETER[\"standard_parallel_2\",44.3333333333333],"
      "PARAMETER[\"latitude_of_origin\",43.6666666666667],PARAMETER[\"central_meridian\",-120.5],"
      "PARAMETER[\"false_easting\",8202099.738],PARAMETER[\"false_northing\",0],"
      "UNIT[\"US survey foot\",0.304800609601219],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]";
  const std::vector<unit_case> cases = {
      {"GeoKeys metres", {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32610}, "", 1, 1, "m"},
      {"GeoKeys US feet across and up",
       {1, 1, 0, 3, 1024, 0, 1, 1, 3076, 0, 1, 9003, 4099, 0, 1, 9003},
       "",
       us_foot,
       us_foot,
       "US ft"},
      {"GeoKeys feet across, metres up",
       {1, 1, 0, 3, 1024, 0, 1, 1, 3076, 0, 1, 9002, 4099, 0, 1, 9001},
       "",
       foot,
       1,
       "m"},
      {"GeoKeys EPSG:2994 alone",
       {1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 2994},
       "",
       foot,
       foot,
       "ft"},
      {"WKT ftUS, no vertical", {}, ftus_wkt, us_foot, us_foot, "US ft"},
      {"WKT ftUS, metres up",
       {},
       "COMPD_CS[\"x\"," + ftus_wkt +
           ",VERT_CS[\"NAVD88\",VERT_DATUM[\"North American Vertical Datum 1988\",2005],"
           "UNIT[\"metre\",1],AXIS[\"Up\",UP]]]",
       us_foot,
       1,
       "m"},
  };
  run_dir d;
  std::vector<look_result> got;
  for (const unit_case &c : cases) {
    SCOPED_TRACE(c.name);
    las_form form;
    form.minor = 2;
    form.format = 1;
    form.scale = {0.001, 0.001, 0.001};
    form.geokeys = c.geokeys;
    form.wkt = c.wkt;
    std::vector<las_in> pts;
    for (int i = 0; i < 80; ++i)
      for (int j = 0; j < 60; ++j) {
        // 1.5 m apart, ground rising 3 % east with 0.4 m ridges across it.
        const double x = 600000 + 1.5 * i, y = 4900000 + 1.5 * j;
        const double z = 300 + 0.03 * 1.5 * i + 0.4 * std::sin(1.5 * j / 7.0);
        pts.push_back({x / c.across, y / c.across, z / c.up, (i % 41) - 20.0});
      }
    form.offset = {std::floor(pts[0].x), std::floor(pts[0].y), 0};
    d.write("u.las", las_file(form, pts));
    const cli_run run = cli({d.path("u.las"), "-o", d.path("u.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    const look_result r = draw(d.path("u.las"), d.path("u.png"));
    EXPECT_NEAR(r.across.metres, c.across, 1e-15);
    EXPECT_NEAR(r.up.metres, c.up, 1e-15);
    const std::string heights = std::string(" ") + c.symbol + " on the colour bar";
    EXPECT_NE(run.out.find(heights), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string(c.symbol) + " per degree"), std::string::npos) << run.out;
    got.push_back(r);
    if (got.size() == 1) continue;
    const look_result &m = got.front();
    EXPECT_EQ(r.cell, m.cell);
    EXPECT_EQ(r.cols, m.cols);
    EXPECT_EQ(r.rows, m.rows);
    EXPECT_EQ(r.exaggeration, m.exaggeration);
    EXPECT_NEAR(r.layout.metres_per_pixel, m.layout.metres_per_pixel, 1e-9);
    // Heights in the file's unit: the metre file's range over the unit (the cells
    // take their points a quantum apart, hence a few centimetres).
    EXPECT_NEAR(r.layout.bar_low * c.up, m.layout.bar_low, 0.05);
    EXPECT_NEAR(r.layout.bar_high * c.up, m.layout.bar_high, 0.05);
    EXPECT_NEAR(r.tilt * c.up, m.tilt, 1e-4 + 0.01 * std::fabs(m.tilt));
  }
}

} // namespace

namespace {

// Labels measured and placed so that none is drawn over another, over the
// map or the colour bar, or past the picture's edge, on maps from a sliver
// to a ribbon, with long names, long subtitles and long height numbers.
TEST(LookLabels, NoTwoLabelsOverlap) {
  struct label_case {
    const char *name;
    std::string file;
    int along, across; // points along the line and across it, 2 m apart
    bool north_south;
    double base;      // height of the ground
    bool feet, stray; // US survey feet GeoKeys; a point far off
  };
  const std::string long_name =
      "a_rather_long_flight_name_from_a_campaign_folder_2024-06-12_line_017_of_the_northern_"
      "block_after_boresight_and_strip_adjustment_final.las";
  const std::vector<label_case> cases = {
      {"very narrow", "n.las", 700, 3, true, 100, false, false},
      {"very wide", "w.las", 700, 3, false, 100, false, false},
      {"narrow, feet, a stray point, long name, high ground", long_name, 900, 2, true, 2345.6, true,
       true},
      {"wide, feet, a stray point, long name, high ground", long_name, 900, 2, false, -1234.56,
       true, true},
      {"a single point", "p.las", 1, 1, true, 100, false, false},
      {"square", "s.las", 40, 40, true, 100, false, false},
      // cairo draws only UTF-8: the bytes that are not become '?'.
      {"a name that is not UTF-8", "bad\xff\xfe\xc3(\xed\xa0\x80.las", 40, 40, true, 100, false,
       false},
  };
  run_dir d;
  for (const label_case &c : cases) {
    SCOPED_TRACE(c.name);
    las_form form;
    form.minor = 2;
    form.format = 1;
    form.scale = {0.001, 0.001, 0.001};
    form.offset = {500000, 6700000, 0};
    if (c.feet)
      form.geokeys = {1, 1, 0, 3, 1024, 0, 1, 1, 3076, 0, 1, 9003, 4099, 0, 1, 9003};
    else
      form.wkt = "PROJCS[\"WGS 84 / UTM zone 32N\",GEOGCS[\"WGS 84\"],UNIT[\"metre\",1]]";
    std::vector<las_in> pts;
    for (int i = 0; i < c.along; ++i)
      for (int j = 0; j < c.across; ++j) {
        const double a = 2.0 * i, b = 2.0 * j;
        pts.push_back({500000 + (c.north_south ? b : a), 6700000 + (c.north_south ? a : b),
                       c.base + 0.01 * a + 0.3 * std::sin(a / 40), (i % 41) - 20.0});
      }
    if (c.stray) pts.push_back({900000, 6700000, c.base, 0});
    d.write(c.file, las_file(form, pts));
    const look_result r = draw(d.path(c.file), d.path("l.png"));
    const look_layout &l = r.layout;
    ASSERT_GT(l.texts.size(), 10u);
    const png_image img(d.path("l.png"));
    ASSERT_TRUE(img.ok());
    for (std::size_t a = 0; a < l.texts.size(); ++a) {
      const torva::look::text_box &t = l.texts[a];
      const rect &b = t.box;
      EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.w <= l.width && b.y + b.h <= l.height)
          << "'" << t.text << "' past the edge";
      for (const rect &part : {l.map, l.colour_bar}) {
        const bool apart = b.x >= part.x + part.w || part.x >= b.x + b.w ||
                           b.y >= part.y + part.h || part.y >= b.y + b.h;
        EXPECT_TRUE(apart) << "'" << t.text << "' over the map or the colour bar";
      }
      for (std::size_t k = a + 1; k < l.texts.size(); ++k) {
        const rect &o = l.texts[k].box;
        const bool apart =
            b.x >= o.x + o.w || o.x >= b.x + b.w || b.y >= o.y + o.h || o.y >= b.y + b.h;
        EXPECT_TRUE(apart) << "'" << t.text << "' and '" << l.texts[k].text << "' overlap";
      }
    }
  }
}

} // namespace
