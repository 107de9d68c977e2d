#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/run_dir.hpp"
#include "text/output.hpp"
#include "text/stop.hpp"

namespace torva {
namespace {

using torva::testing::run_dir;

// Writes n numbered lines, alternating line() and reserve()/commit();
// returns what should come out.
std::string write_lines(output_file &f, int n) {
  std::string want;
  for (int k = 0; k < n; ++k) {
    std::string l = "line " + std::to_string(k);
    if (k % 2) {
      f.line(l);
    } else {
      char *p = f.reserve(l.size() + 1);
      std::memcpy(p, l.data(), l.size());
      p[l.size()] = '\n';
      f.commit(p + l.size() + 1);
    }
    want += l + "\n";
  }
  return want;
}

TEST(OutputFile, EverythingArrivesInOrderThroughTheBuffer) {
  output_file mem;
  mem.capture();
  std::string want = write_lines(mem, 5000);
  EXPECT_EQ(mem.captured(), want);

  run_dir dir;
  output_file file;
  file.create(dir.path("out.txt"));
  want = write_lines(file, 300000); // several MiB
  file.close();
  EXPECT_EQ(dir.read("out.txt"), want);
}

// Memory output lives inside the object: what is still buffered shows in
// captured(), and the text stays readable after close().
TEST(OutputFile, CapturedTextIncludesTheBufferAndOutlivesClose) {
  output_file mem;
  mem.capture();
  mem.line("first"); // far below a block: still in the buffer
  EXPECT_EQ(mem.captured(), "first\n");
  mem.captured().clear();
  mem.write("second");
  mem.close();
  EXPECT_FALSE(mem.is_open());
  EXPECT_EQ(mem.captured(), "second");
}

TEST(OutputFile, CreateReplacesAnExistingFile) {
  run_dir dir;
  dir.write("out.txt", std::string(100, 'z'));
  output_file f;
  f.create(dir.path("out.txt"));
  f.line("new");
  f.close();
  EXPECT_EQ(dir.read("out.txt"), "new\n");
}

TEST(OutputFile, CreateFailureNamesTheFileAndReason) {
  run_dir dir;
  output_file f;
  const std::string path = dir.path("no/such/dir.txt");
  try {
    f.create(path);
    FAIL() << "no stop";
  } catch (const run_stop &s) {
    EXPECT_EQ(s.line, " *** cannot create file \"" + path + "\": No such file or directory");
  }
}

TEST(OutputFile, WriteErrorStopsNamingTheFile) {
  output_file f;
  f.create("/dev/full");
  f.line("x");
  try {
    f.flush();
    FAIL() << "no stop";
  } catch (const run_stop &s) {
    EXPECT_EQ(s.line, " *** write error on \"/dev/full\": No space left on device");
  }
}

} // namespace
} // namespace torva
