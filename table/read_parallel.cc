// read_parallel: tab_readall, the records of the rest of the input read on all threads.
//
// The rest of the input is cut into chunks at bytes that end a record wherever the reader meets
// them outside quotes. Every chunk is read by the ordinary record reader, through a reader of its
// own over that byte range and a clone of the set, into tuples of its own; the clones' domains
// then join the set's domains in chunk order, so that every value gets the identifier it gets
// when the input is read from start to end (its first appearance), and the tuples are
// renumbered and appended. Where a chunk fails (a format error, a read error, memory), the
// chunks before it join, and the input is read from that chunk's first byte on by the
// sequential reader, which then meets the same failure with the same message and position and
// leaves the same state.
//
// A regular file is read at offsets (pread): the chunks are planned up front, in a quoted dialect
// from a parallel pass that counts the quote bytes between the planned offsets, so that each
// chunk ends at the first edge byte after its planned end where the count since the start is
// even. Any other input (a pipe, a decompressing or memory stream) is read in blocks by the
// calling thread, which cuts a chunk at the first such edge byte after each chunk size and hands
// it to the workers, a window of chunks at a time. The parity is a guess (a quote byte inside an
// unquoted field is text), but a wrong guess never shows: a chunk read from a true record start
// ends at its last byte outside quotes only if the next chunk starts at one too; otherwise its
// reader ends inside quotes and fails. Then the chunk is cut again, from its first byte, with
// the parity known to be odd at its old end (read in blocks; a file read at offsets hands the
// rest to the reading in blocks), and any other failure stands: the sequential reader reads on
// from the failed chunk's first byte.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "table/attset_impl.h"
#include "table/field_scanner.h"
#include "table/growth_impl.h"
#include "table/parallel_impl.h"
#include "table/read_blocks.h"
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
// Read in blocks: how many chunk sizes past its target a chunk ends at an odd parity.
constexpr std::int64_t kForceCutChunks = 4;
// Bytes read at a time while looking for a chunk edge.
constexpr std::size_t kProbeBytes = 4096;

constexpr int kRecordBit = static_cast<int>(CharClass::RecordSeparator);
constexpr int kFieldBit = static_cast<int>(CharClass::FieldSeparator);
constexpr int kBlankBit = static_cast<int>(CharClass::Blank);
constexpr int kQuoteBit = static_cast<int>(CharClass::Quote);

