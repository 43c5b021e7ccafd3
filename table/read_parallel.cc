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
#include "table/field_scanner.h"
#include "table/growth_impl.h"
#include "table/parallel_impl.h"
#include "table/read_plan.h"
#include "table/table.h"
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
  bool handedOver = false;   // the tuples are in the table
  int result = 0;            // 0: read to the end of the chunk; else it failed
  std::size_t records = 0;   // records of the chunk, comment records included
  std::size_t cutCount = 0;  // fields cut, and the position of the first in the chunk
  std::size_t cutRecord = 0, cutField = 0;
  double weightSum = 0;             // sum of the weights, from 0, in record order
  double magnitudes = 0;            // sum of the magnitudes of the weights
  bool exactWeights = true;         // every weight is an exact_weight
  int** maps = nullptr;             // per attribute: clone id -> set id, or null for identity
  int* lastPresent = nullptr;       // per attribute: last tuple with a non-null value, or -1
  TupleArena arena = {nullptr, 0};  // the chunk's own record blocks (tuple_arena.h)
};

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
  if (c->reader) trd_delete(c->reader, 0);
  *c = Chunk{};
}

// Where the rest of the input lies: the stream's descriptor, the file offset of the reader's
// next byte (start), the stream's own offset (streamPos, the end of the reader's block) and the
// file's end.
struct Input {
  int fd;
  std::int64_t start;
  std::int64_t streamPos;
  std::int64_t end;
};

// The input of a reader whose rest can be read in parallel: a regular file without quote
// characters (a chunk edge would need the quote parity) and with an edge byte. False where
// that is not so.
bool parallel_input(const TableReader* reader, Input* in) {
  if (!reader->file || reader->lastResult == ReadResult::EndOfField) return false;
  const int fd = fileno(reader->file);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const off_t streamPos = ftello(reader->file);
  if (streamPos < 0) return false;
  in->fd = fd;
  in->streamPos = static_cast<std::int64_t>(streamPos);
  in->start = in->streamPos - static_cast<std::int64_t>(reader->readEnd - reader->readPos);
  in->end = st.st_size;
  if (in->start < 0 || in->end - in->start < g_minParallelBytes.load(std::memory_order_relaxed))
    return false;
  bool anyEdge = false;
  for (int c = 0; c < 256; ++c) {
    if (reader->classes[c] & static_cast<int>(CharClass::Quote)) return false;
    anyEdge = anyEdge || is_edge(reader, static_cast<unsigned char>(c));
  }
  return anyEdge;
}

// One parallel read: the caller's objects, the input, and the scratch memory it owns (freed by
// its destructor, the chunks with whatever they still hold).
class ParallelRead {
 public:
  ParallelRead(Table* table, TableReader* reader, ReadMode records, const ReadArgs& args,
               const Input& in)
      : table_(table),
        set_(table->set),
        reader_(reader),
        records_(records),
        args_(args),
        in_(in),
        n_(set_->count),
        oldCount_(table->count),
        initialWeight_(set_->weight),
        bytesBefore_(reader->bytesRead) {}
  ParallelRead(const ParallelRead&) = delete;
  ParallelRead& operator=(const ParallelRead&) = delete;
  ~ParallelRead();

  // Allocates the scratch memory, notes what the set holds before the read and plans the
  // chunks for threads threads. False if memory is exhausted (nothing read yet).
  bool prepare(int threads);
  // Reads every chunk on threads threads, the calling thread making the progress calls.
  void read_chunks(int threads);
  // Joins the domains of the chunks read to their end, in order, up to the first that failed
  // (or cannot join), and makes room for their tuples. Returns 0, or -1 if memory is exhausted.
  int join_chunks();
  // Renumbers and appends the joined tuples on threads threads and adds their weights. Returns
  // 0, or -1 if memory is exhausted (nothing appended).
  int append_tuples(int threads);
  // Gives the set the instances and weight of the last record read (those before the read if
  // none was appended).
  void restore_set();
  // Leaves the reader as tab_read leaves it: at the end of the input when every chunk joined
  // (returns 0), else at the first byte of the first chunk not joined with its counters as
  // there (returns 1: the sequential reader reads on from there).
  int finish_reader();

