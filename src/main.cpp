#include <new>

#include "run/command_line.hpp"
#include "run/driver.hpp"
#include "run/interrupt.hpp"

int main(int argc, char **argv) {
  int status;
  try {
    torva::run_options opts;
    if (auto refused = torva::parse_command_line(argc, argv, opts)) return *refused;
    torva::catch_interrupts();
    status = torva::run_on_descriptors(0, 1, 2, opts);
  } catch (const std::bad_alloc &) {
    status = torva::unbuffered_stop(1, 2, " *** out of memory");
  }
  // The files are closed: the signal that stopped the run now ends it, for
  // the shell or job runner to see.
  if (const int sig = torva::interrupting_signal()) torva::end_by_signal(sig);
  return status;
}