// A byte that ends a record in every place the reader can meet it outside quotes: a record
// separator that is no blank (leading blanks and the blanks after a field separator would pass
// over it), no field separator (an empty field ended by it would not end the record) and no
// quote character.
bool is_edge(const TableReader* reader, unsigned char c) {
  return (reader->classes[c] & (kRecordBit | kFieldBit | kBlankBit | kQuoteBit)) == kRecordBit;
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
  return read_detail::open_reading(source, source_read);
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
  TableReader* reader = nullptr;  // while the chunk is read
  Tuple** tuples = nullptr;       // the chunk's tuples in record order (values: clone ids)
  int count = 0;
  int capacity = 0;
  bool handedOver = false;   // the tuples are in the table
  int result = 0;            // 0: read to the end of the chunk; else it failed
  std::size_t records = 0;   // records of the chunk, comment records included
  std::size_t cutCount = 0;  // fields cut, and the position of the first in the chunk
  std::size_t cutRecord = 0, cutField = 0;
  // How the reader ended (for the last chunk, the reader's end state).
  int lastChar = -1;
  ReadResult lastResult = ReadResult::EndOfFile;
  int fieldQuoted = 0;
  std::size_t fieldNumber = 0;
  double weightSum = 0;             // sum of the weights, from 0, in record order
  double magnitudes = 0;            // sum of the magnitudes of the weights
  bool exactWeights = true;         // every weight is an exact_weight
  int** maps = nullptr;             // per attribute: clone id -> set id, or null for identity
  int* lastPresent = nullptr;       // per attribute: last tuple with a non-null value, or -1
  TupleArena arena = {nullptr, 0};  // the chunk's own record blocks (tuple_arena.h)
  const read_detail::InputBlock* block = nullptr;  // block input: the block holding begin
  bool failsAtEnd = false;  // block input: the input stream failed at the chunk's end
  bool openAtEnd = false;   // the reader ended inside quotes at the end of the chunk
  bool done = false;        // block input: read (under the read's lock)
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

// Where the rest of the input lies: the stream's descriptor, the offset of the reader's next
// byte (start), the stream's own offset (streamPos, the end of the reader's block) and the
// input's end. Read at offsets, these are file offsets; read in blocks, offsets count from the
// stream's position (streamPos 0, start at minus the bytes the reader holds), and end is known
// once the stream has ended.
struct Input {
  int fd;
  std::int64_t start;
  std::int64_t streamPos;
  std::int64_t end;
  bool blocks;  // read in blocks from the stream
  int quote;    // the quote byte, or -1 for none
  int escape;   // the byte that escapes a quote inside quotes (backslash escapes), or -1
};

// How the rest of the input of a reader is read: in parallel at offsets (a regular file, unless
// offsets is false), in parallel in blocks (any other stream), or sequentially (a reader inside a
// record, no edge byte, several quote characters, a short rest of a regular file). With one
// quote character, the parity of the quote bytes before a byte tells whether a record can end
// there (with backslash escapes, of the quote bytes that follow no backslash). Fills in where
// parallel.
enum class Path { Sequential, Offsets, Blocks };

Path parallel_path(const TableReader* reader, Input* in, bool offsets) {
  if (!reader->file || reader->lastResult == ReadResult::EndOfField) return Path::Sequential;
  int quotes = 0;
  in->quote = -1;
  bool anyEdge = false;
  for (int c = 0; c < 256; ++c) {
    if (reader->classes[c] & kQuoteBit) {
      ++quotes;
      in->quote = c;
    }
    anyEdge = anyEdge || is_edge(reader, static_cast<unsigned char>(c));
  }
  if (!anyEdge || quotes > 1) return Path::Sequential;
  const int escape = quotes == 1 && reader->quoteEscape ? '\\' : -1;
  const auto buffered = static_cast<std::int64_t>(reader->readEnd - reader->readPos);
  const int fd = fileno(reader->file);
  struct stat st;
  const off_t streamPos =
      fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ftello(reader->file) : -1;
  if (streamPos >= 0) {
    const std::int64_t start = static_cast<std::int64_t>(streamPos) - buffered;
    if (start < 0 || st.st_size - start < g_minParallelBytes.load(std::memory_order_relaxed))
      return Path::Sequential;
    if (offsets) {
      *in = Input{fd,        start, static_cast<std::int64_t>(streamPos), st.st_size, false,
                  in->quote, escape};
      return Path::Offsets;
    }
  }
  *in = Input{-1, -buffered, 0, 0, true, in->quote, escape};
  return Path::Blocks;
}

// What the parity pass finds in one segment of a quoted file: the parity of its quote bytes,
// and after its end the first edge byte at an even and at an odd count of quote bytes from
// there (the offsets after them; end if none within the search).
struct Segment {
  std::int64_t begin;
  std::int64_t end;
  unsigned parity;
  std::int64_t edge[2];
};

// Counts the quote bytes of segment s of the file and finds its edges (on a worker thread);
// reads fail as in next_edge (the chunks then reach further, and show the error when read).
void scan_segment(const TableReader* reader, const Input& in, std::int64_t searchBytes,
                  Segment* s) {
  constexpr std::size_t kBuffer = ReadBufferSize;
  unsigned char buffer[kBuffer + 1];
  s->parity = 0;
  s->edge[0] = s->edge[1] = in.end;
  const auto q = static_cast<unsigned char>(in.quote);
  const auto escape = static_cast<unsigned char>(in.escape);
  // buffer[0] is the byte before the bytes read (for the escapes).
  buffer[0] = 0;
  if (in.escape >= 0 && s->begin > in.start && read_at(in.fd, buffer, 1, s->begin - 1) != 1)
    buffer[0] = 0;
  std::int64_t pos = s->begin;
  unsigned parity = 0;
  while (pos < s->end) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(s->end - pos, kBuffer));
    const std::int64_t n = read_at(in.fd, buffer + 1, want, pos);
    if (n <= 0) break;
    const auto got = static_cast<std::size_t>(n);
    const std::size_t count =
        in.escape < 0 ? read_detail::count_byte(buffer + 1, got, q)
                      : read_detail::count_unescaped(buffer + 1, got, q, escape, buffer[0]);
    parity ^= static_cast<unsigned>(count & 1u);
    buffer[0] = buffer[got];
    pos += n;
  }
  s->parity = parity;
  // The edges after the end, each at the first edge byte with its relative parity.
  unsigned rel = 0;
  bool found[2] = {false, false};
  const std::int64_t limit = std::min(in.end, s->end + searchBytes);
  while (pos < limit && !(found[0] && found[1])) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(limit - pos, kProbeBytes));
    const std::int64_t n = read_at(in.fd, buffer + 1, want, pos);
    if (n <= 0) break;
    for (std::int64_t i = 1; i <= n; ++i) {
      const unsigned char c = buffer[i];
      if (c == q) {
        if (in.escape < 0 || buffer[i - 1] != escape) rel ^= 1u;
      } else if (!found[rel] && is_edge(reader, c)) {
        found[rel] = true;
        s->edge[rel] = pos + i;
      }
    }
    buffer[0] = buffer[n];
    pos += n;
  }
  // None at one parity within the search: the first edge byte at the other, a guess the
  // chunk's reader confirms or corrects.
  if (found[0] != found[1]) s->edge[found[0] ? 1 : 0] = s->edge[found[0] ? 0 : 1];
}

