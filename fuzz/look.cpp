// torva-look: a LAS file read, gridded and drawn in memory (the PNG is not
// written). A refusal is an ordinary outcome; a picture that cannot be
// drawn, or one drawn from numbers that are not finite, is a finding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>

#include "harness.hpp"
#include "las/units.hpp"
#include "look/look.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  // The reader opens its file by name: one scratch file, rewritten.
  static const torva::fuzz::scratch_dir dir;
  static const std::string path = dir.path("in.las");
  // PROJ keeps its database open from the first look-up to the end of the
  // process: opened here, before the first descriptor count.
  static const bool proj_open = torva::las::units_from_epsg_crs(2994).across.known();
  (void)proj_open;
  dir.write("in.las", data, size);

  torva::look::look_options opt;
  opt.input = path; // no output: drawn, not written
  // The same code at a fraction of the cost: a picture of up to 1600 x 1600
  // cells takes a sanitized build a good part of a second, and the profile's
  // histograms of 2048 height classes for each of up to 256 angle bins
  // several megabytes to clear.
  opt.side_cap = 48;
  opt.height_slots = 64;
  const torva::fuzz::descriptor_check descriptors;
  torva::look::look_result r;
  try {
    r = torva::look::draw_look(opt);
  } catch (const torva::las::las_error &e) {
    descriptors.check();
    if (std::string(e.what()).empty()) torva::fuzz::finding("a refusal without a reason");
    return 0;
  } catch (const std::bad_alloc &) {
    torva::fuzz::finding("out of memory");
  } catch (const std::exception &e) {
    // The cell is not fixed and nothing is written: a file the reader took
    // must draw.
    torva::fuzz::finding("a file the reader took was not drawn", e.what());
  }
  descriptors.check();
  const torva::look::look_layout &l = r.layout;
  if (r.points == 0 || r.points + r.outliers != r.info.count)
    torva::fuzz::finding("points drawn and left out do not add up to the file's");
  if (!(r.cell > 0) || !std::isfinite(r.cell) || r.cols < 1 || r.rows < 1 ||
      r.cols > opt.side_cap || r.rows > opt.side_cap)
    torva::fuzz::finding("a raster outside its limits");
  for (double v : {l.metres_per_pixel, l.bar_low, l.bar_high, l.height_bottom, l.height_top,
                   l.angle_left, l.angle_right, r.tilt, r.exaggeration})
    if (!std::isfinite(v)) torva::fuzz::finding("a number of the picture is not finite");
  if (!(l.bar_low < l.bar_high)) torva::fuzz::finding("the colour bar spans nothing");
  if (l.map.w < 1 || l.map.h < 1 || l.width < 1 || l.height < 1)
    torva::fuzz::finding("the map or the picture has no pixels");
  return 0;
}
