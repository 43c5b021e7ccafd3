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
//
// Quoted fields need no care of their own: a chunk edge inside a quoted field leaves the chunk
// before it ending inside the quotes, a format error, so the sequential reader reads on from
// that chunk (chunk 0 starts at a record, and every chunk read without failure ends at one).
//
// Progress: with a block hook on the caller's reader, the chunk readers count their blocks
// into a shared total, and on the calling thread the caller's reader shows that total as its
// bytesRead and calls its hook (the hook never runs on another thread).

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

#include "table/parallel_impl.h"
#include "table/table.h"
#include "util/memory.h"
#include "util/threads.h"

namespace tabkit {

namespace {

// A rest of the file below this size is read sequentially: starting the threads, cloning the
// set per chunk and joining the domains cost more than they save there.
constexpr std::int64_t kMinParallelBytes = std::int64_t{1} << 20;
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

// Gives reader the counters of a reader that stands at the start of a record of a fresh input
// (its character classes and name are kept).
void restart(TableReader* reader) {
  reader->lastChar = -1;
  reader->lastResult = ReadResult::EndOfFile;
  reader->fieldLength = 0;
  reader->recordNumber = 1;
  reader->fieldNumber = 0;
  reader->fieldText[0] = '\0';
  reader->readPos = reader->readEnd = 0;
}

constexpr bool is_nominal(AttributeType type) {
  return type != AttributeType::Integer && type != AttributeType::Real;
}

// Weights whose sums are exact in a double in any order: whole numbers of at most 2^24 in
// magnitude, no negative zero (so a total of up to 2^28 of them never rounds).
bool exact_weight(float w) {
  return w == std::trunc(w) && std::fabs(w) <= 16777216.0f && !(w == 0 && std::signbit(w));
}

// One chunk of the file and what reading it gave.
struct ParallelRead;

struct Chunk {
  ParallelRead* read = nullptr;  // the read it belongs to (progress)
  std::uint64_t reported = 0;    // the chunk reader's bytesRead when last counted
  std::int64_t begin = 0;
  std::int64_t end = 0;
  AttributeSet* set = nullptr;    // clone of the caller's set, with the chunk's new values
  TableReader* reader = nullptr;  // kept for the last chunk only (its end state is the end state)
  Tuple** tuples = nullptr;       // the chunk's tuples in record order (values: clone ids)
  int count = 0;
  int capacity = 0;
  bool handedOver = false;     // the tuples are in the table
  int result = 0;              // 0: read to the end of the chunk; else it failed
  std::size_t records = 0;     // records of the chunk, comment records included
  double weightSum = 0;        // sum of the weights, from 0, in record order
  bool exactWeights = true;    // every weight is an exact_weight
  int** maps = nullptr;        // per attribute: clone id -> set id, or null for identity
  int* lastPresent = nullptr;  // per attribute: last tuple with a non-null value, or -1
};

struct ParallelRead {
  Table* table;
  AttributeSet* set;
  TableReader* reader;
  ReadMode records;
  ReadArgs args;
  int fd;
  const bool* readAtt;  // attributes the record calls read
  Chunk* chunks;
  int chunkCount;
  std::thread::id caller;              // the thread that called tab_readall
  std::uint64_t base;                  // reader->bytesRead before the first chunk's first byte
  std::atomic<std::uint64_t> done{0};  // bytes the chunk readers have taken from the file
};

// Frees a chunk's reader, whose null texts are the caller's reader's.
void delete_chunk_reader(TableReader* reader) {
  reader->nullTexts = nullptr;
  reader->nullTextCount = 0;
  trd_delete(reader, 0);
}

// The chunk readers' block hook: counts the block; on the calling thread, shows the total as
// the caller's reader's bytesRead and calls its hook.
void chunk_block(TableReader* chunkReader, void* data) {
  auto* c = static_cast<Chunk*>(data);
  ParallelRead* p = c->read;
  const std::uint64_t block = chunkReader->bytesRead - c->reported;
  c->reported = chunkReader->bytesRead;
  const std::uint64_t done = p->done.fetch_add(block, std::memory_order_relaxed) + block;
  if (std::this_thread::get_id() != p->caller) return;
  TableReader* reader = p->reader;
  reader->bytesRead = std::max(reader->bytesRead, p->base + done);
  reader->blockHook(reader, reader->blockData);
}

void free_chunk(Chunk* c, int attributes) {
  if (!c->handedOver)
    for (int i = 0; i < c->count; ++i) mem_free(c->tuples[i]);
  mem_free(c->tuples);
  if (c->maps) {
    for (int i = 0; i < attributes; ++i) mem_free(c->maps[i]);
    mem_free(c->maps);
  }
  mem_free(c->lastPresent);
  if (c->set) as_delete(c->set);
  if (c->reader) delete_chunk_reader(c->reader);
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
  auto* t = static_cast<Tuple*>(mem_malloc(tpl_size(static_cast<std::size_t>(n))));
  if (!t) return -1;
  Attribute* const* atts = set->attributes;
  for (int i = 0; i < n; ++i) t->values[i] = atts[i]->instance;
  t->set = owner;
  t->table = nullptr;
  t->index = -1;
  t->mark = 0;
  t->weight = set->weight;
  c->tuples[c->count++] = t;
  c->weightSum += t->weight;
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
  std::memcpy(c->reader, p->reader, offsetof(TableReader, readBuffer));
  restart(c->reader);
  // Not 0 past the first byte of the file: a byte-order mark is skipped only there.
  c->reader->bytesRead = c->reported = static_cast<std::uint64_t>(c->begin);
  c->read = p;
  c->reader->blockHook = p->reader->blockHook ? chunk_block : nullptr;
  c->reader->blockData = c;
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
    delete_chunk_reader(c->reader);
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
  while (capacity < count) {
    capacity += capacity <= 256 ? 256 : capacity / 2;
    if (capacity > INT32_MAX) capacity = INT32_MAX;
  }
  return capacity;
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

  // The bytes before start were taken from the stream and counted already.
  const std::uint64_t counted = reader->bytesRead - (reader->readEnd - reader->readPos);
  ParallelRead p{table,  set,     reader, records,    args,
                 fd,     readAtt, chunks, chunkCount, std::this_thread::get_id(),
                 counted};
  thr_for(chunkCount, threads, [&p](int i) { read_chunk(&p, i); });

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
  bool exact = table->totalWeight == std::trunc(table->totalWeight) &&
               std::fabs(table->totalWeight) < 4503599627370496.0;  // 2^52
  for (int k = 0; k < joined && exact; ++k) exact = chunks[k].exactWeights;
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

  const std::size_t firstRecord = reader->recordNumber;
  if (result == 0 && joined == chunkCount) {
    // Read to the end: the reader ends as the last chunk's reader did.
    const TableReader* last = chunks[chunkCount - 1].reader;
    reader->lastChar = last->lastChar;
    reader->lastResult = last->lastResult;
    reader->fieldLength = last->fieldLength;
    std::memcpy(reader->fieldText, last->fieldText, sizeof reader->fieldText);
    reader->fieldNumber = last->fieldNumber;
    reader->recordNumber = firstRecord + recordsJoined;
    reader->readPos = last->readPos;
    reader->readEnd = last->readEnd;
    std::memcpy(reader->readBuffer, last->readBuffer, sizeof reader->readBuffer);
    reader->bytesRead = counted + static_cast<std::uint64_t>(end - start);
    fseeko(reader->file, 0, SEEK_END);
    std::fgetc(reader->file);  // the stream is at its end, as after reading it
    set->reader = reader;
    set->lastError = err_code(ErrorCode::EndOfInput);
  } else if (result == 0) {
    // Read on from the first chunk not joined: the sequential reader meets its failure.
    fseeko(reader->file, static_cast<off_t>(chunks[joined].begin), SEEK_SET);
    restart(reader);
    reader->recordNumber = firstRecord + recordsJoined;
    reader->bytesRead = counted + static_cast<std::uint64_t>(chunks[joined].begin - start);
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
