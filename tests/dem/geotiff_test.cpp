// The rasters as files, read back by GDAL's own Python bindings (Debian's
// python3-gdal), not by the code that wrote them: georeferencing, the
// horizontal and vertical system, nodata, the values of known cells and
// GDAL's Cloud Optimized GeoTIFF validator; the hill shade decoded by cairo;
// and the outputs put in place as the project's other files are.
#include <gtest/gtest.h>

#include <cairo.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dem/geotiff.hpp"
#include "dem/grid.hpp"
#include "georef/crs.hpp"
#include "support/kept_tiles.hpp"
#include "support/run_dir.hpp"

namespace torva::dem {
namespace {

namespace fs = std::filesystem;
using torva::testing::run_dir;

// Runs the reader on the files (each with the cells to read) and returns
// what it printed, parsed; a skip when GDAL's Python is not installed.
nlohmann::json read_back(const std::vector<std::string> &args) {
  std::string cmd = std::string(TORVA_GDAL_PYTHON) + " " + TORVA_GEOTIFF_READER;
  for (const std::string &a : args) cmd += " '" + a + "'";
  std::string out;
  if (FILE *p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << cmd;
  }
  return nlohmann::json::parse(out);
}

bool have_gdal_python() {
  return std::string(TORVA_GDAL_PYTHON).size() > 0 &&
         std::system(
             (std::string(TORVA_GDAL_PYTHON) + " -c 'import osgeo.gdal' 2>/dev/null").c_str()) == 0;
}

// 700 × 560 m of ground on a plane at a point a square metre, a 60 m
// square with none (a void), houses, in tiles of 256 cells.
struct model {
  run_dir dir;
  std::string crs = resolve_las_crs("EPSG:32632", 61, 9, "geoid.txt").wkt;
  grid_params p;
  std::unique_ptr<grid_layout> layout;
  std::unique_ptr<torva::testing::kept_tiles> kept;

  explicit model(double slope_east = 0.02) {
    p.tile = 256;
    std::mt19937 g(7);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<point> pts;
    std::vector<std::uint8_t> cls;
    for (int i = 0; i < 700 * 560; ++i) {
      const double x = 500000 + 700 * u(g), y = 6760000 + 560 * u(g);
      const double lx = x - 500000, ly = y - 6760000;
      if (lx > 300 && lx < 360 && ly > 200 && ly < 260) continue;
      const bool house = std::fmod(lx, 97) < 15 && std::fmod(ly, 83) < 10;
      pts.push_back({x, y, 40 + slope_east * lx + 0.01 * ly + (house ? 6 : 0)});
      cls.push_back(house ? classes::unclassified : classes::ground);
    }
    extent e{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (const point &q : pts)
      e.west = std::min(e.west, q.x), e.east = std::max(e.east, q.x),
      e.south = std::min(e.south, q.y), e.north = std::max(e.north, q.y);
    layout = std::make_unique<grid_layout>(e, p);
    dem_files files(dir.path(""), *layout, crs);
    // Kept in memory as they are written, to compare the files with.
    kept = std::make_unique<torva::testing::kept_tiles>(layout->whole(), &files);
    gridder gr(*layout, p);
    for (int k = 0; k < gr.passes(); ++k) {
      gr.begin_pass(k);
      gr.add(pts, cls);
      gr.end_pass(*kept);
    }
    files.finish();
  }
};

TEST(GeoTiff, TheCogsReadBackWithTheirGridSystemNodataAndValues) {
  if (!have_gdal_python()) GTEST_SKIP() << "no python3 with GDAL (python3-gdal)";
  const model m;
  const frame &f = m.layout->whole();
  ASSERT_EQ(f.cols, 700);
  ASSERT_EQ(f.rows, 560);
  // Cells to compare: corners, inside the void, on a house, here and there.
  const std::vector<std::pair<int, int>> cells = {{0, 0},     {699, 559}, {330, 330}, {5, 555},
                                                  {351, 301}, {100, 77},  {698, 1},   {400, 400}};
  std::string list;
  for (const auto &[c, r] : cells) list += std::to_string(c) + "," + std::to_string(r) + ";";
  const std::string dtm = m.dir.path("dtm.tif"), dsm = m.dir.path("dsm.tif"),
                    count = m.dir.path("count.tif");
  const nlohmann::json j = read_back({dtm + ":" + list, dsm + ":" + list, count + ":" + list});
  for (const std::string &name : {dtm, dsm, count}) {
    const auto &d = j.at(name);
    SCOPED_TRACE(name);
    EXPECT_EQ(d["driver"], "GTiff");
    EXPECT_EQ(d["size"], nlohmann::json::array({700, 560}));
    EXPECT_EQ(d["bands"], 1);
    const std::vector<double> gt = d["geotransform"];
    EXPECT_EQ(gt, (std::vector<double>{500000, 1, 0, 6760560, 0, -1}));
    EXPECT_EQ(d["horizontal_epsg"], "32632");
    EXPECT_TRUE(d["compound"].get<bool>());
    EXPECT_NE(d["wkt"].get<std::string>().find("geoid.txt"), std::string::npos) << d["wkt"];
    EXPECT_EQ(d["linear_unit"], "metre");
    EXPECT_EQ(d["structure"]["LAYOUT"], "COG");
    EXPECT_EQ(d["structure"]["COMPRESSION"], "DEFLATE");
    EXPECT_EQ(d["block"], nlohmann::json::array({256, 256}));
    EXPECT_GE(d["overviews"].get<int>(), 1);
    EXPECT_TRUE(d["cog_errors"].empty()) << d["cog_errors"];
    EXPECT_TRUE(d["cog_warnings"].empty()) << d["cog_warnings"];
    // The main image's directory first, its overviews' after it.
    EXPECT_LT(d["ifd_offsets"]["main"].get<long>(), d["ifd_offsets"]["overview_0"].get<long>());
  }
  EXPECT_EQ(j[dtm]["type"], "Float32");
  EXPECT_EQ(j[dtm]["nodata"], -9999.0);
  EXPECT_EQ(j[dtm]["unit"], "metre");
  EXPECT_EQ(j[count]["type"], "UInt32");
  EXPECT_TRUE(j[count]["nodata"].is_null());
  for (std::size_t k = 0; k < cells.size(); ++k) {
    const auto [c, r] = cells[k];
    const float z = m.kept->dtm.at(c, r), s = m.kept->dsm.at(c, r);
    EXPECT_EQ(j[dtm]["values"][k].get<double>(), std::isnan(z) ? -9999.0 : z) << c << "," << r;
    EXPECT_EQ(j[dsm]["values"][k].get<double>(), std::isnan(s) ? -9999.0 : s) << c << "," << r;
    EXPECT_EQ(j[count]["values"][k].get<double>(), m.kept->count.at(c, r)) << c << "," << r;
  }
  // The void's middle has no value; the plane's cells have the plane's.
  EXPECT_EQ(j[dtm]["values"][2].get<double>(), -9999.0);
  EXPECT_NEAR(j[dtm]["values"][7].get<double>(), 40 + 0.02 * 400.5 + 0.01 * (560 - 400.5), 0.01);
  // Nothing beside them: no side files, no temporaries.
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(m.dir.path(""))) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"count.tif", "dsm.tif", "dtm.tif"}));
  // Written again, the files are the same byte for byte.
  const model again;
  for (const char *name : {"dtm.tif", "dsm.tif", "count.tif"})
    EXPECT_EQ(m.dir.read(name), again.dir.read(name)) << name;
}

