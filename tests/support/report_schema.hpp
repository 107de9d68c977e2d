// Run reports checked against doc/run-report.schema.json by a validator
// that is no part of TORVA: Debian's python3 with its jsonschema module
// (tests/run/validate_report.py).
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/las_readback.hpp"

namespace torva::testing {

// Runs the independent validator on the reports; its complaints, one a
// line, and its status.
inline std::string schema_complaints(const std::vector<std::string> &reports, int *status) {
  std::string command = shell_quoted(TORVA_PYTHON) + " " + shell_quoted(TORVA_REPORT_VALIDATOR) +
                        " " + shell_quoted(TORVA_REPORT_SCHEMA);
  for (const std::string &r : reports) command += " " + shell_quoted(r);
  return run_command(command + " 2>&1", status);
}

#define EXPECT_VALID_REPORTS(...)                                                                  \
  do {                                                                                             \
    if (std::string(TORVA_PYTHON).empty()) {                                                       \
      GTEST_SKIP() << "no python3: the reports are not validated";                                 \
    }                                                                                              \
    int status_ = 0;                                                                               \
    const std::string out_ = schema_complaints(__VA_ARGS__, &status_);                             \
    if (status_ == 77) GTEST_SKIP() << out_;                                                       \
    EXPECT_EQ(status_, 0) << out_;                                                                 \
  } while (0)

} // namespace torva::testing
