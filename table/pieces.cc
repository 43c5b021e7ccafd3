// pieces: a ring of piece slots filled by the caller, compressed by workers, written in order.
//
// The slots are taken in ring order: the caller fills slot `fill`, hands it over (Ready), and
// moves on; the workers take the Ready slots in the same order; the caller writes the oldest
// slot once it is Done and frees it. A slot's buffers belong to the caller while it is Free or
// Done and to one worker while it is Busy; the states change under the lock, which orders the
// buffers' contents between the threads.

#include "table/pieces.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "util/memory.h"

namespace tabkit {

namespace {

enum class State { Free, Ready, Busy, Done };

struct Slot {
  unsigned char* in = nullptr;   // pieceSize bytes
  unsigned char* out = nullptr;  // bound(pieceSize) bytes
  std::size_t n = 0;             // bytes of the piece
  std::size_t size = 0;          // bytes of its compressed unit; 0: compressing failed
  State state = State::Free;
};

}  // namespace

struct Pieces {
  const PieceCodec* codec = nullptr;
  std::size_t pieceSize = 0;
  int threads = 1;
  PieceSink sink = nullptr;
  void* context = nullptr;
  std::vector<Slot> slots;
  std::size_t fill = 0;    // the slot being filled (caller)
  std::size_t oldest = 0;  // the oldest slot handed over and not yet written (caller)
  std::size_t held = 0;    // slots handed over and not yet written (caller)
  bool handed = false;     // a piece has been handed over (caller)
  int failure = 0;         // the first failure (caller)
  void* coder = nullptr;   // the caller's own coder, when it compresses
  std::vector<std::thread> workers;
  bool started = false;  // workers were asked for (caller)
  std::mutex lock;
  std::condition_variable work;  // a slot became Ready, or stop
  std::condition_variable done;  // a slot became Done
  std::size_t take = 0;          // the next slot for a worker (guarded by lock)
  bool stop = false;             // guarded by lock
};

namespace {

std::size_t compress_slot(const PieceCodec* codec, void** coder, Slot* s) {
  if (!*coder) *coder = codec->create();
  return *coder ? codec->compress(*coder, s->in, s->n, s->out, codec->bound(s->n)) : 0;
}

void work(Pieces* p) {
  void* coder = nullptr;
  std::unique_lock<std::mutex> hold(p->lock);
  for (;;) {
    p->work.wait(hold, [p] { return p->stop || p->slots[p->take].state == State::Ready; });
    if (p->stop) break;
    Slot* s = &p->slots[p->take];
    p->take = (p->take + 1) % p->slots.size();
    s->state = State::Busy;
    hold.unlock();
    s->size = compress_slot(p->codec, &coder, s);
    hold.lock();
    s->state = State::Done;
    p->done.notify_all();
  }
  hold.unlock();
  if (coder) p->codec->destroy(coder);
}

// Starts the workers; those that cannot be started leave their share to the others (or, with
// none, to the caller).
void start_workers(Pieces* p) {
  p->started = true;
  try {
    p->workers.reserve(static_cast<std::size_t>(p->threads));
    for (int t = 0; t < p->threads; ++t) p->workers.emplace_back(work, p);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

void stop_workers(Pieces* p) {
  {
    std::lock_guard<std::mutex> hold(p->lock);
    p->stop = true;
  }
  p->work.notify_all();
  for (std::thread& t : p->workers) t.join();
  p->workers.clear();
}

// Writes the oldest slot once it is Done (waiting for it if wait) and frees it; false when it
// was not Done and wait is false.
bool write_oldest(Pieces* p, bool wait) {
  Slot* s = &p->slots[p->oldest];
  if (!p->workers.empty()) {
    std::unique_lock<std::mutex> hold(p->lock);
    if (wait) p->done.wait(hold, [s] { return s->state == State::Done; });
    if (s->state != State::Done) return false;
  }
  if (p->failure == 0) {
    if (s->size == 0) {
      p->failure = kPiecesNoMemory;
    } else if (p->sink(s->out, s->size, p->context) != 0) {
      p->failure = kPiecesSinkFailed;
    }
  }
  s->n = 0;
  {
    std::lock_guard<std::mutex> hold(p->lock);
    s->state = State::Free;
  }
  p->oldest = (p->oldest + 1) % p->slots.size();
  --p->held;
  return true;
}

// Hands the filled slot over, writes what is Done in order, and makes sure the next slot to
// fill is Free.
void hand_over(Pieces* p) {
  Slot* s = &p->slots[p->fill];
  p->handed = true;
  if (!p->started && p->threads > 1) start_workers(p);
  if (p->workers.empty()) {
    s->size = compress_slot(p->codec, &p->coder, s);
    s->state = State::Done;
  } else {
    {
      std::lock_guard<std::mutex> hold(p->lock);
      s->state = State::Ready;
    }
    p->work.notify_one();
  }
  ++p->held;
  p->fill = (p->fill + 1) % p->slots.size();
  while (p->held > 0 && write_oldest(p, p->held == p->slots.size())) {
  }
}

// Gives the slot to fill its buffers; false when memory is exhausted.
bool ready_to_fill(Pieces* p, Slot* s) {
  if (!s->in) s->in = static_cast<unsigned char*>(mem_malloc(p->pieceSize));
  if (!s->out) s->out = static_cast<unsigned char*>(mem_malloc(p->codec->bound(p->pieceSize)));
  if (s->in && s->out) return true;
  p->failure = kPiecesNoMemory;
  return false;
}

}  // namespace

Pieces* pcs_create(const PieceCodec* codec, std::size_t pieceSize, int threads, PieceSink sink,
                   void* context) {
  void* memory = mem_malloc(sizeof(Pieces));
  if (!memory) return nullptr;
  auto* p = new (memory) Pieces;
  p->codec = codec;
  p->pieceSize = pieceSize;
  p->threads = std::max(threads, 1);
  p->sink = sink;
  p->context = context;
  try {
    p->slots.resize(static_cast<std::size_t>(p->threads) + 2);
  } catch (const std::bad_alloc&) {
    pcs_destroy(p);
    return nullptr;
  }
  return p;
}

int pcs_write(Pieces* p, const void* data, std::size_t n) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (n > 0 && p->failure == 0) {
    Slot* s = &p->slots[p->fill];
    if (!ready_to_fill(p, s)) break;
    const std::size_t k = std::min(n, p->pieceSize - s->n);
    std::memcpy(s->in + s->n, bytes, k);
    s->n += k;
    bytes += k;
    n -= k;
    if (s->n == p->pieceSize) hand_over(p);
  }
  return p->failure;
}

int pcs_finish(Pieces* p) {
  Slot* s = &p->slots[p->fill];
  p->started = true;  // a last piece alone is compressed here, without starting workers
  if (p->failure == 0 && (s->n > 0 || !p->handed) && ready_to_fill(p, s)) hand_over(p);
  while (p->held > 0) write_oldest(p, true);
  return p->failure;
}

void pcs_destroy(Pieces* p) {
  if (!p) return;
  stop_workers(p);
  if (p->coder) p->codec->destroy(p->coder);
  for (Slot& s : p->slots) {
    mem_free(s.in);
    mem_free(s.out);
  }
  p->~Pieces();
  mem_free(p);
}

}  // namespace tabkit
