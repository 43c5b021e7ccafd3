// threads: the number of threads the library's parallel paths use, and a parallel loop.
//
// The count is, in order of precedence: the value given to thr_setcount, the environment
// variable TABKIT_THREADS (a whole number of at least 1), the number of processors the
// process may run on (its CPU affinity mask). With a count of 1 every parallel path of the
// library runs its sequential code.

#ifndef UTIL_THREADS_H_
#define UTIL_THREADS_H_

namespace tabkit {

// The thread count (at least 1).
int thr_count();
// Sets the thread count; n < 1 restores the default (environment, then affinity mask).
void thr_setcount(int n);

// Calls task(i, data) for every i in 0 .. n - 1, spread over at most threads threads (the
// calling thread among them); returns when all calls have returned. Tasks are handed out in
// order of i, one at a time, so uneven tasks balance. If a thread cannot be started, the
// remaining tasks run on the threads that did start (at worst all on the calling thread):
// every task runs exactly once either way. Never throws.
void thr_run(int n, int threads, void (*task)(int i, void* data), void* data);

// The same with any callable f(int i); f must not throw.
template <class F>
void thr_for(int n, int threads, F&& f) {
  thr_run(
      n, threads, [](int i, void* data) { (*static_cast<F*>(data))(i); },
      const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace tabkit

#endif  // UTIL_THREADS_H_
