#include "dem/accuracy.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "dem/crs.hpp"
#include "dem/geotiff.hpp"

namespace torva::dem {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = line.find(',');
    out.push_back(trim(line.substr(0, at)));
    if (at == std::string_view::npos) return out;
    line.remove_prefix(at + 1);
  }
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

std::string fixed(double v, int decimals = 4) {
  if (!std::isfinite(v)) return "";
  char b[48];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  // A value that rounds to zero is zero, without a sign.
  std::string s = b;
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string class_name(double cm) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", cm);
  return b;
}

// Mean, standard deviation (n − 1), RMSE and range of errors.
void summarise(const std::vector<double> &dz, vertical_stats &s) {
  if (dz.empty()) return;
  double sum = 0, sq = 0;
  for (const double d : dz) sum += d, sq += d * d;
  const double n = static_cast<double>(dz.size());
  s.mean = sum / n;
  s.rmse = std::sqrt(sq / n);
  if (dz.size() > 1) {
    double dev = 0;
    for (const double d : dz) dev += (d - s.mean) * (d - s.mean);
    s.sd = std::sqrt(dev / (n - 1));
  }
  s.min = *std::min_element(dz.begin(), dz.end());
  s.max = *std::max_element(dz.begin(), dz.end());
}

// The p-th percentile, linear between the order statistics at rank
// (n − 1)·p/100.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return no_value;
  std::sort(v.begin(), v.end());
  const double rank = (static_cast<double>(v.size()) - 1) * p / 100;
  const std::size_t lo = static_cast<std::size_t>(std::floor(rank));
  const std::size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (rank - static_cast<double>(lo)) * (v[hi] - v[lo]);
}

const char *status_name(checkpoint_status s) {
  switch (s) {
  case checkpoint_status::tested:
    return "tested";
  case checkpoint_status::blunder:
    return "blunder";
  case checkpoint_status::outside:
    return "outside";
  case checkpoint_status::in_void:
    return "void";
  }
  return "";
}

} // namespace

std::vector<checkpoint> parse_checkpoints(std::string_view text, const std::string &name) {
  std::vector<checkpoint> out;
  std::set<std::string> ids;
  bool header = false;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = name + ", line " + std::to_string(number);
    const auto f = fields(line);
    if (!header) {
      if (f.size() != 5 || lower(f[0]) != "id" || lower(f[1]) != "x" || lower(f[2]) != "y" ||
          lower(f[3]) != "z" || lower(f[4]) != "cover")
        throw refusal(where + ": the header must be id,x,y,z,cover");
      header = true;
      continue;
    }
    if (f.size() != 5)
      throw refusal(where + ": 5 values expected, " + std::to_string(f.size()) + " found");
    checkpoint c;
    c.id = std::string(f[0]);
    if (c.id.empty()) throw refusal(where + ": a checkpoint without an id");
    double *v[3] = {&c.x, &c.y, &c.z};
    for (int k = 0; k < 3; ++k) {
      const std::string_view s = f[1 + k];
      const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v[k]);
      if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(*v[k]))
        throw refusal(where + ": '" + std::string(s) + "' is not a finite number");
    }
    const std::string cover = lower(f[4]);
    if (cover == "nva")
      c.cover = land_cover::nva;
    else if (cover == "vva")
      c.cover = land_cover::vva;
    else
      throw refusal(where + ": the cover is nva or vva, not '" + std::string(f[4]) + "'");
    if (!ids.insert(c.id).second) throw refusal(where + ": checkpoint " + c.id + " is given twice");
    out.push_back(std::move(c));
  }
  if (!header) throw refusal(name + ": no header id,x,y,z,cover");
  return out;
}

model_surface surface_of(const raster<float> &model) {
  return {model.f, [&model](double x, double y) { return bilinear(model, x, y); }};
}

model_surface surface_of(const raster_file &model) {
  return {model.grid(), [&model](double x, double y) { return model.sample(x, y); }};
}

