// threads: thread count from setting, environment or affinity mask; a parallel loop.

#include "util/threads.h"

#include <sched.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tabkit {

namespace {

std::atomic<int> g_count{0};  // set by thr_setcount; 0 = default

int default_count() {
  if (const char* env = std::getenv("TABKIT_THREADS")) {
    char* end = nullptr;
    long n = std::strtol(env, &end, 10);
    if (end != env && *end == '\0' && n >= 1) return n > 4096 ? 4096 : static_cast<int>(n);
  }
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    int n = CPU_COUNT(&mask);
    if (n >= 1) return n;
  }
  unsigned n = std::thread::hardware_concurrency();
  return n >= 1 ? static_cast<int>(n) : 1;
}

}  // namespace

int thr_count() {
  int n = g_count.load(std::memory_order_relaxed);
  if (n >= 1) return n;
  static const int kDefault = default_count();
  return kDefault;
}

void thr_setcount(int n) { g_count.store(n >= 1 ? n : 0, std::memory_order_relaxed); }

void thr_run(int n, int threads, void (*task)(int i, void* data), void* data) {
  if (n <= 0) return;
  if (threads > n) threads = n;
  if (threads <= 1) {
    for (int i = 0; i < n; ++i) task(i, data);
    return;
  }
  std::atomic<int> next{0};
  auto work = [&] {
    for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) task(i, data);
  };
  std::vector<std::thread> pool;
  try {
    pool.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones running and this one take every task.
  } catch (const std::bad_alloc&) {
  }
  work();
  for (std::thread& t : pool) t.join();
}

}  // namespace tabkit
