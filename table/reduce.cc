// reduce: tab_reduce, which combines equal tuples into one tuple with the sum of their weights.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "table/reduce_impl.h"
#include "table/table.h"
#include "table/table_impl.h"
#include "util/arrays.h"
#include "util/memory.h"
#include "util/threads.h"

namespace tabkit {

namespace {

using table_detail::fits_float;
using table_detail::kPrefetchDistance;

// Packed reduction. Every value maps to an unsigned 32-bit rank in the order of tpl_cmp, with
// equal ranks exactly for the values that tpl_cmp finds equal. Over the table, column c's
// ranks span [min, max] and need bit_width(max - min) bits (none for a constant column; rank 0,
// the Integer and Real null, is kept just below min, so that a null does not widen a column);
// the rank offsets of all columns, concatenated in column order, form one long key whose order
// is that of tpl_cmp. The key is cut into stages (a column may straddle two), each narrow enough
// to share a 64-bit word with a tuple position below it. One pass over the tuples counts the
// top digits of their stage-0 keys; a second makes the keys again and scatters, stably by the
// top digit, a word per tuple (the rest of its key, its position in the tuple array) into an
// array cut into buckets. Each bucket first has its tuples gathered into a small array of its
// own and its words renamed to positions in that array; it is sorted by the rest of the key
// (least significant digit first, stable, with a buffer as large as the bucket); each run of
// equal stage-s keys then gets the stage s + 1 keys of its tuples (only those are read again)
// and is sorted again, and so on; a run equal in every stage is one group of equal tuples,
// combined into its first tuple. The kept tuples are written over the words, and the word
// array becomes the tuple array: 8 bytes per tuple besides the sorting threads' buffers.
//
// Every step is stable, so the result is the one stable sort by the key gives, whatever the
// number of threads: the passes over the tuples are cut into chunks, one per thread, and the
// buckets are shared out among the threads.
//
// Measured on the benchmark's 5,000,000 rows of 10 nominal columns (44 key bits, one stage) with
// one thread, in-place most-significant-digit sorting with a buffer of an eighth of the tuples:
// 0.37 s instead of 10.6 s with ptr_qsort and tpl_cmp.

// Least tuples per thread: below it a pass is not worth starting a thread for.
constexpr int kTuplesPerThread = 4096;

// The top digit of the stage-0 key that the scatter sorts by has at most this many bits.
constexpr int kTopBits = 11;
constexpr std::size_t kTopDigits = std::size_t{1} << kTopBits;

// Rank range of a column over the table: the smallest non-zero rank, the largest rank, whether
// rank 0 occurs; real is all ones for a Real column, else 0.
struct ColumnRange {
  std::uint32_t min, max, zero, real;
};

// A slice of a column's rank offset in a stage key: ((rank - base) >> drop) & mask, shifted left
// by shift, with rank 0 at offset 0.
struct KeyField {
  int column;
  std::uint32_t real;
  std::uint32_t base;
  int drop;
  std::uint32_t mask;
  int shift;
};

// Fields first .. first + count - 1 make up the stage; they fill the top bits of its key.
struct KeyStage {
  int first, count, bits;
};

// All ones if x is 0, else 0.
inline std::uint32_t zero_mask(std::uint32_t x) { return 0 - (((x | (0 - x)) >> 31) ^ 1); }

// Rank of a value (its bits u) in the order of tpl_cmp. real all ones: a float, with every NaN
// (null) at 0, below -inf (0x007fffff), and -0.0 ranked as +0.0; real 0: a signed integer, the
// smallest (the Integer null) at 0. Branch-free: equal values such as 0 are frequent and the
// loops over the columns of a tuple vectorise.
inline std::uint32_t rank_of(std::uint32_t u, std::uint32_t real) {
  const std::uint32_t magnitude = u & 0x7fffffffu;
  const auto nan =
      static_cast<std::uint32_t>(static_cast<std::int32_t>(0x7f800000u - magnitude) >> 31);
  u &= ~(zero_mask(magnitude) & real & 0x80000000u);
  const auto sign = static_cast<std::uint32_t>(static_cast<std::int32_t>(u) >> 31);
  return (u ^ ((sign & real) | 0x80000000u)) & ~(nan & real);
}

inline std::uint32_t bits_of(Instance v) { return static_cast<std::uint32_t>(v.n); }

// The stage key of a tuple from its fields. AnyReal false: no field is of a Real column.
template <bool AnyReal>
[[gnu::always_inline]] inline std::uint64_t key_of(const Tuple* t, const KeyField* f, int count) {
  std::uint64_t key = 0;
  for (const KeyField* end = f + count; f < end; ++f) {
    const std::uint32_t r = rank_of(bits_of(t->values[f->column]), AnyReal ? f->real : 0);
    const std::uint32_t offset = (r - f->base) & ~zero_mask(r);
    key |= static_cast<std::uint64_t>((offset >> f->drop) & f->mask) << f->shift;
  }
  return key;
}

// Rank ranges of the table's columns over tuples begin .. end - 1, found a block of columns at
// a time in local arrays, and the sum of the magnitudes of their weights.
template <bool AnyReal>
double find_ranges(const Table* table, int begin, int end, ColumnRange* range) {
  constexpr int kBlock = 16;
  Tuple* const* tuples = table->tuples;
  const int m = table->set->count;
  double magnitudes = 0;
  // The weights are summed in the pass over the first block (also where there are no columns).
  for (int first = 0; first == 0 || first < m; first += kBlock) {
    const int w = std::min(kBlock, m - first);
    std::uint32_t real[kBlock], lo[kBlock], hi[kBlock], zero[kBlock];
    for (int c = 0; c < w; ++c) {
      real[c] = table->set->attributes[first + c]->type == AttributeType::Real ? ~0u : 0;
      lo[c] = UINT32_MAX;
      hi[c] = zero[c] = 0;
    }
    for (int i = begin; i < end; ++i) {
      if (first == 0) magnitudes += std::fabs(tuples[i]->weight);
      const Instance* v = tuples[i]->values + first;
      for (int c = 0; c < w; ++c) {
        const std::uint32_t r = rank_of(bits_of(v[c]), AnyReal ? real[c] : 0);
        const std::uint32_t z = zero_mask(r);
        lo[c] = std::min(lo[c], r | z);
        hi[c] = std::max(hi[c], r);
        zero[c] |= z;
      }
    }
    for (int c = 0; c < w; ++c) range[first + c] = {lo[c], hi[c], zero[c], real[c]};
  }
  return magnitudes;
}

// Cuts the rank offsets of m columns into stages of firstWidth bits, then of width bits (each at
// least 32 and at most 64), every stage's fields filling the top bits of its 64-bit key; returns
// the number of stages (0 if every column is constant). REQUIRES: room for 2 m fields and m + 1
// stages.
int plan_stages(const ColumnRange* range, int m, int firstWidth, int width, KeyField* fields,
                KeyStage* stages) {
  int fieldCount = 0, stageCount = 0, used = 0;
  for (int c = 0; c < m; ++c) {
    if (range[c].max == 0) continue;  // only rank 0: constant
    // Offsets 1 .. max - min + 1 if rank 0 occurs (at offset 0), else 0 .. max - min.
    const std::uint32_t base = range[c].min - (range[c].zero & 1);
    int left = static_cast<int>(std::bit_width(range[c].max - base));  // 0 to 32
    while (left > 0) {
      if (used == 0) stages[stageCount++] = {fieldCount, 0, 0};
      const int room = stageCount == 1 ? firstWidth : width;
      const int take = std::min(left, room - used);
      left -= take;
      used += take;
      const auto mask = static_cast<std::uint32_t>((std::uint64_t{1} << take) - 1);
      fields[fieldCount++] = {c, range[c].real, base, left, mask, 64 - used};
      KeyStage& stage = stages[stageCount - 1];
      ++stage.count;
      stage.bits = used;
      if (used == room) used = 0;
    }
  }
  return stageCount;
}

// The bits of the rank offsets of all columns together.
int key_bits(const ColumnRange* range, int m) {
  int bits = 0;
  for (int c = 0; c < m; ++c)
    if (range[c].max != 0)
      bits += static_cast<int>(std::bit_width(range[c].max - (range[c].min - (range[c].zero & 1))));
  return bits;
}

// Sorts words a[0 .. n - 1] by value. The words of one sort are distinct (each holds its
// tuple's position in its low bits) and, among those of equal keys, ascending, so the order by
// value is the stable order by key.
void insertion_sort(std::uint64_t* a, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint64_t word = a[i];
    std::size_t j = i;
    for (; j > 0 && a[j - 1] > word; --j) a[j] = a[j - 1];
    a[j] = word;
  }
}

// Counters for the digit histograms of every pass of lsd_sort.
constexpr int kDigitBits = 11;
constexpr std::size_t kCounters = ((64 + kDigitBits - 1) / kDigitBits) << kDigitBits;

// Sorts a stably by bits end .. 63 (those below hold no key), least significant digit first,
// moving the words between a and buf (room for n) in passes of at most kDigitBits bits, fewer
// for small n, whose histograms would cost more than the passes. A pass whose digit all words
// share is skipped; the result is copied back from the buffer if it ends there.
void lsd_sort(std::uint64_t* a, std::size_t n, int end, std::uint64_t* buf, std::uint32_t* count) {
  if (end >= 64 || n < 2) return;
  if (n <= 32) return insertion_sort(a, n);
  const int bits = 64 - end;
  const int most = std::clamp(static_cast<int>(std::bit_width(n)) - 3, 4, kDigitBits);
  const int passes = (bits + most - 1) / most;
  const int width = (bits + passes - 1) / passes;
  const std::size_t digits = std::size_t{1} << width;
  const std::uint64_t mask = digits - 1;
  std::fill_n(count, static_cast<std::size_t>(passes) << width, 0);  // <= kCounters
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t key = a[i] >> end;
    for (int p = 0; p < passes; ++p)
      ++count[(static_cast<std::size_t>(p) << width) + ((key >> (p * width)) & mask)];
  }
  std::uint64_t *src = a, *dst = buf;
  for (int p = 0; p < passes; ++p) {
    std::uint32_t* c = count + (static_cast<std::size_t>(p) << width);
    const int shift = end + p * width;
    if (c[(src[0] >> shift) & mask] == n) continue;
    std::uint32_t sum = 0;
    for (std::size_t d = 0; d < digits; ++d) {
      const std::uint32_t x = c[d];
      c[d] = sum;
      sum += x;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t word = src[i];
      dst[c[(word >> shift) & mask]++] = word;
    }
    std::swap(src, dst);
  }
  if (src != a) std::memcpy(a, src, n * sizeof(std::uint64_t));
}

