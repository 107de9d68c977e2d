// A tool's outputs that appear together or not at all, each whole or not at
// all (a single output: replace_file.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace torva::text {

// A tool's outputs put in place together, under the rules of one output
// (a link is written through and kept, a device or a pipe written in place,
// anything else at the name refused):
// - reserve() checks each output as soon as the tool knows its outputs (a
//   temporary file is made beside the file its name stands for, and
//   removed), so that a folder that cannot be written or a folder in the
//   way refuses the run before any work is done, and a run cut off leaves
//   nothing behind;
// - commit() writes every output's bytes to a temporary file beside it,
//   and only when all are complete writes the devices and renames the
//   files, one after the other. A rename that fails then (which the checks
//   make rare) is reported naming the outputs already replaced and those
//   left as they were.
// Temporary files not put in place are removed when the set goes.
// Failures throw std::runtime_error.
class output_set {
public:
  output_set() = default;
  output_set(const output_set &) = delete;
  output_set &operator=(const output_set &) = delete;
  virtual ~output_set();

  std::size_t reserve(const std::filesystem::path &path);
  void set(std::size_t k, std::string bytes);
  // The output is not written after all, and an earlier file of the tool's
  // at its name (a regular file, not a link) is removed with the commit, so
  // that it is not taken for one of this run.
  void withdraw(std::size_t k);
  // The same for an output not reserved.
  void retire(const std::filesystem::path &path);
  void commit();

protected:
  // Puts a finished temporary file at its name (rename(2)); 0, or -1 with
  // errno set. A test may make it fail part-way.
  virtual int put_in_place(const std::string &tmp, const std::string &target);

private:
  struct item {
    std::string path;   // as the tool names it
    std::string target; // the file it finally stands for
    std::string tmp;    // the temporary beside target; empty when written in place
    std::uint64_t dev = 0, ino = 0;
    unsigned mode = 0;
    bool in_place = false, withdrawn = false, done = false;
    std::string bytes;
  };
  [[noreturn]] void fail(const item &at, const std::string &why) const;
  void prepare(item &it, bool probe);
  void drop_temporary(item &it) noexcept;

  std::vector<item> items_;
};

} // namespace torva::text
