// torva-traj: a post-processed INS trajectory (SBET, or a text export of
// one) to the trajectory file torva reads. The work is the traj layer; this
// reads the command line and prints the report.
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include <CLI/CLI.hpp>

#include "traj/request.hpp"

namespace {

using namespace torva::traj;

constexpr const char *footer = R"(
Times: the INS gives GPS seconds of the week; torva's times are decimal hours
of the flight's day (--date, or the day of the scanner header's start epoch)
on the scanner's clock. With --clock utc, GPS time less GPS - UTC of that day
(a table of leap seconds, or --leap-seconds), one offset for every epoch.
Heading: true heading = platform heading - wander angle, in (-180, 180].
Window: --from/--to (the control's t1 and t2) widened by --margin (1 s), or
the scans of --scanner widened by --margin (30 s); without either, every
epoch. The report goes to standard error.
Exit status: 0 written, 1 an input damaged or unreadable, or the output not
written (it is then left as it was), 2 a bad command line.)";

int run(int argc, char **argv) {
  CLI::App app{
      "torva-traj: an INS trajectory (SBET or text) to torva's trajectory file\n\n"
      "  torva-traj INPUT -o traj.txt (--date YYYY-MM-DD | --scanner scan.dat) [options]\n",
      "torva-traj"};
  app.footer(footer);
  request r;
  app.add_option("input", r.input, "The INS trajectory: an SBET file, or text with --format text")
      ->required()
      ->type_name("INPUT");
  app.add_option("-o,--output", r.output, "The trajectory file to write (7 values per epoch)")
      ->required()
      ->type_name("FILE");
  std::string format = "sbet";
  app.add_option("--format", format, "sbet (17 doubles per record) or text (default: sbet)")
      ->type_name("FORMAT")
      ->transform(CLI::IsMember({"sbet", "text"}, CLI::ignore_case));
  CLI::Option *columns =
      app.add_option("--columns", r.columns,
                     "Text: the columns' names, e.g. time,lat,lon,height,roll,pitch,heading,"
                     "wander (default: the file's header line)")
          ->type_name("NAMES");
  std::string angles = "deg";
  app.add_option("--angles", angles, "Text: unit of angle columns naming none: deg or rad (deg)")
      ->type_name("UNIT")
      ->transform(CLI::IsMember({"deg", "rad"}, CLI::ignore_case));
  std::string date;
  app.add_option("--date", date, "The flight's day on the scanner's clock")
      ->type_name("YYYY-MM-DD")
      ->check(CLI::Validator(
          [](std::string &s) {
            return s.size() == 10 && torva::parse_iso_date(s) ? std::string()
                                                              : "not a day YYYY-MM-DD: " + s;
          },
          ""));
  app.add_option("--scanner", r.scanner,
                 "The scanner file: its header's day and, without --from/--to, its scans' times")
      ->type_name("FILE");
  std::string clock = "gps";
  app.add_option("--clock", clock,
                 "The clock of the control's times (the scanner's): gps or utc (gps)")
      ->type_name("CLOCK")
      ->transform(CLI::IsMember({"gps", "utc"}, CLI::ignore_case));
  int leap = 0;
  CLI::Option *leap_opt =
      app.add_option("--leap-seconds", leap, "GPS - UTC in seconds (default: the table's)")
          ->type_name("N");
  std::string from, to;
  auto hours = CLI::Validator(
      [](std::string &s) {
        return parse_hours(s) ? std::string() : "not decimal hours or hh:mm[:ss]: " + s;
      },
      "");
  app.add_option("--from", from, "Window start: decimal hours or hh:mm[:ss]")
      ->type_name("TIME")
      ->check(hours);
  app.add_option("--to", to, "Window end: decimal hours or hh:mm[:ss]")
      ->type_name("TIME")
      ->check(hours);
  double margin = 0.0;
  CLI::Option *margin_opt =
      app.add_option("--margin", margin, "Seconds added to either side of the window")
          ->type_name("S");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  r.format = format == "text" ? input_format::text : input_format::sbet;
  if (columns->count() > 0 && r.format != input_format::text) {
    std::cerr << "torva-traj: --columns: only for --format text\n";
    return 2;
  }
  r.angles = angles == "rad" ? angle_unit::radians : angle_unit::degrees;
  if (!date.empty()) r.date = torva::parse_iso_date(date);
  r.scale = clock == "utc" ? time_scale::utc : time_scale::gps;
  if (leap_opt->count() > 0) r.leap = leap;
  if (!from.empty()) r.from = parse_hours(from);
  if (!to.empty()) r.to = parse_hours(to);
  if (margin_opt->count() > 0) r.margin = margin;
  try {
    std::cerr << run_conversion(r);
    return 0;
  } catch (const usage_error &e) {
    std::cerr << "torva-traj: " << e.what() << "\n(see torva-traj --help)\n";
    return 2;
  } catch (const input_error &e) {
    std::cerr << "torva-traj: " << e.what() << '\n';
    return 1;
  }
}

} // namespace

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc &) {
    std::cerr << "torva-traj: out of memory\n";
    return 1;
  } catch (const std::exception &e) {
    std::cerr << "torva-traj: " << e.what() << '\n';
    return 1;
  }
}
