#include "run/summary.hpp"

#include "text/format.hpp"

namespace torva {

void report_summary(const run_plan &plan, const run_totals &totals, output_file &console) {
  const run_control &ctx = plan.control;
  const run_statistics &st = totals.stats;
  console.line("");
  console.line(
      text::line::free_form().text("Total number of scans read: ").i32(totals.iscan).str());
  console.line(
      text::line::free_form().text("Total number of points output: ").i32(totals.npts).str());
  auto pair = [&](const char *label, double lo, double hi) {
    console.line(text::line(label).fixed(lo, 9, 2).fixed(hi, 9, 2).str());
  };
  pair(" min and max laser range measured:  ", st.range_min, st.range_max);
  pair(" min and max flight elevation:      ", st.airh_min, st.airh_max);
  pair(" range of ground heights:           ", st.h_min, st.h_max);
  pair(" min and max polynomial correction: ", st.pcorr_min, st.pcorr_max);
  console.line(text::line(" range of output lat/lon: ")
                   .fixed(st.lat_out_min, 10, 4)
                   .fixed(st.lat_out_max, 10, 4)
                   .fixed(st.lon_out_min, 10, 4)
                   .fixed(st.lon_out_max, 10, 4)
                   .str());
  console.line("");
  console.line(text::line::free_form()
                   .text("scanpt data (thr,lat,lon,h,ampl,i) output on: ")
                   .text(ctx.scanptfile)
                   .str());
  console.line(text::line::free_form()
                   .text("center pts (thr,lat,lon,h,ampl,i,airh,range): ")
                   .text(ctx.centerfile)
                   .str());
  if (plan.lregr) {
    console.line(text::line::free_form().text("Regression of surface relative to geoid:").str());
    console.line(text::line::free_form()
                     .text("no of points used in regression: ")
                     .i32(totals.nreg)
                     .text(", parameters: ")
                     .i32(plan.npar)
                     .str());
  }
}

} // namespace torva
