// A geoid model opened through PROJ (a grid name PROJ finds, or a file:
// GTX, GeoTIFF, ...), evaluated through PROJ's vertical grid shift, so that
// a grid made from it gives torva the heights PROJ would give.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <proj.h>

namespace torva::geoid {

// The command line is wrong, or names something that cannot be used: exit 2.
struct usage_error : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};
// The work failed on the way (unreadable input, a write error): exit 1.
struct run_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A geoid model opened through PROJ, with a context of its own that never
// touches the network.
class model {
public:
  // Throws usage_error when PROJ cannot open the model.
  explicit model(const std::string &name);

  // The model's node spacing and its south-west node (degrees), when PROJ
  // reports them.
  struct lattice {
    double dlat, dlon, lat0, lon0;
  };
  std::optional<lattice> native() const { return native_; }

  // Geoid height (m) at each position (degrees); NaN where the model has no
  // value. Throws run_error on any other failure.
  void heights(const std::vector<double> &lat, const std::vector<double> &lon,
               std::vector<double> &out) const;

  const std::string &name() const { return name_; }

private:
  struct context_deleter {
    void operator()(PJ_CONTEXT *c) const { proj_context_destroy(c); }
  };
  struct pj_deleter {
    void operator()(PJ *p) const { proj_destroy(p); }
  };

  std::string name_, resolved_;
  // PROJ's error lines, which its context writes to while it lives.
  std::unique_ptr<std::vector<std::string>> log_;
  std::unique_ptr<PJ_CONTEXT, context_deleter> ctx_; // outlives pj_
  std::unique_ptr<PJ, pj_deleter> pj_;
  std::optional<lattice> native_;
};

} // namespace torva::geoid
