#include "torva_sim.h"

#include <cstdio>
#include <exception>
#include <iostream>

int main(int argc, char **argv) {
  try {
    bool help = false;
    const torva_sim::options opt =
        torva_sim::parse_options(std::vector<std::string>(argv + 1, argv + argc), &help);
    if (help) {
      std::cout << torva_sim::usage();
      return 0;
    }
    const torva_sim::survey sv(opt);
    // The processing program holds at most 48799 epochs inside its window
    // unless --max-epochs lifts the limit.
    if (sv.trajectory().size() > 48799)
      std::cerr << "torva-sim: warning: " << sv.trajectory().size()
                << " trajectory epochs, more than a run loads without --max-epochs; lower "
                   "--traj-rate or run torva --max-epochs "
                << sv.trajectory().size() << "\n";
    const torva_sim::survey_stats st = sv.write();
    std::printf("torva-sim: %ld scans, %lld measurements, %zu trajectory epochs in %s\n", st.nscans,
                st.nmeas, sv.trajectory().size(), opt.out.string().c_str());
    std::printf("  epoch %.8f h, scans %.8f to %.8f h, window %.8f to %.8f h\n", st.epoch,
                st.first_scan, st.last_scan, st.t1, st.t2);
    std::printf("  ranges %.2f to %.2f m\n", st.range_min, st.range_max);
    return 0;
  } catch (const std::invalid_argument &e) {
    std::cerr << "torva-sim: " << e.what() << "\n(see torva-sim --help)\n";
    return 2;
  } catch (const std::exception &e) {
    std::cerr << "torva-sim: " << e.what() << '\n';
    return 1;
  }
}
