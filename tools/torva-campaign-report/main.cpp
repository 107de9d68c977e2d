// torva-campaign-report: the C++ half of tools/torva-campaign. The shell
// runs the flights (GNU parallel, ssh, Slurm) and hands over what it
// recorded of each as a flight list; this makes the summary, campaign.csv
// and the page from the flights' run reports and the QA's outputs (the
// campaign layer of src/ does the work).
//
//   torva-campaign-report summary --flights LIST --csv FILE [--strips FILE] [settings]
//   torva-campaign-report finished --flights LIST [settings]
//   torva-campaign-report page --flights LIST --out FILE --manifest NAME
//       --overlap-csv FILE --overlap-log FILE [--overlap-png FILE] [--looks DIR]
//       [--calibration FILE] [--calibration-overlap FILE] [--torva-option ARG]...
//       [settings]
//   settings: --control NAME --report NAME --geodesy NAME --las NAME
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "campaign/error.hpp"
#include "campaign/files.hpp"
#include "campaign/page.hpp"
#include "campaign/summary.hpp"
#include "text/replace_file.hpp"

namespace {

using namespace torva::campaign;

constexpr const char *prog = "torva-campaign";

struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct arguments {
  std::string command;
  std::map<std::string, std::string> one; // options given once
  std::vector<std::string> torva_options; // --torva-option, in order
};

arguments parse(int argc, char **argv) {
  static const char *const single[] = {
      "--flights",     "--csv",         "--strips",  "--out",         "--manifest",
      "--control",     "--report",      "--geodesy", "--las",         "--overlap-csv",
      "--overlap-log", "--overlap-png", "--looks",   "--calibration", "--calibration-overlap"};
  arguments a;
  if (argc < 2) throw usage_error("no command: summary, finished or page");
  a.command = argv[1];
  if (a.command != "summary" && a.command != "finished" && a.command != "page")
    throw usage_error("unknown command " + a.command);
  for (int i = 2; i < argc; ++i) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) throw usage_error(opt + " needs a value");
    const std::string value = argv[++i];
    if (opt == "--torva-option") {
      a.torva_options.push_back(value);
      continue;
    }
    bool known = false;
    for (const char *s : single) known = known || opt == s;
    if (!known) throw usage_error("unknown option " + opt);
    if (!a.one.emplace(opt, value).second) throw usage_error(opt + " given twice");
  }
  return a;
}

std::string need(const arguments &a, const char *opt) {
  const auto it = a.one.find(opt);
  if (it == a.one.end()) throw usage_error(std::string(a.command) + " needs " + opt);
  return it->second;
}

std::string given(const arguments &a, const char *opt, const std::string &otherwise = "") {
  const auto it = a.one.find(opt);
  return it == a.one.end() ? otherwise : it->second;
}

std::string read_input(const std::string &path) {
  std::optional<std::string> text = read_regular_file(path);
  if (!text) throw campaign_error("cannot read " + path);
  return *text;
}

std::vector<flight_summary> summarise(const arguments &a, const campaign_settings &s) {
  const std::string list = need(a, "--flights");
  std::vector<flight_summary> flights;
  for (const flight_entry &e : parse_flight_list(read_input(list), list))
    flights.push_back(summarise_flight(e, s));
  return flights;
}

// When the page is made: SOURCE_DATE_EPOCH (seconds since 1970) when set, as
// reproducible builds set it, else now.
std::string made_utc() {
  std::time_t t = std::time(nullptr);
  if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch) {
    char *end = nullptr;
    const long long v = std::strtoll(epoch, &end, 10);
    if (*end != '\0' || v < 0) throw usage_error("SOURCE_DATE_EPOCH is not a number of seconds");
    t = static_cast<std::time_t>(v);
  }
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) throw usage_error("SOURCE_DATE_EPOCH is out of range");
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

