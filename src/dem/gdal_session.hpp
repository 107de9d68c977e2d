// GDAL registered once, and its messages kept for the library's own: while
// a session lives, GDAL's errors go to CPLGetLastErrorMsg, not to standard
// error.
#pragma once

#include <string>

namespace torva::dem {

class gdal_session {
public:
  gdal_session();
  ~gdal_session();
  gdal_session(const gdal_session &) = delete;
  gdal_session &operator=(const gdal_session &) = delete;

  // GDAL's last error message, or `otherwise` when it gave none.
  static std::string last_error(const std::string &otherwise);
};

} // namespace torva::dem
