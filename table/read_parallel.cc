// read_parallel: tab_readall, the records of a seekable file read on all threads.
//
// The rest of the file is cut into chunks at bytes that end a record wherever the reader meets
// them. Every chunk is read by the ordinary record reader, through a reader of its own over
// that byte range and a clone of the set, into tuples of its own; the clones' domains then
// join the set's domains in chunk order, so that every value gets the identifier it gets when
// the file is read from start to end (its first appearance), and the tuples are renumbered and
// appended. Where a chunk fails (a format error, a read error, memory), the chunks before it
// join, and the file is read from that chunk's first byte on by the sequential reader, which
// then meets the same failure with the same message and position and leaves the same state.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "table/attset_impl.h"
#include "table/growth_impl.h"
#include "table/parallel_impl.h"
#include "table/table.h"
#include "table/tabread_impl.h"
#include "table/tuple_arena.h"
#include "util/memory.h"
#include "util/threads.h"

namespace tabkit {

namespace {

// A rest of the file below this size is read sequentially: starting the threads, cloning the
// set per chunk and joining the domains cost more than they save there (10-column benchmark
// tables, 8 threads: 168 KB 1.4 ms sequential, 2.3 ms parallel; 504 KB 5.9 and 3.0 ms; 1 MB
// 11.4 and 4.0 ms).
constexpr std::int64_t kMinParallelBytes = std::int64_t{512} << 10;
// Bytes per chunk: small enough that the threads finish close together, large enough that the
// per-chunk costs (set clone, reader, domain join) stay small.
constexpr std::int64_t kChunkBytes = std::int64_t{2} << 20;

std::atomic<std::int64_t> g_minParallelBytes{kMinParallelBytes};
std::atomic<std::int64_t> g_chunkBytes{kChunkBytes};
// Bytes read at a time while looking for a chunk edge.
constexpr std::size_t kProbeBytes = 4096;

constexpr int kRecordBit = static_cast<int>(CharClass::RecordSeparator);
constexpr int kFieldBit = static_cast<int>(CharClass::FieldSeparator);
constexpr int kBlankBit = static_cast<int>(CharClass::Blank);

// A byte that ends a record in every place the reader can meet it: a record separator that is
// no blank (leading blanks and the blanks after a field separator would pass over it) and no
// field separator (an empty field ended by it would not end the record).
bool is_edge(const TableReader* reader, unsigned char c) {
  return (reader->classes[c] & (kRecordBit | kFieldBit | kBlankBit)) == kRecordBit;
}

// pread until n bytes or the end; the count read, or -1 on an error.
std::int64_t read_at(int fd, unsigned char* buffer, std::size_t n, std::int64_t offset) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r =
        ::pread(fd, buffer + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return static_cast<std::int64_t>(done);
}

// The offset after the first edge byte at or after from (below end), or end if there is none
// or the file cannot be read (the chunk then reaches further; a read error shows when the
// chunk itself is read).
std::int64_t next_edge(const TableReader* reader, int fd, std::int64_t from, std::int64_t end) {
  unsigned char probe[kProbeBytes];
  while (from < end) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - from, kProbeBytes));
    const std::int64_t n = read_at(fd, probe, want, from);
    if (n <= 0) return end;
    for (std::int64_t i = 0; i < n; ++i)
      if (is_edge(reader, probe[i])) return from + i + 1;
    from += n;
  }
  return end;
}

// The byte range of one chunk as a read-only stream (a cookie stream over pread, so that the
// chunks share the caller's descriptor without moving its offset).
struct ChunkSource {
  int fd;
  std::int64_t pos;
  std::int64_t end;
};

ssize_t source_read(void* cookie, char* buffer, std::size_t size) {
  auto* s = static_cast<ChunkSource*>(cookie);
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
      s->end - s->pos, static_cast<std::int64_t>(std::min<std::size_t>(size, SSIZE_MAX))));
  if (want == 0) return 0;
  const std::int64_t n = read_at(s->fd, reinterpret_cast<unsigned char*>(buffer), want, s->pos);
  if (n < 0) return -1;
  s->pos += n;
  return static_cast<ssize_t>(n);
}

