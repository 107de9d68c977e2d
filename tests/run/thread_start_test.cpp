// Threads the system will not start. This test program stands in for
// pthread_create so that a test can have the n-th start refused, as the
// system refuses one when processes or memory run short; other tests never
// set the count and start threads as usual. The sanitizers bring their own
// pthread_create, which must not be replaced: there the test is skipped.
#include <gtest/gtest.h>

#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>
#include <string>

#include "support/run_dir.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TORVA_OWN_THREAD_START 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TORVA_OWN_THREAD_START 0
#endif
#endif
#ifndef TORVA_OWN_THREAD_START
#define TORVA_OWN_THREAD_START 1
#endif

namespace {
// Starts allowed before the next is refused; negative: no limit.
int starts_left = -1;
} // namespace

#if TORVA_OWN_THREAD_START
extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *),
                              void *arg) {
  using create_fn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
  static const auto real = reinterpret_cast<create_fn>(::dlsym(RTLD_NEXT, "pthread_create"));
  if (starts_left == 0) return EAGAIN;
  if (starts_left > 0) --starts_left;
  return real(thread, attr, start, arg);
}
#endif

namespace torva::testing {
namespace {

// The second, or a later, thread of a run cannot be started: the run stops
// before reading a scan, naming the thread and how many were asked for, and
// leaves its outputs empty whichever thread it was.
TEST(Run, ThreadThatCannotStartEndsWithAStopLine) {
  if (!TORVA_OWN_THREAD_START) GTEST_SKIP() << "a sanitizer's pthread_create is in use";
  const struct {
    unsigned threads;
    int starts; // allowed before the refusal
    const char *stop;
  } cases[] = {
      {2, 0,
       " *** cannot start thread 2 of the 2 asked for (--threads): Resource temporarily "
       "unavailable\n"},
      {4, 0,
       " *** cannot start thread 2 of the 4 asked for (--threads): Resource temporarily "
       "unavailable\n"},
      {4, 2,
       " *** cannot start thread 4 of the 4 asked for (--threads): Resource temporarily "
       "unavailable\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.starts) + " started");
    run_dir dir;
    header_fields hf;
    bytes b = hf.encode();
    for (int k = 0; k < 3; ++k) {
      record_fields r;
      r.meas.resize(4);
      r.scantimer = static_cast<std::uint32_t>(100000 * k);
      r.encode(b);
    }
    dir.write("scan.dat", b);
    dir.write("traj.txt", "9.5 70 -40 300\n9.6 70 -40 300\n");
    const std::string control = "scan.dat\ntraj.txt\n0\npoints.txt\ncentre.txt\n9 30 15\n0.0 T\n"
                                "9.5 9.6\n-90 90 -180 180\n1 1 1 F F 0 T\n0 0 0\n0 0 0\n0 0 0 0\n";
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path(""));
    text::line_source in;
    in.from_text(control, "control input");
    output_file console, errors;
    console.capture("standard output");
    errors.capture("standard error");
    run_options opts;
    opts.threads = c.threads;
    starts_left = c.starts;
    const int status = run(in, console, errors, opts);
    starts_left = -1;
    std::filesystem::current_path(cwd);
    EXPECT_EQ(status, 1);
    const std::string &out = console.captured();
    const std::size_t last = out.rfind('\n', out.size() - 2);
    EXPECT_EQ(out.substr(last + 1), c.stop);
    EXPECT_EQ(out.find("scan no:"), std::string::npos) << out;
    EXPECT_EQ(dir.read("points.txt"), "");
    EXPECT_EQ(dir.read("centre.txt"), "");
  }
}

} // namespace
} // namespace torva::testing
