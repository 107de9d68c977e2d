// The epochs of a post-processed INS trajectory as they stand in its file,
// one at a time, whatever the file's form.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace torva {
struct run_stop;
}

namespace torva::traj {

// An input that cannot be used as it is (damaged, truncated, unreadable):
// exit status 1. The message names the file and the record.
struct input_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A request the command line cannot make (conflicting or missing options,
// an output that is an input): exit status 2.
struct usage_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One epoch, angles in degrees. The attitude follows the body axes torva
// uses (forward, right, down; roll right side down, pitch nose up, heading
// clockwise), as INS post-processing writes it.
struct ins_epoch {
  double sow = 0.0;     // GPS seconds of the week
  double lat = 0.0;     // degrees, positive north
  double lon = 0.0;     // degrees, positive east
  double h = 0.0;       // ellipsoidal height, m
  double roll = 0.0;    // degrees
  double pitch = 0.0;   // degrees
  double heading = 0.0; // platform heading, degrees: from the wander frame's x axis
  double wander = 0.0;  // wander angle, degrees
};

// A value as messages show it: up to ten significant digits.
std::string shown(double v);

// The message of a stop of the layers below (a file that cannot be opened
// or read, a scanner header refused), without its run-stop marker.
std::string reason_of(const run_stop &s);

class ins_source {
public:
  virtual ~ins_source() = default;
  // The next epoch in file order, its values finite and in range; false at
  // the end. A damaged record throws input_error naming it.
  virtual bool next(ins_epoch &e) = 0;
  // The record next() last returned, as a message names it ("record 12",
  // "line 40").
  virtual std::string where() const = 0;
  // What the file is, for the report ("SBET", "text").
  virtual std::string kind() const = 0;
  const std::string &name() const { return name_; }
  // "\"file\": " + where() + ": " + what
  [[noreturn]] void refuse(const std::string &what) const;

protected:
  explicit ins_source(std::string name) : name_(std::move(name)) {}
  // Refuses an epoch with a value beyond what a trajectory can hold.
  void check(const ins_epoch &e) const;

private:
  std::string name_;
};

} // namespace torva::traj
