#!/usr/bin/python3
"""Reads GeoTIFFs (and PNGs) back with GDAL's own Python bindings, for the
tests of the elevation models: prints one JSON object with, for each file
given, what a user's GIS would see of it.

    read_geotiff.py FILE[:COL,ROW;COL,ROW...] ...

For each file: its driver, size, bands, geotransform, coordinate system
(the WKT, the horizontal EPSG code and the vertical system's name), and for
band 1 its type, nodata, block size, overviews, the compression and the
layout GDAL reports, the values at the cells asked for, and the errors and
warnings of GDAL's own Cloud Optimized GeoTIFF validator
(osgeo_utils.samples.validate_cloud_optimized_geotiff).
"""
import json
import sys

from osgeo import gdal, osr

gdal.UseExceptions()


def describe(arg):
    path, _, cells = arg.partition(":")
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    out = {
        "driver": ds.GetDriver().ShortName,
        "size": [ds.RasterXSize, ds.RasterYSize],
        "bands": ds.RasterCount,
        "geotransform": list(ds.GetGeoTransform()),
        "type": gdal.GetDataTypeName(band.DataType),
        "nodata": band.GetNoDataValue(),
        "block": band.GetBlockSize(),
        "overviews": band.GetOverviewCount(),
        "description": band.GetDescription(),
        "unit": band.GetUnitType(),
        "structure": ds.GetMetadata("IMAGE_STRUCTURE"),
        "values": [],
    }
    srs = ds.GetSpatialRef()
    if srs is not None:
        out["wkt"] = srs.ExportToWkt()
        out["compound"] = bool(srs.IsCompound())
        horizontal = srs.Clone()
        if srs.IsCompound():
            horizontal.StripVertical()
        horizontal.AutoIdentifyEPSG()
        out["horizontal_epsg"] = horizontal.GetAuthorityCode(None)
        out["vertical"] = srs.GetAttrValue("VERT_CS") if srs.IsVertical() else None
        out["linear_unit"] = srs.GetLinearUnitsName()
    for cell in filter(None, cells.split(";")):
        col, row = (int(v) for v in cell.split(","))
        out["values"].append(float(band.ReadAsArray(col, row, 1, 1)[0][0]))
    if out["driver"] == "GTiff":
        from osgeo_utils.samples import validate_cloud_optimized_geotiff as cog

        warnings, errors, details = cog.validate(ds, full_check=True)
        out["cog_warnings"] = warnings
        out["cog_errors"] = errors
        out["ifd_offsets"] = details.get("ifd_offsets", {})
    return out


print(json.dumps({arg.partition(":")[0]: describe(arg) for arg in sys.argv[1:]}))
