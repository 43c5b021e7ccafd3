// table1: tuples and tables, tuple comparison and reduction, class balancing.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "table/table.h"
#include "util/memory.h"

namespace {

// Values of a tuple with n values, or null.
Tuple* new_tuple(std::size_t n) { return static_cast<Tuple*>(mem_malloc(tpl_size(n))); }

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

int tab_reduce(Table* table) {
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