// One parallel read: the caller's objects, the input, and the scratch memory it owns (freed by
// its destructor, the chunks and blocks with whatever they still hold).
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

  // Allocates the scratch memory and notes what the set holds before the read; read at
  // offsets, also plans the chunks for threads threads. False if memory is exhausted (nothing
  // read yet).
  bool prepare(int threads);
  // Read at offsets: reads every chunk on threads threads, the calling thread making the
  // progress calls.
  void read_chunks(int threads);
  // Read in blocks: the calling thread reads the stream, cuts the chunks and makes the progress
  // calls, threads - 1 workers (and the calling thread while the window is full) read them;
  // stops early where a chunk fails or memory is exhausted.
  void read_blocks(int threads);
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
  // and the chunks reach the end (returns 0), else at the first byte not joined with its
  // counters as there (returns 1: the sequential reader reads on from there, through
  // read_rest where the input was read in blocks), or -1 if memory is exhausted.
  int finish_reader();
  // Read in blocks: tab_vread from where finish_reader left the reader, through a stream of the
  // blocks kept and then the rest of the input stream; the reader's own stream is given back
  // after it.
  int read_rest();
  // Read in blocks: true if nothing was taken from the stream nor the reader's buffer (an
  // empty rest of the input, or no memory for a block): tab_read then reads exactly so.
  bool untouched() const { return in_.blocks && !head_; }
  // Whether the first chunk not joined ended inside quotes short of the end of the input: its
  // cut was a wrong guess.
  bool misguessed() const {
    return joined_ < chunkCount_ && chunks_[joined_]->openAtEnd && chunks_[joined_]->end < in_.end;
  }
  // Frees the chunks (their tuples not handed over, clones and readers), not the blocks.
  void free_chunks();

 private:
  void read_chunk(Chunk* c);
  int join_domains(Chunk* c);
  void grow_full_domains();
  void add_weights();
  void take_cuts(const Chunk& c, std::size_t recordBase);
  // Read in blocks: the parts of read_blocks.
  bool read_block();
  void spare(read_detail::InputBlock* block);
  bool cut_chunks(bool atEnd);
  bool add_chunk(std::int64_t end, bool last);
  void make_progress();
  void read_taken(std::unique_lock<std::mutex>& lock);
  bool recut();
  void work();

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
  Chunk** chunks_ = nullptr;
  int planned_ = 0;             // chunk slots allocated
  int chunkCount_ = 0;          // chunks made
  int joined_ = 0;              // chunks joined, from the first
  std::int64_t total_ = 0;      // tuples of the joined chunks
  std::int64_t nextBlock_ = 0;  // the first block whose progress call is not made yet
  // The first byte of the input in no chunk: in_.end where the chunks cover the input.
  std::int64_t rest_ = 0;
  // Where the sequential reader reads on: the first byte not joined, and the start of the
  // reader block holding it (read in blocks).
  std::int64_t restBegin_ = 0;
  std::int64_t restFrom_ = 0;

  // Read in blocks. The blocks from head_ to tail_ (those the chunks not yet read and the
  // sequential reader may still need); the calling thread alone reads, links and frees them.
  read_detail::InputBlock* head_ = nullptr;
  read_detail::InputBlock* tail_ = nullptr;
  read_detail::InputBlock* spare_ = nullptr;  // blocks to read into again
  std::size_t blockBytes_ = 0;                // bytes read from the stream at a time
  bool streamEnd_ = false;                    // the stream has ended
  bool streamError_ = false;                  // ... with a read error
  // The cut in progress: the next chunk starts at rest_ (in beginBlock_ or a later block); the
  // quote bytes are counted up to scanPos (in scanBlock_), with parity at that point; from
  // target on, the next edge byte at an even parity ends the chunk.
  const read_detail::InputBlock* beginBlock_ = nullptr;
  const read_detail::InputBlock* scanBlock_ = nullptr;
  std::int64_t scanPos_ = 0;
  std::int64_t target_ = 0;
  unsigned parity_ = 0;
  int before_ = -1;  // the byte before scanPos_ (-1 at the start: none)
  // Whether a chunk may end at an odd parity far past its target (a parity gone wrong would
  // otherwise make the rest of the input one chunk); off after a recut until the next cut.
  bool forceCut_ = true;
  // Shared with the workers, under mutex_: chunks made (chunkCount_) and taken, read, and the
  // leading chunks read to their end; whether chunks are still made and whether one failed.
  std::mutex mutex_;
  std::condition_variable work_;     // a chunk to take, or no more chunks
  std::condition_variable readOne_;  // a chunk read
  int taken_ = 0;
  int read_ = 0;
  int readPrefix_ = 0;
  bool making_ = true;
  bool failed_ = false;
};

void ParallelRead::free_chunks() {
  for (int k = 0; k < chunkCount_; ++k) {
    free_chunk(chunks_[k], n_);
    mem_free(chunks_[k]);
  }
  mem_free(chunks_);
  chunks_ = nullptr;
  chunkCount_ = planned_ = 0;
}

ParallelRead::~ParallelRead() {
  free_chunks();
  for (read_detail::InputBlock* list : {head_, spare_}) {
    while (list) {
      read_detail::InputBlock* next = list->next;
      read_detail::block_free(list);
      list = next;
    }
  }
  mem_free(readAtt_);
  mem_free(initialCounts_);
  mem_free(initial_);
  if (settings_) trd_delete(settings_, 0);
}

