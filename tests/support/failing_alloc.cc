// failing_alloc: allocation entry points that can be told to fail once.

#include "tests/support/failing_alloc.h"

#include <atomic>
#include <cstdlib>

#include "util/memory.h"

namespace tabkit {
namespace {
// Atomic: the library's parallel paths allocate on several threads at once.
std::atomic<std::size_t> g_count{0};
std::atomic<std::size_t> g_fail_at{0};
std::atomic<bool> g_failed{false};

bool should_fail() {
  const std::size_t count = ++g_count;
  const std::size_t failAt = g_fail_at;
  if (failAt != 0 && count == failAt) {
    g_failed = true;
    return true;
  }
  return false;
}
}  // namespace

void alloc_fail_after(std::size_t k) {
  g_fail_at = k == 0 ? 0 : g_count + k;
  g_failed = false;
}
void alloc_reset() {
  g_count = 0;
  g_fail_at = 0;
  g_failed = false;
}
std::size_t alloc_count() { return g_count; }
bool alloc_failed() { return g_failed; }

void* mem_malloc(std::size_t size) { return should_fail() ? nullptr : std::malloc(size); }
void* mem_realloc(void* block, std::size_t size) {
  return should_fail() ? nullptr : std::realloc(block, size);
}
void mem_free(void* block) { std::free(block); }

}  // namespace tabkit
