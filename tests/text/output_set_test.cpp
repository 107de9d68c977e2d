// A tool's outputs put in place together: a rename that fails part-way
// says which outputs were replaced and which were left as they were.
#include "text/output_set.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/run_dir.hpp"

namespace {

using torva::testing::run_dir;
using torva::text::output_set;

// A set of outputs whose rename fails part-way says which outputs were
// replaced and which were left as they were, and leaves no temporary file.
// The second rename fails as on a file system that went read-only.
class failing_second_rename : public output_set {
  int put_in_place(const std::string &tmp, const std::string &target) override {
    if (++calls == 2) {
      errno = EROFS;
      return -1;
    }
    return output_set::put_in_place(tmp, target);
  }
  int calls = 0;
};

TEST(OutputSet, ARenameThatFailsNamesWhatWasReplaced) {
  run_dir dir;
  for (const char *f : {"first", "second", "third"}) dir.write(f, "earlier\n");
  {
    failing_second_rename set;
    for (const char *f : {"first", "second", "third"})
      set.set(set.reserve(dir.path(f)), std::string(f) + " now\n");
    try {
      set.commit();
      ADD_FAILURE() << "the failed rename went unsaid";
    } catch (const std::exception &e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot write " + dir.path("second") + ": " + std::strerror(EROFS) +
                    " (replaced already: " + dir.path("first") +
                    "; left as they were: " + dir.path("second") + ", " + dir.path("third") + ")");
    }
  }
  EXPECT_EQ(dir.read("first"), "first now\n");
  EXPECT_EQ(dir.read("second"), "earlier\n");
  EXPECT_EQ(dir.read("third"), "earlier\n");
  int n = 0;
  for ([[maybe_unused]] const auto &f : std::filesystem::directory_iterator(dir.path(""))) ++n;
  EXPECT_EQ(n, 3);
}

} // namespace
