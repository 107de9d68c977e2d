#include "dem/geotiff.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "dem/gdal_session.hpp"
#include "dem/picture.hpp"
#include "text/replace_file.hpp"

namespace torva::dem {
namespace {

// A file of the same folder, made private by mkstemp, for GDAL to fill.
std::string temporary_beside(const std::string &target) {
  std::string tmp = target + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw refusal(target + ": cannot create a file beside it: " + std::strerror(errno));
  ::close(fd);
  return tmp;
}

// The mode an output is given: that of the file it replaces, else what the
// umask leaves of rw-rw-rw-.
mode_t output_mode(const std::string &target) {
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

int CPL_STDCALL report_progress(double done, const char *, void *arg) {
  const auto *p = static_cast<const progress *>(arg);
  if (p && *p) (*p)(done);
  return TRUE;
}

OGRSpatialReference spatial_reference(const std::string &crs) {
  OGRSpatialReference s;
  s.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
  if (crs.empty() || s.SetFromUserInput(crs.c_str()) != OGRERR_NONE)
    throw refusal("not a coordinate system GDAL can read: '" + crs.substr(0, 200) + "'");
  // GDAL's GeoTIFF writer keeps a vertical system only when it knows its
  // unit by its EPSG code, and drops it silently otherwise; a user-defined
  // one (a height above a geoid grid) may name the metre without it. It is
  // made again with GDAL's metre, name and datum kept.
  if (s.IsCompound() && s.GetAuthorityCode("COMPD_CS|VERT_CS|UNIT") == nullptr &&
      s.GetTargetLinearUnits("VERT_CS", static_cast<const char **>(nullptr)) == 1.0) {
    OGRSpatialReference horizontal(s), vertical;
    horizontal.StripVertical();
    vertical.SetVertCS(s.GetAttrValue("COMPD_CS|VERT_CS"),
                       s.GetAttrValue("COMPD_CS|VERT_CS|VERT_DATUM"), 2005);
    OGRSpatialReference both;
    both.SetCompoundCS(s.GetAttrValue("COMPD_CS"), &horizontal, &vertical);
    both.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    return both;
  }
  return s;
}

} // namespace

std::string output_target(const std::string &path) {
  const std::string target = text::final_name(path);
  if (target.empty()) throw refusal(path + ": " + std::strerror(errno));
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    throw refusal(path + ": " +
                  (S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file") +
                  ", not replaced by a raster");
  return target;
}

struct cog_writer::impl {
  std::string target, tiff, cog;
  frame whole;
  int tile = 512;
  kind k = kind::elevation;
  GDALDataset *ds = nullptr;

  ~impl() {
    if (ds) GDALClose(ds);
    if (!tiff.empty()) ::unlink(tiff.c_str());
    if (!cog.empty()) ::unlink(cog.c_str());
  }

  void write(const frame &part, void *values, GDALDataType type) {
    const int c0 = static_cast<int>(std::lround((part.west - whole.west) / whole.cell));
    const int r0 = static_cast<int>(std::lround((whole.north - part.north) / whole.cell));
    if (c0 < 0 || r0 < 0 || c0 + part.cols > whole.cols || r0 + part.rows > whole.rows)
      throw refusal(target + ": a part beyond the raster");
    gdal_session quiet;
    if (ds->GetRasterBand(1)->RasterIO(GF_Write, c0, r0, part.cols, part.rows, values, part.cols,
                                       part.rows, type, 0, 0, nullptr) != CE_None)
      throw refusal(target + ": " + gdal_session::last_error("cannot write"));
  }
};

cog_writer::cog_writer(const std::string &path, const frame &whole, int tile, kind k,
                       const std::string &crs, const std::string &description)
    : d_(std::make_unique<impl>()) {
  gdal_session quiet;
  d_->target = output_target(path);
  d_->whole = whole;
  d_->tile = tile;
  d_->k = k;
  const OGRSpatialReference srs = spatial_reference(crs);
  if (whole.cols <= 0 || whole.rows <= 0) throw refusal(path + ": an empty raster");
  d_->tiff = temporary_beside(d_->target);
  GDALDriver *gtiff = GetGDALDriverManager()->GetDriverByName("GTiff");
  if (!gtiff) throw refusal("GDAL has no GTiff driver");
  CPLStringList options;
  options.AddNameValue("TILED", "YES");
  options.AddNameValue("BLOCKXSIZE", std::to_string(tile).c_str());
  options.AddNameValue("BLOCKYSIZE", std::to_string(tile).c_str());
  options.AddNameValue("BIGTIFF", "IF_SAFER");
  options.AddNameValue("COMPRESS", "ZSTD");
  options.AddNameValue("SPARSE_OK", "TRUE");
  d_->ds = gtiff->Create(d_->tiff.c_str(), whole.cols, whole.rows, 1,
                         k == kind::elevation ? GDT_Float32 : GDT_UInt32, options.List());
  if (!d_->ds) throw refusal(path + ": " + gdal_session::last_error("cannot create it"));
  double gt[6] = {whole.west, whole.cell, 0, whole.north, 0, -whole.cell};
  d_->ds->SetGeoTransform(gt);
  d_->ds->SetSpatialRef(&srs);
  GDALRasterBand *band = d_->ds->GetRasterBand(1);
  band->SetDescription(description.c_str());
  if (k == kind::elevation) {
    band->SetNoDataValue(nodata);
    band->SetUnitType("metre");
  }
}

cog_writer::~cog_writer() = default;

void cog_writer::put(const frame &part, std::span<const float> values) {
  if (d_->k != kind::elevation) throw refusal(d_->target + ": heights into a count raster");
  std::vector<float> buf(values.begin(), values.end());
  for (float &v : buf)
    if (std::isnan(v)) v = static_cast<float>(nodata);
  d_->write(part, buf.data(), GDT_Float32);
}

void cog_writer::put(const frame &part, std::span<const std::uint32_t> values) {
  if (d_->k != kind::count) throw refusal(d_->target + ": counts into a height raster");
  std::vector<std::uint32_t> buf(values.begin(), values.end());
  d_->write(part, buf.data(), GDT_UInt32);
}

void cog_writer::finish(const progress &report) {
  gdal_session quiet;
  impl &d = *d_;
  if (!d.ds) throw refusal(d.target + ": already finished");
  CPLErrorReset();
  d.ds->FlushCache();
  if (CPLGetLastErrorType() >= CE_Failure)
    throw refusal(d.target + ": " + gdal_session::last_error("cannot write"));
  GDALDriver *cog = GetGDALDriverManager()->GetDriverByName("COG");
  if (!cog) throw refusal("GDAL has no COG driver");
  d.cog = temporary_beside(d.target);
  CPLStringList options;
  options.AddNameValue("COMPRESS", "DEFLATE");
  options.AddNameValue("PREDICTOR", "YES");
  options.AddNameValue("BLOCKSIZE", std::to_string(std::max(d.tile, 128)).c_str());
  options.AddNameValue("BIGTIFF", "IF_SAFER");
  options.AddNameValue("OVERVIEWS", "IGNORE_EXISTING");
  options.AddNameValue("RESAMPLING", d.k == kind::elevation ? "AVERAGE" : "NEAREST");
  options.AddNameValue("NUM_THREADS", "1");
  GDALDataset *out = cog->CreateCopy(d.cog.c_str(), d.ds, FALSE, options.List(), report_progress,
                                     const_cast<progress *>(&report));
  if (!out) throw refusal(d.target + ": " + gdal_session::last_error("cannot write it"));
  CPLErrorReset();
  GDALClose(out);
  const bool closed = CPLGetLastErrorType() < CE_Failure;
  GDALClose(d.ds);
  d.ds = nullptr;
  ::unlink(d.tiff.c_str());
  d.tiff.clear();
  if (!closed) throw refusal(d.target + ": " + gdal_session::last_error("cannot write it"));
  if (::chmod(d.cog.c_str(), output_mode(d.target)) != 0 ||
      ::rename(d.cog.c_str(), d.target.c_str()) != 0)
    throw refusal(d.target + ": " + std::strerror(errno));
  d.cog.clear();
}

dem_files::dem_files(const std::string &folder, const grid_layout &layout, const std::string &crs)
    : dtm_path(folder + "/dtm.tif"), dsm_path(folder + "/dsm.tif"),
      count_path(folder + "/count.tif"),
      dtm_(dtm_path, layout.whole(), layout.tile(), cog_writer::kind::elevation, crs,
           "DTM: bare earth from the ground points (class 2)"),
      dsm_(dsm_path, layout.whole(), layout.tile(), cog_writer::kind::elevation, crs,
           "DSM: highest point of every class but noise"),
      count_(count_path, layout.whole(), layout.tile(), cog_writer::kind::count, crs,
             "points of every class but noise") {}

void dem_files::put(const dem_tile &t) {
  dtm_.put(t.f, t.dtm);
  dsm_.put(t.f, t.dsm);
  count_.put(t.f, t.count);
}

void dem_files::finish(const progress &report) {
  const auto part = [&](double from) {
    return progress([&report, from](double done) {
      if (report) report(from + done / 3);
    });
  };
  dtm_.finish(part(0));
  dsm_.finish(part(1.0 / 3));
  count_.finish(part(2.0 / 3));
}

raster_file::raster_file(const std::string &path) : path_(path) {
  gdal_session quiet;
  ds_ = static_cast<GDALDataset *>(
      GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr));
  if (!ds_) throw refusal(path + ": " + gdal_session::last_error("not a raster GDAL can read"));
  double gt[6];
  if (ds_->GetRasterCount() < 1 || ds_->GetGeoTransform(gt) != CE_None) {
    GDALClose(ds_);
    throw refusal(path + ": no georeferenced raster");
  }
  if (gt[2] != 0 || gt[4] != 0 || !(gt[1] > 0) || std::fabs(gt[1] + gt[5]) > 1e-9 * gt[1]) {
    GDALClose(ds_);
    throw refusal(path + ": its cells are not square and north up");
  }
  grid_ = {gt[0], gt[3], gt[1], ds_->GetRasterXSize(), ds_->GetRasterYSize()};
  const OGRSpatialReference *srs = ds_->GetSpatialRef();
  if (!srs) {
    GDALClose(ds_);
    throw refusal(path + ": states no coordinate system");
  }
  char *wkt = nullptr;
  srs->exportToWkt(&wkt);
  crs_ = wkt ? wkt : "";
  CPLFree(wkt);
  int has = 0;
  const double nd = ds_->GetRasterBand(1)->GetNoDataValue(&has);
  if (has) nodata_ = nd;
}

raster_file::~raster_file() {
  if (ds_) GDALClose(ds_);
}

int raster_file::overviews() const {
  return ds_->GetRasterBand(1)->GetOverviewCount();
}

raster<float> raster_file::read(int col0, int row0, int cols, int rows) const {
  raster<float> out(grid_.part(col0, row0, cols, rows), no_value);
  const int c0 = std::max(col0, 0), r0 = std::max(row0, 0);
  const int c1 = std::min(col0 + cols, grid_.cols), r1 = std::min(row0 + rows, grid_.rows);
  if (c1 <= c0 || r1 <= r0) return out;
  std::vector<float> buf(static_cast<std::size_t>(c1 - c0) * (r1 - r0));
  gdal_session quiet;
  if (ds_->GetRasterBand(1)->RasterIO(GF_Read, c0, r0, c1 - c0, r1 - r0, buf.data(), c1 - c0,
                                      r1 - r0, GDT_Float32, 0, 0, nullptr) != CE_None)
    throw refusal(path_ + ": " + gdal_session::last_error("cannot read"));
  const float nd = nodata_ ? static_cast<float>(*nodata_) : no_value;
  for (int r = r0; r < r1; ++r)
    for (int c = c0; c < c1; ++c) {
      const float v = buf[static_cast<std::size_t>(r - r0) * (c1 - c0) + (c - c0)];
      out.at(c - col0, r - row0) = (nodata_ && v == nd) ? no_value : v;
    }
  return out;
}

raster<float> raster_file::read_reduced(int max_side) const {
  const int side = std::max(grid_.cols, grid_.rows);
  const int factor = std::max(1, (side + max_side - 1) / std::max(max_side, 1));
  if (factor == 1) return read(0, 0, grid_.cols, grid_.rows);
  const int cols = (grid_.cols + factor - 1) / factor, rows = (grid_.rows + factor - 1) / factor;
  raster<float> out(frame{grid_.west, grid_.north, grid_.cell * grid_.cols / cols, cols, rows},
                    no_value);
  GDALRasterIOExtraArg extra;
  INIT_RASTERIO_EXTRA_ARG(extra);
  extra.eResampleAlg = GRIORA_Average;
  gdal_session quiet;
  if (ds_->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, grid_.cols, grid_.rows, out.v.data(), cols,
                                      rows, GDT_Float32, 0, 0, &extra) != CE_None)
    throw refusal(path_ + ": " + gdal_session::last_error("cannot read"));
  if (nodata_)
    for (float &v : out.v)
      if (v == static_cast<float>(*nodata_)) v = no_value;
  return out;
}

double raster_file::sample(double x, double y) const {
  const double fx = (x - grid_.west) / grid_.cell - 0.5, fy = (grid_.north - y) / grid_.cell - 0.5;
  if (!(fx >= -0.5 && fy >= -0.5 && fx <= grid_.cols - 0.5 && fy <= grid_.rows - 0.5))
    return no_value;
  const int c0 = std::clamp(static_cast<int>(std::floor(fx)), 0, std::max(grid_.cols - 2, 0));
  const int r0 = std::clamp(static_cast<int>(std::floor(fy)), 0, std::max(grid_.rows - 2, 0));
  const raster<float> w = read(c0, r0, 2, 2);
  return bilinear(w, x, y);
}

void write_hillshade(const std::string &model, const std::string &png, int max_side) {
  const raster_file file(model);
  write_shaded_png(file.read_reduced(max_side), png);
}

} // namespace torva::dem
