#include "dem/gdal_session.hpp"

#include <mutex>

#include <cpl_error.h>
#include <gdal.h>

namespace torva::dem {

gdal_session::gdal_session() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
  CPLPushErrorHandler(CPLQuietErrorHandler);
  CPLErrorReset();
}

gdal_session::~gdal_session() {
  CPLPopErrorHandler();
}

std::string gdal_session::last_error(const std::string &otherwise) {
  const char *m = CPLGetLastErrorMsg();
  return m && *m ? std::string(m) : otherwise;
}

} // namespace torva::dem
