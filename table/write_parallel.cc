// write_parallel: tab_writeall, the records of a table formatted on all threads.
//
// The header and the first record are written as tab_write writes them (that settles every
// column width the records need). The other tuples go in chunks: a thread formats a chunk
// through the ordinary record writer into a memory stream, with a writer of its own (a clone of
// the caller's) and a view of the set (attributes of its own over the caller's domains, which
// it only reads; see Shadow), and the formatted chunks
// are handed to the caller's stream in table order by whichever thread finds the next one
// ready. A chunk whose record writer fails is written again from its first tuple by the
// sequential writer, straight to the stream, after the chunks before it: the same bytes and
// the same result as tab_write.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "table/attset_impl.h"
#include "table/parallel_impl.h"
#include "table/table.h"
#include "table/table_impl.h"
#include "util/memory.h"
#include "util/threads.h"

namespace tabkit {

namespace {

// Tables of fewer tuples are written sequentially: below this the threads cost more than the
// formatting they share (10-column benchmark tables, 8 threads: 30,000 tuples 6.4 ms
// sequential, 6.0 ms parallel; 60,000 8.1 and 7.2 ms; 200,000 42 and 13.5 ms).
constexpr int kMinParallelTuples = 65536;
// Tuples per chunk.
constexpr int kChunkTuples = 8192;

std::atomic<int> g_minParallelTuples{kMinParallelTuples};
std::atomic<int> g_chunkTuples{kChunkTuples};

// A set and a writer of one thread. The writer is a clone of the caller's (twr_clone) that
// writes to a memory stream. The set is a view of the caller's: the record writer reads a set's
// attributes (types, widths, domains, marks) and their instances, so the view has attributes of
// its own, shallow copies whose instances take the values of the tuple being written, and
// shares the domains, names and everything else with the caller's set, read only. A view is
// never handed to a function that changes or frees a set; free_shadow frees only its arrays.
struct Shadow {
  AttributeSet set;
  Attribute** attributes = nullptr;
  Attribute* copies = nullptr;
  TableWriter* writer = nullptr;
};

bool make_shadow(Shadow* s, const AttributeSet* set, const TableWriter* writer) {
  const auto n = static_cast<std::size_t>(std::max(set->count, 1));
  s->attributes = mem_alloc_n<Attribute*>(n);
  s->copies = mem_alloc_n<Attribute>(n);
  s->writer = twr_clone(writer);
  if (!s->attributes || !s->copies || !s->writer) return false;
  s->set = *set;
  for (int i = 0; i < set->count; ++i) {
    s->copies[i] = *set->attributes[i];
    s->attributes[i] = &s->copies[i];
  }
  s->set.attributes = s->attributes;
  return true;
}

void free_shadow(Shadow* s) {
  mem_free(s->attributes);
  mem_free(s->copies);
  if (s->writer) twr_delete(s->writer, 0);
}

struct Chunk {
  char* text = nullptr;  // the formatted records (malloc'ed by the memory stream)
  std::size_t length = 0;
  bool failed = false;  // a record could not be formatted: written again sequentially
  bool ready = false;
};

}  // namespace

void parallel_detail::set_write_sizes(int minParallelTuples, int chunkTuples) {
  g_minParallelTuples.store(minParallelTuples > 0 ? minParallelTuples : kMinParallelTuples,
                            std::memory_order_relaxed);
  g_chunkTuples.store(chunkTuples > 0 ? chunkTuples : kChunkTuples, std::memory_order_relaxed);
}

int tab_writeall(Table* table, TableWriter* writer, WriteMode mode, const WriteArgs* args,
                 int threads) {
  const WriteArgs a = args ? *args : WriteArgs{};
  threads = thr_count(threads);
  const int n = table->count;
  const int chunkTuples = g_chunkTuples.load(std::memory_order_relaxed);
  if (threads <= 1 || !writer->file || n < g_minParallelTuples.load(std::memory_order_relaxed) ||
      has(mode, WriteMode::ExtraFieldsBefore | WriteMode::ExtraFieldsAfter))
    return tab_vwrite(table, writer, mode, a);
  AttributeSet* set = table->set;
  Tuple* const* tuples = table->tuples;

  // The header and the first record as tab_write writes them.
  if (has(mode, WriteMode::Header)) {
    if (has(mode, WriteMode::Align)) mode |= WriteMode::AlignToNames;
    const int r = as_vwrite(set, writer, mode, a);
    if (r < 0) return r;
  }
  const WriteMode records = mode & ~WriteMode::Header;
  tpl_toas(tuples[0]);
  if (const int r = as_vwrite(set, writer, records, a); r < 0) return r;

  const int chunkCount = (n - 1 + chunkTuples - 1) / chunkTuples;
  Chunk* chunks = mem_alloc_n<Chunk>(static_cast<std::size_t>(chunkCount));
  Shadow* shadows = mem_alloc_n<Shadow>(static_cast<std::size_t>(threads));
  int* freeShadows = mem_alloc_n<int>(static_cast<std::size_t>(threads));
  bool shadowsMade = chunks && shadows && freeShadows;
  int made = 0;
  for (; shadowsMade && made < threads; ++made) {
    new (&shadows[made]) Shadow{};
    shadowsMade = make_shadow(&shadows[made], set, writer);
    freeShadows[made] = made;
  }
  int failedChunk = chunkCount;  // the first chunk written sequentially
  if (shadowsMade) {
    for (int k = 0; k < chunkCount; ++k) new (&chunks[k]) Chunk{};
    std::mutex mutex;
    std::condition_variable progress;
    int next = 0;                   // the next chunk to hand to the stream
    bool writing = false;           // a thread is handing chunks to the stream
    int freeCount = threads;        // at most threads tasks run at a time: one is always free
    const int ahead = 4 * threads;  // formatted chunks waiting at most
    thr_for(chunkCount, threads, [&](int k) {
      std::unique_lock<std::mutex> lock(mutex);
      // Each running task takes a shadow of its own for the chunk and gives it back after.
      const int shadow = freeShadows[--freeCount];
      Shadow* s = &shadows[shadow];
      progress.wait(lock, [&] { return k < next + ahead || failedChunk <= k; });
      const bool skip = failedChunk <= k;
      lock.unlock();
      Chunk* c = &chunks[k];
      if (!skip) {
        std::FILE* f = open_memstream(&c->text, &c->length);
        c->failed = !f;
        if (f) {
          s->writer->file = f;
          const int first = 1 + k * chunkTuples, last = std::min(n, first + chunkTuples);
          Attribute* const* atts = s->attributes;
          const int m = set->count;
          // The lines straight from the tuples where the record writer takes the mode, else
          // through the instances of the shadow.
          attset_detail::RecordWriter lines;
          const bool direct = lines.start(&s->set, s->writer, records, a);
          for (int i = first; i < last && !c->failed; ++i) {
            table_detail::prefetch_ahead(tuples, i, last);
            const Tuple* t = tuples[i];
            if (t->set != set) {
              c->failed = true;  // tab_write writes such a tuple through its own set
              break;
            }
            if (direct) {
              c->failed = lines.write(t->values, t->weight) != 0;
              continue;
            }
            for (int j = 0; j < m; ++j) atts[j]->instance = t->values[j];
            s->set.weight = t->weight;
            c->failed = as_vwrite(&s->set, s->writer, records, a) != 0;
          }
          if (direct) lines.flush();
          c->failed = (std::fclose(f) != 0) || c->failed;
          s->writer->file = nullptr;
        }
      }
      lock.lock();
      freeShadows[freeCount++] = shadow;
      c->ready = true;
      if (c->failed && k < failedChunk) failedChunk = k;
      if (writing) return;
      writing = true;
      while (next < chunkCount && chunks[next].ready && next < failedChunk) {
        Chunk* out = &chunks[next];
        lock.unlock();
        std::fwrite(out->text, 1, out->length, writer->file);
        std::free(out->text);
        out->text = nullptr;
        lock.lock();
        ++next;
        progress.notify_all();
      }
      writing = false;
      progress.notify_all();
    });
    for (int k = 0; k < chunkCount; ++k) std::free(chunks[k].text);
  } else {
    failedChunk = 0;
  }
  for (int i = 0; i < made; ++i) free_shadow(&shadows[i]);
  mem_free(shadows);
  mem_free(freeShadows);
  mem_free(chunks);

  // From the first chunk that failed on, the sequential writer; else the set ends with the
  // last tuple's values, as after tab_write.
  for (int i = 1 + failedChunk * chunkTuples; i < n; ++i) {
    table_detail::prefetch_ahead(tuples, i, n);
    tpl_toas(tuples[i]);
    if (const int r = as_vwrite(set, writer, records, a); r < 0) return r;
  }
  if (failedChunk == chunkCount) tpl_toas(tuples[n - 1]);
  return std::ferror(writer->file);
}

}  // namespace tabkit
