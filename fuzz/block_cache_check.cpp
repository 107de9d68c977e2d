// The block cache must not blind AddressSanitizer: a kept block is poisoned
// until it is handed out again, and a block handed out again still ends at
// the sanitizer's redzone. Run as "use-after-free" or "overflow"; CTest
// expects the sanitizer's report of each.
#include <cstring>

int main(int argc, char **argv) {
  constexpr int n = 1 << 20;
  char *volatile kept = new char[n];
  kept[5] = 1;
  delete[] kept;
  if (argc > 1 && std::strcmp(argv[1], "use-after-free") == 0) return kept[5];
  char *volatile again = new char[n]; // the same block, from the cache
  again[n - 1] = 2;
  int r = 0;
  if (argc > 1 && std::strcmp(argv[1], "overflow") == 0) r = again[n];
  delete[] again;
  return r;
}
