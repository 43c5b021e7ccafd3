// threads: the number of threads the library's parallel paths use, and a parallel loop.
//
// The count is, in order of precedence: the value given to thr_setcount, the environment
// variable TABKIT_THREADS (a whole number of at least 1), the number of processors the
// process may run on (its CPU affinity mask). With a count of 1 every parallel path of the
// library runs its sequential code. The entry points with a parallel path (tab_readall,
// tab_writeall, tab_reduce, tab_balance, tab_balancex of table/table.h, tab_resample of
// table/resample.h) also take a count per call, which takes precedence over all of these for
// that call.

#ifndef UTIL_THREADS_H_
#define UTIL_THREADS_H_

namespace tabkit {

// The process-wide thread count (at least 1): the default of every parallel path that is not
// given a count of its own.
int thr_count();
// The count of a call that asks for threads threads: threads if at least 1, else thr_count().
inline int thr_count(int threads) { return threads >= 1 ? threads : thr_count(); }
// Sets the process-wide thread count; n < 1 restores the default (environment, then affinity
// mask). Safe to call from any thread; calls already running keep the count they started with.
void thr_setcount(int n);

// Calls task(i, data) for every i in 0 .. n - 1, spread over at most threads threads (the
// calling thread among them); returns when all calls have returned. Tasks are handed out in
// order of i, one at a time, so uneven tasks balance. If a thread cannot be started, the
// remaining tasks run on the threads that did start (at worst all on the calling thread):
// every task runs exactly once either way. Never throws. Calls from several threads at once run
// independently, each with threads of its own.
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
