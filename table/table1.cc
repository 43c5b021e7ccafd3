// table1: tuples and tables, tuple comparison and reduction, class balancing.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "table/reduce_impl.h"
#include "table/table.h"
#include "table/table_impl.h"
#include "util/memory.h"

namespace tabkit {

namespace {

// A tuple record with room for n values, or null. Its mark starts at 0 (selected), so that a
// table read or expanded never hands out an undefined mark.
Tuple* new_tuple(std::size_t n) {
  Tuple* t = static_cast<Tuple*>(mem_malloc(tpl_size(n)));
  if (t) t->mark = 0;
  return t;
}

// Reallocates tuples 0 .. n - 1 back to the set's current width, then frees the added tuples
// behind them and takes them off the count. Shrinking a block does not fail in practice; if it
// does, the larger block stays, which is still valid.
void restore(Table* table, int n, int added) {
  const std::size_t size = tpl_size(static_cast<std::size_t>(table->set->count));
  for (int i = 0; i < n; ++i) {
    void* p = mem_realloc(table->tuples[i], size);
    if (p) table->tuples[i] = static_cast<Tuple*>(p);
  }
  table->count -= added;
  for (int i = 0; i < added; ++i) mem_free(table->tuples[n + i]);
}

// Makes room for newColumns more values in every tuple and in the buffer, then appends
// newTuples blank tuples (weight 1, values unset) of the enlarged width. The set is not
// changed. 0, or -1 with every tuple back at the old width (only the array's capacity and the
// buffer's size may have grown).
int expand(Table* table, int newTuples, int newColumns) {
  const std::size_t width =
      static_cast<std::size_t>(table->set->count) + static_cast<std::size_t>(newColumns);
  if (newColumns > 0) {
    const std::size_t size = tpl_size(width);
    for (int k = 0; k < table->count; ++k) {
      void* p = mem_realloc(table->tuples[k], size);
      if (!p) {
        restore(table, k, 0);
        return -1;
      }
      table->tuples[k] = static_cast<Tuple*>(p);
    }
    void* buffer = mem_realloc(table->buffer, size);
    if (!buffer) {
      restore(table, table->count, 0);
      return -1;
    }
    table->buffer = static_cast<Tuple*>(buffer);
  }
  if (newTuples <= 0) return 0;
  if (tab_resize(table, table->count + newTuples) < 0) {
    if (newColumns > 0) restore(table, table->count, 0);
    return -1;
  }
  Tuple** slot = table->tuples + table->count;
  for (int j = 0; j < newTuples; ++j) {
    Tuple* t = new_tuple(width);
    if (!t) {
      if (newColumns > 0) restore(table, table->count, 0);
      for (int i = 0; i < j; ++i) mem_free(slot[i]);
      return -1;
    }
    t->set = table->set;
    t->table = table;
    t->index = table->count + j;
    t->weight = 1.0f;
    slot[j] = t;
  }
  table->count += newTuples;
  table->totalWeight += newTuples;
  return 0;
}

// Takes the tuple out of its table without shrinking the array, for a caller that fills the
// same array again at once.
void detach(Tuple* tuple) {
  Table* table = tuple->table;
  Tuple** tuples = table->tuples;
  const int n = --table->count;
  for (int i = tuple->index; i < n; ++i) {
    tuples[i] = tuples[i + 1];
    tuples[i]->index = i;
  }
  table->totalWeight -= tuple->weight;
  tuple->table = nullptr;
  tuple->index = -1;
}

// Stores a tuple in no table at the end of the table. REQUIRES: a free slot.
void attach(Table* table, Tuple* tuple) {
  tuple->table = table;
  tuple->index = table->count;
  table->tuples[table->count++] = tuple;
  table->totalWeight += tuple->weight;
}

// Destroys all tuples from the last to the first and frees the array.
void destroy_all(Table* table) {
  for (int i = table->count; --i >= 0;) {
    Tuple* t = table->tuples[i];
    t->table = nullptr;
    t->index = -1;
    table->deleteFn(t);
  }
  mem_free(table->tuples);
  table->tuples = nullptr;
  table->capacity = table->count = 0;
  table->totalWeight = 0;
}

char* copy_name(const char* name) {
  const std::size_t n = std::strlen(name) + 1;
  char* copy = static_cast<char*>(mem_malloc(n));
  if (copy) std::memcpy(copy, name, n);
  return copy;
}

inline int cmp_int(std::int32_t x, std::int32_t y) { return x < y ? -1 : x > y ? 1 : 0; }

// Real order of tpl_cmp: NaN (null) before every number, -0.0 equal to +0.0.
inline int cmp_real(float x, float y) {
  if (x != x) return y != y ? 0 : -1;
  if (y != y) return 1;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Value i of a tuple, or the attribute's current value for the null side.
inline Instance value_of(const Tuple* t, const Attribute* att, int i) {
  return t ? t->values[i] : att->instance;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables and tuples

Tuple* tpl_create(AttributeSet* set, int init) {
  const int n = set->count;
  Tuple* t = new_tuple(static_cast<std::size_t>(n));
  if (!t) return nullptr;
  t->set = set;
  t->table = nullptr;
  t->index = -1;
  if (init) {
    Attribute* const* atts = set->attributes;
    for (int i = 0; i < n; ++i) t->values[i] = atts[i]->instance;
    t->weight = set->weight;
  } else {
    t->weight = 1.0f;
  }
  return t;
}

void tpl_delete(Tuple* tuple) {
  if (tuple->table) tab_tplrem(tuple->table, tuple->index);
  mem_free(tuple);
}

void tpl_setwgt(Tuple* tuple, float weight) {
  if (tuple->table)
    tuple->table->totalWeight += static_cast<double>(weight) - static_cast<double>(tuple->weight);
  tuple->weight = weight;
}

void tpl_incwgt(Tuple* tuple, float increment) {
  if (tuple->table) tuple->table->totalWeight += increment;
  tuple->weight += increment;
}

void tpl_toas(const Tuple* tuple) {
  AttributeSet* set = tuple->set;
  Attribute* const* atts = set->attributes;
  for (int i = 0, n = set->count; i < n; ++i) atts[i]->instance = tuple->values[i];
  set->weight = tuple->weight;
}

void tpl_fromas(Tuple* tuple) {
  const AttributeSet* set = tuple->set;
  Attribute* const* atts = set->attributes;
  for (int i = 0, n = set->count; i < n; ++i) tuple->values[i] = atts[i]->instance;
  tuple->weight = set->weight;
}

Table* tab_create(const char* name, AttributeSet* set, TupleDeleter deleteFn) {
  Table* table = static_cast<Table*>(mem_malloc(sizeof(Table)));
  if (!table) return nullptr;
  table->name = copy_name(name);
  table->buffer = table->name ? new_tuple(static_cast<std::size_t>(set->count)) : nullptr;
  if (!table->buffer) {
    mem_free(table->name);
    mem_free(table);
    return nullptr;
  }
  table->set = set;
  table->deleteFn = deleteFn;
  table->capacity = table->count = 0;
  table->tuples = nullptr;
  table->totalWeight = 0;
  return table;
}

void tab_delete(Table* table, int deleteSet) {
  destroy_all(table);
  if (deleteSet) as_delete(table->set);
  mem_free(table->buffer);
  mem_free(table->name);
  mem_free(table);
}

// The one growth and shrink rule of the tuple array.
int tab_resize(Table* table, int n) {
  constexpr std::int64_t kStep = 256;
  const std::int64_t capacity = table->capacity;
  std::int64_t target;
  if (n > 0) {
    if (capacity >= n) return 0;
    target = capacity + (capacity <= kStep ? kStep : capacity / 2);
    if (target < n) target = n;
    if (target > INT32_MAX) target = INT32_MAX;
  } else {
    const std::int64_t count = table->count;
    if (capacity <= (2 * count > kStep ? 2 * count : kStep)) return 0;
    target = count + count / 2;
    if (target < kStep) target = kStep;
  }
  Tuple** tuples = mem_realloc_n(table->tuples, static_cast<std::size_t>(target));
  if (!tuples) return -1;
  table->tuples = tuples;
  table->capacity = static_cast<int>(target);
  return 1;
}

int tab_rename(Table* table, const char* name) {
  char* copy = copy_name(name);
  if (!copy) return -1;
  mem_free(table->name);
  table->name = copy;
  return 0;
}

int tab_tpladd(Table* table, Tuple* tuple) {
  if (!tuple) {
    // The new tuple is made before the array grows, so that a failure leaves the table as it
    // was, capacity included.
    Tuple* t = tpl_create(table->set, 1);
    if (!t) return -1;
    if (tab_resize(table, table->count + 1) < 0) {
      mem_free(t);
      return -1;
    }
    attach(table, t);
    return 0;
  }
  if (tab_resize(table, table->count + 1) < 0) return -1;
  if (tuple->table) tab_tplrem(tuple->table, tuple->index);
  attach(table, tuple);
  return 0;
}

int tab_tpladdm(Table* table, Tuple** tuples, int n) {
  if (!tuples) {
    const int k = n < 0 ? -n : n;
    if (expand(table, k, 0) < 0) return -1;
    if (n < 0) tab_fill(table, table->count - k, k, 0, table->set->count);
    return 0;
  }
  if (tab_resize(table, table->count + n) < 0) return -1;
  for (int i = 0; i < n; ++i) {
    Tuple* t = tuples[i];
    // A tuple of this table is taken out without shrinking the array: the slots reserved above
    // are needed for the tuples that follow.
    if (t->table == table)
      detach(t);
    else if (t->table)
      tab_tplrem(t->table, t->index);
    attach(table, t);
  }
  return 0;
}

void tab_fill(Table* table, int tupleOffset, int tupleCount, int columnOffset, int columnCount) {
  const int end = tupleCount < table->count - tupleOffset ? tupleOffset + tupleCount : table->count;
  const int rest = table->set->count - columnOffset;
  if (columnCount > rest) columnCount = rest;
  if (tupleOffset >= end || columnCount <= 0) return;
  Instance* pattern = table->tuples[tupleOffset]->values + columnOffset;
  Attribute* const* atts = table->set->attributes + columnOffset;
  for (int i = 0; i < columnCount; ++i) pattern[i] = att_null(atts[i]->type);
  const std::size_t bytes = static_cast<std::size_t>(columnCount) * sizeof(Instance);
  for (int j = tupleOffset + 1; j < end; ++j)
    std::memcpy(table->tuples[j]->values + columnOffset, pattern, bytes);
}

Tuple* tab_tplrem(Table* table, int index) {
  if (index < 0) {
    if (table->tuples) destroy_all(table);
    return nullptr;
  }
  Tuple* t = table->tuples[index];
  detach(t);
  tab_resize(table, 0);  // a failed shrink keeps the larger array
  return t;
}

// ---------------------------------------------------------------------------------------------
// Tuple comparison and table reduction

int tpl_cmp(const void* a, const void* b, void* /*data*/) {
  const Tuple* x = static_cast<const Tuple*>(a);
  const Tuple* y = static_cast<const Tuple*>(b);
  const AttributeSet* set = (x ? x : y)->set;
  Attribute* const* atts = set->attributes;
  for (int i = 0, n = set->count; i < n; ++i) {
    const Attribute* att = atts[i];
    const Instance u = value_of(x, att, i), v = value_of(y, att, i);
    const int r = att->type == AttributeType::Real ? cmp_real(u.f, v.f) : cmp_int(u.n, v.n);
    if (r) return r;
  }
  return 0;
}

int tpl_cmpx(const void* a, const void* b, void* columns) {
  const Tuple* x = static_cast<const Tuple*>(a);
  const Tuple* y = static_cast<const Tuple*>(b);
  Attribute* const* atts = (x ? x : y)->set->attributes;
  for (const int* c = static_cast<const int*>(columns); *c >= 0; ++c) {
    const int i = *c;
    const Attribute* att = atts[i];
    const Instance u = value_of(x, att, i), v = value_of(y, att, i);
    int r;
    if (att->type == AttributeType::Real)
      r = u.f < v.f ? -1 : u.f > v.f ? 1 : 0;  // a NaN compares equal to anything
    else
      r = cmp_int(u.n, v.n);
    if (r) return r;
  }
  return 0;
}

int tpl_cmp1(const void* a, const void* b, void* column) {
  const int i = *static_cast<const int*>(column);
  return cmp_int(static_cast<const Tuple*>(a)->values[i].n,
                 static_cast<const Tuple*>(b)->values[i].n);
}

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
// reduction takes 0.37 s instead of 10.6 s with ptr_qsort and tpl_cmp, of which 0.065 s finding
// the ranges, 0.095 s making the keys (a third of it faulting in the new memory), 0.13 s
// sorting and 0.05 s combining; 1,000,000 rows take 0.08 s instead of 1.45 s. Tried and dropped:
// records of key and tuple pointer, sorted with the tuple array as buffer (16 instead of 10
// bytes per tuple, 0.40 s); words of key and array position (8 bytes, the sort no faster, and
// fetching each tuple through the array at random made combining 0.8 s slower); a full
// second buffer for plain LSD passes (0.01 s faster, 16 more bytes per tuple); wider first
// digits (no gain); keys from the ranges that the domains declare, checked in the same pass
// (0.027 s faster, not worth a second way to plan).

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

double tab_getwgt(const Table* table, int offset, int n) {
  const int end = n < table->count - offset ? offset + n : table->count;
  double sum = 0;
  for (int i = offset; i < end; ++i) sum += table->tuples[i]->weight;
  return sum;
}

// ---------------------------------------------------------------------------------------------
// Class balancing

double tab_balance(Table* table, int column, const double* frequencies, int wholeFactors,
                   double weightSum) {
  const int k = table->set->attributes[column]->valueCount;
  // Class weights, then class factors. At least one slot, so that an empty domain does not
  // depend on what a zero-sized allocation returns.
  const std::size_t slots = k > 0 ? static_cast<std::size_t>(k) : 1;
  double* factor = mem_alloc_n<double>(slots);
  if (!factor) return -1;
  std::memset(factor, 0, slots * sizeof(double));
  Tuple* const* tuples = table->tuples;
  const int n = table->count;
  if (n == 0) {
    table->totalWeight = 0;
    mem_free(factor);
    return 0;
  }

  double total = 0;
  for (int i = 0; i < n; ++i) {
    table_detail::prefetch_ahead(tuples, i, n);
    const double w = tuples[i]->weight;
    total += w;
    const std::int32_t c = tuples[i]->values[column].n;
    if (c >= 0) factor[c] += w;
  }
  table->totalWeight = total;
  if (total <= 0) {
    mem_free(factor);
    return 0;
  }

  double sum;  // target sum S
  if (weightSum <= -2) {
    double m = 3.4028234663852886e38;
    for (int c = k; --c >= 0;)
      if (factor[c] < m) m = factor[c];
    sum = m * k;
  } else if (weightSum <= -1) {
    double m = 0;
    for (int c = 0; c < k; ++c)
      if (factor[c] > m) m = factor[c];
    sum = m * k;
  } else {
    sum = weightSum > 0 ? weightSum : total;
  }

  if (k > 0) {
    if (!frequencies) {
      const double d = sum / k;
      for (int c = 0; c < k; ++c) factor[c] = d / factor[c];
    } else {
      double f = 0;
      for (int c = k; --c >= 0;) f += frequencies[c];
      const double d = sum / f;
      for (int c = 0; c < k; ++c) factor[c] = (frequencies[c] / factor[c]) * d;
    }
    // A class of weight 0, or frequencies summing to 0, give no finite factor: such classes
    // get the factor 0, so that no weight and no sum becomes infinite or not a number.
    for (int c = 0; c < k; ++c) {
      if (!std::isfinite(factor[c])) factor[c] = 0;
      if (wholeFactors) factor[c] = std::floor(factor[c] + 0.5);
    }
  }

  double reached = 0;
  for (int i = 0; i < n; ++i) {
    table_detail::prefetch_ahead(tuples, i, n);
    Tuple* t = tuples[i];
    const std::int32_t c = t->values[column].n;
    if (c < 0) {
      t->weight = 0;
    } else {
      const double p = static_cast<double>(t->weight) * factor[c];
      t->weight = static_cast<float>(p);
      reached += p;
    }
  }
  mem_free(factor);
  table->totalWeight = reached;
  return reached;
}

// ---------------------------------------------------------------------------------------------
// Tuple utilities

namespace {

// End of the range of n tuples from offset, cut at the end of the table.
inline int range_end(const Table* table, int offset, int n) {
  return n < table->count - offset ? offset + n : table->count;
}

// Gives the tuple array back the capacity it had before a failed operation grew it, so that the
// table is exactly as before (a failed shrink keeps the larger array, which is still valid).
void reset_capacity(Table* table, int capacity) {
  if (table->capacity == capacity) return;
  if (capacity == 0) {
    mem_free(table->tuples);
    table->tuples = nullptr;
    table->capacity = 0;
    return;
  }
  Tuple** tuples = mem_realloc_n(table->tuples, static_cast<std::size_t>(capacity));
  if (!tuples) return;
  table->tuples = tuples;
  table->capacity = capacity;
}

// A copy of the tuple's record with the values its set has now, in no table, or null.
Tuple* copy_tuple(const Tuple* tuple) {
  const std::size_t n = static_cast<std::size_t>(tuple->set->count);
  Tuple* t = new_tuple(n);
  if (!t) return nullptr;
  std::memcpy(t, tuple, tpl_size(n));
  t->table = nullptr;
  t->index = -1;
  return t;
}

// Hash contribution of one value. A Real is split into fraction and exponent, so that -0.0
// and +0.0 agree; every NaN (null) gives the bit pattern of NullReal and an infinity its own
// bit pattern, since neither has a finite fraction.
std::uint64_t hash_value(AttributeType type, Instance value) {
  if (type != AttributeType::Real)
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value.n));
  const float x = value.f;
  if (!std::isfinite(x)) {
    const std::int32_t bits = x != x ? 0x7fc00000 : value.n;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(bits));
  }
  int e;
  const double m = std::frexp(static_cast<double>(x), &e);
  const auto t = static_cast<std::int64_t>((m - 0.5) * 2147483647.0);
  return static_cast<std::uint64_t>(t) ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(e));
}

}  // namespace

