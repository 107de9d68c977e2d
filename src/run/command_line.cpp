#include "run/command_line.hpp"

#include <thread>

#include <CLI/CLI.hpp>

namespace torva {

std::optional<int> parse_command_line(int argc, const char *const *argv, run_options &opts) {
  CLI::App app{"TORVA: airborne laser scanner recordings to ground points.\n\n"
               "  torva [options] < control.txt\n\n"
               "Reads the 13-line control dialogue on standard input (see the table \"The control\n"
               "dialogue\" in the README). Options never change the dialogue, the console or the\n"
               "points, centre and test files.",
               "torva"};
  app.set_version_flag("--version", "torva " TORVA_VERSION);
  const unsigned cores = std::thread::hardware_concurrency();
  opts.threads = cores > 0 ? cores : 1;
  app.add_option("--threads", opts.threads, "Threads to use (default: the machine's cores)")
      ->check(CLI::Range(1u, 256u));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  return std::nullopt;
}

} // namespace torva