accuracy_report assess_accuracy(const std::vector<checkpoint> &checkpoints,
                                const std::string &checkpoints_crs, const model_surface &model,
                                const std::string &model_crs, const accuracy_params &p) {
  const std::pair<std::string, std::string> inputs[] = {{"the checkpoints", checkpoints_crs},
                                                        {"the model", model_crs}};
  require_same_crs(inputs);
  if (!(std::isfinite(p.checkpoint_rmse) && p.checkpoint_rmse >= 0))
    throw refusal("the checkpoints' accuracy must be 0 m or more");
  if (p.target_class_cm && !(std::isfinite(*p.target_class_cm) && *p.target_class_cm > 0))
    throw refusal("an accuracy class is more than 0 cm");
  accuracy_report r;
  r.checkpoint_rmse = p.checkpoint_rmse;
  r.target_cm = p.target_class_cm;
  const frame &e = model.extent;
  std::vector<double> dz[2];
  for (const checkpoint &c : checkpoints) {
    checkpoint_result res{c};
    vertical_stats &s = c.cover == land_cover::nva ? r.nva : r.vva;
    ++s.checkpoints, ++r.all.checkpoints;
    if (!(c.x >= e.west && c.x <= e.east() && c.y >= e.south() && c.y <= e.north)) {
      res.status = checkpoint_status::outside;
      ++s.outside, ++r.all.outside;
    } else if (const double h = model.height(c.x, c.y); std::isnan(h)) {
      res.status = checkpoint_status::in_void;
      ++s.in_void, ++r.all.in_void;
    } else {
      res.model_z = h;
      res.dz = h - c.z;
      dz[c.cover == land_cover::nva ? 0 : 1].push_back(res.dz);
      ++s.tested, ++r.all.tested;
    }
    r.results.push_back(std::move(res));
  }
  summarise(dz[0], r.nva);
  summarise(dz[1], r.vva);
  std::vector<double> both = dz[0];
  both.insert(both.end(), dz[1].begin(), dz[1].end());
  summarise(both, r.all);
  for (vertical_stats *s : {&r.nva, &r.vva, &r.all})
    if (s->tested > 0)
      s->with_checkpoints = std::sqrt(s->rmse * s->rmse + p.checkpoint_rmse * p.checkpoint_rmse);
  if (r.nva.tested > 0) r.nva.edition1 = asprs_edition2::edition1_nva_factor * r.nva.rmse;
  std::vector<double> abs_vva;
  for (const double d : dz[1]) abs_vva.push_back(std::fabs(d));
  r.vva.edition1 = percentile(abs_vva, asprs_edition2::edition1_vva_percentile);

  if (r.nva.tested > 0)
    for (const double cm : asprs_edition2::classes_cm)
      if (r.nva.with_checkpoints <= cm / 100) {
        r.class_cm = cm;
        break;
      }

  // The warnings, against the class named, else the one met.
  const std::optional<double> judged = p.target_class_cm ? p.target_class_cm : r.class_cm;
  if (r.nva.tested < asprs_edition2::min_nva_checkpoints)
    r.warnings.push_back(std::to_string(r.nva.tested) + " NVA checkpoints tested, fewer than the " +
                         std::to_string(asprs_edition2::min_nva_checkpoints) +
                         " Edition 2 asks for: the accuracy is not tested to the standard");
  if (r.nva.tested > 0 && !r.class_cm)
    r.warnings.push_back("the NVA of " + fixed(r.nva.with_checkpoints, 3) +
                         " m is coarser than every class listed (up to 333.3 cm)");
  if (p.target_class_cm && r.nva.tested > 0 &&
      !(r.nva.with_checkpoints <= *p.target_class_cm / 100))
    r.warnings.push_back("the NVA of " + fixed(r.nva.with_checkpoints, 3) +
                         " m does not meet the " + class_name(*p.target_class_cm) +
                         "-cm class named");
  if (judged) {
    const double limit = *judged / 100;
    if (r.nva.tested > 0 && std::fabs(r.nva.mean) > asprs_edition2::max_mean_share * limit)
      r.warnings.push_back("the NVA mean error of " + fixed(r.nva.mean, 3) +
                           " m is more than 25 % of the " + class_name(*judged) +
                           "-cm class: a bias to look into");
    if (p.checkpoint_rmse > limit / asprs_edition2::checkpoint_factor)
      r.warnings.push_back("the checkpoints' accuracy of " + fixed(p.checkpoint_rmse, 3) +
                           " m is not twice as fine as the " + class_name(*judged) + "-cm class");
    int blunders = 0;
    for (checkpoint_result &res : r.results)
      if (res.status == checkpoint_status::tested && res.cp.cover == land_cover::nva &&
          std::fabs(res.dz) > asprs_edition2::blunder_factor * limit) {
        res.status = checkpoint_status::blunder;
        ++blunders;
      }
    if (blunders > 0)
      r.warnings.push_back(std::to_string(blunders) + " NVA checkpoint" +
                           (blunders > 1 ? "s" : "") + " beyond three times the " +
                           class_name(*judged) +
                           "-cm class: blunders to look into (kept in the figures)");
  }
  return r;
}