 private:
  void read_chunk(int i);
  int join_domains(Chunk* c);
  void grow_full_domains();
  void add_weights();
  void take_cuts(const Chunk& c, std::size_t recordBase);

  Table* table_;
  AttributeSet* set_;
  TableReader* reader_;
  ReadMode records_;
  ReadArgs args_;
  Input in_;
  int n_;         // attributes
  int oldCount_;  // tuples before the read
  float initialWeight_;
  std::uint64_t bytesBefore_;        // the reader's byte count before the read
  TableReader* settings_ = nullptr;  // what the chunks' readers are cloned from
  bool* readAtt_ = nullptr;          // attributes the record calls read
  int* initialCounts_ = nullptr;     // domain sizes before the read
  Instance* initial_ = nullptr;      // instances before the read
  Chunk* chunks_ = nullptr;
  int planned_ = 0;             // chunks allocated
  int chunkCount_ = 0;          // chunks made
  int joined_ = 0;              // chunks joined, from the first
  std::int64_t total_ = 0;      // tuples of the joined chunks
  std::int64_t nextBlock_ = 0;  // the first block whose progress call is not made yet
};

ParallelRead::~ParallelRead() {
  for (int k = 0; k < chunkCount_; ++k) free_chunk(&chunks_[k], n_);
  mem_free(chunks_);
  mem_free(readAtt_);
  mem_free(initialCounts_);
  mem_free(initial_);
  if (settings_) trd_delete(settings_, 0);
}

bool ParallelRead::prepare(int threads) {
  const auto slots = static_cast<std::size_t>(std::max(n_, 1));
  readAtt_ = mem_alloc_n<bool>(slots);
  initialCounts_ = mem_alloc_n<int>(slots);
  initial_ = mem_alloc_n<Instance>(slots);
  const std::int64_t chunkBytes = g_chunkBytes.load(std::memory_order_relaxed);
  const std::int64_t wanted = (in_.end - in_.start + chunkBytes - 1) / chunkBytes;
  planned_ =
      static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(wanted, threads), 1 << 20));
  chunks_ = mem_alloc_n<Chunk>(static_cast<std::size_t>(planned_));
  // The chunks clone their readers from a copy of the caller's, so that the calling thread
  // may make the progress calls on the reader itself while the chunks are read.
  settings_ = trd_clone(reader_);
  if (!readAtt_ || !initialCounts_ || !initial_ || !chunks_ || !settings_) return false;

  // The attributes a record call reads: mapped by the header (or all), as the plan says.
  const read_detail::ReadPlan plan = read_detail::make_plan(set_, records_, args_);
  std::fill_n(readAtt_, n_, false);
  const auto mark = [&](int index) {
    if (read_detail::reads(plan, set_, index)) readAtt_[index] = true;
  };
  if (set_->fieldCount > 0) {
    for (int j = 0; j < set_->fieldCount; ++j) mark(set_->columnMap[j]);
  } else {
    for (int a = 0; a < n_; ++a) mark(a);
  }
  for (int a = 0; a < n_; ++a) {
    initialCounts_[a] = set_->attributes[a]->valueCount;
    initial_[a] = set_->attributes[a]->instance;
  }

  // Chunk edges: the first edge byte at or after each planned offset.
  std::int64_t from = in_.start;
  for (int k = 0; k < planned_ && from < in_.end; ++k) {
    const std::int64_t to =
        k == planned_ - 1
            ? in_.end
            : next_edge(reader_, in_.fd, in_.start + (in_.end - in_.start) * (k + 1) / planned_ - 1,
                        in_.end);
    if (to <= from) continue;
    Chunk* c = new (&chunks_[chunkCount_++]) Chunk{};
    c->begin = from;
    c->end = to;
    from = to;
  }
  return true;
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