std::FILE* open_source(ChunkSource* source) {
  cookie_io_functions_t io{};
  io.read = source_read;
  std::FILE* f = fopencookie(source, "rb", io);
  // A cookie stream hands its read function only as much as its buffer holds at a time: one
  // buffer of a reader block makes that one pread per block.
  if (f) std::setvbuf(f, nullptr, _IOFBF, ReadBufferSize);
  return f;
}

constexpr bool is_nominal(AttributeType type) {
  return type != AttributeType::Integer && type != AttributeType::Real;
}

// Weights whose sums are exact in a double in any order while the sum of their magnitudes stays
// below 2^53: whole numbers, no negative zero.
bool exact_weight(float w) { return w == std::trunc(w) && !(w == 0 && std::signbit(w)); }

// One chunk of the file and what reading it gave.
struct Chunk {
  std::int64_t begin = 0;
  std::int64_t end = 0;
  AttributeSet* set = nullptr;    // clone of the caller's set, with the chunk's new values
  TableReader* reader = nullptr;  // kept for the last chunk only (its end state is the end state)
  Tuple** tuples = nullptr;       // the chunk's tuples in record order (values: clone ids)
  int count = 0;
  int capacity = 0;
  bool handedOver = false;          // the tuples are in the table
  int result = 0;                   // 0: read to the end of the chunk; else it failed
  std::size_t records = 0;          // records of the chunk, comment records included
  double weightSum = 0;             // sum of the weights, from 0, in record order
  double magnitudes = 0;            // sum of the magnitudes of the weights
  bool exactWeights = true;         // every weight is an exact_weight
  int** maps = nullptr;             // per attribute: clone id -> set id, or null for identity
  int* lastPresent = nullptr;       // per attribute: last tuple with a non-null value, or -1
  TupleArena arena = {nullptr, 0};  // the chunk's own record blocks (tuple_arena.h)
};

struct ParallelRead {
  Table* table;
  AttributeSet* set;
  const TableReader* reader;
  ReadMode records;
  ReadArgs args;
  int fd;
  const bool* readAtt;  // attributes the record calls read
  Chunk* chunks;
  int chunkCount;
};

// Frees a chunk's reader, which shares the null texts of the caller's reader.
void drop_reader(TableReader* reader) {
  reader->nullTexts = nullptr;
  reader->nullTextCount = 0;
  trd_delete(reader, 0);
}

void free_chunk(Chunk* c, int attributes) {
  if (!c->handedOver)
    for (int i = 0; i < c->count; ++i) table_detail::release_tuple(c->tuples[i]);
  table_detail::arena_close(&c->arena);  // handed-over records keep their blocks alive
  mem_free(c->tuples);
  if (c->maps) {
    for (int i = 0; i < attributes; ++i) mem_free(c->maps[i]);
    mem_free(c->maps);
  }
  mem_free(c->lastPresent);
  if (c->set) as_delete(c->set);
  if (c->reader) drop_reader(c->reader);
  *c = Chunk{};
}

// Appends a tuple of the clone's current values and weight to the chunk: 0 or -1.
int append_chunk_tuple(Chunk* c, AttributeSet* owner) {
  const AttributeSet* set = c->set;
  const int n = set->count;
  if (c->count == c->capacity) {
    const int grown = c->capacity < 1024 ? 1024 : c->capacity + c->capacity / 2;
    Tuple** tuples = mem_realloc_n(c->tuples, static_cast<std::size_t>(grown));
    if (!tuples) return -1;
    c->tuples = tuples;
    c->capacity = grown;
  }
  Tuple* t = table_detail::arena_tuple(&c->arena, static_cast<std::size_t>(n));
  if (!t) return -1;
  Attribute* const* atts = set->attributes;
  for (int i = 0; i < n; ++i) t->values[i] = atts[i]->instance;
  t->set = owner;
  t->table = nullptr;
  t->index = -1;
  t->weight = set->weight;
  c->tuples[c->count++] = t;
  c->weightSum += t->weight;
  c->magnitudes += std::fabs(t->weight);
  c->exactWeights = c->exactWeights && exact_weight(t->weight);
  return 0;
}