std::string accuracy_csv(const accuracy_report &r) {
  std::string s = "cover,checkpoints,tested,outside,in_void,mean_m,sd_m,rmse_m,"
                  "rmse_with_checkpoints_m,min_m,max_m,edition1_m,class_cm\n";
  const std::pair<const char *, const vertical_stats *> rows[] = {
      {"nva", &r.nva}, {"vva", &r.vva}, {"all", &r.all}};
  for (const auto &[name, st] : rows) {
    s += std::string(name) + ',' + std::to_string(st->checkpoints) + ',' +
         std::to_string(st->tested) + ',' + std::to_string(st->outside) + ',' +
         std::to_string(st->in_void) + ',' + fixed(st->mean) + ',' + fixed(st->sd) + ',' +
         fixed(st->rmse) + ',' + fixed(st->with_checkpoints) + ',' + fixed(st->min) + ',' +
         fixed(st->max) + ',' + fixed(st->edition1) + ',';
    if (st == &r.nva && r.class_cm) s += class_name(*r.class_cm);
    s += '\n';
  }
  return s;
}

std::string checkpoint_csv(const accuracy_report &r) {
  std::string s = "id,x,y,z,cover,model_z,dz,status\n";
  for (const checkpoint_result &c : r.results)
    s += c.cp.id + ',' + fixed(c.cp.x, 3) + ',' + fixed(c.cp.y, 3) + ',' + fixed(c.cp.z) + ',' +
         (c.cp.cover == land_cover::nva ? "nva" : "vva") + ',' + fixed(c.model_z) + ',' +
         fixed(c.dz) + ',' + status_name(c.status) + '\n';
  return s;
}

std::string accuracy_table(const accuracy_report &r) {
  std::string s = "Vertical accuracy against checkpoints, ";
  s += asprs_edition2::name;
  s += "\n\n";
  char line[256];
  std::snprintf(line, sizeof line, "%-5s %6s %6s %9s %9s %9s %11s %10s\n", "cover", "given",
                "tested", "mean m", "sd m", "RMSE m", "with cp. m", "Ed. 1 m");
  s += line;
  const std::pair<const char *, const vertical_stats *> rows[] = {
      {"NVA", &r.nva}, {"VVA", &r.vva}, {"all", &r.all}};
  for (const auto &[name, st] : rows) {
    std::snprintf(line, sizeof line, "%-5s %6d %6d %9s %9s %9s %11s %10s\n", name, st->checkpoints,
                  st->tested, fixed(st->mean).c_str(), fixed(st->sd).c_str(),
                  fixed(st->rmse).c_str(), fixed(st->with_checkpoints).c_str(),
                  st == &r.all ? "" : fixed(st->edition1).c_str());
    s += line;
  }
  s += "\n(with cp.: the RMSE with the checkpoints' own " + fixed(r.checkpoint_rmse, 3) +
       " m added in quadrature; Ed. 1: 1.96 RMSE for NVA, the 95th percentile of |dz| for VVA)\n";
  if (r.class_cm)
    s += "Tested to meet the " + class_name(*r.class_cm) +
         "-cm RMSE_V vertical accuracy class: NVA " + fixed(r.nva.with_checkpoints, 3) +
         " m; VVA as found " +
         (r.vva.tested > 0 ? fixed(r.vva.with_checkpoints, 3) + " m"
                           : std::string("(none tested)")) +
         "\n";
  else
    s += "No vertical accuracy class: " +
         std::string(r.nva.tested > 0 ? "the NVA is coarser than every class listed"
                                      : "no NVA checkpoint was tested") +
         "\n";
  for (const std::string &w : r.warnings) s += "warning: " + w + "\n";
  bool header = false;
  for (const checkpoint_result &c : r.results) {
    if (c.status != checkpoint_status::outside && c.status != checkpoint_status::in_void &&
        c.status != checkpoint_status::blunder)
      continue;
    if (!header) s += "Checkpoints to look at:\n", header = true;
    s += "  " + c.cp.id + ": " +
         (c.status == checkpoint_status::outside ? std::string("outside the model, not tested")
          : c.status == checkpoint_status::in_void
              ? std::string("in a void of the model, not tested")
              : "a blunder, dz " + fixed(c.dz, 3) + " m") +
         "\n";
  }
  return s;
}

} // namespace torva::dem