struct Reduction {
  Table* table;
  const KeyField* fields;
  const KeyStage* stages;
  int stageCount;
  bool anyReal;             // some field is of a Real column
  bool keepAll;             // only sort and check the group sums: every tuple is kept
  bool deleteInline;        // the deleter may run on any thread, at once
  int topBits;              // bits of the top digit of the stage-0 key (its buckets)
  std::uint64_t indexMask;  // the bits of a word that hold its tuple's position
};

// The lowest key bit of the words of stage: the stage-0 words hold their key without its top
// digit (the bucket's).
inline int key_end(const Reduction& r, int stage) {
  return 64 - r.stages[stage].bits + (stage == 0 ? r.topBits : 0);
}

// Stores a tuple pointer in a slot of the word array, which becomes the tuple array.
inline void put_tuple(std::uint64_t* slot, Tuple* t) { std::memcpy(slot, &t, sizeof t); }

// What one bucket produces, written over its own words from slots on (each at or before the
// word it comes from): the kept tuples in order, or where removed tuples wait to be destroyed
// on the calling thread, every tuple of the bucket in order with the removed ones tagged (their
// pointer's lowest bit set); whether some group sum leaves the float range.
struct Output {
  Tuple* const* tuples;  // the bucket's tuples, at the positions in the low bits of its words
  std::uint64_t* slots;
  std::size_t count;  // slots written
  double total;       // of the kept weights
  bool overflow;
  bool indexed;  // slot i is position i of the result (and its tuple gets that index at once)
  std::uint64_t* words;  // the start of the word array (the result's position 0)
};

