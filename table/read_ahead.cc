// read_ahead: a ring of blocks between a producing thread and the reader.
//
// Blocks are filled in ring order at `tail` and read in the same order at `head`; `filled`
// counts the blocks handed over and not yet read to their end. The producer's last result
// (0 or -1) is kept in `last` and reaches the reader once every block before it is read. A block
// belongs to the producer while it is not among the filled ones, to the reader while it is;
// the counts change under the lock, which orders the blocks' contents between the threads.
// The thread runs detached and says under the lock when it is done with ra (`exited`); whoever
// comes last, rah_close or the thread, releases the context and frees ra.

#include "table/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "util/memory.h"

namespace tabkit {

struct ReadAhead {
  Producer produce = nullptr;
  void* context = nullptr;
  std::size_t blockSize = 0;
  int blocks = 0;
  char* ring = nullptr;          // blocks * blockSize bytes
  std::size_t* sizes = nullptr;  // bytes in each block
  std::mutex lock;
  std::condition_variable space;  // a block was read to its end, or stop
  std::condition_variable ready;  // a block was filled, or the producer ended
  int filled = 0;                 // guarded by lock
  bool ended = false;             // the producer returned 0 or -1 (guarded)
  ssize_t last = 0;               // that result (guarded)
  bool producing = false;         // the producer is in a call (guarded)
  bool stop = false;              // guarded
  bool exited = false;            // the thread is done with ra (guarded)
  Release release = nullptr;      // set when the thread is left to release (guarded)
  int head = 0;                   // the block being read (reader)
  std::size_t offset = 0;         // bytes of it read (reader)
  int tail = 0;                   // the block being filled (thread)
};

namespace {

void free_ahead(ReadAhead* ra) {
  mem_free(ra->ring);
  mem_free(ra->sizes);
  ra->~ReadAhead();
  mem_free(ra);
}

void run(ReadAhead* ra) {
  std::unique_lock<std::mutex> hold(ra->lock);
  for (;;) {
    ra->space.wait(hold, [ra] { return ra->stop || ra->filled < ra->blocks; });
    if (ra->stop) break;
    ra->producing = true;
    hold.unlock();
    char* block = ra->ring + static_cast<std::size_t>(ra->tail) * ra->blockSize;
    const ssize_t n = ra->produce(ra->context, block, ra->blockSize);
    hold.lock();
    ra->producing = false;
    if (n <= 0) {
      ra->ended = true;
      ra->last = n;
      ra->ready.notify_one();
      break;
    }
    ra->sizes[ra->tail] = static_cast<std::size_t>(n);
    ra->tail = (ra->tail + 1) % ra->blocks;
    ++ra->filled;
    ra->ready.notify_one();
  }
  // The thread is detached: the last touch of ra is under the lock, with exited set.
  ra->exited = true;
  ra->ready.notify_one();
  const Release release = ra->release;
  void* context = ra->context;
  hold.unlock();
  if (!release) return;  // rah_close releases
  release(context);
  free_ahead(ra);
}

}  // namespace

ReadAhead* rah_start(Producer produce, void* context, std::size_t blockSize, int blocks) {
  void* memory = mem_malloc(sizeof(ReadAhead));
  if (!memory) return nullptr;
  auto* ra = new (memory) ReadAhead;
  ra->produce = produce;
  ra->context = context;
  ra->blockSize = blockSize;
  ra->blocks = blocks;
  ra->ring = mem_alloc_n<char>(static_cast<std::size_t>(blocks) * blockSize);
  ra->sizes = mem_alloc_n<std::size_t>(static_cast<std::size_t>(blocks));
  if (ra->ring && ra->sizes) {
    try {
      // Detached, so that a program that ends without closing the stream leaves no thread to
      // join; rah_close waits for it through the lock instead.
      std::thread(run, ra).detach();
      return ra;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  free_ahead(ra);
  return nullptr;
}

ssize_t rah_read(ReadAhead* ra, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    {
      std::unique_lock<std::mutex> hold(ra->lock);
      if (ra->filled == 0 && done > 0) break;  // deliver what is here rather than wait
      ra->ready.wait(hold, [ra] { return ra->filled > 0 || ra->ended; });
      if (ra->filled == 0) {
        if (done > 0) break;
        return ra->last;
      }
    }
    const std::size_t n = std::min(size - done, ra->sizes[ra->head] - ra->offset);
    std::memcpy(out + done,
                ra->ring + static_cast<std::size_t>(ra->head) * ra->blockSize + ra->offset, n);
    done += n;
    ra->offset += n;
    if (ra->offset == ra->sizes[ra->head]) {
      ra->offset = 0;
      ra->head = (ra->head + 1) % ra->blocks;
      std::lock_guard<std::mutex> hold(ra->lock);
      --ra->filled;
      ra->space.notify_one();
    }
  }
  return static_cast<ssize_t>(done);
}

int rah_close(ReadAhead* ra, Release release) {
  {
    std::unique_lock<std::mutex> hold(ra->lock);
    ra->stop = true;
    if (!ra->exited && ra->producing) {
      ra->release = release;  // the thread releases when its call returns
      return 0;
    }
    ra->space.notify_one();
    ra->ready.wait(hold, [ra] { return ra->exited; });
  }
  const int result = release(ra->context);
  free_ahead(ra);
  return result;
}

}  // namespace tabkit
