// SIGINT, SIGTERM and SIGHUP during a run: the run stops as at any other
// stop, its files closed with the points written so far (a LAS file
// counting exactly those, a LAZ file with its chunk table), and the program
// then ends by the same signal, so that a shell or a job runner sees what
// ended it.
//
// The handler only notes the signal; the reading stage of the scan loop
// looks at the note before each batch of scans and stops there. Before the
// control dialogue is read nothing has been created, and a signal ends the
// program at once, as it would without a handler; so does a second signal,
// for a run that cannot get to its next batch (an output that blocks).
#pragma once

#include <string>

#include "text/stop.hpp"

namespace torva {

// Installs the handler for the three signals, each unless it is ignored
// (a run started with nohup, or in the background of a shell without job
// control). For main(): runs in-process (the tests) keep the default.
void catch_interrupts();

// From here on a signal is noted for the run to stop on rather than ending
// the program at once: the run is about to create its files.
void take_interrupts();

// The first signal noted, 0 when none was.
int interrupting_signal();

// The stop line of a run interrupted before scan record iscan.
std::string interrupted_line(int signal, long iscan);

// The stop of a run that a signal interrupted, known apart from the others.
struct interrupted_stop : run_stop {
  using run_stop::run_stop;
};

// Stops the run interrupted before scan record iscan.
[[noreturn]] void stop_interrupted(int signal, long iscan);

// Ends the program by the signal, with its default action; returns only if
// that does not end it.
void end_by_signal(int signal);

} // namespace torva