// Reads chunk i into its clone and tuples.
void read_chunk(ParallelRead* p, int i) {
  Chunk* c = &p->chunks[i];
  c->result = -1;
  const int n = p->set->count;
  c->lastPresent = mem_alloc_n<int>(static_cast<std::size_t>(std::max(n, 1)));
  c->set = as_clone(p->set);
  c->reader = trd_create();
  if (!c->lastPresent || !c->set || !c->reader) return;
  // The caller's settings (classes, name, null texts); no progress calls from the chunks. The
  // byte count only tells whether the input's first block (with a byte-order mark) comes.
  std::memcpy(c->reader, p->reader, offsetof(TableReader, fieldBuffer));
  tabread_detail::own_text(c->reader);
  tabread_detail::restart(c->reader);
  c->reader->blockHook = nullptr;
  c->reader->bytesRead =
      c->begin == 0 ? p->reader->bytesRead : static_cast<std::uint64_t>(c->begin);
  ChunkSource source{p->fd, c->begin, c->end};
  c->reader->file = open_source(&source);
  if (!c->reader->file) return;
  int r;
  while ((r = as_vread(c->set, c->reader, p->records, p->args)) == 0) {
    if (append_chunk_tuple(c, p->set) != 0) {
      r = -1;
      break;
    }
  }
  std::fclose(c->reader->file);
  c->reader->file = nullptr;
  // The clone's value caches serve no other chunk: their memory goes now.
  for (int a = 0; a < c->set->count; ++a) attset_detail::forget_values(c->set->attributes[a]);
  c->records = c->reader->recordNumber - 1;
  c->result = r == err_code(ErrorCode::EndOfInput) ? 0 : -1;
  for (int a = 0; a < n; ++a) {
    int last = -1;
    if (p->readAtt[a]) {
      const AttributeType type = p->set->attributes[a]->type;
      for (int k = c->count - 1; k >= 0; --k) {
        if (!att_isnull(type, c->tuples[k]->values[a])) {
          last = k;
          break;
        }
      }
    }
    c->lastPresent[a] = last;
  }
  if (i != p->chunkCount - 1 || c->result != 0) {
    drop_reader(c->reader);
    c->reader = nullptr;
  }
}

// Joins the new values of chunk c into the set's domains (in the clone's identifier order,
// which is the order of first appearance in the chunk) and makes the identifier maps; widens
// the numeric ranges and widths. 0, or -1 if memory is exhausted.
int join_domains(ParallelRead* p, Chunk* c, const int* initialCounts) {
  AttributeSet* set = p->set;
  const int n = set->count;
  c->maps = mem_alloc_n<int*>(static_cast<std::size_t>(std::max(n, 1)));
  if (!c->maps) return -1;
  std::fill_n(c->maps, n, nullptr);
  for (int a = 0; a < n; ++a) {
    Attribute* att = set->attributes[a];
    const Attribute* local = c->set->attributes[a];
    if (!is_nominal(att->type)) {
      if (att->type == AttributeType::Integer) {
        att->min.n = std::min(att->min.n, local->min.n);
        att->max.n = std::max(att->max.n, local->max.n);
      } else {
        if (local->min.f < att->min.f) att->min.f = local->min.f;
        if (local->max.f > att->max.f) att->max.f = local->max.f;
      }
      if (att->valueWidth > 0 && att->valueWidth < local->valueWidth)
        att->valueWidth = att->valueLength = local->valueWidth;
      continue;
    }
    const int first = initialCounts[a];
    if (local->valueCount <= first) continue;
    int* map = nullptr;
    for (int id = first; id < local->valueCount; ++id) {
      if (att_valadd(att, local->values[id]->name, nullptr) < 0) return -1;
      const int to = att->instance.n;
      if (to != id && !map) {
        map = mem_alloc_n<int>(static_cast<std::size_t>(local->valueCount));
        if (!map) return -1;
        for (int k = 0; k < id; ++k) map[k] = k;
        c->maps[a] = map;
      }
      if (map) map[id] = to;
    }
  }
  return 0;
}