inline Tuple* tuple_of(const Reduction& r, const Output& out, std::uint64_t word) {
  return out.tuples[word & r.indexMask];
}

// Asks for the tuple of a[i + kPrefetchDistance].
inline void prefetch_word(const Reduction& r, const Output& out, const std::uint64_t* a,
                          std::size_t i, std::size_t n) {
  if (i + kPrefetchDistance < n) __builtin_prefetch(tuple_of(r, out, a[i + kPrefetchDistance]), 1);
}

// Keeps the first tuple of a group of equal tuples, gives it the sum of the group's weights
// (added in double in the group's order and rounded once), and takes the others out of the
// table: destroyed at once or listed for the caller. With keepAll the group only has its sum
// checked and all its tuples are kept.
void combine(const Reduction& r, Output& out, const std::uint64_t* group, std::size_t n) {
  Tuple* kept = tuple_of(r, out, group[0]);
  if (n > 1) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
      sum += static_cast<double>(tuple_of(r, out, group[i])->weight);
    if (!fits_float(sum)) out.overflow = true;
    if (r.keepAll) {
      for (std::size_t i = 0; i < n; ++i)
        put_tuple(out.slots + out.count++, tuple_of(r, out, group[i]));
      return;
    }
    kept->weight = static_cast<float>(sum);
  }
  out.total += static_cast<double>(kept->weight);
  if (out.indexed) kept->index = static_cast<int>(out.slots + out.count - out.words);
  put_tuple(out.slots + out.count++, kept);
  for (std::size_t i = 1; i < n; ++i) {
    Tuple* t = tuple_of(r, out, group[i]);
    t->table = nullptr;
    t->index = -1;
    if (r.deleteInline)
      r.table->deleteFn(t);
    else
      out.slots[out.count++] = reinterpret_cast<std::uintptr_t>(t) | 1;
  }
}

