// The rasters as files: Cloud Optimized GeoTIFFs written through GDAL's COG
// driver (tiled, DEFLATE-compressed with the predictor, overviews, nodata,
// the horizontal and vertical system), read back for the accuracy and the
// change, and a hill-shaded PNG of a model for a quick look.
//
// An output is made beside its name and renamed onto it only when complete:
// a failure leaves what was there. A symbolic link is written through (the
// file it names is replaced, the link kept); a name that exists as anything
// but a regular file (a directory, a device) is refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "dem/grid.hpp"
#include "dem/raster.hpp"

class GDALDataset;

namespace torva::dem {

// The value of an elevation cell without one, in the files.
inline constexpr double nodata = -9999.0;

// Progress of a long step, from 0 to 1.
using progress = std::function<void(double)>;

class cog_writer {
public:
  enum class kind {
    elevation, // Float32 metres, nodata -9999, overviews averaged
    count      // UInt32, no nodata (an empty cell holds 0), overviews by nearest cell
  };
  // Starts the file `path` for a raster on `whole` in tiles of `tile` cells
  // (its blocks), in system `crs` (any description GDAL reads), its band
  // described as `description`. Refuses a name that cannot be written.
  cog_writer(const std::string &path, const frame &whole, int tile, kind k, const std::string &crs,
             const std::string &description);
  ~cog_writer();
  cog_writer(const cog_writer &) = delete;
  cog_writer &operator=(const cog_writer &) = delete;

  // A part of the raster (a tile): its frame lies on the whole's cells.
  void put(const frame &part, std::span<const float> values);
  void put(const frame &part, std::span<const std::uint32_t> values);
  // Writes the COG and puts it in place. Without it, the destructor leaves
  // nothing behind.
  void finish(const progress &report = {});

private:
  struct impl;
  std::unique_ptr<impl> d_;
};

// The three rasters of a grid as dtm.tif, dsm.tif and count.tif in a
// folder, fed tile by tile by the gridder.
class dem_files : public tile_sink {
public:
  dem_files(const std::string &folder, const grid_layout &layout, const std::string &crs);
  void put(const dem_tile &t) override;
  void finish(const progress &report = {});
  std::string dtm_path, dsm_path, count_path;

private:
  cog_writer dtm_, dsm_, count_;
};

// A GeoTIFF (or any raster GDAL reads) with north-up square cells, read
// band 1 a window at a time.
class raster_file {
public:
  // Refuses a file GDAL cannot open, one rotated or with cells that are not
  // square, and one without a coordinate system.
  explicit raster_file(const std::string &path);
  ~raster_file();
  raster_file(const raster_file &) = delete;
  raster_file &operator=(const raster_file &) = delete;

  const std::string &path() const { return path_; }
  const frame &grid() const { return grid_; }
  const std::string &crs() const { return crs_; } // WKT
  std::optional<double> nodata() const { return nodata_; }
  int overviews() const;

  // The cells [col0, col0 + cols) × [row0, row0 + rows): nodata and cells
  // outside the raster as NaN.
  raster<float> read(int col0, int row0, int cols, int rows) const;
  // The whole raster brought to at most max_side cells a side (averaged,
  // from the overviews where there are some).
  raster<float> read_reduced(int max_side) const;
  // The surface at a position, bilinear between cell centres (see bilinear).
  double sample(double x, double y) const;

private:
  std::string path_;
  GDALDataset *ds_ = nullptr;
  frame grid_;
  std::string crs_;
  std::optional<double> nodata_;
};

// A hill-shaded picture of an elevation model (GDAL's hillshade: sun from
// the north-west, 45° high), at most max_side pixels a side, black where it
// has no value, as a PNG.
void write_hillshade(const std::string &model, const std::string &png, int max_side = 2048);

// Where an output named `path` is written: the file a chain of links ends
// at. Refuses a name that exists as anything but a regular file.
std::string output_target(const std::string &path);

} // namespace torva::dem