// Room for one more chunk pointer: true, or false if memory is exhausted.
bool grow_chunks(Chunk*** chunks, int* capacity, int count) {
  if (count < *capacity) return true;
  const int grown = *capacity < 16 ? 16 : *capacity + *capacity / 2;
  Chunk** more = mem_realloc_n(*chunks, static_cast<std::size_t>(grown));
  if (!more) return false;
  *chunks = more;
  *capacity = grown;
  return true;
}

bool ParallelRead::prepare(int threads) {
  const auto slots = static_cast<std::size_t>(std::max(n_, 1));
  readAtt_ = mem_alloc_n<bool>(slots);
  initialCounts_ = mem_alloc_n<int>(slots);
  initial_ = mem_alloc_n<Instance>(slots);
  // The chunks clone their readers from a copy of the caller's, so that the calling thread
  // may make the progress calls on the reader itself while the chunks are read.
  settings_ = trd_clone(reader_);
  if (!readAtt_ || !initialCounts_ || !initial_ || !settings_) return false;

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
  if (in_.blocks) return true;

  // Chunk edges: the first edge byte at or after each planned offset; in a quoted dialect the
  // first at an even parity, from the segments between the planned offsets read in parallel.
  const std::int64_t chunkBytes = g_chunkBytes.load(std::memory_order_relaxed);
  const std::int64_t wanted = (in_.end - in_.start + chunkBytes - 1) / chunkBytes;
  const int planned =
      static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(wanted, threads), 1 << 20));
  const auto planned_offset = [&](int k) {
    return in_.start + (in_.end - in_.start) * (k + 1) / planned - 1;
  };
  Segment* segments = nullptr;
  if (in_.quote >= 0) {
    segments = mem_alloc_n<Segment>(static_cast<std::size_t>(planned));
    if (!segments) return false;
    for (int k = 0; k < planned; ++k)
      segments[k] = {k == 0 ? in_.start : planned_offset(k - 1), planned_offset(k), 0, {}};
    segments[planned - 1].end = in_.end;
    thr_for(planned - 1, threads,
            [&](int k) { scan_segment(reader_, in_, kForceCutChunks * chunkBytes, &segments[k]); });
  }
  std::int64_t from = in_.start;
  unsigned parity = 0;
  for (int k = 0; k < planned && from < in_.end; ++k) {
    std::int64_t to = in_.end;
    if (k < planned - 1 && segments) {
      parity ^= segments[k].parity;
      to = segments[k].edge[parity];
    } else if (k < planned - 1) {
      to = next_edge(reader_, in_.fd, planned_offset(k), in_.end);
    }
    if (to <= from) continue;
    auto* c = mem_alloc_n<Chunk>(1);
    if (!c || !grow_chunks(&chunks_, &planned_, chunkCount_)) {
      mem_free(c);
      mem_free(segments);
      return false;
    }
    chunks_[chunkCount_++] = new (c) Chunk{};
    c->begin = from;
    c->end = to;
    from = to;
  }
  mem_free(segments);
  rest_ = in_.end;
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

// Reads chunk c into its clone and tuples (on a worker thread).
void ParallelRead::read_chunk(Chunk* c) {
  c->result = -1;
  c->lastPresent = mem_alloc_n<int>(static_cast<std::size_t>(std::max(n_, 1)));
  c->set = as_clone(set_);
  c->reader = trd_clone(settings_);
  if (!c->lastPresent || !c->set || !c->reader) return;
  // The byte count only tells whether the input's first block (with a byte-order mark) comes.
  c->reader->bytesRead = c->begin == 0 ? bytesBefore_ : 1;
  ChunkSource source{in_.fd, c->begin, c->end};
  read_detail::BlockSource blocks{c->block, c->begin, c->end, nullptr, c->failsAtEnd};
  c->reader->file = in_.blocks ? read_detail::open_blocks(&blocks) : open_source(&source);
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
  c->lastChar = c->reader->lastChar;
  c->lastResult = c->reader->lastResult;
  c->openAtEnd = c->result != 0 && c->lastResult == ReadResult::FormatError && c->lastChar == -1;
  c->fieldQuoted = c->reader->fieldQuoted;
  c->fieldNumber = c->reader->fieldNumber;
  trd_delete(c->reader, 0);
  c->reader = nullptr;
}

// The block calls tab_read makes for the blocks it has read when it reaches readTo: those of
// the blocks before it, from nextBlock_ on.
void make_calls(TableReader* reader, std::int64_t* nextBlock, std::int64_t readTo, const Input& in,
                std::uint64_t bytesBefore) {
  const auto block = static_cast<std::int64_t>(ReadBufferSize);
  for (; *nextBlock + block <= readTo; *nextBlock += block) {
    reader->bytesRead = bytesBefore + static_cast<std::uint64_t>(*nextBlock + block - in.streamPos);
    reader->blockHook(reader, reader->blockData);
  }
}

