// failing_alloc: allocation entry points that can be told to fail once.

#include "tests/support/failing_alloc.h"

#include <cstdlib>

#include "util/memory.h"

namespace tabkit {
namespace {
std::size_t g_count = 0;
std::size_t g_fail_at = 0;
bool g_failed = false;

bool should_fail() {
  ++g_count;
  if (g_fail_at != 0 && g_count == g_fail_at) {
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