Tuple* tpl_clone(const Tuple* tuple) { return copy_tuple(tuple); }

void tpl_copy(Tuple* destination, const Tuple* source) {
  const int n =
      destination->set->count < source->set->count ? destination->set->count : source->set->count;
  destination->mark = source->mark;
  destination->weight = source->weight;
  std::memcpy(destination->values, source->values, static_cast<std::size_t>(n) * sizeof(Instance));
}

double tpl_sqrdist(const Tuple* a, const Tuple* b) {
  Attribute* const* atts = a->set->attributes;
  double sum = 0;
  for (int i = a->set->count; --i >= 0;) {
    const Attribute* att = atts[i];
    if (att->mark < 0) continue;
    const Instance x = a->values[i], y = value_of(b, att, i);
    double d;
    switch (att->type) {
      case AttributeType::Integer:
        d = static_cast<double>(x.n) - static_cast<double>(y.n);
        sum += d * d;
        break;
      case AttributeType::Real:
        d = static_cast<double>(x.f) - static_cast<double>(y.f);
        sum += d * d;
        break;
      default:
        if (x.n != y.n) sum += 1;
    }
  }
  return sum;
}

std::uint64_t tpl_hash(const Tuple* tuple) {
  Attribute* const* atts = tuple->set->attributes;
  std::uint64_t h = 0;
  for (int i = 0, n = tuple->set->count; i < n; ++i) {
    h ^= (h << 1) ^ (h << 7);
    h ^= hash_value(atts[i]->type, tuple->values[i]);
  }
  return h;
}