void ParallelRead::read_chunks(int threads) {
  TableReader* reader = reader_;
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
  // The first chunk that failed: the chunks after it are not read (they cannot join).
  std::atomic<int> firstFailed{INT_MAX};
  const std::thread::id caller = std::this_thread::get_id();
  thr_for(chunkCount_, threads, [&](int i) {
    if (i > firstFailed.load(std::memory_order_relaxed)) {
      chunks_[i]->result = -1;
    } else {
      read_chunk(chunks_[i]);
      for (int f = firstFailed.load(std::memory_order_relaxed);
           chunks_[i]->result != 0 && i < f &&
           !firstFailed.compare_exchange_weak(f, i, std::memory_order_relaxed);) {
      }
    }
    if (!done) return;
    done[i].store(true, std::memory_order_release);
    if (std::this_thread::get_id() != caller) return;
    while (readChunks < chunkCount_ && done[readChunks].load(std::memory_order_acquire) &&
           chunks_[readChunks]->result == 0)
      ++readChunks;
    make_calls(reader, &nextBlock_, readChunks < chunkCount_ ? chunks_[readChunks]->begin : in_.end,
               in_, bytesBefore_);
  });
  delete[] done;
}

// Reads the next block of the stream (blockBytes_, a whole number of reader blocks, so that the
// blocks tab_read takes lie inside the blocks read here) and links it: true, or false at the end
// of the stream, on a read error, or if memory is exhausted.
bool ParallelRead::read_block() {
  const std::int64_t offset = tail_ ? tail_->offset + static_cast<std::int64_t>(tail_->size) : 0;
  read_detail::InputBlock* block = spare_;
  if (block) {
    spare_ = block->next;
    *block = read_detail::InputBlock{nullptr, offset, 0, block->data};
  } else {
    block = read_detail::block_new(std::max<std::int64_t>(offset, 0), blockBytes_);
    if (!block) return false;
  }
  block->size = std::fread(block->data, 1, blockBytes_, reader_->file);
  if (block->size < blockBytes_) {
    streamEnd_ = true;
    streamError_ = std::ferror(reader_->file) != 0;
  }
  if (block->size == 0) {
    spare(block);
    return false;
  }
  if (tail_) tail_->next = block;
  tail_ = block;
  if (!head_) head_ = block;
  if (!beginBlock_) beginBlock_ = scanBlock_ = block;
  return !streamEnd_;
}

// Keeps a block no longer needed for the next block read (the blocks of the stream all have
// the same size; the one of the reader's bytes goes).
void ParallelRead::spare(read_detail::InputBlock* block) {
  if (block->offset < 0) {
    read_detail::block_free(block);
    return;
  }
  block->next = spare_;
  spare_ = block;
}

// Makes a chunk of the bytes from rest_ to end and hands it to the workers (last: it ends where
// the stream ended, so it meets the stream's read error if there was one): true, or false if
// memory is exhausted (nothing made).
bool ParallelRead::add_chunk(std::int64_t end, bool last) {
  auto* c = mem_alloc_n<Chunk>(1);
  if (!c) return false;
  new (c) Chunk{};
  c->begin = rest_;
  c->end = end;
  c->failsAtEnd = last && streamError_;
  while (beginBlock_->offset + static_cast<std::int64_t>(beginBlock_->size) <= rest_)
    beginBlock_ = beginBlock_->next;
  c->block = beginBlock_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!grow_chunks(&chunks_, &planned_, chunkCount_)) {
      mem_free(c);
      return false;
    }
    chunks_[chunkCount_++] = c;
  }
  work_.notify_one();
  rest_ = end;
  return true;
}

// Cuts chunks from the bytes read: a chunk ends at the first edge byte at or after rest_ plus
// the chunk size where the quote bytes since the start of the input are even (with backslash
// escapes, those after no backslash: an escaped backslash before a closing quote makes the
// count wrong, which only costs a recut); at the end of the stream (atEnd) the rest is the last
// chunk. False if memory is exhausted.
bool ParallelRead::cut_chunks(bool atEnd) {
  const std::int64_t chunkBytes = g_chunkBytes.load(std::memory_order_relaxed);
  const int quote = in_.quote;
  const int escape = in_.escape;
  const std::int64_t readEnd = tail_ ? tail_->offset + static_cast<std::int64_t>(tail_->size) : 0;
  while (scanBlock_ && scanPos_ < readEnd) {
    const std::int64_t blockEnd = scanBlock_->offset + static_cast<std::int64_t>(scanBlock_->size);
    if (scanPos_ >= blockEnd) {
      scanBlock_ = scanBlock_->next;
      continue;
    }
    const unsigned char* p = scanBlock_->data + (scanPos_ - scanBlock_->offset);
    if (scanPos_ < target_) {
      const auto n = static_cast<std::size_t>(std::min(blockEnd, target_) - scanPos_);
      if (quote >= 0) {
        const auto q = static_cast<unsigned char>(quote);
        const std::size_t count =
            escape < 0 ? read_detail::count_byte(p, n, q)
                       : read_detail::count_unescaped(p, n, q, static_cast<unsigned char>(escape),
                                                      static_cast<unsigned char>(before_));
        parity_ ^= static_cast<unsigned>(count & 1u);
      }
      before_ = p[n - 1];
      scanPos_ += static_cast<std::int64_t>(n);
      continue;
    }
    const auto n = static_cast<std::size_t>(blockEnd - scanPos_);
    // Past this, an edge byte at an odd parity ends the chunk too, and the parity is taken as
    // even there: a guess the chunk's reader confirms or corrects (recut).
    const bool force = forceCut_ && scanPos_ - target_ >= kForceCutChunks * chunkBytes;
    std::size_t i = 0;
    for (; i < n; ++i) {
      if (p[i] == quote) {
        if (before_ != escape) parity_ ^= 1u;
      } else if ((parity_ == 0 || force) && is_edge(reader_, p[i])) {
        break;
      }
      before_ = p[i];
    }
    if (i == n) {
      scanPos_ = blockEnd;
      continue;
    }
    if (parity_ == 0) forceCut_ = true;
    parity_ = 0;
    before_ = p[i];
    scanPos_ += static_cast<std::int64_t>(i + 1);
    if (!add_chunk(scanPos_, false)) return false;
    target_ = scanPos_ + chunkBytes - 1;
  }
  if (atEnd && rest_ < readEnd) return add_chunk(readEnd, true);
  return true;
}

