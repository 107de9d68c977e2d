// Memory running out in the middle of a run. This test program replaces the
// global operator new so that a test can make every large allocation fail;
// other tests never set the bound and allocate as usual. The sanitizers
// bring their own allocator, which must not be replaced: there the test is
// skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <new>
#include <string>
#include <unistd.h>

#include "support/run_dir.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TORVA_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TORVA_OWN_ALLOCATOR 0
#endif
#endif
#ifndef TORVA_OWN_ALLOCATOR
#define TORVA_OWN_ALLOCATOR 1
#endif

namespace {
// Allocations of this many bytes or more fail.
std::size_t fail_from = std::numeric_limits<std::size_t>::max();
} // namespace

#if TORVA_OWN_ALLOCATOR
// Kept out of line: inlined next to the library's own new, g++ takes the
// free() for a mismatch.
[[gnu::noinline]] void *operator new(std::size_t n) {
  if (n >= fail_from) throw std::bad_alloc();
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void *p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept {
  std::free(p);
}
#endif

namespace torva::testing {
namespace {

// The buffers of the scanner file and of the output files cannot be had:
// the run ends with one stop line and status 1 instead of an abort.
TEST(Run, OutOfMemoryEndsWithAStopLine) {
  if (!TORVA_OWN_ALLOCATOR) GTEST_SKIP() << "a sanitizer's allocator is in use";
  run_dir dir;
  header_fields hf;
  bytes b = hf.encode();
  record_fields r;
  r.meas.resize(4);
  r.encode(b);
  dir.write("scan.dat", b);
  dir.write("traj.txt", "9.5 70 -40 300\n9.6 70 -40 300\n");
  const std::string control = "scan.dat\ntraj.txt\n0\npoints.txt\ncentre.txt\n9 30 15\n0.0 T\n"
                              "9.5 9.6\n-90 90 -180 180\n1 1 1 F F 0 T\n0 0 0\n0 0 0\n0 0 0 0\n";
  std::string console;
  int status = -1;
  fail_from = std::size_t{512} << 10;
  try {
    status = dir.run(control, console);
  } catch (const std::bad_alloc &) {
    fail_from = std::numeric_limits<std::size_t>::max();
    FAIL() << "std::bad_alloc escaped the run";
  }
  fail_from = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(console, " *** out of memory\n");
}

// Memory runs out before the run has its buffers (a small address space
// limit, as with "ulimit -v"): not even the console's can be had, or the
// control input's can not. The stop line is written all the same, to
// standard error when standard output takes nothing.
TEST(Run, OutOfMemoryBeforeTheRunEndsWithAStopLine) {
  if (!TORVA_OWN_ALLOCATOR) GTEST_SKIP() << "a sanitizer's allocator is in use";
  const struct {
    const char *what;
    std::size_t fail_from;
    const char *console_name; // in the folder, or absolute
    const char *console, *errors;
  } cases[] = {
      {"no console buffer", std::size_t{32} << 10, "console.log", " *** out of memory\n", ""},
      {"no control input buffer", std::size_t{512} << 10, "console.log", " *** out of memory\n",
       ""},
      {"no console buffer, console on a full device", std::size_t{32} << 10, "/dev/full", "",
       " *** out of memory\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    run_dir dir;
    dir.write("control.txt", "scan.dat\n");
    const int in = ::open(dir.path("control.txt").c_str(), O_RDONLY);
    const std::string console_path =
        c.console_name[0] == '/' ? c.console_name : dir.path(c.console_name);
    const int out = ::open(console_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(dir.path("stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    int status = -1;
    fail_from = c.fail_from;
    try {
      status = run_on_descriptors(in, out, err);
    } catch (const std::bad_alloc &) {
      fail_from = std::numeric_limits<std::size_t>::max();
      ADD_FAILURE() << "std::bad_alloc escaped the run";
    }
    fail_from = std::numeric_limits<std::size_t>::max();
    for (int fd : {in, out, err}) ::close(fd);
    EXPECT_EQ(status, 1);
    if (c.console_name[0] != '/') {
      EXPECT_EQ(dir.read(c.console_name), c.console);
    }
    EXPECT_EQ(dir.read("stderr.txt"), c.errors);
  }
}

} // namespace
} // namespace torva::testing