// ---------------------------------------------------------------------------------------------
// Table-level operations

Table* tab_clone(const Table* table, int cloneSet) {
  AttributeSet* set = cloneSet ? as_clone(table->set) : table->set;
  if (!set) return nullptr;
  Table* clone = tab_create(table->name, set, table->deleteFn);
  if (!clone) {
    if (cloneSet) as_delete(set);
    return nullptr;
  }
  const int n = table->count;
  if (n == 0) return clone;
  Tuple** tuples = mem_alloc_n<Tuple*>(static_cast<std::size_t>(n));
  int made = 0;
  for (; tuples && made < n; ++made) {
    Tuple* t = copy_tuple(table->tuples[made]);
    if (!t) break;
    t->set = set;
    t->table = clone;
    t->index = made;
    tuples[made] = t;
  }
  if (made < n) {
    for (int i = 0; i < made; ++i) mem_free(tuples[i]);
    mem_free(tuples);
    tab_delete(clone, cloneSet);
    return nullptr;
  }
  clone->tuples = tuples;
  clone->capacity = clone->count = n;
  clone->totalWeight = table->totalWeight;
  return clone;
}

int tab_cmp(const Table* table1, const Table* table2, CompareFunction compare, void* data) {
  const int n = table1->count < table2->count ? table1->count : table2->count;
  for (int i = 0; i < n; ++i)
    if (compare(table1->tuples[i], table2->tuples[i], data)) return -1;
  return 0;
}