// The block calls for the leading chunks read to their end, and the blocks no chunk to be read
// and no sequential read from the first chunk not read needs any more go (calling thread).
void ParallelRead::make_progress() {
  std::int64_t readTo;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    readTo = readPrefix_ < chunkCount_ ? chunks_[readPrefix_]->begin : rest_;
  }
  if (reader_->blockHook) make_calls(reader_, &nextBlock_, readTo, in_, bytesBefore_);
  while (head_ != tail_ && head_ != beginBlock_ && head_ != scanBlock_ &&
         head_->offset + static_cast<std::int64_t>(head_->size) <= readTo) {
    read_detail::InputBlock* next = head_->next;
    spare(head_);
    head_ = next;
  }
}

// Where every chunk is read and one failed: if the first that failed ended inside quotes at
// its last byte, short of the end of the stream, its cut was a wrong guess (a quote byte
// inside an unquoted field, or a cut made without the parity). Then it and the chunks after it
// go, and the chunk is cut again from its first byte, the scan going on from its last byte
// inside quotes: true. Else false (the failure stands). Under the lock.
bool ParallelRead::recut() {
  const Chunk* c = chunks_[readPrefix_];
  const std::int64_t readEnd = tail_->offset + static_cast<std::int64_t>(tail_->size);
  if (!c->openAtEnd || (streamEnd_ && c->end == readEnd)) return false;
  rest_ = c->begin;
  scanPos_ = target_ = c->end;
  parity_ = 1;
  before_ = -1;       // (an edge byte: no escape)
  forceCut_ = false;  // until the next cut at an even parity
  for (int k = readPrefix_; k < chunkCount_; ++k) {
    free_chunk(chunks_[k], n_);
    mem_free(chunks_[k]);
  }
  chunkCount_ = taken_ = read_ = readPrefix_;
  failed_ = false;
  beginBlock_ = scanBlock_ = head_;  // the cut and the scan find their blocks from there
  return true;
}

// Reads the next chunk not taken, which lock holds on entry and exit.
void ParallelRead::read_taken(std::unique_lock<std::mutex>& lock) {
  Chunk* c = chunks_[taken_++];
  lock.unlock();
  read_chunk(c);
  lock.lock();
  c->done = true;
  ++read_;
  while (readPrefix_ < chunkCount_ && chunks_[readPrefix_]->done &&
         chunks_[readPrefix_]->result == 0)
    ++readPrefix_;
  failed_ = failed_ || c->result != 0;
  readOne_.notify_all();
}

// A worker: reads the chunks it takes until no more are made.
void ParallelRead::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return taken_ < chunkCount_ || !making_; });
    if (taken_ == chunkCount_) return;
    read_taken(lock);
  }
}

