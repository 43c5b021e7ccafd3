// env_failing_alloc: allocation entry points for the test builds of the programs.
//
// Linked into holepunch_failalloc and reweigh_failalloc in place of util/memory.cc. With
// TABKIT_FAIL_ALLOC=k in the environment the k-th allocation (1-based) fails and every other
// one succeeds; without it nothing fails. With TABKIT_ALLOC_REPORT set as well, the process
// writes "allocations: n, failed: yes|no" as the last line of its standard error stream when it
// exits, so that a test can tell when k has passed the last allocation of a run.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "util/memory.h"

namespace {

std::size_t g_count = 0;
std::size_t g_fail_at = 0;
bool g_failed = false;

void report() {
  char line[96];
  int n = std::snprintf(line, sizeof line, "\nallocations: %zu, failed: %s\n", g_count,
                        g_failed ? "yes" : "no");
  if (n > 0) (void)!write(2, line, static_cast<std::size_t>(n));
}

// Reads the settings before main, so that the first allocation already counts.
[[maybe_unused]] const bool g_armed = [] {
  if (const char* k = std::getenv("TABKIT_FAIL_ALLOC")) g_fail_at = std::strtoul(k, nullptr, 10);
  if (std::getenv("TABKIT_ALLOC_REPORT")) std::atexit(report);
  return true;
}();

bool should_fail() {
  ++g_count;
  if (g_count != g_fail_at) return false;
  g_failed = true;
  return true;
}

}  // namespace

namespace tabkit {

void* mem_malloc(std::size_t size) { return should_fail() ? nullptr : std::malloc(size); }
void* mem_realloc(void* block, std::size_t size) {
  return should_fail() ? nullptr : std::realloc(block, size);
}
void mem_free(void* block) { std::free(block); }

}  // namespace tabkit
