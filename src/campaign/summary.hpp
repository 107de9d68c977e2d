// The campaign's summary: one row a flight from what the orchestration
// recorded of its run (the job log, a Slurm task's status file) and from
// the flight's own files (its run report, its centre-point file, what torva
// wrote on standard error), as campaign.csv and the table on standard
// output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "campaign/run_report.hpp"

namespace torva::campaign {

// A flight as the orchestration hands it over: a line of its flight list.
struct flight_entry {
  std::size_t index = 0; // place in the manifest, from 0
  std::string name, folder;
  bool ran = false;      // a run of it is recorded
  std::string exit;      // the recorded exit status, as text
  int signal = 0;        // the signal that ended the job, 0 for none
  std::string host;      // the machine, as its login named it (":" for this one)
  std::string runtime_s; // wall-clock seconds, as recorded
  std::string note;      // a step around the run that failed (a copy, ssh, the scheduler)
};

// Reads the flight list: a header line naming its tab-separated columns
// (index, name, folder, ran, exit, signal, host, runtime_s, note; others
// are ignored), then a line a flight.
std::vector<flight_entry> parse_flight_list(std::string_view text, const std::string &what);

// The settings every flight shares.
struct campaign_settings {
  std::string control = "control.txt"; // the control file in each folder
  std::string report = "run.json";     // each flight's run report, from its folder
  std::string geodesy = "classic";     // as the torva options name it
  std::string las;                     // the --las name of the options, if any
};

struct flight_summary {
  flight_entry entry;
  // ok, failed, killed (signal N), not run, no folder, no CONTROL
  std::string status;
  std::string stop;
  // This run's report, when there is one that belongs to it.
  std::optional<run_report> report;
  std::string report_problem; // why a report there was not taken

  // The figures as campaign.csv has them: as the console prints them, empty
  // when the run did not produce them.
  std::string scans, points, t_first_h, t_last_h, span_s;
  std::string airh_min_m, airh_max_m, h_min_m, h_max_m, bias_m, slope_deg;
  std::string geodesy;
};

// Looks at the flight's folder and files as they are now.
flight_summary summarise_flight(const flight_entry &e, const campaign_settings &s);

// The text of campaign.csv.
std::string campaign_csv(const std::vector<flight_summary> &flights);

// The table for standard output, with the stop lines, the count and the
// campaign's bias and roll slope; `csv_name` is where campaign.csv went.
std::string summary_table(const std::vector<flight_summary> &flights, const std::string &csv_name);

// Every flight finished (status ok).
bool all_finished(const std::vector<flight_summary> &flights);

// The LAS files of the flights that finished, each file once (flights that
// wrote one shared file give one strip): the indices into `flights`.
std::vector<std::size_t> strips_of(const std::vector<flight_summary> &flights,
                                   const campaign_settings &s);

} // namespace torva::campaign