// The capacity the tuple array reaches when it grows one tuple at a time from capacity to hold
// count tuples (the growth rule of tab_resize).
std::int64_t grown_array(std::int64_t capacity, std::int64_t count) {
  auto c = static_cast<std::size_t>(capacity);
  while (c < static_cast<std::size_t>(count))
    c = std::min<std::size_t>(growth_detail::grown_capacity(c, c + 1, 256), INT32_MAX);
  return static_cast<std::int64_t>(c);
}

// The sequential reader lets a nominal domain that is full grow once more when any value of
// its column is read after it filled up (the value look-up makes room first). Gives the set's
// full domains that extra step where the chunks read such a value.
void grow_full_domains(ParallelRead* p, int joined, const int* initialCounts) {
  AttributeSet* set = p->set;
  static constexpr Instance kKnownOnly{};
  for (int a = 0; a < set->count; ++a) {
    Attribute* att = set->attributes[a];
    if (!is_nominal(att->type) || !p->readAtt[a] || att->valueCount == 0 ||
        static_cast<std::size_t>(att->valueCount) != att->valueCapacity)
      continue;
    // Where the domain filled: the first appearance of its last value, if this read added it.
    int fillChunk = -1, fillTuple = -1;
    const int lastId = att->valueCount - 1;
    if (att->valueCount > initialCounts[a]) {
      for (int k = 0; k < joined && fillChunk < 0; ++k) {
        const Chunk* c = &p->chunks[k];
        const Attribute* local = c->set->attributes[a];
        for (int id = initialCounts[a]; id < local->valueCount; ++id) {
          const int to = c->maps[a] ? c->maps[a][id] : id;
          if (to != lastId) continue;
          fillChunk = k;
          for (int t = 0; t < c->count; ++t) {
            if (c->tuples[t]->values[a].n == id) {
              fillTuple = t;
              break;
            }
          }
          break;
        }
      }
    }
    bool later = false;
    for (int k = std::max(fillChunk, 0); k < joined && !later; ++k)
      later = p->chunks[k].lastPresent[a] > (k == fillChunk ? fillTuple : -1);
    if (later) att_valadd(att, att->values[0]->name, &kKnownOnly);
  }
}