int run(int argc, char **argv) {
  const arguments a = parse(argc, argv);
  campaign_settings s;
  s.control = given(a, "--control", s.control);
  s.report = given(a, "--report", s.report);
  s.geodesy = given(a, "--geodesy", s.geodesy);
  s.las = given(a, "--las");
  if (a.command == "finished") {
    // Flights whose run report says the run completed: those a resumed
    // campaign does not run again. A report that cannot be read says
    // nothing of the kind.
    const std::string list = need(a, "--flights");
    for (const flight_entry &e : parse_flight_list(read_input(list), list)) {
      try {
        const std::optional<std::string> text = read_regular_file(path_in(e.folder, s.report));
        if (!text) continue;
        const run_report r = parse_run_report(*text);
        if (r.completed && r.process_status() == 0) std::cout << e.index << '\n';
      } catch (const campaign_error &) {
      }
    }
    return 0;
  }
  const std::vector<flight_summary> flights = summarise(a, s);

  if (a.command == "summary") {
    const std::string csv = need(a, "--csv");
    for (const flight_summary &f : flights)
      if (f.status == "ok" && !f.report)
        std::cerr << prog << ": flight " << f.entry.name << ": no run report of this run ("
                  << path_in(f.entry.folder, s.report) << ": " << f.report_problem
                  << "): its figures are left empty\n";
    std::cout << summary_table(flights, csv) << std::flush;
    int status = all_finished(flights) ? 0 : 1;
    if (const std::string why = torva::text::replace_file(csv, campaign_csv(flights));
        !why.empty()) {
      std::cerr << prog << ": the summary could not be written to " << csv << ": " << why << '\n';
      status = 1;
    }
    if (const std::string strips = given(a, "--strips"); !strips.empty()) {
      std::string t;
      for (const std::size_t k : strips_of(flights, s))
        t += std::to_string(k) + "\t" + path_in(flights[k].entry.folder, s.las) + "\n";
      if (const std::string why = torva::text::replace_file(strips, t); !why.empty())
        throw campaign_error("cannot write " + strips + ": " + why);
    }
    return status;
  }

  page_inputs in;
  in.manifest = need(a, "--manifest");
  in.made_utc = made_utc();
  in.tool_version = TORVA_VERSION;
  in.torva_options = a.torva_options;
  in.settings = s;
  in.flights = flights;
  in.strips = strips_of(flights, s);
  const std::string looks = given(a, "--looks");
  for (const std::size_t k : in.strips) {
    const std::string base = looks + "/" + std::to_string(k);
    in.looks.push_back(looks.empty() ? std::nullopt : read_regular_file(base + ".png"));
    std::optional<std::string> err =
        looks.empty() ? std::nullopt : read_regular_file(base + ".err");
    std::string why = err ? err->substr(0, err->find('\n')) : "";
    in.look_problems.push_back(why.empty() ? "torva-look drew none" : why);
  }
  in.overlap_csv = read_input(need(a, "--overlap-csv"));
  in.overlap_log = read_input(need(a, "--overlap-log"));
  if (const std::string png = given(a, "--overlap-png"); !png.empty())
    in.overlap_png = read_regular_file(png);
  if (const std::string c = given(a, "--calibration"); !c.empty())
    in.calibration_csv = read_regular_file(c);
  if (const std::string c = given(a, "--calibration-overlap"); !c.empty())
    in.calibration_overlap_csv = read_regular_file(c);
  const std::string out = need(a, "--out");
  if (const std::string why = torva::text::replace_file(out, campaign_page(in)); !why.empty()) {
    std::cerr << prog << ": the report page could not be written to " << out << ": " << why << '\n';
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  try {
    return run(argc, argv);
  } catch (const usage_error &e) {
    std::cerr << "torva-campaign-report: " << e.what() << '\n';
    return 2;
  } catch (const campaign_error &e) {
    std::cerr << prog << ": " << e.what() << '\n';
    return 1;
  } catch (const std::bad_alloc &) {
    std::cerr << prog << ": out of memory\n";
    return 1;
  } catch (const std::exception &e) {
    std::cerr << prog << ": " << e.what() << '\n';
    return 1;
  }
}