// Gives the words the keys of stage from their tuples' fields, keeping their positions.
template <bool AnyReal>
void set_keys(const Reduction& r, const Output& out, std::uint64_t* a, std::size_t n, int stage) {
  const KeyStage& s = r.stages[stage];
  for (std::size_t i = 0; i < n; ++i) {
    prefetch_word(r, out, a, i, n);
    a[i] =
        key_of<AnyReal>(tuple_of(r, out, a[i]), r.fields + s.first, s.count) | (a[i] & r.indexMask);
  }
}

// Sorts the words of stage by key (the earlier stages are equal) with buf (at the same offset in
// the thread's buffer) as buffer, and combines the groups equal in every stage, in order: a run
// of equal keys before the last stage is sorted by its next stage first.
void sort_and_combine(const Reduction& r, Output& out, std::uint64_t* a, std::uint64_t* buf,
                      std::size_t n, int stage, std::uint32_t* counters) {
  const int end = key_end(r, stage);
  lsd_sort(a, n, end, buf, counters);
  const std::uint64_t keyMask = end >= 64 ? 0 : ~std::uint64_t{0} << end;
  const bool last = stage + 1 == r.stageCount;
  for (std::size_t i = 0, j = 0; i < n; i = j) {
    do {
      prefetch_word(r, out, a, j, n);
      ++j;
    } while (j < n && ((a[j] ^ a[i]) & keyMask) == 0);
    if (last || j - i == 1) {
      combine(r, out, a + i, j - i);
    } else {
      (r.anyReal ? set_keys<true> : set_keys<false>)(r, out, a + i, j - i, stage + 1);
      sort_and_combine(r, out, a + i, buf + i, j - i, stage + 1, counters);
    }
  }
}

// The top digit of the stage-0 key from the fields that reach into it (count of them), and
// the histogram of tuples begin .. end - 1 by it (shift: 64 - topBits).
template <bool AnyReal>
void count_digits(const Table* table, int begin, int end, const KeyField* fields, int count,
                  int shift, std::uint32_t* histogram) {
  Tuple* const* tuples = table->tuples;
  for (int i = begin; i < end; ++i)
    ++histogram[shift < 64 ? key_of<AnyReal>(tuples[i], fields, count) >> shift : 0];
}

// Stable scatter of tuples begin .. end - 1 by the top digit of their stage-0 keys: each gets
// the word of its key without the top digit and its position, at the next slot of its digit.
template <bool AnyReal>
void scatter(const Reduction& r, int begin, int end, std::uint64_t* words, std::uint32_t* next) {
  const KeyStage& s = r.stages[0];
  const int shift = 64 - r.topBits;
  Tuple* const* tuples = r.table->tuples;
  for (int i = begin; i < end; ++i) {
    const std::uint64_t key = key_of<AnyReal>(tuples[i], r.fields + s.first, s.count);
    const std::uint64_t rest = r.topBits > 0 ? key << r.topBits : key;
    words[next[shift < 64 ? key >> shift : 0]++] = rest | static_cast<std::uint64_t>(i);
  }
}

