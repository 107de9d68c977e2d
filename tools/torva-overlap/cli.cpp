#include <cmath>
#include <cstdio>
#include <sstream>

#include "overlap.hpp"
#include "overlap_output.hpp"

namespace torva_overlap {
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

double number(const std::string &opt, const std::string &v) {
  std::size_t used = 0;
  double d = 0;
  try {
    d = std::stod(v, &used);
  } catch (const std::exception &) {
    used = 0;
  }
  if (used != v.size() || v.empty() || !std::isfinite(d) || d <= 0)
    throw usage_error(opt + " " + v + ": not a positive number");
  return d;
}

} // namespace

std::string usage() {
  std::string u =
      "usage: torva-overlap [options] FILE.las FILE.las ... [-o DIR]\n"
      "\n"
      "Compares the strips of a campaign where they overlap: one LAS file a strip\n"
      "(LAS 1.0 to 1.4, point formats 0 to 10, all in one coordinate system).\n"
      "Writes overlap.csv and overlap.png into DIR and prints the strips, the\n"
      "overlapping pairs and, last, the campaign's verdict.\n"
      "\n"
      "Options:\n"
      "  -o, --output DIR   where overlap.csv and overlap.png go (default: .)\n"
      "  --cell M           grid cell, metres (default: the smallest the sparsest\n"
      "                     strip fills with twice --min-points)\n"
      "  --quality QL       USGS quality level to judge against: QL0, QL1, QL2\n"
      "                     (default) or QL3\n"
      "  --max-rms M        a smooth cell's plane residual RMS at most M metres\n"
      "                     (default: twice the level's smooth-surface precision)\n"
      "  --max-slope DEG    a smooth cell's plane slope at most DEG degrees (default 10)\n"
      "  --min-points N     points of a strip for a cell to count for it (default 10)\n"
      "  --by-source-id     strips told apart by point source ID in each file (one\n"
      "                     file may then hold them all), named FILE#ID\n"
      "  --no-picture       write no overlap.png\n"
      "  -h, --help         this text\n"
      "\n"
      "Quality levels (";
  u += quality_source;
  u += "), metres:\n"
       "  level  precision  RMSDz  max |dz|\n";
  for (const quality_level &q : quality_levels)
    u += std::string("  ") + q.name + fmt("    %9.2f", q.precision) + fmt("  %5.2f", q.rmsdz) +
         fmt("  %8.2f", q.max_diff) + "\n";
  u += "\nExit status: 0 when judged (pass or fail), 1 when refused, 2 on bad arguments.\n";
  return u;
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
         fmt("%.4f", p.p95) + "," + fmt("%.4f", p.tilt) + "," + (p.pass ? "pass" : "fail") + "," +
         std::to_string(p.overlap) + "," + std::to_string(p.left_out) + "," +
         fmt("%.4f", a.precision) + "," + fmt("%.4f", b.precision) + "," + fmt(cf, p.centre_x) +
         "," + fmt(cf, p.centre_y) + "\n";
  }
  return t;
}

