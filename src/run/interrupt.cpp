#include "run/interrupt.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <signal.h>

namespace torva {

namespace {

constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int nsignals = static_cast<int>(std::size(signals));

// What the handler touches: lock-free atomics only, so that it may run
// on any thread at any moment.
std::atomic<bool> caught[nsignals] = {};
std::atomic<bool> taking{false};
std::atomic<int> noted{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void default_action(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
}

// Async-signal-safe throughout: sigaction, raise and atomics. The first
// signal puts the default action back for all three, so that the next one
// ends the program whatever the run is doing.
extern "C" void on_interrupt(int sig) {
  const int saved = errno;
  for (int k = 0; k < nsignals; ++k)
    if (caught[k].load(std::memory_order_relaxed)) default_action(signals[k]);
  if (taking.load(std::memory_order_relaxed)) {
    int none = 0;
    noted.compare_exchange_strong(none, sig, std::memory_order_relaxed);
  } else {
    // Blocked while the handler runs, the signal takes its default action
    // as the handler returns.
    ::raise(sig);
  }
  errno = saved;
}

const char *name_of(int sig) {
  switch (sig) {
  case SIGINT:
    return "SIGINT";
  case SIGTERM:
    return "SIGTERM";
  case SIGHUP:
    return "SIGHUP";
  default:
    return "a signal";
  }
}

} // namespace

void catch_interrupts() {
  for (int k = 0; k < nsignals; ++k) {
    struct sigaction old {};
    if (::sigaction(signals[k], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    caught[k].store(true, std::memory_order_relaxed);
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    // Restarted, a read or write the signal comes in need not be retried
    // by everything that reads or writes; the run looks at the note
    // between batches.
    sa.sa_flags = SA_RESTART;
    if (::sigaction(signals[k], &sa, nullptr) != 0) caught[k].store(false);
  }
}

void take_interrupts() {
  taking.store(true, std::memory_order_relaxed);
}

int interrupting_signal() {
  return noted.load(std::memory_order_relaxed);
}

std::string interrupted_line(int signal, long iscan) {
  return std::string("*** interrupted by ") + name_of(signal) + " before scan record " +
         std::to_string(iscan);
}

void stop_interrupted(int signal, long iscan) {
  throw interrupted_stop{text::line::free_form().text(interrupted_line(signal, iscan)).str()};
}

void end_by_signal(int signal) {
  default_action(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}

} // namespace torva