// Reads chunk i into its clone and tuples (on a worker thread).
void ParallelRead::read_chunk(int i) {
  Chunk* c = &chunks_[i];
  c->result = -1;
  c->lastPresent = mem_alloc_n<int>(static_cast<std::size_t>(std::max(n_, 1)));
  c->set = as_clone(set_);
  c->reader = trd_clone(settings_);
  if (!c->lastPresent || !c->set || !c->reader) return;
  // The byte count only tells whether the input's first block (with a byte-order mark) comes.
  c->reader->bytesRead = c->begin == 0 ? bytesBefore_ : static_cast<std::uint64_t>(c->begin);
  ChunkSource source{in_.fd, c->begin, c->end};
  c->reader->file = open_source(&source);
  if (!c->reader->file) return;
  int r;
  while ((r = as_vread(c->set, c->reader, records_, args_)) == 0) {
    if (append_chunk_tuple(c, set_) != 0) {
      r = -1;
      break;
    }
  }
  std::fclose(c->reader->file);
  c->reader->file = nullptr;
  // The clone's value caches serve no other chunk: their memory goes now.
  for (int a = 0; a < c->set->count; ++a) attset_detail::forget_values(c->set->attributes[a]);
  c->records = c->reader->recordNumber - 1;
  c->cutCount = c->reader->cutCount;
  c->cutRecord = c->reader->cutRecord;
  c->cutField = c->reader->cutField;
  c->result = r == err_code(ErrorCode::EndOfInput) ? 0 : -1;
  for (int a = 0; a < n_; ++a) {
    int last = -1;
    if (readAtt_[a]) {
      const AttributeType type = set_->attributes[a]->type;
      for (int k = c->count - 1; k >= 0; --k) {
        if (!att_isnull(type, c->tuples[k]->values[a])) {
          last = k;
          break;
        }
      }
    }
    c->lastPresent[a] = last;
  }
  if (i != chunkCount_ - 1 || c->result != 0) {
    trd_delete(c->reader, 0);
    c->reader = nullptr;
  }
}

void ParallelRead::read_chunks(int threads) {
  TableReader* reader = reader_;
  const auto block = static_cast<std::int64_t>(ReadBufferSize);
  // Progress: the block calls tab_read would make for the blocks before the first chunk not yet
  // read, made by the calling thread between its chunks (never more than tab_read makes; the
  // rest follow once every chunk is read).
  nextBlock_ = in_.streamPos;
  std::atomic<bool>* done = reader->blockHook
                                ? new (std::nothrow)
                                      std::atomic<bool>[static_cast<std::size_t>(chunkCount_)]
                                : nullptr;
  if (done)
    for (int k = 0; k < chunkCount_; ++k) done[k].store(false, std::memory_order_relaxed);
  int readChunks = 0;  // the chunks read to their end before the first one not read
  const std::thread::id caller = std::this_thread::get_id();
  thr_for(chunkCount_, threads, [&](int i) {
    read_chunk(i);
    if (!done) return;
    done[i].store(true, std::memory_order_release);
    if (std::this_thread::get_id() != caller) return;
    while (readChunks < chunkCount_ && done[readChunks].load(std::memory_order_acquire) &&
           chunks_[readChunks].result == 0)
      ++readChunks;
    const std::int64_t readTo = readChunks < chunkCount_ ? chunks_[readChunks].begin : in_.end;
    for (; nextBlock_ + block <= readTo; nextBlock_ += block) {
      reader->bytesRead =
          bytesBefore_ + static_cast<std::uint64_t>(nextBlock_ + block - in_.streamPos);
      reader->blockHook(reader, reader->blockData);
    }
  });
  delete[] done;
}