int run_cli(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  overlap_options opt;
  try {
    bool files_only = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
      const std::string &a = args[k];
      auto value = [&]() -> std::string {
        if (k + 1 >= args.size()) throw usage_error(a + " needs a value");
        return args[++k];
      };
      if (files_only || a.empty() || a[0] != '-' || a == "-") {
        opt.inputs.emplace_back(a);
      } else if (a == "--") {
        files_only = true;
      } else if (a == "-h" || a == "--help") {
        out << usage();
        return 0;
      } else if (a == "-o" || a == "--output") {
        opt.out_dir = value();
      } else if (a == "--cell") {
        opt.cell = number(a, value());
      } else if (a == "--quality") {
        opt.quality = value();
        if (!find_level(opt.quality))
          throw usage_error("--quality " + opt.quality + ": QL0, QL1, QL2 or QL3");
      } else if (a == "--max-rms") {
        opt.max_rms = number(a, value());
      } else if (a == "--max-slope") {
        opt.max_slope = number(a, value());
        if (opt.max_slope >= 90) throw usage_error("--max-slope: less than 90 degrees");
      } else if (a == "--min-points") {
        const std::string v = value();
        const double n = number(a, v);
        if (n != std::floor(n) || n < 4 || n > 1e6)
          throw usage_error("--min-points " + v +
                            ": a whole number from 4 (a plane and a "
                            "residual) to 1000000");
        opt.min_points = static_cast<int>(n);
      } else if (a == "--by-source-id") {
        opt.by_source = true;
      } else if (a == "--no-picture") {
        opt.picture = false;
      } else {
        throw usage_error("unknown option " + a);
      }
    }
  } catch (const usage_error &e) {
    err << "torva-overlap: " << e.what() << "\n" << usage();
    return 2;
  }

  try {
    const overlap_result r = analyse(opt, err);
    // Nothing is written until every strip has been read through.
    std::error_code ec;
    std::filesystem::create_directories(opt.out_dir, ec);
    if (!std::filesystem::is_directory(opt.out_dir))
      throw overlap_error("cannot make the output folder " + opt.out_dir.string());
    const auto csv = opt.out_dir / "overlap.csv", png = opt.out_dir / "overlap.png";
    if (opt.picture) paint_overlap(r, png);
    write_text_file(csv, csv_text(r));

    std::ostringstream o;
    o << "coordinates: " << r.coords << "\n";
    o << "cell " << fmt("%g", r.cell) << " m; smooth cells: at least " << r.min_points
      << " points of a strip, plane residual RMS at most " << fmt("%.3f", r.max_rms)
      << " m, slope at most " << fmt("%g", r.max_slope) << " degrees\n";
    o << "quality level " << r.level.name << " (" << quality_source << "): precision "
      << fmt("%.2f", r.level.precision) << " m, RMSDz " << fmt("%.2f", r.level.rmsdz)
      << " m, max |dz| " << fmt("%.2f", r.level.max_diff) << " m\n\n";
    std::size_t w = 5;
    for (const strip_result &s : r.strips) w = std::max(w, s.name.size());
    char line[512];
    std::snprintf(line, sizeof line, "%-*s %10s %8s %8s %8s %6s %12s\n", static_cast<int>(w),
                  "strip", "points", "cells", "smooth", "rough", "thin", "precision_m");
    o << line;
    for (const strip_result &s : r.strips) {
      std::snprintf(
          line, sizeof line, "%-*s %10llu %8llu %8llu %8llu %6llu %12s\n", static_cast<int>(w),
          s.name.c_str(), static_cast<unsigned long long>(s.points),
          static_cast<unsigned long long>(s.cells), static_cast<unsigned long long>(s.smooth),
          static_cast<unsigned long long>(s.rough), static_cast<unsigned long long>(s.thin),
          std::isnan(s.precision) ? "-" : fmt("%.4f", s.precision).c_str());
      o << line;
    }
    o << "\n";
    std::snprintf(line, sizeof line, "%-*s %-*s %8s %10s %8s %9s %9s %9s  %s\n",
                  static_cast<int>(w), "strip_a", static_cast<int>(w), "strip_b", "cells",
                  "mean_dz_m", "rmsdz_m", "max|dz|_m", "p95|dz|_m", "tilt_%", "verdict");
    o << line;
    for (const pair_result &p : r.pairs) {
      auto f = [](double v) { return std::isnan(v) ? std::string("-") : fmt("%.4f", v); };
      std::snprintf(line, sizeof line, "%-*s %-*s %8llu %10s %8s %9s %9s %9s  %s\n",
                    static_cast<int>(w), r.strips[p.a].name.c_str(), static_cast<int>(w),
                    r.strips[p.b].name.c_str(), static_cast<unsigned long long>(p.cells),
                    f(p.mean).c_str(), f(p.rmsdz).c_str(), f(p.max_abs).c_str(), f(p.p95).c_str(),
                    f(p.tilt).c_str(), p.pass ? "pass" : "fail");
      o << line;
    }
    if (r.pairs.empty()) o << "(no two strips overlap)\n";
    o << "\n(tilt: m per 100 m across strip_a, to its right; dz: strip_b minus strip_a)\n";
    o << "table: " << csv.string() << "\n";
    if (opt.picture) o << "picture: " << png.string() << "\n";
    o << r.verdict << "\n";
    out << o.str() << std::flush;
    return 0;
  } catch (const usage_error &e) {
    err << "torva-overlap: " << e.what() << "\n";
    return 2;
  } catch (const std::exception &e) {
    err << "torva-overlap: " << e.what() << "\n";
    return 1;
  }
}

} // namespace torva_overlap
