// Large heap blocks kept from one execution to the next, for the libFuzzer
// builds. Every run allocates its file buffers anew (a megabyte and more
// each); under AddressSanitizer a fresh block of that size costs a page
// fault per 4 KiB of it and of its shadow, and a whole run would manage a
// few dozen executions a second. Here operator new hands back a block of
// the same size that an earlier execution freed. A kept block is poisoned,
// so a use after free still reports, and it keeps AddressSanitizer's
// redzone at its end, so an overflow still does. (The aligned forms stay
// with the sanitizer: nothing here allocates with an alignment.)
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#define ASAN_UNPOISON_MEMORY_REGION(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr std::size_t large = std::size_t{64} << 10;

struct slot {
  void *p = nullptr;
  std::size_t n = 0;
  bool in_use = false;
};

// A run holds a few dozen large blocks at most; beyond the slots, blocks
// come and go as usual.
slot slots[64];
std::mutex guard;

void *allocate(std::size_t n) {
  if (n >= large) {
    std::lock_guard<std::mutex> lock(guard);
    slot *empty = nullptr, *idle = nullptr;
    for (slot &s : slots) {
      if (s.p && !s.in_use && s.n == n) {
        s.in_use = true;
        ASAN_UNPOISON_MEMORY_REGION(s.p, n);
        return s.p;
      }
      if (!s.p && !empty) empty = &s;
      if (s.p && !s.in_use && !idle) idle = &s;
    }
    if (!empty && idle) {
      // Every slot taken: the idle block of another size makes room.
      ASAN_UNPOISON_MEMORY_REGION(idle->p, idle->n);
      std::free(idle->p);
      *idle = slot{};
      empty = idle;
    }
    void *p = std::malloc(n);
    if (!p) throw std::bad_alloc();
    if (empty) *empty = slot{p, n, true};
    return p;
  }
  void *p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void release(void *p) {
  if (!p) return;
  {
    std::lock_guard<std::mutex> lock(guard);
    for (slot &s : slots)
      if (s.p == p && s.in_use) {
        s.in_use = false;
        ASAN_POISON_MEMORY_REGION(p, s.n);
        return;
      }
  }
  std::free(p);
}

} // namespace

void *operator new(std::size_t n) {
  return allocate(n);
}
void *operator new[](std::size_t n) {
  return allocate(n);
}
void operator delete(void *p) noexcept {
  release(p);
}
void operator delete[](void *p) noexcept {
  release(p);
}
void operator delete(void *p, std::size_t) noexcept {
  release(p);
}
void operator delete[](void *p, std::size_t) noexcept {
  release(p);
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
  try {
    return allocate(n);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
  release(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
  release(p);
}