// Joins the new values of chunk c into the set's domains (in the clone's identifier order,
// which is the order of first appearance in the chunk) and makes the identifier maps; widens
// the numeric ranges and widths. 0, or -1 if memory is exhausted.
int ParallelRead::join_domains(Chunk* c) {
  c->maps = mem_alloc_n<int*>(static_cast<std::size_t>(std::max(n_, 1)));
  if (!c->maps) return -1;
  std::fill_n(c->maps, n_, nullptr);
  for (int a = 0; a < n_; ++a) {
    Attribute* att = set_->attributes[a];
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
    const int first = initialCounts_[a];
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

int ParallelRead::join_chunks() {
  while (joined_ < chunkCount_ && chunks_[joined_].result == 0) {
    if (join_domains(&chunks_[joined_]) != 0) break;
    ++joined_;
  }
  for (int k = 0; k < joined_; ++k) total_ += chunks_[k].count;
  const std::int64_t newCount = table_->count + total_;
  if (newCount > INT32_MAX ||
      (newCount > table_->capacity &&
       tab_resize(table_, static_cast<int>(grown_array(table_->capacity, newCount))) < 0)) {
    // The tuple array cannot hold them: the read ends out of memory.
    joined_ = 0;
    return -1;
  }
  if (joined_ > 0) grow_full_domains();
  return 0;
}

// Every value the sequential reader looks up in a nominal domain first makes room for one more
// value (att_valadd's att_resize), so a domain that is full grows once more when any value of
// its column is read after it filled up. Gives the set's full domains that step where the
// chunks read such a value.
void ParallelRead::grow_full_domains() {
  for (int a = 0; a < n_; ++a) {
    Attribute* att = set_->attributes[a];
    if (!is_nominal(att->type) || !readAtt_[a] || att->valueCount == 0 ||
        static_cast<std::size_t>(att->valueCount) != att->valueCapacity)
      continue;
    // Where the domain filled: the first appearance of its last value, if this read added it.
    int fillChunk = -1, fillTuple = -1;
    const int lastId = att->valueCount - 1;
    if (att->valueCount > initialCounts_[a]) {
      for (int k = 0; k < joined_ && fillChunk < 0; ++k) {
        const Chunk* c = &chunks_[k];
        const Attribute* local = c->set->attributes[a];
        for (int id = initialCounts_[a]; id < local->valueCount; ++id) {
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
    for (int k = std::max(fillChunk, 0); k < joined_ && !later; ++k)
      later = chunks_[k].lastPresent[a] > (k == fillChunk ? fillTuple : -1);
    // A failed growth only leaves the smaller capacity, as a later look-up would.
    if (later) static_cast<void>(attset_detail::att_resize(att, att->valueCount + 1));
  }
}

int ParallelRead::append_tuples(int threads) {
  std::int64_t* bases = mem_alloc_n<std::int64_t>(static_cast<std::size_t>(std::max(joined_, 1)));
  if (!bases) {
    joined_ = 0;
    return -1;
  }
  std::int64_t base = table_->count;
  for (int k = 0; k < joined_; ++k) {
    bases[k] = base;
    base += chunks_[k].count;
  }
  // In parallel: every chunk has its own slots.
  thr_for(joined_, threads, [&](int k) {
    Chunk* c = &chunks_[k];
    int* const* maps = c->maps;
    Tuple** out = table_->tuples + bases[k];
    for (int t = 0; t < c->count; ++t) {
      Tuple* tuple = c->tuples[t];
      for (int a = 0; a < n_; ++a) {
        if (maps[a] && tuple->values[a].n >= 0) tuple->values[a].n = maps[a][tuple->values[a].n];
      }
      tuple->table = table_;
      tuple->index = static_cast<int>(bases[k] + t);
      out[t] = tuple;
    }
    c->handedOver = true;  // the table owns them now
  });
  mem_free(bases);
  table_->count = static_cast<int>(oldCount_ + total_);
  add_weights();
  return 0;
}

void ParallelRead::restore_set() {
  for (int a = 0; a < n_; ++a) set_->attributes[a]->instance = initial_[a];
  set_->weight = initialWeight_;
  if (table_->count > oldCount_) {
    const Tuple* lastTuple = table_->tuples[table_->count - 1];
    for (int a = 0; a < n_; ++a) set_->attributes[a]->instance = lastTuple->values[a];
    set_->weight = lastTuple->weight;
  }
}

// The sum of the weights as the sequential reader forms it, tuple by tuple; the chunk sums
// give the same where every partial sum is exact.
void ParallelRead::add_weights() {
  Table* table = table_;
  double magnitudes = std::fabs(table->totalWeight);
  bool exact = table->totalWeight == std::trunc(table->totalWeight);
  for (int k = 0; k < joined_ && exact; ++k) {
    exact = chunks_[k].exactWeights;
    magnitudes += chunks_[k].magnitudes;
  }
  exact = exact && magnitudes < 4503599627370496.0;  // 2^52: every partial sum is exact
  if (exact) {
    for (int k = 0; k < joined_; ++k)
      if (chunks_[k].count > 0) table->totalWeight += chunks_[k].weightSum;
  } else {
    for (int i = oldCount_; i < table->count; ++i) table->totalWeight += table->tuples[i]->weight;
  }
}

// Adds the fields cut in chunk c, whose first record is record recordBase + 1 of the input, to
// the reader's count; the first of them is the reader's first if it has none yet.
void ParallelRead::take_cuts(const Chunk& c, std::size_t recordBase) {
  if (c.cutCount == 0) return;
  if (reader_->cutCount == 0) {
    reader_->cutRecord = recordBase + c.cutRecord;
    reader_->cutField = c.cutField;
  }
  reader_->cutCount += c.cutCount;
}

int ParallelRead::finish_reader() {
  TableReader* reader = reader_;
  const auto block = static_cast<std::int64_t>(ReadBufferSize);
  const std::size_t firstRecord = reader->recordNumber;
  const std::size_t bufferedEnd = reader->readEnd;
  std::size_t recordsJoined = 0;
  for (int k = 0; k < joined_; ++k) {
    take_cuts(chunks_[k], firstRecord - 1 + recordsJoined);
    recordsJoined += chunks_[k].records;
  }
  // The reader takes the stream's blocks as tab_read takes them, from streamPos on in blocks of
  // ReadBufferSize: the progress calls for the blocks read, the byte count, and the last
  // block in the buffer.
  const std::int64_t upTo = joined_ < chunkCount_ ? chunks_[joined_].begin : in_.end;
  for (std::int64_t b = nextBlock_; b < upTo; b += block) {
    if (joined_ < chunkCount_ && b + block > upTo) break;  // read again by tab_read
    reader->bytesRead =
        bytesBefore_ + static_cast<std::uint64_t>(std::min(b + block, in_.end) - in_.streamPos);
    if (reader->blockHook) reader->blockHook(reader, reader->blockData);
  }
  reader->recordNumber = firstRecord + recordsJoined;
  if (joined_ == chunkCount_) {
    // Read to the end: the reader ends as the last chunk's reader did, at the end of the last
    // block.
    const TableReader* last = chunks_[chunkCount_ - 1].reader;
    reader->lastChar = last->lastChar;
    reader->lastResult = last->lastResult;
    // The last field text is that of the end of the input: empty.
    reader->fieldLength = reader->nullLength = 0;
    reader->fieldText[0] = '\0';
    reader->fieldQuoted = last->fieldQuoted;
    reader->fieldNumber = last->fieldNumber;
    if (in_.end > in_.streamPos) {
      const std::int64_t lastBlock = in_.streamPos + (in_.end - in_.streamPos - 1) / block * block;
      const std::int64_t got = read_at(in_.fd, reader->readBuffer,
                                       static_cast<std::size_t>(in_.end - lastBlock), lastBlock);
      reader->readPos = reader->readEnd = got > 0 ? static_cast<std::size_t>(got) : 0;
    } else {
      reader->readPos = reader->readEnd = bufferedEnd;  // the block it holds was the last
    }
    fseeko(reader->file, static_cast<off_t>(in_.end), SEEK_SET);
    std::fgetc(reader->file);  // the stream is at its end, as after reading it
    set_->reader = reader;
    set_->lastError = err_code(ErrorCode::EndOfInput);
    return 0;
  }
  // Read on from the first chunk not joined: the sequential reader meets its failure. Its
  // block starts where tab_read's block holding that chunk's first byte starts.
  const std::int64_t begin = chunks_[joined_].begin;
  const std::size_t bufferedPos = reader->readPos;
  tabread_detail::restart(reader);
  reader->recordNumber = firstRecord + recordsJoined;
  if (begin < in_.streamPos) {
    // Still in the block the reader holds.
    reader->readPos = bufferedPos + static_cast<std::size_t>(begin - in_.start);
    reader->readEnd = bufferedEnd;
  } else {
    const std::int64_t from = in_.streamPos + (begin - in_.streamPos) / block * block;
    reader->bytesRead = bytesBefore_ + static_cast<std::uint64_t>(from - in_.streamPos);
    fseeko(reader->file, static_cast<off_t>(from), SEEK_SET);
    if (trd_getc(reader) >= 0)
      reader->readPos = std::max(reader->readPos - 1, static_cast<std::size_t>(begin - from));
  }
  return 1;
}

// Reads the records of the rest of the file on threads threads, or returns 1 (nothing done)
// where that is not possible. Else the tab_read result.
int read_records_parallel(Table* table, TableReader* reader, ReadMode records, const ReadArgs& args,
                          int threads) {
#if !defined(__GLIBC__)
  return 1;
#else
  Input in;
  if (threads <= 1 || !parallel_input(reader, &in)) return 1;
  int result;
  {
    ParallelRead read(table, reader, records, args, in);
    if (!read.prepare(threads)) return 1;
    read.read_chunks(threads);
    result = read.join_chunks();
    if (result == 0) result = read.append_tuples(threads);
    read.restore_set();
    if (result == 0) result = read.finish_reader();
  }  // the chunks are freed before the sequential reader goes on
  return result == 1 ? tab_vread(table, reader, records, args) : result;
#endif
}

}  // namespace

void parallel_detail::set_read_sizes(std::int64_t minParallelBytes, std::int64_t chunkBytes) {
  g_minParallelBytes.store(minParallelBytes > 0 ? minParallelBytes : kMinParallelBytes,
                           std::memory_order_relaxed);
  g_chunkBytes.store(chunkBytes > 0 ? chunkBytes : kChunkBytes, std::memory_order_relaxed);
}

int tab_readall(Table* table, TableReader* reader, ReadMode mode, const ReadArgs* args,
                int threads) {
  const ReadArgs a = args ? *args : ReadArgs{};
  threads = thr_count(threads);
  if (threads <= 1 || has(mode, ReadMode::FirstRecordOnly))
    return tab_vread(table, reader, mode, a);
  const ReadMode records =
      mode & ~(ReadMode::Header | ReadMode::DefaultHeader | ReadMode::FirstRecordOnly);
  if (has(mode, ReadMode::Header | ReadMode::DefaultHeader)) {
    // The header (with the first record of a default header) as tab_read reads it.
    const int r = tab_vread(table, reader, mode | ReadMode::FirstRecordOnly, a);
    if (r != 0) return r;
  }
  const int r = read_records_parallel(table, reader, records, a, threads);
  return r == 1 ? tab_vread(table, reader, records, a) : r;
}

}  // namespace tabkit