// Gives the words of a bucket the positions of their tuples in local instead of the table's.
void gather(const Reduction& r, Tuple* const* tuples, std::uint64_t* words, std::size_t n,
            Tuple** local) {
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kPrefetchDistance < n)
      __builtin_prefetch(&tuples[words[i + kPrefetchDistance] & r.indexMask]);
    local[i] = tuples[words[i] & r.indexMask];
    words[i] = (words[i] & ~r.indexMask) | i;
  }
}

// Chunk c of n tuples cut into chunks equal parts: its first position.
inline int chunk_start(int n, int chunks, int c) {
  return static_cast<int>(static_cast<std::int64_t>(n) * c / chunks);
}

}  // namespace

namespace reduce_detail {

int combine_sorted(Table* table) {
  const int n = table->count;
  Tuple** tuples = table->tuples;
  for (int i = 0; i < n; ++i) tuples[i]->index = i;
  // The group sums are checked before any tuple is combined, so that a sum out of range leaves
  // every tuple in the table.
  for (int i = 0, j = 0; i < n; i = j) {
    double sum = tuples[i]->weight;
    while (++j < n && tpl_cmp(tuples[i], tuples[j], nullptr) == 0) sum += tuples[j]->weight;
    if (j - i > 1 && !fits_float(sum)) return WeightOutOfRange;
  }
  int k = 0;
  double total = 0;
  for (int i = 0, j = 0; i < n; i = j) {
    Tuple* kept = tuples[i];
    double sum = kept->weight;
    while (++j < n && tpl_cmp(kept, tuples[j], nullptr) == 0) {
      Tuple* t = tuples[j];
      sum += t->weight;
      t->table = nullptr;
      t->index = -1;
      table->deleteFn(t);
    }
    if (j - i > 1) kept->weight = static_cast<float>(sum);
    total += static_cast<double>(kept->weight);
    kept->index = k;
    tuples[k++] = kept;
  }
  table->count = k;
  table->totalWeight = total;
  tab_resize(table, 0);  // a failed shrink keeps the larger array
  return k;
}

int reduce_sorted(Table* table) {
  const int n = table->count;
  if (n < 2) return n;
  // Equal tuples keep their table order (their index is their position until combine_sorted
  // renumbers them), as in reduce_packed: the first is kept and the weights add up in order.
  for (int i = 0; i < n; ++i) table->tuples[i]->index = i;
  const auto stable = [](const void* a, const void* b, void*) {
    const int c = tpl_cmp(a, b, nullptr);
    if (c != 0) return c;
    const int i = static_cast<const Tuple*>(a)->index, j = static_cast<const Tuple*>(b)->index;
    return (i > j) - (i < j);
  };
  ptr_qsort(reinterpret_cast<void**>(table->tuples), static_cast<std::size_t>(n), 1, stable,
            nullptr);
  return combine_sorted(table);
}

int reduce_packed(Table* table, int threads) {
  const int n = table->count;
  if (n < 2) return n;
  threads = std::clamp(n / kTuplesPerThread, 1, thr_count(threads));
  const auto m = static_cast<std::size_t>(table->set->count);
  const auto count = static_cast<std::size_t>(n);
  const auto chunks = static_cast<std::size_t>(threads);
  // The words, one per tuple: in the order of the buckets, then the result. The array has the
  // capacity of the tuple array, which it replaces.
  auto* words = mem_alloc_n<std::uint64_t>(static_cast<std::size_t>(table->capacity));
  // One block of scratch: the buckets' outputs, the histograms of the chunks, the counters of
  // the threads, the buckets' starts and order, the plan (at most two fields per column, since a
  // column of at most 32 bits straddles at most one boundary of stages of 33 bits or more) and
  // the column ranges of the chunks.
  const std::size_t bytes =
      kTopDigits * sizeof(Output) +
      (chunks * kTopDigits + chunks * kCounters + 2 * kTopDigits + 1) * sizeof(std::uint32_t) +
      2 * m * sizeof(KeyField) + (m + 1) * sizeof(KeyStage) + chunks * m * sizeof(ColumnRange);
  auto* outputs = words ? static_cast<Output*>(mem_malloc(bytes)) : nullptr;
  if (!outputs) {
    mem_free(words);
    return -1;
  }
  auto* histograms = reinterpret_cast<std::uint32_t*>(outputs + kTopDigits);
  std::uint32_t* counters = histograms + chunks * kTopDigits;
  std::uint32_t* starts = counters + chunks * kCounters;
  std::uint32_t* order = starts + kTopDigits + 1;
  auto* fields = reinterpret_cast<KeyField*>(order + kTopDigits);
  auto* stages = reinterpret_cast<KeyStage*>(fields + 2 * m);
  auto* ranges = reinterpret_cast<ColumnRange*>(stages + m + 1);
  static_assert(
      alignof(std::uint32_t) <= alignof(Output) && alignof(KeyField) <= alignof(std::uint32_t) &&
      alignof(KeyStage) <= alignof(KeyField) && alignof(ColumnRange) <= alignof(KeyStage));

  bool anyReal = false;
  for (std::size_t c = 0; c < m; ++c)
    anyReal |= table->set->attributes[c]->type == AttributeType::Real;
  double magnitudes[64];
  const int rangeChunks = std::min(threads, 64);
  thr_for(rangeChunks, rangeChunks, [&](int c) {
    const int begin = chunk_start(n, rangeChunks, c), end = chunk_start(n, rangeChunks, c + 1);
    ColumnRange* range = ranges + static_cast<std::size_t>(c) * m;
    magnitudes[c] = (anyReal ? find_ranges<true> : find_ranges<false>)(table, begin, end, range);
  });
  double magnitude = 0;
  for (int c = 0; c < rangeChunks; ++c) magnitude += magnitudes[c];
  for (int c = 1; c < rangeChunks; ++c) {
    for (std::size_t j = 0; j < m; ++j) {
      ColumnRange& to = ranges[j];
      const ColumnRange& from = ranges[static_cast<std::size_t>(c) * m + j];
      to.min = std::min(to.min, from.min);
      to.max = std::max(to.max, from.max);
      to.zero |= from.zero;
    }
  }

  // A word holds a tuple's position in its low bits and a stage key above them (at stage 0
  // without the top digit that the scatter sorts by), so the stages are as wide as that leaves.
  const int indexBits = static_cast<int>(std::bit_width(count - 1));
  const int topBits = std::min({kTopBits, key_bits(ranges, static_cast<int>(m)),
                                std::max(static_cast<int>(std::bit_width(count)) - 8, 0)});
  Reduction r{table, fields,  stages,
              0,     anyReal, false,
              false, topBits, (std::uint64_t{1} << indexBits) - 1};
  r.stageCount = plan_stages(ranges, static_cast<int>(m), 64 - indexBits + topBits, 64 - indexBits,
                             fields, stages);
  // While the weights' magnitudes sum to less than half the float range no group sum can leave
  // it; else the tuples are only sorted and the sums checked, then combined by combine_sorted.
  r.keepAll = !(magnitude < 0x1p127);
  r.deleteInline = threads == 1 || table->deleteFn == tpl_delete;
  std::size_t digits = 1;
  std::uint64_t* buffers = nullptr;
  if (r.stageCount == 0) {  // every column is constant: all tuples are equal
    for (std::size_t i = 0; i < count; ++i) words[i] = i;
    outputs[0] = {table->tuples, words, 0, 0, false, threads == 1, words};
    combine(r, outputs[0], words, count);
  } else {
    const int shift = 64 - topBits;
    digits = std::size_t{1} << topBits;
    // The fields that reach into the top digit (the first ones of stage 0).
    int topFields = 0;
    while (topFields < stages[0].count &&
           fields[topFields].shift + std::popcount(fields[topFields].mask) > shift)
      ++topFields;
    std::fill_n(histograms, chunks * digits, 0);
    thr_for(threads, threads, [&](int c) {
      (anyReal ? count_digits<true>
               : count_digits<false>)(table, chunk_start(n, threads, c),
                                      chunk_start(n, threads, c + 1), fields, topFields, shift,
                                      histograms + static_cast<std::size_t>(c) * digits);
    });
    // Stable scatter: digit d of chunk c starts behind all smaller digits and behind digit d
    // of the earlier chunks.
    std::uint32_t position = 0;
    for (std::size_t d = 0; d < digits; ++d) {
      starts[d] = position;
      for (std::size_t c = 0; c < chunks; ++c) {
        std::uint32_t& h = histograms[c * digits + d];
        const std::uint32_t x = h;
        h = position;
        position += x;
      }
    }
    starts[digits] = position;
    std::size_t largest = 0;
    for (std::size_t d = 0; d < digits; ++d)
      largest = std::max<std::size_t>(largest, starts[d + 1] - starts[d]);
    // Each sorting thread has a buffer for the largest bucket; their buffers together take at
    // most half the words' room unless one thread is all that fits.
    const int workers = static_cast<int>(
        std::clamp<std::size_t>(count / 2 / largest, 1, static_cast<std::size_t>(threads)));
    buffers = mem_alloc_n<std::uint64_t>(2 * largest * static_cast<std::size_t>(workers));
    if (!buffers) {
      mem_free(outputs);
      mem_free(words);
      return -1;
    }
    thr_for(threads, threads, [&](int c) {
      (anyReal ? scatter<true> : scatter<false>)(r, chunk_start(n, threads, c),
                                                 chunk_start(n, threads, c + 1), words,
                                                 histograms + static_cast<std::size_t>(c) * digits);
    });
    // The buckets go to the threads largest first, so that a large one does not start last.
    // On one thread they go in order, and each writes its kept tuples straight to their places
    // (behind those of the earlier buckets, at or before its own start).
    for (std::size_t d = 0; d < digits; ++d) order[d] = static_cast<std::uint32_t>(d);
    auto size = [&](std::uint32_t d) { return starts[d + 1] - starts[d]; };
    if (workers > 1) {
      std::sort(order, order + digits, [&](std::uint32_t x, std::uint32_t y) {
        return size(x) != size(y) ? size(x) > size(y) : x < y;
      });
    }
    std::atomic<std::size_t> next{0};
    thr_for(workers, workers, [&](int c) {
      const auto worker = static_cast<std::size_t>(c);
      std::size_t placed = 0;  // one thread: kept tuples of the buckets done
      std::uint32_t* counter = counters + worker * kCounters;
      std::uint64_t* buffer = buffers + 2 * largest * worker;
      auto* local = reinterpret_cast<Tuple**>(buffer + largest);
      for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < digits;) {
        const std::uint32_t d = order[k];
        const std::size_t s = starts[d], z = size(d);
        Output& out = outputs[d];
        out = {
            local, words + (workers == 1 && r.deleteInline ? placed : s), 0, 0, false, threads == 1,
            words};
        if (z == 0) continue;
        gather(r, table->tuples, words + s, z, local);
        sort_and_combine(r, out, words + s, buffer, z, 0, counter);
        placed += out.count;
      }
    });
  }
  // The kept tuples of the buckets, moved together in bucket order; the removed ones that
  // waited are destroyed in that order.
  std::size_t kept = 0;
  double total = 0;  // of the kept weights, added in bucket order
  bool overflow = false;
  for (std::size_t d = 0; d < digits; ++d) {
    const Output& out = outputs[d];
    if (r.deleteInline) {
      if (out.count && out.slots != words + kept)
        std::memmove(words + kept, out.slots, out.count * sizeof(std::uint64_t));
      kept += out.count;
    } else {
      for (std::size_t i = 0; i < out.count; ++i) {
        const std::uint64_t word = out.slots[i];
        if (word & 1)
          table->deleteFn(reinterpret_cast<Tuple*>(word & ~std::uint64_t{1}));
        else
          std::memmove(words + kept++, out.slots + i, sizeof(std::uint64_t));
      }
    }
    total += out.total;
    overflow |= out.overflow;
  }
  mem_free(buffers);
  mem_free(outputs);
  mem_free(table->tuples);
  table->tuples = reinterpret_cast<Tuple**>(words);
  Tuple** tuples = table->tuples;
  const int k = static_cast<int>(kept);
  table->count = k;
  if (r.keepAll) {
    if (overflow) {
      for (int i = 0; i < k; ++i) tuples[i]->index = i;
      return WeightOutOfRange;
    }
    return combine_sorted(table);
  }
  if (threads > 1) {
    thr_for(threads, threads, [&](int c) {
      for (int i = chunk_start(k, threads, c), end = chunk_start(k, threads, c + 1); i < end; ++i) {
        table_detail::prefetch_ahead(tuples, i, end);
        tuples[i]->index = i;
      }
    });
  }
  table->totalWeight = total;
  tab_resize(table, 0);  // a failed shrink keeps the larger array
  return k;
}

}  // namespace reduce_detail

// The sort is stable: of several equal tuples the first in the table is kept, and their weights
// are added in table order, whatever the number of threads.
int tab_reduce(Table* table, int threads) {
  const int k = reduce_detail::reduce_packed(table, threads);
  return k != -1 ? k : reduce_detail::reduce_sorted(table);
}

}  // namespace tabkit