// Reads the records of the rest of the file on all threads, or returns 1 (nothing done) where
// that is not possible. Else the tab_read result.
int read_records_parallel(Table* table, TableReader* reader, ReadMode records,
                          const ReadArgs& args) {
#if !defined(__GLIBC__)
  return 1;
#else
  const int threads = thr_count();
  if (threads <= 1 || !reader->file || reader->lastResult == ReadResult::EndOfField) return 1;
  const int fd = fileno(reader->file);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  const off_t streamPos = ftello(reader->file);
  if (streamPos < 0) return 1;
  const std::int64_t start = static_cast<std::int64_t>(streamPos) -
                             static_cast<std::int64_t>(reader->readEnd - reader->readPos);
  const std::int64_t end = st.st_size;
  if (start < 0 || end - start < g_minParallelBytes.load(std::memory_order_relaxed)) return 1;
  for (int c = 0; c < 256; ++c)
    if (reader->classes[c] & static_cast<int>(CharClass::Quote))
      return 1;  // edges need quote parity
  bool anyEdge = false;
  for (int c = 0; c < 256 && !anyEdge; ++c)
    anyEdge = is_edge(reader, static_cast<unsigned char>(c));
  if (!anyEdge) return 1;

  AttributeSet* set = table->set;
  const int n = set->count;
  // The attributes a record call reads: mapped by the header (or all), in the range, and
  // not skipped by their mark.
  bool* readAtt = mem_alloc_n<bool>(static_cast<std::size_t>(std::max(n, 1)));
  int* initialCounts = mem_alloc_n<int>(static_cast<std::size_t>(std::max(n, 1)));
  Instance* initial = mem_alloc_n<Instance>(static_cast<std::size_t>(std::max(n, 1)));
  const std::int64_t chunkBytes = g_chunkBytes.load(std::memory_order_relaxed);
  const std::int64_t wanted = (end - start + chunkBytes - 1) / chunkBytes;
  const int planned =
      static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(wanted, threads), 1 << 20));
  Chunk* chunks = mem_alloc_n<Chunk>(static_cast<std::size_t>(planned));
  if (!readAtt || !initialCounts || !initial || !chunks) {
    mem_free(readAtt);
    mem_free(initialCounts);
    mem_free(initial);
    mem_free(chunks);
    return 1;
  }
  {
    int first = 0, last = n;
    if (has(records, ReadMode::AttributeRange)) {
      last = args.first + std::min(n - args.first, args.count);
      first = std::max(args.first, 0);
    }
    std::fill_n(readAtt, n, false);
    auto mark = [&](int index) {
      if (index < first || index >= last) return;
      if (has(records, ReadMode::UseMarks) && set->attributes[index]->mark < 0) return;
      readAtt[index] = true;
    };
    if (set->fieldCount > 0) {
      for (int j = 0; j < set->fieldCount; ++j) mark(set->columnMap[j]);
    } else {
      for (int a = 0; a < n; ++a) mark(a);
    }
    for (int a = 0; a < n; ++a) {
      initialCounts[a] = set->attributes[a]->valueCount;
      initial[a] = set->attributes[a]->instance;
    }
  }
  const float initialWeight = set->weight;

  // Chunk edges: the first edge byte at or after each planned offset.
  int chunkCount = 0;
  {
    std::int64_t from = start;
    for (int k = 0; k < planned && from < end; ++k) {
      std::int64_t to =
          k == planned - 1
              ? end
              : next_edge(reader, fd, start + (end - start) * (k + 1) / planned - 1, end);
      if (to <= from) continue;
      Chunk* c = new (&chunks[chunkCount++]) Chunk{};
      c->begin = from;
      c->end = to;
      from = to;
    }
  }

  // The chunks copy their settings from a snapshot of the reader, so that the calling thread may
  // make the progress calls on the reader itself while the chunks are read.
  TableReader* settings = trd_create();
  if (!settings) {
    mem_free(readAtt);
    mem_free(initialCounts);
    mem_free(initial);
    mem_free(chunks);
    return 1;
  }
  std::memcpy(settings, reader, offsetof(TableReader, fieldBuffer));
  tabread_detail::own_text(settings);
  const auto block = static_cast<std::int64_t>(ReadBufferSize);
  const std::uint64_t bytesBefore = reader->bytesRead;
  // Progress: the block calls tab_read would make for the blocks before the first chunk not yet
  // read, made by the calling thread between its chunks (never more than tab_read makes; the
  // rest follow once every chunk is read).
  std::int64_t nextBlock = streamPos;  // the first block whose call is not made yet
  std::atomic<bool>* done =
      reader->blockHook ? new (std::nothrow) std::atomic<bool>[static_cast<std::size_t>(chunkCount)]
                        : nullptr;
  if (done)
    for (int k = 0; k < chunkCount; ++k) done[k].store(false, std::memory_order_relaxed);
  int readChunks = 0;  // the chunks read to their end before the first one not read
  const std::thread::id caller = std::this_thread::get_id();
  ParallelRead p{table, set, settings, records, args, fd, readAtt, chunks, chunkCount};
  thr_for(chunkCount, threads, [&](int i) {
    read_chunk(&p, i);
    if (!done) return;
    done[i].store(true, std::memory_order_release);
    if (std::this_thread::get_id() != caller) return;
    while (readChunks < chunkCount && done[readChunks].load(std::memory_order_acquire) &&
           chunks[readChunks].result == 0)
      ++readChunks;
    const std::int64_t readTo = readChunks < chunkCount ? chunks[readChunks].begin : end;
    for (; nextBlock + block <= readTo; nextBlock += block) {
      reader->bytesRead = bytesBefore + static_cast<std::uint64_t>(nextBlock + block - streamPos);
      reader->blockHook(reader, reader->blockData);
    }
  });
  delete[] done;
  p.reader = reader;
  drop_reader(settings);

  // Join the chunks that were read to their end, in order, up to the first that failed.
  int joined = 0;
  while (joined < chunkCount && chunks[joined].result == 0) {
    if (join_domains(&p, &chunks[joined], initialCounts) != 0) break;
    ++joined;
  }
  std::int64_t total = 0;
  std::size_t recordsJoined = 0;
  for (int k = 0; k < joined; ++k) {
    total += chunks[k].count;
    recordsJoined += chunks[k].records;
  }
  int result = 0;
  const std::int64_t newCount = table->count + total;
  if (newCount > INT32_MAX ||
      (newCount > table->capacity &&
       tab_resize(table, static_cast<int>(grown_array(table->capacity, newCount))) < 0)) {
    // The tuple array cannot hold them: the read ends out of memory.
    result = -1;
    joined = 0;
  }
  if (joined > 0) grow_full_domains(&p, joined, initialCounts);

  // Renumber and append the joined tuples (in parallel: every chunk has its own slots).
  std::int64_t base = table->count;
  std::int64_t* bases = mem_alloc_n<std::int64_t>(static_cast<std::size_t>(std::max(joined, 1)));
  if (!bases) {
    result = -1;
    joined = 0;
  }
  for (int k = 0; k < joined; ++k) {
    bases[k] = base;
    base += chunks[k].count;
  }
  thr_for(joined, threads, [&](int k) {
    Chunk* c = &chunks[k];
    int* const* maps = c->maps;
    Tuple** out = table->tuples + bases[k];
    for (int t = 0; t < c->count; ++t) {
      Tuple* tuple = c->tuples[t];
      for (int a = 0; a < n; ++a) {
        if (maps[a] && tuple->values[a].n >= 0) tuple->values[a].n = maps[a][tuple->values[a].n];
      }
      tuple->table = table;
      tuple->index = static_cast<int>(bases[k] + t);
      out[t] = tuple;
    }
    c->handedOver = true;  // the table owns them now
  });
  mem_free(bases);

  // The sum of the weights as the sequential reader forms it, tuple by tuple; the chunk sums
  // give the same where every partial sum is exact.
  const int oldCount = table->count;
  table->count = static_cast<int>(oldCount + (joined > 0 ? total : 0));
  double magnitudes = std::fabs(table->totalWeight);
  bool exact = table->totalWeight == std::trunc(table->totalWeight);
  for (int k = 0; k < joined && exact; ++k) {
    exact = chunks[k].exactWeights;
    magnitudes += chunks[k].magnitudes;
  }
  exact = exact && magnitudes < 4503599627370496.0;  // 2^52: every partial sum is exact
  if (exact) {
    for (int k = 0; k < joined; ++k)
      if (chunks[k].count > 0) table->totalWeight += chunks[k].weightSum;
  } else {
    for (int i = oldCount; i < table->count; ++i) table->totalWeight += table->tuples[i]->weight;
  }

  // The set's instances and weight: those of the last record read.
  for (int a = 0; a < n; ++a) set->attributes[a]->instance = initial[a];
  set->weight = initialWeight;
  if (table->count > oldCount) {
    const Tuple* lastTuple = table->tuples[table->count - 1];
    for (int a = 0; a < n; ++a) set->attributes[a]->instance = lastTuple->values[a];
    set->weight = lastTuple->weight;
  }

  // The reader takes the stream's blocks as tab_read takes them, from streamPos on in blocks of
  // ReadBufferSize: the progress calls for the blocks read, the byte count, and the last
  // block in the buffer.
  const std::size_t firstRecord = reader->recordNumber;
  const std::size_t bufferedEnd = reader->readEnd;
  const std::int64_t upTo = joined < chunkCount ? chunks[joined].begin : end;
  if (result == 0) {
    for (std::int64_t b = nextBlock; b < upTo; b += block) {
      if (joined < chunkCount && b + block > upTo) break;  // read again by tab_read
      reader->bytesRead =
          bytesBefore + static_cast<std::uint64_t>(std::min(b + block, end) - streamPos);
      if (reader->blockHook) reader->blockHook(reader, reader->blockData);
    }
  }
  if (result == 0 && joined == chunkCount) {
    // Read to the end: the reader ends as the last chunk's reader did, at the end of the last
    // block.
    const TableReader* last = chunks[chunkCount - 1].reader;
    reader->lastChar = last->lastChar;
    reader->lastResult = last->lastResult;
    // The last field text is that of the end of the input: empty.
    reader->fieldLength = 0;
    reader->fieldText[0] = '\0';
    reader->fieldQuoted = last->fieldQuoted;
    reader->fieldNumber = last->fieldNumber;
    reader->recordNumber = firstRecord + recordsJoined;
    if (end > streamPos) {
      const std::int64_t lastBlock = streamPos + (end - streamPos - 1) / block * block;
      const std::int64_t got =
          read_at(fd, reader->readBuffer, static_cast<std::size_t>(end - lastBlock), lastBlock);
      reader->readPos = reader->readEnd = got > 0 ? static_cast<std::size_t>(got) : 0;
    } else {
      reader->readPos = reader->readEnd = bufferedEnd;  // the block it holds was the last
    }
    fseeko(reader->file, static_cast<off_t>(end), SEEK_SET);
    std::fgetc(reader->file);  // the stream is at its end, as after reading it
    set->reader = reader;
    set->lastError = err_code(ErrorCode::EndOfInput);
  } else if (result == 0) {
    // Read on from the first chunk not joined: the sequential reader meets its failure. Its
    // block starts where tab_read's block holding that chunk's first byte starts.
    const std::int64_t begin = chunks[joined].begin;
    const std::size_t bufferedPos = reader->readPos;
    tabread_detail::restart(reader);
    reader->recordNumber = firstRecord + recordsJoined;
    if (begin < streamPos) {
      // Still in the block the reader holds.
      reader->readPos = bufferedPos + static_cast<std::size_t>(begin - start);
      reader->readEnd = bufferedEnd;
    } else {
      const std::int64_t from = streamPos + (begin - streamPos) / block * block;
      reader->bytesRead = bytesBefore + static_cast<std::uint64_t>(from - streamPos);
      fseeko(reader->file, static_cast<off_t>(from), SEEK_SET);
      if (trd_getc(reader) >= 0)
        reader->readPos = std::max(reader->readPos - 1, static_cast<std::size_t>(begin - from));
    }
    result = 1;
  }
  for (int k = 0; k < chunkCount; ++k) free_chunk(&chunks[k], n);
  mem_free(chunks);
  mem_free(readAtt);
  mem_free(initialCounts);
  mem_free(initial);
  return result == 1 ? tab_vread(table, reader, records, args) : result;
