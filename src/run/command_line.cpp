#include "run/command_line.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "georef/crs.hpp"
#include "run/run_control.hpp"

namespace torva {

std::optional<int> parse_command_line(int argc, const char *const *argv, run_options &opts) {
  CLI::App app{"TORVA: airborne laser scanner recordings to ground points.\n\n"
               "  torva [options] < control.txt\n\n"
               "Reads the 13-line control dialogue on standard input (see the table \"The control\n"
               "dialogue\" in the README). Options never change the dialogue, and only --geodesy\n"
               "changes the points, centre and test files and the console's figures.",
               "torva"};
  app.set_version_flag("--version", "torva " TORVA_VERSION);
  const unsigned cores = std::thread::hardware_concurrency();
  opts.threads = cores > 0 ? cores : 1;
  app.add_option("--threads", opts.threads, "Threads to use (default: the machine's cores)")
      ->check(CLI::Range(1u, 256u));

  const CLI::Validator file_name(
      [](std::string &s) { return s.empty() ? std::string("needs a file name") : ""; }, "");
  CLI::Option *las = app.add_option("--las", opts.las,
                                    "Write the points of the points file also to this\n"
                                    "LAS 1.4 file (geographic mode with a points file)")
                         ->type_name("FILE")
                         ->check(file_name);
  app.add_option("--crs", opts.crs,
                 "Coordinate system of the LAS file: \"utm\" (the zone\n"
                 "of the flight's first point) or any projected system\n"
                 "PROJ knows, e.g. EPSG:32632, also with heights of its\n"
                 "own, e.g. EPSG:5972 (default: longitude and latitude)")
      ->type_name("CRS")
      ->needs(las)
      ->transform(CLI::Validator(
          [](std::string &s) {
            if (CLI::detail::to_lower(s) == "utm") s = "utm";
            return crs_option_error(s, name_length);
          },
          ""));
  std::string frame;
  app.add_option("--trajectory-frame", frame,
                 "The geographic system of the trajectory's positions\n"
                 "and heights, with the epoch of a dynamic frame, e.g.\n"
                 "EPSG:7912@2026.9 (ITRF2014 at 2026.9), EPSG:4937\n"
                 "(ETRS89); the LAS file goes from it to --crs (default:\n"
                 "WGS 84)")
      ->type_name("CRS[@EPOCH]")
      ->needs(las)
      ->check(CLI::Validator(
          [](std::string &s) {
            datum_options d;
            return trajectory_frame_error(s, d);
          },
          ""));
  app.add_option("--max-datum-error", opts.datum.max_error,
                 "Accuracy in metres that PROJ must give its transformation\n"
                 "into --crs, else standard error says so (default 0.1)")
      ->type_name("M")
      ->needs(las)
      ->check(CLI::Validator(
          [](std::string &s) {
            char *end = nullptr;
            const double m = std::strtod(s.c_str(), &end);
            return !s.empty() && *end == '\0' && m >= 0.0 && m <= 100.0
                       ? std::string()
                       : "give metres from 0 to 100";
          },
          ""));
  app.add_flag("--strict-datum", opts.datum.strict,
               "Refuse a transformation into --crs that PROJ makes only as\n"
               "a ballpark or less accurately than --max-datum-error")
      ->needs(las);
  unsigned source_id = opts.source_id;
  app.add_option("--source-id", source_id, "Point source ID of every LAS point (default 0)")
      ->type_name("N")
      ->needs(las)
      ->check(CLI::Range(0u, 65535u));
  std::string conversion = "classic";
  app.add_option("--geodesy", conversion,
                 "How a point's offset from the aircraft becomes\n"
                 "latitude, longitude and height: \"classic\" (flat,\n"
                 "111,120 m to the degree, as results were always\n"
                 "made) or \"wgs84\" (rigorous, on the WGS 84\n"
                 "ellipsoid; geographic mode only). Default: classic")
      ->type_name("NAME")
      ->transform(CLI::IsMember({"classic", "wgs84"}, CLI::ignore_case));
  app.add_option("--max-epochs", opts.max_epochs,
                 "Trajectory epochs the processing window may hold\n"
                 "(default: 48,799, the classic table); memory grows\n"
                 "with the epochs kept, about 60 bytes each")
      ->type_name("N")
      ->check(CLI::Range(1, 2000000000));
  app.add_option("--report", opts.report,
                 "Write a JSON report of the run to this file: options,\n"
                 "control values, files, counts, figures and how the\n"
                 "run ended (see \"The run report\" in the README)")
      ->type_name("FILE")
      ->check(file_name);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ExtrasError &e) {
    // Words alone, with no option among them: most likely the control file,
    // named where standard input should bring it.
    const std::vector<std::string> extras = app.remaining();
    const bool words =
        !extras.empty() && std::none_of(extras.begin(), extras.end(),
                                        [](const auto &w) { return w.empty() || w[0] == '-'; });
    if (!words) return app.exit(e) == 0 ? 0 : 2;
    std::cerr << e.what() << "\n"
              << "torva reads its control dialogue on standard input, not from a file named as an "
                 "argument: torva [options] < "
              << extras.front() << "\n"
              << "Run with --help for more information.\n";
    return 2;
  } catch (const CLI::ParseError &e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  opts.arguments.assign(argv + 1, argv + argc);
  if (!frame.empty()) trajectory_frame_error(frame, opts.datum);
  if (!opts.las.empty())
    if (const std::string e = datum_option_error(opts.crs, opts.datum, name_length); !e.empty()) {
      std::cerr << e << "\nRun with --help for more information.\n";
      return 2;
    }
  opts.source_id = static_cast<std::uint16_t>(source_id);
  opts.conversion = conversion == "wgs84" ? geodesy::wgs84 : geodesy::classic;
  return std::nullopt;
}

} // namespace torva