void ParallelRead::read_blocks(int threads) {
  // Reader blocks of the stream at a time: about a chunk, at least one reader block.
  const auto block = static_cast<std::int64_t>(ReadBufferSize);
  const std::int64_t chunkBytes = g_chunkBytes.load(std::memory_order_relaxed);
  blockBytes_ = static_cast<std::size_t>(
      (std::clamp<std::int64_t>(chunkBytes, block, std::int64_t{8} << 20) + block - 1) / block *
      block);
  // At most this many chunks made after the leading chunks read to their end: the blocks kept
  // (from the first chunk not read on) stay within a window of about as many chunk sizes.
  const int window = threads + 2;
  nextBlock_ = in_.streamPos;
  rest_ = in_.start;
  scanPos_ = in_.start;
  target_ = in_.start + chunkBytes - 1;
  // The bytes the reader holds come first, as a block of their own.
  if (in_.start < 0) {
    const auto buffered = static_cast<std::size_t>(-in_.start);
    head_ = tail_ = read_detail::block_new(in_.start, buffered);
    if (!head_) return;
    std::memcpy(head_->data, reader_->readBuffer + reader_->readPos, buffered);
    head_->size = buffered;
    beginBlock_ = scanBlock_ = head_;
  }
  const std::thread::id caller = std::this_thread::get_id();
  bool reading = true;  // the calling thread has not yet made all its chunks
  thr_for(threads, threads, [&](int) {
    if (std::this_thread::get_id() != caller || !reading) return work();
    for (;;) {
      if (!cut_chunks(streamEnd_)) break;  // memory is exhausted
      make_progress();
      std::unique_lock<std::mutex> lock(mutex_);
      // While the window is full (or at the end of the stream), the calling thread reads
      // chunks too.
      const bool ending = streamEnd_;
      while (!failed_ && (ending ? read_ < chunkCount_ : chunkCount_ - readPrefix_ >= window)) {
        if (taken_ < chunkCount_) {
          read_taken(lock);
        } else {
          readOne_.wait(lock);
        }
      }
      if (failed_) {
        while (taken_ < chunkCount_) read_taken(lock);
        readOne_.wait(lock, [&] { return read_ == chunkCount_; });
        if (!recut()) break;
        continue;
      }
      if (ending) break;
      lock.unlock();
      if (!read_block() && !streamEnd_) break;  // memory is exhausted
    }
    reading = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      making_ = false;
      work_.notify_all();
      while (taken_ < chunkCount_) read_taken(lock);
      readOne_.wait(lock, [&] { return read_ == chunkCount_; });
    }
    make_progress();
  });
  if (rest_ == (tail_ ? tail_->offset + static_cast<std::int64_t>(tail_->size) : 0) && streamEnd_ &&
      !failed_)
    in_.end = rest_;
  else
    in_.end = INT64_MAX;  // not reached: the chunks are read on by the sequential reader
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
  while (joined_ < chunkCount_ && chunks_[joined_]->result == 0) {
    if (join_domains(chunks_[joined_]) != 0) break;
    ++joined_;
  }
  for (int k = 0; k < joined_; ++k) total_ += chunks_[k]->count;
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
        const Chunk* c = chunks_[k];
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
      later = chunks_[k]->lastPresent[a] > (k == fillChunk ? fillTuple : -1);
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
    base += chunks_[k]->count;
  }
  // In parallel: every chunk has its own slots.
  thr_for(joined_, threads, [&](int k) {
    Chunk* c = chunks_[k];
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
    exact = chunks_[k]->exactWeights;
    magnitudes += chunks_[k]->magnitudes;
  }
  exact = exact && magnitudes < 4503599627370496.0;  // 2^52: every partial sum is exact
  if (exact) {
    for (int k = 0; k < joined_; ++k)
      if (chunks_[k]->count > 0) table->totalWeight += chunks_[k]->weightSum;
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
    take_cuts(*chunks_[k], firstRecord - 1 + recordsJoined);
    recordsJoined += chunks_[k]->records;
  }
  // Every chunk joined and the chunks reach the end of the input.
  const bool whole = joined_ == chunkCount_ && chunkCount_ > 0 && rest_ == in_.end;
  // The reader takes the stream's blocks as tab_read takes them, from streamPos on in blocks of
  // ReadBufferSize: the progress calls for the blocks read, the byte count, and the last
  // block in the buffer.
  const std::int64_t upTo = joined_ < chunkCount_ ? chunks_[joined_]->begin : rest_;
  for (std::int64_t b = nextBlock_; b < upTo; b += block) {
    if (!whole && b + block > upTo) break;  // read again by tab_read
    reader->bytesRead =
        bytesBefore_ + static_cast<std::uint64_t>(std::min(b + block, upTo) - in_.streamPos);
    if (reader->blockHook) reader->blockHook(reader, reader->blockData);
  }
  reader->recordNumber = firstRecord + recordsJoined;
  if (whole) {
    // Read to the end: the reader ends as the last chunk's reader did, at the end of the last
    // block.
    const Chunk* last = chunks_[chunkCount_ - 1];
    reader->lastChar = last->lastChar;
    reader->lastResult = last->lastResult;
    // The last field text is that of the end of the input: empty.
    reader->fieldLength = reader->nullLength = 0;
    reader->fieldText[0] = '\0';
    reader->fieldQuoted = last->fieldQuoted;
    reader->fieldNumber = last->fieldNumber;
    if (in_.end > in_.streamPos) {
      const std::int64_t lastBlock = in_.streamPos + (in_.end - in_.streamPos - 1) / block * block;
      const auto n = static_cast<std::size_t>(in_.end - lastBlock);
      std::int64_t got;
      if (in_.blocks) {
        // The blocks read from the stream are whole reader blocks: the last one lies in the
        // last block read, and the stream is at its end already.
        std::memcpy(reader->readBuffer, tail_->data + (lastBlock - tail_->offset), n);
        got = static_cast<std::int64_t>(n);
      } else {
        got = read_at(in_.fd, reader->readBuffer, n, lastBlock);
      }
      reader->readPos = reader->readEnd = got > 0 ? static_cast<std::size_t>(got) : 0;
      // A first block of only the byte-order mark is used up: tab_read then holds none.
      if (lastBlock == in_.streamPos && bytesBefore_ == 0 && got == 3 &&
          std::memcmp(reader->readBuffer, ByteOrderMark, 3) == 0)
        reader->readPos = reader->readEnd = 0;
    } else {
      reader->readPos = reader->readEnd = bufferedEnd;  // the block it holds was the last
    }
    if (!in_.blocks) {
      fseeko(reader->file, static_cast<off_t>(in_.end), SEEK_SET);
      std::fgetc(reader->file);  // the stream is at its end, as after reading it
    }
    set_->reader = reader;
    set_->lastError = err_code(ErrorCode::EndOfInput);
    return 0;
  }
  // Read on from the first byte not joined: the sequential reader meets the failure there. Its
  // block starts where tab_read's block holding that byte starts.
  const std::int64_t begin = upTo;
  restBegin_ = begin;
  const std::size_t bufferedPos = reader->readPos;
  tabread_detail::restart(reader);
  reader->recordNumber = firstRecord + recordsJoined;
  if (begin < in_.streamPos) {
    // Still in the block the reader holds.
    reader->readPos = bufferedPos + static_cast<std::size_t>(begin - in_.start);
    reader->readEnd = bufferedEnd;
    restFrom_ = in_.streamPos;
    return 1;
  }
  const std::int64_t from = in_.streamPos + (begin - in_.streamPos) / block * block;
  reader->bytesRead = bytesBefore_ + static_cast<std::uint64_t>(from - in_.streamPos);
  if (in_.blocks) {
    // The blocks from the one holding from on are kept unless a join ran out of memory.
    if (head_ && from < std::max<std::int64_t>(head_->offset, 0)) return -1;
    restFrom_ = from;
    return 1;
  }
  fseeko(reader->file, static_cast<off_t>(from), SEEK_SET);
  if (trd_getc(reader) >= 0)
    reader->readPos = std::max(reader->readPos - 1, static_cast<std::size_t>(begin - from));
  return 1;
}