#endif
}

}  // namespace

void parallel_detail::set_read_sizes(std::int64_t minParallelBytes, std::int64_t chunkBytes) {
  g_minParallelBytes.store(minParallelBytes > 0 ? minParallelBytes : kMinParallelBytes,
                           std::memory_order_relaxed);
  g_chunkBytes.store(chunkBytes > 0 ? chunkBytes : kChunkBytes, std::memory_order_relaxed);
}

int tab_readall(Table* table, TableReader* reader, ReadMode mode, const ReadArgs* args) {
  const ReadArgs a = args ? *args : ReadArgs{};
  if (thr_count() <= 1 || has(mode, ReadMode::FirstRecordOnly))
    return tab_vread(table, reader, mode, a);
  const ReadMode records =
      mode & ~(ReadMode::Header | ReadMode::DefaultHeader | ReadMode::FirstRecordOnly);
  if (has(mode, ReadMode::Header | ReadMode::DefaultHeader)) {
    // The header (with the first record of a default header) as tab_read reads it.
    const int r = tab_vread(table, reader, mode | ReadMode::FirstRecordOnly, a);
    if (r != 0) return r;
  }
  const int r = read_records_parallel(table, reader, records, a);
  return r == 1 ? tab_vread(table, reader, records, a) : r;
}

}  // namespace tabkit
