// The control dialogue on standard input: 13 lines, names then free-form
// values, and the run's plan made of them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness.hpp"
#include "run/control.hpp"
#include "run/plan.hpp"
#include "run/run_control.hpp"
#include "text/record_reader.hpp"
#include "text/stop.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace torva;
  static std::string text;
  text.assign(reinterpret_cast<const char *>(data), size);
  text::line_source in;
  in.from_text(text, "control input");
  run_control ctx;
  try {
    read_control_input(in, ctx);
  } catch (const run_stop &s) {
    fuzz::check_stop_line(s.line);
    return 0;
  }
  // nan and inf are no numbers of a control input: every value read is one.
  for (double v : {ctx.hr0, ctx.sec0, ctx.dtsec, ctx.t1, ctx.t2, ctx.latmin, ctx.latmax, ctx.lonmin,
                   ctx.lonmax, ctx.dx, ctx.dy, ctx.dz, ctx.dpitch, ctx.droll, ctx.dhead, ctx.pcorr1,
                   ctx.pcorr2, ctx.pcorr3, ctx.pcorr4})
    if (!std::isfinite(v)) fuzz::finding("a control value read as a number is not finite");
  try {
    const run_plan plan = resolve(ctx, {});
    if (plan.npar < 1 || plan.npar > 6)
      fuzz::finding("a plan with a regression of no or too many parameters");
    if (plan.lregr && !plan.lout) fuzz::finding("a regression without a points file");
  } catch (const run_stop &s) {
    fuzz::check_stop_line(s.line);
  }
  return 0;
}