int ParallelRead::read_rest() {
  TableReader* reader = reader_;
  std::FILE* const stream = reader->file;
  const read_detail::InputBlock* block = head_;
  while (block && block->offset + static_cast<std::int64_t>(block->size) <= restFrom_)
    block = block->next;
  const std::int64_t blocksEnd =
      tail_ ? std::max<std::int64_t>(tail_->offset + static_cast<std::int64_t>(tail_->size), 0) : 0;
  read_detail::BlockSource source{block, restFrom_, block ? blocksEnd : restFrom_,
                                  streamEnd_ ? nullptr : stream, streamError_};
  std::FILE* rest = read_detail::open_blocks(&source);
  if (!rest) return -1;
  reader->file = rest;
  if (restBegin_ >= in_.streamPos && trd_getc(reader) >= 0) {
    // The reader's block starts at restFrom_; the first byte not joined may lie further in.
    reader->readPos =
        std::max(reader->readPos - 1, static_cast<std::size_t>(restBegin_ - restFrom_));
  }
  const int r = tab_vread(table_, reader, records_, args_);
  reader->file = stream;
  std::fclose(rest);
  // A stream that can seek stands where the sequential reader leaves it; on another the bytes
  // read ahead into the blocks are gone.
  const off_t base = ftello(stream);
  if (base >= 0 && source.pos < blocksEnd)
    fseeko(stream, base - static_cast<off_t>(blocksEnd - source.pos), SEEK_SET);
  return r;
}

// Reads the records of the rest of the input on threads threads, at offsets where offsets is
// true and the input allows, or returns 1 (nothing done) where reading in parallel is not
// possible. Else the tab_read result.
int read_records_parallel(Table* table, TableReader* reader, ReadMode records, const ReadArgs& args,
                          int threads, bool offsets = true) {
#if !defined(__GLIBC__)
  return 1;
#else
  Input in;
  const Path path = threads > 1 ? parallel_path(reader, &in, offsets) : Path::Sequential;
  if (path == Path::Sequential) return 1;
  int result;
  bool misguessed = false;
  {
    ParallelRead read(table, reader, records, args, in);
    if (!read.prepare(threads)) return 1;
    if (path == Path::Blocks) {
      read.read_blocks(threads);
      if (read.untouched()) return 1;
    } else {
      read.read_chunks(threads);
    }
    result = read.join_chunks();
    if (result == 0) result = read.append_tuples(threads);
    read.restore_set();
    if (result == 0) result = read.finish_reader();
    misguessed = result == 1 && read.misguessed();
    // The chunks are freed before the sequential reader goes on; the blocks it reads stay.
    read.free_chunks();
    if (result == 1 && path == Path::Blocks) return read.read_rest();
  }
  // A quoted file whose chunk was cut inside quotes: read on in blocks, which cut again there.
  if (misguessed) {
    result = read_records_parallel(table, reader, records, args, threads, false);
    if (result != 1) return result;
  }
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