void tab_shuffle(Table* table, int offset, int n, RandomFunction random) {
  const int end = range_end(table, offset, n);
  if (end <= offset) return;
  Tuple** tuples = table->tuples;
  for (int p = offset; p < end - 1; ++p) {
    const int r = end - p;
    const double u = random();
    int k = static_cast<int>(r * u);
    if (k < 0) k = 0;
    if (k > r - 1) k = r - 1;
    Tuple* t = tuples[p + k];
    tuples[p + k] = tuples[p];
    tuples[p] = t;
    t->index = p;
  }
  tuples[end - 1]->index = end - 1;
}

void tab_sort(Table* table, int offset, int n, int direction, CompareFunction compare, void* data) {
  const int end = range_end(table, offset, n);
  if (end <= offset) return;
  Tuple** tuples = table->tuples;
  ptr_qsort(reinterpret_cast<void**>(tuples + offset), static_cast<std::size_t>(end - offset),
            direction, compare, data);
  for (int i = offset; i < end; ++i) tuples[i]->index = i;
}

int tab_search(const Table* table, int offset, int n, const Tuple* key, CompareFunction compare,
               void* data) {
  int lo = offset, hi = range_end(table, offset, n) - 1;
  if (hi < lo) return -1;
  Tuple* const* tuples = table->tuples;
  int mid = -1, c = 0;
  while (lo < hi) {
    mid = lo + (hi - lo) / 2;
    c = compare(key, tuples[mid], data);
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The last comparison was with lo if mid ended there; otherwise lo is still to be checked.
  if (mid != lo) c = compare(key, tuples[lo], data);
  return c == 0 ? lo : -1;
}

int tab_group(Table* table, int offset, int n, TupleSelector select, void* data) {
  const int end = range_end(table, offset, n);
  if (end <= offset) return 0;
  Tuple** tuples = table->tuples;
  int b = end;
  for (int i = end; --i >= offset;) {
    Tuple* t = tuples[i];
    if (select(t, data)) continue;
    Tuple* u = tuples[--b];
    tuples[i] = u;
    u->index = i;
    tuples[b] = t;
    t->index = b;
  }
  return b - offset;
}

void tab_apply(Table* table, int offset, int n, TupleVisitor visit, void* data) {
  for (int i = offset, end = range_end(table, offset, n); i < end; ++i)
    visit(table->tuples[i], data);
}

// ---------------------------------------------------------------------------------------------
// Tuple range operations

namespace {

// The tuple range [first, end) of a cut or copy: the given range with AttributeRange (count cut
// at the end of the table, an offset behind it giving an empty range), else the whole table.
void tuple_range(const Table* table, CopyMode mode, int first, int count, int* f, int* e) {
  if (has(mode, CopyMode::AttributeRange)) {
    *f = first < table->count ? first : table->count;
    *e = range_end(table, *f, count);
    if (*e < *f) *e = *f;
  } else {
    *f = 0;
    *e = table->count;
  }
}

}  // namespace

void tab_tplexg(Table* table, int index1, int index2) {
  Tuple** tuples = table->tuples;
  Tuple* t = tuples[index1];
  tuples[index1] = tuples[index2];
  tuples[index2] = t;
  tuples[index1]->index = index1;
  t->index = index2;
}

void tab_tplmove(Table* table, int offset, int k, int position) {
  const int n = table->count;
  if (offset > n) offset = n;
  if (k > n - offset) k = n - offset;
  if (position > n - 1) position = n - 1;
  if (k <= 0 || position < 0) return;
  Tuple** tuples = table->tuples;
  ptr_move(reinterpret_cast<void**>(tuples), static_cast<std::size_t>(offset),
           static_cast<std::size_t>(k), static_cast<std::size_t>(position));
  int from, to;
  if (position >= offset + k) {
    from = offset;
    to = position;
  } else if (position < offset) {
    from = position;
    to = offset + k - 1;
  } else {
    return;
  }
  for (int i = from; i <= to; ++i) tuples[i]->index = i;
}

int tab_tplcut(Table* destination, Table* source, CopyMode mode, int first, int count) {
  int f, e;
  tuple_range(source, mode, first, count, &f, &e);
  if (e <= f) return 0;
  const int n = source->count;
  if (destination && tab_resize(destination, destination->count + (e - f)) < 0) return -1;
  // Cutting into the source itself moves the leaving tuples to its end; until the rest has
  // closed up they wait in the free slots that the growth above reserved behind the count.
  const bool self = destination == source;
  const bool marks = has(mode, CopyMode::UseMarks);
  Tuple** tuples = source->tuples;
  int k = f, left = 0;
  for (int i = f; i < e; ++i) {
    Tuple* t = tuples[i];
    if (marks && t->mark < 0) {
      t->index = k;
      tuples[k++] = t;
    } else if (self) {
      tuples[n + left++] = t;
    } else {
      source->totalWeight -= t->weight;
      if (destination) {
        attach(destination, t);
      } else {
        t->table = nullptr;
        t->index = -1;
        source->deleteFn(t);
      }
    }
  }
  for (int i = e; i < n; ++i) {
    Tuple* t = tuples[i];
    t->index = k;
    tuples[k++] = t;
  }
  for (int j = 0; j < left; ++j) {
    Tuple* t = tuples[n + j];
    t->index = k;
    tuples[k++] = t;
  }
  source->count = k;
  tab_resize(source, 0);  // a failed shrink keeps the larger array
  return 0;
}

int tab_tplcopy(Table* destination, const Table* source, CopyMode mode, int first, int count) {
  int f, e;
  tuple_range(source, mode, first, count, &f, &e);
  if (e <= f) return 0;
  const int capacity = destination->capacity;
  if (tab_resize(destination, destination->count + (e - f)) < 0) return -1;
  const bool marks = has(mode, CopyMode::UseMarks);
  // The copies go into the free slots behind the destination's count, which is raised only
  // once all of them exist; a source that is the destination itself is read below its count.
  Tuple** slot = destination->tuples + destination->count;
  int copies = 0;
  double sum = 0;
  for (int i = f; i < e; ++i) {
    const Tuple* s = source->tuples[i];
    if (marks && s->mark < 0) continue;
    Tuple* t = copy_tuple(s);
    if (!t) {
      for (int j = 0; j < copies; ++j) mem_free(slot[j]);
      reset_capacity(destination, capacity);
      return -1;
    }
    t->table = destination;
    t->index = destination->count + copies;
    slot[copies++] = t;
    sum += t->weight;
  }
  destination->count += copies;
  destination->totalWeight += sum;
  tab_resize(destination, 0);  // a failed shrink keeps the larger array
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Column operations

namespace {

// The column range [f, e) of a column cut or copy: the given range with AttributeRange (count
// cut at the end of the set, a first column behind it giving an empty range), else all columns.
// Returns the number of columns selected: the whole range, or with UseMarks its attributes
// whose mark is not negative.
int column_range(const AttributeSet* set, CopyMode mode, int first, int count, int* f, int* e) {
  const int n = set->count;
  if (has(mode, CopyMode::AttributeRange)) {
    *f = first < n ? first : n;
    *e = count < n - *f ? *f + count : n;
    if (*e < *f) *e = *f;
  } else {
    *f = 0;
    *e = n;
  }
  if (!has(mode, CopyMode::UseMarks)) return *e - *f;
  int c = 0;
  for (int j = *f; j < *e; ++j) c += set->attributes[j]->mark >= 0;
  return c;
}

// Takes back what expand did for a column cut or copy that failed later: the old width of the
// first td tuples, the tuples added behind them, the old total weight and the old capacity.
void undo_expand(Table* table, int td, int capacity, double totalWeight) {
  restore(table, td, table->count - td);
  table->totalWeight = totalWeight;
  reset_capacity(table, capacity);
}

// Writes the selected values of columns f .. e-1 of every source tuple, in column order, into
// the destination tuple at the same position from column nd on (c columns). Destination tuples
// that the source lacks get nulls there; tuples added for the source's extra tuples (td is the
// destination's count before) get the source weights and nulls in the old columns, and
// totalWeight, the destination's total before, is brought up to date.
template <class Selected>
void put_columns(Table* dst, const Table* src, int f, int e, int nd, int c, int td,
                 double totalWeight, Selected selected) {
  const int t = src->count;
  for (int i = 0; i < t; ++i) {
    const Instance* in = src->tuples[i]->values;
    Instance* out = dst->tuples[i]->values + nd;
    for (int j = f; j < e; ++j)
      if (selected(j)) *out++ = in[j];
  }
  if (t < td) {
    tab_fill(dst, t, td - t, nd, c);
  } else if (t > td) {
    double sum = 0;
    for (int i = td; i < t; ++i) {
      const float w = src->tuples[i]->weight;
      dst->tuples[i]->weight = w;
      sum += w;
    }
    dst->totalWeight = totalWeight + sum;
    tab_fill(dst, td, t - td, 0, nd);
  }
}

// Rearranges the values of one tuple so that value i becomes old value permutation[i], cycle by
// cycle with no scratch space; each cycle is rotated once, from its smallest position.
void permute_in_place(Instance* values, const int* permutation, int n) {
  for (int s = 0; s < n; ++s) {
    int j = permutation[s];
    while (j > s) j = permutation[j];
    if (j != s) continue;  // the cycle holds a smaller position: rotated already
    const Instance first = values[s];
    int cur = s;
    for (int next = permutation[cur]; next != s; next = permutation[cur]) {
      values[cur] = values[next];
      cur = next;
    }
    values[cur] = first;
  }
}

// Converts a numeric column to Nominal: every value gets the identifier of its printed text.
// The identifiers wait in the tuples' index fields until all of them exist, so that a failure
// can give the column back unchanged. old is the column's type before att_convert made it
// Nominal; saved holds the attribute as it was.
int numbers_to_names(Table* table, int column, AttributeType old, const Attribute& saved) {
  Attribute* att = table->set->attributes[column];
  Tuple** tuples = table->tuples;
  const int t = table->count;
  for (int i = 0; i < t; ++i) {
    Tuple* tuple = tuples[i];
    const Instance v = tuple->values[column];
    if (att_isnull(old, v)) {
      tuple->index = NullNominal;
      continue;
    }
    char text[32];
    if (old == AttributeType::Integer)
      std::snprintf(text, sizeof text, "%d", static_cast<int>(v.n));
    else
      std::snprintf(text, sizeof text, "%.*g", saved.precision, static_cast<double>(v.f));
    if (att_valadd(att, text, nullptr) < 0) {
      for (int j = 0; j < i; ++j) tuples[j]->index = j;
      att_convert(att, static_cast<int>(old), nullptr);
      // The range is set back as it was, not re-entered: re-entering an empty range or a range
      // whose bounds print inexactly would widen it.
      att->min = saved.min;
      att->max = saved.max;
      att->instance = saved.instance;
      att->valueWidth = saved.valueWidth;
      att->valueLength = saved.valueLength;
      return -1;
    }
    tuple->index = att->instance.n;
  }
  for (int i = 0; i < t; ++i) {
    tuples[i]->values[column].n = tuples[i]->index;
    tuples[i]->index = i;
  }
  return 0;
}

}  // namespace

int tab_coladdm(Table* table, Attribute** attributes, int k) {
  AttributeSet* set = table->set;
  if (k == 0) return as_attaddm(set, attributes, 0) ? -1 : 0;
  const int m = k < 0 ? -k : k;
  const int n = set->count;
  if (expand(table, 0, m) < 0) return -1;
  if (as_attaddm(set, attributes, m)) {
    restore(table, table->count, 0);
    return -1;
  }
  if (k < 0) tab_fill(table, 0, table->count, n, m);
  return 0;
}

void tab_colrem(Table* table, int column) {
  AttributeSet* set = table->set;
  const int n = set->count;
  if (as_attcut(nullptr, set, CopyMode::AttributeRange, column, 1) != 0 || set->count == n) return;
  const std::size_t rest = static_cast<std::size_t>(n - 1 - column) * sizeof(Instance);
  const std::size_t size = tpl_size(static_cast<std::size_t>(n - 1));
  for (int i = 0; i < table->count; ++i) {
    Instance* values = table->tuples[i]->values;
    std::memmove(values + column, values + column + 1, rest);
    void* p = mem_realloc(table->tuples[i], size);
    if (p) table->tuples[i] = static_cast<Tuple*>(p);  // a failed shrink keeps the larger record
  }
}

int tab_colconv(Table* table, int column, int type) {
  Attribute* att = table->set->attributes[column];
  Tuple* const* tuples = table->tuples;
  const int t = table->count;
  const AttributeType old = att->type;
  if (old == AttributeType::Nominal) {
    const std::size_t slots = att->valueCount > 0 ? static_cast<std::size_t>(att->valueCount) : 1;
    Instance* map = mem_alloc_n<Instance>(slots);
    if (!map) return -1;
    if (att_convert(att, type, map)) {
      mem_free(map);
      return 1;
    }
    if (att->type != AttributeType::Nominal) {
      const Instance null = att_null(att->type);
      for (int i = 0; i < t; ++i) {
        Instance& v = tuples[i]->values[column];
        v = v.n >= 0 ? map[v.n] : null;
      }
    }
    mem_free(map);
    return 0;
  }
  const Attribute saved = *att;
  if (att_convert(att, type, nullptr)) return 1;
  switch (att->type) {
    case AttributeType::Real:
      if (old == AttributeType::Integer)
        for (int i = 0; i < t; ++i) {
          Instance& v = tuples[i]->values[column];
          v.f = asu_int2flt(v.n);
        }
      return 0;
    case AttributeType::Integer:
      if (old == AttributeType::Real)
        for (int i = 0; i < t; ++i) {
          Instance& v = tuples[i]->values[column];
          v.n = asu_flt2int(v.f);
        }
      return 0;
    default: return numbers_to_names(table, column, old, saved);
  }
}

void tab_colnorm(Table* table, int column, double* factor, double* shift, double center,
                 double spread) {
  Tuple* const* tuples = table->tuples;
  const int t = table->count;
  double scale = 1, offset = 0;
  if (spread >= 0) {
    // Weighted mean and variance, so that a tuple of weight w counts as w equal tuples.
    double s1 = 0, s2 = 0, w = 0;
    for (int i = 0; i < t; ++i) {
      const float v = tuples[i]->values[column].f;
      if (v != v) continue;
      const double x = v, wi = tuples[i]->weight;
      s1 += wi * x;
      s2 += wi * x * x;
      w += wi;
    }
    if (w > 0) {
      const double m = s1 / w;
      const double sd = std::sqrt((s2 - s1 * m) / w);  // not a number if rounding went below 0
      if (sd > 0) {
        scale = spread / sd;
        offset = center - m * scale;
      } else {
        offset = center - m;
      }
    }
  } else {
    double lo = INFINITY, hi = -INFINITY;
    for (int i = 0; i < t; ++i) {
      const float v = tuples[i]->values[column].f;
      if (v != v) continue;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    if (hi > lo) {
      scale = spread / (lo - hi);
      offset = center - lo * scale;
    } else if (hi == lo) {
      offset = center - lo;
    }
  }
  if (factor) *factor = scale;
  if (shift) *shift = offset;
  tab_coltlin(table, column, scale, offset);
}

void tab_coltlin(Table* table, int column, double factor, double shift) {
  for (int i = 0, t = table->count; i < t; ++i) {
    Instance& v = table->tuples[i]->values[column];
    if (v.f == v.f) v.f = static_cast<float>(v.f * factor + shift);
  }
}

void tab_colexg(Table* table, int column1, int column2) {
  as_attexg(table->set, column1, column2);
  for (int i = 0, t = table->count; i < t; ++i) {
    Instance* values = table->tuples[i]->values;
    const Instance v = values[column1];
    values[column1] = values[column2];
    values[column2] = v;
  }
}

void tab_colmove(Table* table, int offset, int k, int position) {
  const int n = table->set->count;
  if (k > n - offset) k = n - offset;
  if (position > n - 1) position = n - 1;
  if (k <= 0 || position < 0) return;
  for (int i = 0, t = table->count; i < t; ++i)
    obj_move(table->tuples[i]->values, static_cast<std::size_t>(offset),
             static_cast<std::size_t>(k), static_cast<std::size_t>(position), sizeof(Instance));
  as_attmove(table->set, offset, k, position);
}

void tab_colperm(Table* table, const int* permutation) {
  const int n = table->set->count;
  // The buffer has the width the set had when the table was made or last widened by a column
  // operation; attributes added to the set since (by reading a header) need it enlarged. Without
  // the memory for that the values are permuted in place.
  Tuple* buffer =
      static_cast<Tuple*>(mem_realloc(table->buffer, tpl_size(static_cast<std::size_t>(n))));
  if (buffer) table->buffer = buffer;
  const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(Instance);
  for (int i = 0, t = table->count; i < t; ++i) {
    Instance* values = table->tuples[i]->values;
    if (!buffer) {
      permute_in_place(values, permutation, n);
      continue;
    }
    std::memcpy(buffer->values, values, bytes);
    for (int j = 0; j < n; ++j) values[j] = buffer->values[permutation[j]];
  }
  as_attperm(table->set, permutation);
}

int tab_colcut(Table* destination, Table* source, CopyMode mode, int first, int count) {
  AttributeSet* set = source->set;
  const int n = set->count;
  int f, e;
  const int c = column_range(set, mode, first, count, &f, &e);
  // With marks the selection is noted before the cut, which takes the selected attributes out.
  unsigned char* selection = nullptr;
  if (has(mode, CopyMode::UseMarks) && e > f) {
    selection = mem_alloc_n<unsigned char>(static_cast<std::size_t>(e - f));
    if (!selection) return -1;
    for (int j = f; j < e; ++j) selection[j - f] = set->attributes[j]->mark >= 0;
  }
  const auto selected = [=](int j) { return !selection || selection[j - f]; };
  int td = 0, nd = 0, capacity = 0;
  double total = 0;
  if (destination) {
    td = destination->count;
    nd = destination->set->count;
    capacity = destination->capacity;
    total = destination->totalWeight;
    if (expand(destination, source->count - td, c) < 0) {
      reset_capacity(destination, capacity);
      mem_free(selection);
      return -1;
    }
  }
  if (as_attcut(destination ? destination->set : nullptr, set, mode | CopyMode::AttributeRange, f,
                e - f)) {
    if (destination) undo_expand(destination, td, capacity, total);
    mem_free(selection);
    return -1;
  }
  if (destination) put_columns(destination, source, f, e, nd, c, td, total, selected);
  for (int i = 0, t = source->count; i < t; ++i) {
    Instance* values = source->tuples[i]->values;
    int k = f;
    for (int j = f; j < n; ++j)
      if (j >= e || !selected(j)) values[k++] = values[j];
  }
  mem_free(selection);
  return 0;
}

int tab_colcopy(Table* destination, const Table* source, CopyMode mode, int first, int count) {
  const AttributeSet* set = source->set;
  int f, e;
  const int c = column_range(set, mode, first, count, &f, &e);
  const int td = destination->count, nd = destination->set->count;
  const int capacity = destination->capacity;
  const double total = destination->totalWeight;
  if (expand(destination, source->count - td, c) < 0) {
    reset_capacity(destination, capacity);
    return -1;
  }
  if (as_attcopy(destination->set, set, mode | CopyMode::AttributeRange, f, e - f)) {
    undo_expand(destination, td, capacity, total);
    return -1;
  }
  const bool marks = has(mode, CopyMode::UseMarks);
  put_columns(destination, source, f, e, nd, c, td, total,
              [=](int j) { return !marks || set->attributes[j]->mark >= 0; });
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Table join

namespace {

// How a join column compares: as floats, as signed integers, or as nominal identifiers, where
// those of the second table are translated through a map into the first table's numbering.
enum class JoinKind : int { Real, Integer, Nominal };

struct JoinColumn {
  JoinKind kind;
  int* map;  // Nominal: for each value of the second table's attribute, the identifier of the
             // same name in the first table's attribute, or its valueCount if it has none
};

// What joincmp compares, and everything tab_join allocates, for joinerr to free.
struct Join {
  int c;                // number of join columns
  const int* columnsA;  // columns of the first compared tuple
  const int* columnsB;  // columns of the second compared tuple
  bool translateA;      // whether the first tuple's nominal identifiers are mapped
  bool translateB;      // whether the second tuple's are
  JoinColumn* columns;  // one per join column, or null
  int* lists;           // join columns of table1, of table2, then table2's other columns
  Tuple** sorted1;      // table1's tuples in join order, or null
  Tuple** sorted2;      // table2's tuples in join order, or null
  Table result;         // only the tuple array of the joined tuples is used
};

int joincmp(const void* a, const void* b, void* data) {
  const Join* join = static_cast<const Join*>(data);
  const Instance* x = static_cast<const Tuple*>(a)->values;
  const Instance* y = static_cast<const Tuple*>(b)->values;
  for (int i = 0; i < join->c; ++i) {
    Instance u = x[join->columnsA[i]], v = y[join->columnsB[i]];
    const JoinColumn& col = join->columns[i];
    if (col.kind == JoinKind::Real) {
      if (v.f > u.f) return -1;
      if (u.f > v.f) return 1;
      continue;  // equal, or a NaN, which equals everything
    }
    if (col.kind == JoinKind::Nominal) {
      if (join->translateA && u.n >= 0) u.n = col.map[u.n];
      if (join->translateB && v.n >= 0) v.n = col.map[v.n];
    }
    if (u.n != v.n) return u.n < v.n ? -1 : 1;
  }
  return 0;
}

// Frees the sorted arrays, the value maps and the column lists.
void join_free(Join* join) {
  mem_free(join->sorted1);
  mem_free(join->sorted2);
  if (join->columns)
    for (int i = 0; i < join->c; ++i) mem_free(join->columns[i].map);
  mem_free(join->columns);
  mem_free(join->lists);
}

// Frees the first n joined tuples, the result array and what join_free frees. Returns -1.
int joinerr(Join* join, int n) {
  for (int i = 0; i < n; ++i) mem_free(join->result.tuples[i]);
  mem_free(join->result.tuples);
  join_free(join);
  return -1;
}

JoinKind join_kind(AttributeType type) {
  return type == AttributeType::Real      ? JoinKind::Real
         : type == AttributeType::Integer ? JoinKind::Integer
                                          : JoinKind::Nominal;
}

// A copy of the table's tuple pointers (at least one slot), or null.
Tuple** copy_tuples(const Table* table) {
  const std::size_t n = table->count > 0 ? static_cast<std::size_t>(table->count) : 1;
  Tuple** copy = mem_alloc_n<Tuple*>(n);
  if (copy && table->count > 0) std::memcpy(copy, table->tuples, n * sizeof(Tuple*));
  return copy;
}

}  // namespace

int tab_join(Table* table1, const Table* table2, const int* columns1, const int* columns2, int c) {
  AttributeSet* set1 = table1->set;
  const AttributeSet* set2 = table2->set;
  const int n1 = set1->count, n2 = set2->count;
  Join join{};

  // Join columns: the given pairs, or every attribute of table2 whose name table1 has.
  const int pairs = c < 0 ? n2 : c;
  join.lists =
      mem_alloc_n<int>(2 * static_cast<std::size_t>(pairs) + static_cast<std::size_t>(n2) + 1);
  if (!join.lists) return -1;
  int* list1 = join.lists;
  int* list2 = list1 + pairs;
  int* others = list2 + pairs;
  if (c < 0) {
    c = 0;
    for (int j = 0; j < n2; ++j) {
      const int id = as_attid(set1, set2->attributes[j]->name);
      if (id < 0) continue;
      list1[c] = id;
      list2[c++] = j;
    }
  } else {
    std::memcpy(list1, columns1, static_cast<std::size_t>(c) * sizeof(int));
    std::memcpy(list2, columns2, static_cast<std::size_t>(c) * sizeof(int));
  }
  join.c = c;

  // The other attributes of table2 become new columns; none may have a name table1 has. A flag
  // per attribute of table2 tells the join columns; the list of the others overwrites the flags
  // as it grows, entry k only after flag k has been read.
  for (int j = 0; j < n2; ++j) others[j] = 0;
  for (int i = 0; i < c; ++i) others[list2[i]] = 1;
  int k = 0;
  for (int j = 0; j < n2; ++j) {
    if (others[j]) continue;
    if (as_attid(set1, set2->attributes[j]->name) >= 0) {
      joinerr(&join, 0);
      return j + 1;
    }
    others[k++] = j;
  }
  const int width = n1 + k;

  // Value maps.
  join.columns = mem_alloc_n<JoinColumn>(c > 0 ? static_cast<std::size_t>(c) : 1);
  if (!join.columns) return joinerr(&join, 0);
  for (int i = 0; i < c; ++i) join.columns[i].map = nullptr;
  for (int i = 0; i < c; ++i) {
    const Attribute* a1 = set1->attributes[list1[i]];
    const Attribute* a2 = set2->attributes[list2[i]];
    JoinColumn& col = join.columns[i];
    col.kind = join_kind(a1->type);
    if (join_kind(a2->type) != col.kind) {
      joinerr(&join, 0);
      return -2;
    }
    if (col.kind != JoinKind::Nominal) continue;
    const int m = a2->valueCount;
    col.map = mem_alloc_n<int>(m > 0 ? static_cast<std::size_t>(m) : 1);
    if (!col.map) return joinerr(&join, 0);
    for (int v = 0; v < m; ++v) {
      const int id = att_valid(a1, a2->values[v]->name);
      col.map[v] = id >= 0 ? id : a1->valueCount;
    }
  }

  // Both tables in join order: table2 by its translated identifiers, table1 by its own.
  join.sorted1 = copy_tuples(table1);
  join.sorted2 = copy_tuples(table2);
  if (!join.sorted1 || !join.sorted2) return joinerr(&join, 0);
  const int t1 = table1->count, t2 = table2->count;
  join.columnsA = join.columnsB = list2;
  join.translateA = join.translateB = true;
  ptr_qsort(reinterpret_cast<void**>(join.sorted2), static_cast<std::size_t>(t2), 1, joincmp,
            &join);
  join.columnsA = join.columnsB = list1;
  join.translateA = join.translateB = false;
  ptr_qsort(reinterpret_cast<void**>(join.sorted1), static_cast<std::size_t>(t1), 1, joincmp,
            &join);

  // Merge: every tuple of table1 meets the whole group of equal tuples of table2 at p, which
  // stays put so that the next tuple of table1 with the same key meets the group again.
  join.columnsB = list2;
  join.translateB = true;
  Table& result = join.result;
  const std::size_t values1 = static_cast<std::size_t>(n1) * sizeof(Instance);
  double total = 0;
  for (int i = 0, p = 0; i < t1 && p < t2;) {
    const Tuple* a = join.sorted1[i];
    const int r = joincmp(a, join.sorted2[p], &join);
    if (r < 0) {
      ++i;
      continue;
    }
    if (r > 0) {
      ++p;
      continue;
    }
    for (int q = p; q < t2; ++q) {
      const Tuple* b = join.sorted2[q];
      if (q > p && joincmp(a, b, &join) != 0) break;
      if (tab_resize(&result, result.count + 1) < 0) return joinerr(&join, result.count);
      Tuple* t = new_tuple(static_cast<std::size_t>(width));
      if (!t) return joinerr(&join, result.count);
      t->set = set1;
      t->table = table1;
      t->index = result.count;
      t->mark = a->mark;
      const double w = static_cast<double>(a->weight) * static_cast<double>(b->weight);
      t->weight = static_cast<float>(w);
      total += w;
      std::memcpy(t->values, a->values, values1);
      for (int j = 0; j < k; ++j) t->values[n1 + j] = b->values[others[j]];
      result.tuples[result.count++] = t;
    }
    ++i;
  }

  // The buffer is widened before the set, since a larger buffer is harmless if a later step
  // fails; then table2's other attributes are appended as clones.
  void* buffer = mem_realloc(table1->buffer, tpl_size(static_cast<std::size_t>(width)));
  if (!buffer) return joinerr(&join, result.count);
  table1->buffer = static_cast<Tuple*>(buffer);
  for (int j = 0; j < k; ++j) {
    Attribute* att = att_clone(set2->attributes[others[j]]);
    if (!att || as_attadd(set1, att) != 0) {
      if (att) att_delete(att);
      if (set1->count > n1)
        as_attcut(nullptr, set1, CopyMode::AttributeRange, n1, set1->count - n1);
      return joinerr(&join, result.count);
    }
  }

  destroy_all(table1);
  table1->tuples = result.tuples;
  table1->capacity = result.capacity;
  table1->count = result.count;
  table1->totalWeight = total;
  join_free(&join);
  return 0;
}

}  // namespace tabkit
