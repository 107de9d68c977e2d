#include "calibration/refuse.hpp"

#include <stdexcept>

namespace torva::calibration {

void refuse(const std::string &why) {
  throw std::runtime_error(why);
}

std::string trim(const std::string &s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string stop_reason(const run_stop &s) {
  std::string why = trim(s.line);
  if (why.rfind("*** ", 0) == 0) why.erase(0, 4);
  return why;
}

} // namespace torva::calibration
