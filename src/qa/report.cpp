#include "qa/report.hpp"

#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "qa/drawing.hpp"
#include "text/output_set.hpp"

namespace torva::qa {
namespace {

std::string fmt(const char *f, double v) {
  if (std::isnan(v)) return "";
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string csv_field(const std::string &s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

} // namespace

const char *verdict_of(const pair_result &p) {
  return !p.judged ? "not judged" : p.pass ? "pass" : "fail";
}

std::string csv_text(const overlap_result &r) {
  const bool geo =
      r.coords.rfind("degrees", 0) == 0 || r.coords.find("look like degrees") != std::string::npos;
  const char *cf = geo ? "%.8f" : "%.3f";
  std::string t = "strip_a,strip_b,cells,mean_dz_m,rmsdz_m,max_abs_dz_m,p95_abs_dz_m,"
                  "tilt_m_per_100m,verdict,overlap_cells,left_out_cells,precision_a_m,"
                  "precision_b_m,centre_x,centre_y\n";
  for (const pair_result &p : r.pairs) {
    const strip_result &a = r.strips[p.a], &b = r.strips[p.b];
    t += csv_field(a.name) + "," + csv_field(b.name) + "," + std::to_string(p.cells) + "," +
         fmt("%.4f", p.mean) + "," + fmt("%.4f", p.rmsdz) + "," + fmt("%.4f", p.max_abs) + "," +
         fmt("%.4f", p.p95) + "," + fmt("%.4f", p.tilt) + "," + verdict_of(p) + "," +
         std::to_string(p.overlap) + "," + std::to_string(p.left_out) + "," +
         fmt("%.4f", a.precision) + "," + fmt("%.4f", b.precision) + "," + fmt(cf, p.centre_x) +
         "," + fmt(cf, p.centre_y) + "\n";
  }
  return t;
}

overlap_files write_overlap(const overlap_result &r, const overlap_options &opt) {
  std::error_code ec;
  std::filesystem::create_directories(opt.out_dir, ec);
  if (!std::filesystem::is_directory(opt.out_dir))
    throw overlap_error("cannot make the output folder " + opt.out_dir.string());
  overlap_files files;
  files.table = opt.out_dir / "overlap.csv";
  // The table and the picture appear together or not at all: a picture
  // beside an older table (or the other way round) would contradict it.
  text::output_set outputs;
  const std::size_t csv_at = outputs.reserve(files.table);
  if (opt.picture) {
    files.picture = opt.out_dir / "overlap.png";
    const std::size_t png_at = outputs.reserve(files.picture);
    std::string bytes;
    draw_overlap(r, files.picture, bytes);
    outputs.set(png_at, std::move(bytes));
  }
  outputs.set(csv_at, csv_text(r));
  outputs.commit();
  return files;
}

} // namespace torva::qa
