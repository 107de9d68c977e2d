// A stop ends the run with one console line. Library code throws it so that
// the driver can flush what was written and tests can catch it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "text/format.hpp"

namespace torva {

// Derived from std::runtime_error so that code which knows nothing of runs
// still sees an error with its message.
struct run_stop : std::runtime_error {
  explicit run_stop(std::string l) : std::runtime_error(l), line(std::move(l)) {}
  std::string line; // the complete console line, without line end
};

// Stops with a free-form line made of the text alone.
[[noreturn]] inline void stop(std::string_view message) {
  throw run_stop{text::line::free_form().text(message).str()};
}

// Stops with a line already put together.
[[noreturn]] inline void stop(const text::line &l) {
  throw run_stop{l.str()};
}

} // namespace torva
