#include <new>

#include "run/command_line.hpp"
#include "run/driver.hpp"

int main(int argc, char **argv) {
  try {
    torva::run_options opts;
    if (auto status = torva::parse_command_line(argc, argv, opts)) return *status;
    return torva::run_on_descriptors(0, 1, 2, opts);
  } catch (const std::bad_alloc &) {
    return torva::unbuffered_stop(1, 2, " *** out of memory");
  }
}
