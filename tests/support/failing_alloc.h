// failing_alloc: test replacement of the library's allocation entry points.
//
// Linked into every test binary in place of util/memory.cc. Normally it forwards to the C heap;
// alloc_fail_after(k) makes the k-th following allocation (1-based) fail, and every one after
// it succeed again. alloc_count() tells how many allocations were attempted since the last
// alloc_reset().

#ifndef TESTS_SUPPORT_FAILING_ALLOC_H_
#define TESTS_SUPPORT_FAILING_ALLOC_H_

#include <cstddef>

namespace tabkit {

void alloc_fail_after(std::size_t k);  // 0 disarms
void alloc_reset();
std::size_t alloc_count();
bool alloc_failed();  // whether the armed failure has happened

// Runs op with the k-th allocation failing, for k = 1, 2, ... until op succeeds (succeeded
// returns true). check_unchanged is called after each failure. Returns the number of
// allocation sites exercised (the k of the successful run minus one).
template <class Op, class Succeeded, class Check>
std::size_t alloc_failure_loop(Op op, Succeeded succeeded, Check check_unchanged,
                               std::size_t limit = 100000) {
  for (std::size_t k = 1; k <= limit; ++k) {
    alloc_reset();
    alloc_fail_after(k);
    auto result = op();
    bool failed = alloc_failed();
    alloc_fail_after(0);
    if (!failed) {
      if (succeeded(result)) return k - 1;
      return static_cast<std::size_t>(-1);
    }
    check_unchanged(result);
  }
  return static_cast<std::size_t>(-1);
}

}  // namespace tabkit

#endif  // TESTS_SUPPORT_FAILING_ALLOC_H_
