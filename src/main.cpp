#include "run/command_line.hpp"
#include "run/driver.hpp"

int main(int argc, char **argv) {
  torva::run_options opts;
  if (auto status = torva::parse_command_line(argc, argv, opts)) return *status;
  torva::output_file console;
  console.attach(1, "standard output", std::size_t{1} << 16);
  torva::output_file errors;
  errors.attach(2, "standard error", 4096);
  torva::text::line_source control;
  control.attach(0, "control input");
  return torva::run(control, console, errors, opts);
}
