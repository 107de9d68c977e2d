// SBET ("smoothed best estimate of trajectory"), the binary output of
// airborne INS post-processing: records of 17 little-endian doubles, no
// header. Time is GPS seconds of the week; angles are radians.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "scanner/byte_reader.hpp"
#include "traj/ins_source.hpp"

namespace torva::traj {

inline constexpr std::size_t sbet_fields = 17;
inline constexpr std::size_t sbet_record_bytes = sbet_fields * 8;

// The fields of a record, in file order.
enum sbet_field : std::size_t {
  sbet_time,
  sbet_lat,
  sbet_lon,
  sbet_height,
  sbet_vx,
  sbet_vy,
  sbet_vz,
  sbet_roll,
  sbet_pitch,
  sbet_heading,
  sbet_wander,
  sbet_ax,
  sbet_ay,
  sbet_az,
  sbet_wx,
  sbet_wy,
  sbet_wz
};
extern const char *const sbet_field_names[sbet_fields];

using sbet_record = std::array<double, sbet_fields>;

// The record at p (136 bytes), whatever the host's byte order.
sbet_record decode_sbet(const unsigned char *p);

class sbet_source final : public ins_source {
public:
  // Opens the file; a file whose size is not a whole number of records is
  // refused here, naming the record it ends inside.
  explicit sbet_source(const std::string &path);

  bool next(ins_epoch &e) override;
  std::string where() const override;
  std::string kind() const override { return "SBET"; }

private:
  [[noreturn]] void cut_short(std::uint64_t size) const;

  torva::byte_reader in_;
  std::uint64_t record_ = 0; // number of the record last read, from 1
};

} // namespace torva::traj
