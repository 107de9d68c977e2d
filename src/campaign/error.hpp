// What the campaign's summary and page refuse: an input they cannot read
// (a list from the orchestration, a table that is not CSV), named with its
// file and, where it helps, its line.
#pragma once

#include <stdexcept>
#include <string>

namespace torva::campaign {

struct campaign_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

} // namespace torva::campaign
