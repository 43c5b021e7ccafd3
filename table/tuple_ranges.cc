// tuple_ranges: exchanging, moving, cutting and copying ranges of tuples.

#include <cstddef>

#include "table/table.h"
#include "table/table_impl.h"
#include "table/tuple_arena.h"
#include "util/arrays.h"
#include "util/memory.h"

namespace tabkit {

using table_detail::attach;
using table_detail::copy_tuple;
using table_detail::reset_capacity;

namespace {

// The tuple range [first, end) of a cut or copy: the given range with AttributeRange (count cut
// at the end of the table, an offset behind it giving an empty range), else the whole table.
void tuple_range(const Table* table, CopyMode mode, int first, int count, int* f, int* e) {
  if (has(mode, CopyMode::AttributeRange)) {
    const range_detail::Clipped r = range_detail::clip_range(first, count, table->count);
    *f = r.begin;
    *e = r.end;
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
  const auto [first, end] = table_detail::tuple_span(table, offset, k);
  offset = first;
  k = end - first;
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
      for (int j = 0; j < copies; ++j) table_detail::release_tuple(slot[j]);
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

}  // namespace tabkit
