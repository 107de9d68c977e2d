#include "geoid/model.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "geoid/grid.hpp"

namespace torva::geoid {
namespace {

constexpr double deg_to_rad = 3.14159265358979323846 / 180.0;

// PROJ's own words on a failure, kept for our message instead of its log
// lines on standard error.
void keep_errors(void *data, int level, const char *msg) {
  if (level <= PJ_LOG_ERROR && msg) static_cast<std::vector<std::string> *>(data)->push_back(msg);
}

// A value of a PROJ string in double quotes, with quotes in it doubled.
std::string proj_quoted(const std::string &s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + '"';
}

// Degrees from PROJ's radians, at twelve significant digits: 0.25, not
// 0.25000000000000006.
double degrees(double rad) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.12g", rad / deg_to_rad);
  double v = 0;
  std::from_chars(buf, buf + std::char_traits<char>::length(buf), v);
  return v;
}

} // namespace

model::model(const std::string &name) : name_(name) {
  // PROJ reads a grid list here: a comma would split the name, a leading @
  // would make a missing model silently optional.
  if (name.empty() || name.find(',') != std::string::npos || name[0] == '@')
    throw usage_error("--model: PROJ cannot take the name '" + name +
                      "' (a comma or a leading @); rename the file");

  std::error_code ec;
  const bool is_file = std::filesystem::is_regular_file(name, ec);
  if (!is_file && std::filesystem::exists(name, ec))
    throw usage_error("geoid model '" + name + "' is not a file");
  if (!is_file && name.find('/') != std::string::npos)
    throw usage_error("geoid model '" + name + "' does not exist");
  // A file at that path is that file, not a grid of the same name that PROJ
  // would find in its data folders first.
  resolved_ = is_file ? std::filesystem::absolute(name, ec).string() : name;

  log_ = std::make_unique<std::vector<std::string>>();
  ctx_.reset(proj_context_create());
  if (!ctx_) throw run_error("PROJ could not start");
  PJ_CONTEXT *ctx = ctx_.get();
  proj_context_set_enable_network(ctx, 0);
  proj_log_func(ctx, log_.get(), keep_errors);
  proj_log_level(ctx, PJ_LOG_ERROR);

  const std::string def = "+proj=vgridshift +grids=" + proj_quoted(resolved_) + " +multiplier=1";
  pj_.reset(proj_create(ctx, def.c_str()));
  if (!pj_) {
    std::string why;
    for (const std::string &l : *log_) why += (why.empty() ? "" : "; ") + l;
    if (why.empty()) why = proj_context_errno_string(ctx, proj_context_errno(ctx));
    std::string msg;
    if (is_file) {
      msg = "PROJ cannot read the geoid model '" + name + "' as a vertical grid";
    } else {
      const PJ_INFO info = proj_info();
      msg = "geoid model '" + name + "' is neither a file nor a grid in PROJ's data folders (" +
            (info.searchpath ? info.searchpath : "") + ")";
    }
    throw usage_error(msg + " (PROJ: " + why + ")");
  }

  // proj_grid_info looks through the default context: keep it off the
  // network too.
  proj_context_set_enable_network(nullptr, 0);
  const PJ_GRID_INFO gi = proj_grid_info(resolved_.c_str());
  if (gi.n_lat > 1 && gi.n_lon > 1 && gi.cs_lat > 0 && gi.cs_lon > 0) {
    const lattice l{degrees(gi.cs_lat), degrees(gi.cs_lon), degrees(gi.lowerleft.phi),
                    degrees(gi.lowerleft.lam)};
    if (l.dlat > 0 && l.dlat <= 90 && l.dlon > 0 && l.dlon <= 90 && std::fabs(l.lat0) <= 90 &&
        std::fabs(l.lon0) <= 360)
      native_ = l;
  }
}

void model::heights(const std::vector<double> &lat, const std::vector<double> &lon,
                    std::vector<double> &out) const {
  const std::size_t n = lat.size();
  PJ *pj = pj_.get();
  const bool radians = proj_angular_input(pj, PJ_FWD);
  const double f = radians ? deg_to_rad : 1.0;
  std::vector<double> x(n), y(n);
  out.assign(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = lon[i] * f;
    y[i] = lat[i] * f;
  }
  proj_errno_reset(pj);
  proj_trans_generic(pj, PJ_FWD, x.data(), sizeof(double), n, y.data(), sizeof(double), n,
                     out.data(), sizeof(double), n, nullptr, 0, 0);
  // A failed position comes back as HUGE_VAL; asking again for that node
  // alone tells a node outside the model from a real failure.
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isfinite(out[i])) continue;
    proj_errno_reset(pj);
    const PJ_COORD c = proj_trans(pj, PJ_FWD, proj_coord(lon[i] * f, lat[i] * f, 0, 0));
    const int err = proj_errno(pj);
    if (std::isfinite(c.xyz.z) && err == 0) {
      out[i] = c.xyz.z;
    } else if (err == PROJ_ERR_COORD_TRANSFM_OUTSIDE_GRID ||
               err == PROJ_ERR_COORD_TRANSFM_GRID_AT_NODATA) {
      out[i] = std::nan("");
    } else {
      const std::string why =
          log_->empty() ? std::string(proj_context_errno_string(ctx_.get(), err)) : log_->back();
      throw run_error("PROJ failed on the geoid model '" + name_ + "' at latitude " +
                      format_double(lat[i]) + ", longitude " + format_double(lon[i]) + " (" + why +
                      ")");
    }
  }
}

} // namespace torva::geoid