// The hill shade lights slopes that face the sun (north-west) and darkens
// those turned from it; cells without a value are black.
TEST(GeoTiff, TheHillShadeFacesTheSunFromTheNorthWest) {
  for (const double slope : {0.3, -0.3}) {
    const model m(slope);
    const std::string png = m.dir.path("dtm.png");
    write_hillshade(m.dir.path("dtm.tif"), png, 350);
    cairo_surface_t *s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(s), 350);
    EXPECT_EQ(cairo_image_surface_get_height(s), 280);
    auto grey = [&](int x, int y) {
      const unsigned char *row =
          cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
      return static_cast<int>(row[4 * x]); // blue of BGRA: a grey's value
    };
    // Flat ground under a sun 45° high: 255·cos 45° = 180.
    const int lit = grey(60, 60);
    if (slope > 0)
      EXPECT_GT(lit, 190) << "rising east: facing west, towards the sun";
    else
      EXPECT_LT(lit, 170) << "rising west: facing east, away from it";
    EXPECT_EQ(grey(165, 165), 0) << "the void";
    cairo_surface_destroy(s);
  }
}

TEST(GeoTiff, OutputsGoInPlaceThroughLinksAndNeverOverADirectory) {
  run_dir dir;
  const frame f{500000, 6760010, 1, 10, 10};
  const std::string crs = "EPSG:32632";
  std::vector<float> values(100, 1.5f);
  values[3] = no_value;
  auto write = [&](const std::string &path) {
    cog_writer w(path, f, 16, cog_writer::kind::elevation, crs, "test");
    w.put(f, values);
    w.finish();
  };
  // Through a link: the file it names is replaced, the link stays.
  dir.write("old.tif", std::string("old"));
  ::chmod(dir.path("old.tif").c_str(), 0640);
  fs::create_symlink(dir.path("old.tif"), dir.path("link.tif"));
  write(dir.path("link.tif"));
  EXPECT_TRUE(fs::is_symlink(dir.path("link.tif")));
  EXPECT_NE(dir.read("old.tif"), "old");
  EXPECT_EQ(fs::status(dir.path("old.tif")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const raster_file back(dir.path("old.tif"));
  EXPECT_EQ(back.grid().cols, 10);
  EXPECT_EQ(back.read(0, 0, 10, 10).at(1, 0), 1.5f);
  EXPECT_TRUE(std::isnan(back.read(0, 0, 10, 10).at(3, 0)));
  // A directory is refused before anything is written; a writer dropped
  // unfinished leaves nothing behind.
  fs::create_directory(dir.path("folder.tif"));
  EXPECT_THROW(write(dir.path("folder.tif")), refusal);
  {
    cog_writer w(dir.path("dropped.tif"), f, 16, cog_writer::kind::elevation, crs, "test");
    w.put(f, values);
  }
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir.path(""))) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder.tif", "link.tif", "old.tif"}));
  // Bad inputs: a system GDAL cannot read, a part beyond the raster, a file
  // that is no raster.
  EXPECT_THROW(cog_writer(dir.path("x.tif"), f, 16, cog_writer::kind::elevation, "EPSG:bogus", ""),
               refusal);
  cog_writer w(dir.path("y.tif"), f, 16, cog_writer::kind::elevation, crs, "");
  EXPECT_THROW(w.put(frame{500005, 6760010, 1, 10, 10}, values), refusal);
  dir.write("not.tif", std::string("not a raster"));
  EXPECT_THROW(raster_file{dir.path("not.tif")}, refusal);
}

} // namespace
} // namespace torva::dem
