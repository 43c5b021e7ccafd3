// reduce: tab_reduce, which combines equal tuples into one tuple with the sum of their weights.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "table/reduce_impl.h"
#include "table/table.h"
#include "table/table_impl.h"
#include "util/arrays.h"
#include "util/memory.h"

namespace tabkit {

namespace {

// Packed reduction. Every value maps to an unsigned 32-bit rank in the order of tpl_cmp, with
// equal ranks exactly for the values that tpl_cmp finds equal. Over the table, column c's
// ranks span [min, max] and need bit_width(max - min) bits (none for a constant column; rank 0,
// the Integer and Real null, is kept just below min, so that a null does not widen a column);
// the rank offsets of all columns, concatenated in column order, form one long key whose order
// is that of tpl_cmp. The key is cut into 64-bit stages (a column may straddle two). One pass
// over the tuples in array order makes their stage-0 keys in an array beside the tuple array;
// the two are sorted together by radix; each run of equal stage-s keys then gets the stage
// s + 1 keys of its tuples (only those are read again) and is sorted again, and so on; a run
// equal in every stage is one group of equal tuples, combined into its first tuple.
//
// Measured on the benchmark's 5,000,000 rows of 10 nominal columns (44 key bits, one stage): the
// reduction takes 0.37 s instead of 10.6 s with ptr_qsort and tpl_cmp.

// Reads ahead of the tuples that the combining pass and the later stages touch in sorted order.
constexpr std::size_t kPrefetchDistance = 16;

// The sort buffer holds this share of the tuples.
constexpr std::size_t kBufferShare = 8;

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
std::uint64_t key_of(const Tuple* t, const KeyField* f, int count) {
  std::uint64_t key = 0;
  for (const KeyField* end = f + count; f < end; ++f) {
    const std::uint32_t r = rank_of(bits_of(t->values[f->column]), AnyReal ? f->real : 0);
    const std::uint32_t offset = (r - f->base) & ~zero_mask(r);
    key |= static_cast<std::uint64_t>((offset >> f->drop) & f->mask) << f->shift;
  }
  return key;
}

// Rank ranges of the table's columns, found a block of columns at a time in local arrays.
template <bool AnyReal>
void find_ranges(const Table* table, ColumnRange* range) {
  constexpr int kBlock = 16;
  Tuple* const* tuples = table->tuples;
  const int n = table->count, m = table->set->count;
  for (int first = 0; first < m; first += kBlock) {
    const int w = std::min(kBlock, m - first);
    std::uint32_t real[kBlock], lo[kBlock], hi[kBlock], zero[kBlock];
    for (int c = 0; c < w; ++c) {
      real[c] = table->set->attributes[first + c]->type == AttributeType::Real ? ~0u : 0;
      lo[c] = UINT32_MAX;
      hi[c] = zero[c] = 0;
    }
    for (int i = 0; i < n; ++i) {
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
}

// Cuts the rank offsets of m columns into 64-bit stages; returns the number of stages (0 if
// every column is constant). REQUIRES: room for 2 m fields and m + 1 stages.
int plan_stages(const ColumnRange* range, int m, KeyField* fields, KeyStage* stages) {
  int fieldCount = 0, stageCount = 0, used = 0;
  for (int c = 0; c < m; ++c) {
    if (range[c].max == 0) continue;  // only rank 0: constant
    // Offsets 1 .. max - min + 1 if rank 0 occurs (at offset 0), else 0 .. max - min.
    const std::uint32_t base = range[c].min - (range[c].zero & 1);
    int left = static_cast<int>(std::bit_width(range[c].max - base));  // 0 to 32
    while (left > 0) {
      if (used == 0) stages[stageCount++] = {fieldCount, 0, 0};
      const int take = std::min(left, 64 - used);
      left -= take;
      used += take;
      const auto mask = static_cast<std::uint32_t>((std::uint64_t{1} << take) - 1);
      fields[fieldCount++] = {c, range[c].real, base, left, mask, 64 - used};
      KeyStage& stage = stages[stageCount - 1];
      ++stage.count;
      stage.bits = used;
      if (used == 64) used = 0;
    }
  }
  return stageCount;
}

// Keys and tuple pointers side by side: key[i] belongs to tuple[i].
struct Keyed {
  std::uint64_t* key;
  Tuple** tuple;
  Keyed operator+(std::size_t i) const { return {key + i, tuple + i}; }
};

void insertion_sort(Keyed a, std::size_t n) {
  for (std::size_t i = 1; i < n; ++i) {
    const std::uint64_t key = a.key[i];
    Tuple* const tuple = a.tuple[i];
    std::size_t j = i;
    for (; j > 0 && a.key[j - 1] > key; --j) {
      a.key[j] = a.key[j - 1];
      a.tuple[j] = a.tuple[j - 1];
    }
    a.key[j] = key;
    a.tuple[j] = tuple;
  }
}

// Room for sorting out of place: capacity keys and tuples, and counters for the digit histograms
// of every pass.
constexpr int kDigitBits = 11;
constexpr std::size_t kCounters = ((64 + kDigitBits - 1) / kDigitBits) << kDigitBits;
struct SortBuffer {
  Keyed entries;
  std::size_t capacity;
  std::uint32_t* count;  // kCounters
};

// Sorts by key bits end .. top - 1 (the bits above are equal), least significant digit first,
// moving keys and tuples between a and the buffer (room for n) in passes of at most kDigitBits
// bits, fewer for small n, whose histograms would cost more than the passes. A pass whose digit
// all keys share is skipped; the result is copied back from the buffer if it ends there.
void lsd_sort(Keyed a, std::size_t n, int top, int end, const SortBuffer& buf) {
  const int bits = top - end;
  const int most = std::clamp(static_cast<int>(std::bit_width(n)) - 3, 4, kDigitBits);
  const int passes = (bits + most - 1) / most;
  const int width = (bits + passes - 1) / passes;
  const std::size_t digits = std::size_t{1} << width;
  const std::uint64_t mask = digits - 1;
  std::uint32_t* count = buf.count;  // passes << width <= kCounters for every width
  std::fill_n(count, static_cast<std::size_t>(passes) << width, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t key = a.key[i] >> end;
    for (int p = 0; p < passes; ++p)
      ++count[(static_cast<std::size_t>(p) << width) + ((key >> (p * width)) & mask)];
  }
  Keyed src = a, dst = buf.entries;
  for (int p = 0; p < passes; ++p) {
    std::uint32_t* c = count + (static_cast<std::size_t>(p) << width);
    const int shift = end + p * width;
    if (c[(src.key[0] >> shift) & mask] == n) continue;
    std::uint32_t sum = 0;
    for (std::size_t d = 0; d < digits; ++d) {
      const std::uint32_t x = c[d];
      c[d] = sum;
      sum += x;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t key = src.key[i];
      const std::uint32_t to = c[(key >> shift) & mask]++;
      dst.key[to] = key;
      dst.tuple[to] = src.tuple[i];
    }
    std::swap(src, dst);
  }
  if (src.key != a.key) {
    std::memcpy(a.key, src.key, n * sizeof(std::uint64_t));
    std::memcpy(a.tuple, src.tuple, n * sizeof(Tuple*));
  }
}

// Sorts by the key bits from shift + 7 down to end (the bits above are equal): through the
// buffer if there is room, else one byte at a time, most significant first, permuting in place.
void radix_sort(Keyed a, std::size_t n, int shift, int end, const SortBuffer& buf) {
  if (n <= 32) return insertion_sort(a, n);
  if (n <= buf.capacity) return lsd_sort(a, n, shift + 8, end, buf);
  // Counts, then the next free place and the end of each bucket (counts below 2^31).
  std::uint32_t next[256] = {}, stop[256];
  for (std::size_t i = 0; i < n; ++i) ++next[(a.key[i] >> shift) & 255];
  std::uint32_t position = 0;
  bool single = false;
  for (int b = 0; b < 256; ++b) {
    single |= next[b] == n;
    const std::uint32_t count = next[b];
    next[b] = position;
    position += count;
    stop[b] = position;
  }
  if (!single) {
    for (std::size_t b = 0; b < 256; ++b) {
      while (next[b] < stop[b]) {
        std::uint64_t key = a.key[next[b]];
        Tuple* tuple = a.tuple[next[b]];
        for (std::size_t d = (key >> shift) & 255; d != b; d = (key >> shift) & 255) {
          const std::uint32_t to = next[d]++;
          std::swap(key, a.key[to]);
          std::swap(tuple, a.tuple[to]);
        }
        a.key[next[b]] = key;
        a.tuple[next[b]++] = tuple;
      }
    }
  }
  if (shift <= end) return;
  for (std::uint32_t b = 0, first = 0; b < 256; first = stop[b++])
    if (stop[b] - first > 1) radix_sort(a + first, stop[b] - first, shift - 8, end, buf);
}

struct Reduction {
  Table* table;
  const KeyField* fields;
  const KeyStage* stages;
  int stageCount;
  bool anyReal;  // some field is of a Real column
  SortBuffer buf;
  int count;  // tuples kept so far
};

// Keeps the first tuple of a group of equal tuples and adds the weights of the others to it,
// which are destroyed. The kept tuple goes to the next position of the table's array, which is
// at or before the group.
void combine(Reduction& r, Tuple* const* group, std::size_t n) {
  Tuple* kept = group[0];
  for (std::size_t i = 1; i < n; ++i) {
    Tuple* t = group[i];
    kept->weight += t->weight;
    t->table = nullptr;
    t->index = -1;
    r.table->deleteFn(t);
  }
  kept->index = r.count;
  r.table->tuples[r.count++] = kept;
}

// Sets the keys of stage from the tuples' fields.
template <bool AnyReal>
void set_keys(const Reduction& r, Keyed a, std::size_t n, int stage) {
  const KeyStage& s = r.stages[stage];
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kPrefetchDistance < n) __builtin_prefetch(a.tuple[i + kPrefetchDistance]);
    a.key[i] = key_of<AnyReal>(a.tuple[i], r.fields + s.first, s.count);
  }
}

// Sorts keys of stage (the earlier stages are equal) with their tuples, and combines the groups
// equal in every stage, in order: a run of equal keys before the last stage is sorted by its
// next stage first.
void sort_and_combine(Reduction& r, Keyed a, std::size_t n, int stage) {
  radix_sort(a, n, 56, 64 - r.stages[stage].bits, r.buf);
  const bool last = stage + 1 == r.stageCount;
  for (std::size_t i = 0, j = 0; i < n; i = j) {
    do {
      if (j + kPrefetchDistance < n) __builtin_prefetch(a.tuple[j + kPrefetchDistance], 1);
      ++j;
    } while (j < n && a.key[j] == a.key[i]);
    if (last || j - i == 1) {
      combine(r, a.tuple + i, j - i);
    } else {
      (r.anyReal ? set_keys<true> : set_keys<false>)(r, a + i, j - i, stage + 1);
      sort_and_combine(r, a + i, j - i, stage + 1);
    }
  }
}

// The stage-0 keys of the tuples in array order.
template <bool AnyReal>
void make_keys(const Table* table, std::uint64_t* keys, const KeyField* fields, int count) {
  for (int i = 0, n = table->count; i < n; ++i)
    keys[i] = key_of<AnyReal>(table->tuples[i], fields, count);
}

}  // namespace

namespace reduce_detail {

int reduce_sorted(Table* table) {
  const int n = table->count;
  if (n < 2) return n;
  Tuple** tuples = table->tuples;
  ptr_qsort(reinterpret_cast<void**>(tuples), static_cast<std::size_t>(n), 1, tpl_cmp, nullptr);
  Tuple* kept = tuples[0];
  kept->index = 0;
  int k = 1;
  for (int i = 1; i < n; ++i) {
    Tuple* t = tuples[i];
    if (tpl_cmp(kept, t, nullptr)) {
      t->index = k;
      tuples[k++] = t;
      kept = t;
    } else {
      kept->weight += t->weight;
      t->table = nullptr;
      t->index = -1;
      table->deleteFn(t);
    }
  }
  table->count = k;
  tab_resize(table, 0);  // a failed shrink keeps the larger array
  return k;
}

int reduce_packed(Table* table) {
  const int n = table->count;
  if (n < 2) return n;
  // One block: the keys, the sort buffer (keys, tuple pointers, counters), the plan (at most
  // two fields per column, since a column of at most 32 bits straddles at most one stage
  // boundary) and the column ranges.
  const auto m = static_cast<std::size_t>(table->set->count);
  const auto count = static_cast<std::size_t>(n);
  const std::size_t capacity = count / kBufferShare + 1;
  const std::size_t bytes = (count + capacity) * sizeof(std::uint64_t) + capacity * sizeof(Tuple*) +
                            kCounters * sizeof(std::uint32_t) + 2 * m * sizeof(KeyField) +
                            (m + 1) * sizeof(KeyStage) + m * sizeof(ColumnRange);
  auto* keys = static_cast<std::uint64_t*>(mem_malloc(bytes));
  if (!keys) return -1;
  auto* bufferTuples = reinterpret_cast<Tuple**>(keys + count + capacity);
  auto* counters = reinterpret_cast<std::uint32_t*>(bufferTuples + capacity);
  auto* fields = reinterpret_cast<KeyField*>(counters + kCounters);
  auto* stages = reinterpret_cast<KeyStage*>(fields + 2 * m);
  auto* ranges = reinterpret_cast<ColumnRange*>(stages + m + 1);
  static_assert(
      alignof(Tuple*) <= alignof(std::uint64_t) && alignof(std::uint32_t) <= alignof(Tuple*) &&
      alignof(KeyField) <= alignof(std::uint32_t) && alignof(KeyStage) <= alignof(KeyField) &&
      alignof(ColumnRange) <= alignof(KeyStage));

  bool anyReal = false;
  for (std::size_t c = 0; c < m; ++c)
    anyReal |= table->set->attributes[c]->type == AttributeType::Real;
  (anyReal ? find_ranges<true> : find_ranges<false>)(table, ranges);
  Reduction r{table, fields, stages, 0, anyReal, {{keys + count, bufferTuples}, capacity, counters},
              0};
  r.stageCount = plan_stages(ranges, static_cast<int>(m), fields, stages);
  if (r.stageCount == 0) {  // every column is constant: all tuples are equal
    combine(r, table->tuples, count);
  } else {
    (anyReal ? make_keys<true> : make_keys<false>)(table, keys, fields, stages[0].count);
    sort_and_combine(r, {keys, table->tuples}, count, 0);
  }
  mem_free(keys);
  table->count = r.count;
  tab_resize(table, 0);  // a failed shrink keeps the larger array
  return r.count;
}

}  // namespace reduce_detail

// Of several equal tuples the sort leaves any one first, as the unstable ptr_qsort does: which
// of them is kept, and the order in which their weights are added to it, is not defined (sums
// of whole-number weights are exact in any order).
int tab_reduce(Table* table) {
  const int k = reduce_detail::reduce_packed(table);
  return k >= 0 ? k : reduce_detail::reduce_sorted(table);
}

}  // namespace tabkit
