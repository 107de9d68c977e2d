#include "traj/sbet.hpp"

#include <bit>
#include <cmath>
#include <numbers>
#include <sys/stat.h>

#include "text/stop.hpp"

namespace torva::traj {

const char *const sbet_field_names[sbet_fields] = {
    "time",           "latitude",       "longitude",      "height",         "x velocity",
    "y velocity",     "z velocity",     "roll",           "pitch",          "platform heading",
    "wander angle",   "x acceleration", "y acceleration", "z acceleration", "x angular rate",
    "y angular rate", "z angular rate"};

namespace {

constexpr double degrees_per_radian = 180.0 / std::numbers::pi;

} // namespace

sbet_record decode_sbet(const unsigned char *p) {
  sbet_record r;
  for (std::size_t k = 0; k < sbet_fields; ++k) r[k] = std::bit_cast<double>(le_u64(p + 8 * k));
  return r;
}

sbet_source::sbet_source(const std::string &path) : ins_source(path) {
  try {
    in_.open(path);
  } catch (const run_stop &s) {
    throw input_error(reason_of(s));
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) % sbet_record_bytes != 0)
    cut_short(static_cast<std::uint64_t>(st.st_size));
}

void sbet_source::cut_short(std::uint64_t size) const {
  const std::uint64_t whole = size / sbet_record_bytes;
  throw input_error('"' + name() + "\": " + std::to_string(size) +
                    " bytes, not a whole number of " + std::to_string(sbet_record_bytes) +
                    "-byte records: the file ends inside record " + std::to_string(whole + 1) +
                    ", after " + std::to_string(size - whole * sbet_record_bytes) +
                    " of its bytes (cut short, or not an SBET file)");
}

std::string sbet_source::where() const {
  return "record " + std::to_string(record_) + " (byte " +
         std::to_string((record_ - 1) * sbet_record_bytes) + ")";
}

bool sbet_source::next(ins_epoch &e) {
  const unsigned char *p;
  try {
    p = in_.take(sbet_record_bytes);
  } catch (const run_stop &s) {
    throw input_error(reason_of(s));
  }
  if (!p) {
    // Only a pipe or a file that grew or shrank since it was opened gets
    // here with a part of a record.
    if (in_.offset() != record_ * sbet_record_bytes) cut_short(in_.offset());
    return false;
  }
  ++record_;
  const sbet_record r = decode_sbet(p);
  for (std::size_t k = 0; k < sbet_fields; ++k)
    if (!std::isfinite(r[k])) refuse(std::string(sbet_field_names[k]) + " is not a finite number");
  e.sow = r[sbet_time];
  e.lat = r[sbet_lat] * degrees_per_radian;
  e.lon = r[sbet_lon] * degrees_per_radian;
  e.h = r[sbet_height];
  e.roll = r[sbet_roll] * degrees_per_radian;
  e.pitch = r[sbet_pitch] * degrees_per_radian;
  e.heading = r[sbet_heading] * degrees_per_radian;
  e.wander = r[sbet_wander] * degrees_per_radian;
  check(e);
  return true;
}

} // namespace torva::traj
