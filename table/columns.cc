// columns: column operations: add, remove, convert, normalise, transform, exchange, move,
// permute, cut and copy.

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "table/table.h"
#include "table/table_impl.h"
#include "table/tuple_arena.h"
#include "util/memory.h"

namespace tabkit {

using table_detail::expand;
using table_detail::reset_capacity;
using table_detail::restore;

namespace {

// The column range [f, e) of a column cut or copy: the given range with AttributeRange (count
// cut at the end of the set, a first column behind it giving an empty range), else all columns.
// Returns the number of columns selected: the whole range, or with UseMarks its attributes
// whose mark is not negative.
int column_range(const AttributeSet* set, CopyMode mode, int first, int count, int* f, int* e) {
  const int n = set->count;
  if (has(mode, CopyMode::AttributeRange)) {
    const range_detail::Clipped r = range_detail::clip_range(first, count, n);
    *f = r.begin;
    *e = r.end;
  } else {
    *f = 0;
    *e = n;
  }
  if (!has(mode, CopyMode::UseMarks)) return *e - *f;
  int c = 0;
  for (int j = *f; j < *e; ++j) c += set->attributes[j]->mark >= 0;
  return c;
}

// Whether the destination set has the name of a column of [f, e) that a cut or copy would
// bring (with UseMarks, those whose mark is not negative): such a call is refused, as a
// destination with two columns of one name (or one column with the other's values) would be
// wrong.
bool name_clash(const AttributeSet* destination, const AttributeSet* source, CopyMode mode, int f,
                int e) {
  const bool marks = has(mode, CopyMode::UseMarks);
  for (int j = f; j < e; ++j) {
    const Attribute* att = source->attributes[j];
    if ((!marks || att->mark >= 0) && as_attid(destination, att->name) >= 0) return true;
  }
  return false;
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
  const auto width = static_cast<std::size_t>(n - 1);
  for (int i = 0; i < table->count; ++i) {
    Instance* values = table->tuples[i]->values;
    std::memmove(values + column, values + column + 1, rest);
    table->tuples[i] = table_detail::narrow_tuple(table->tuples[i], width);
  }
}

int tab_colconv(Table* table, int column, int type) {
  Attribute* att = table->set->attributes[column];
  Tuple* const* tuples = table->tuples;
  const int t = table->count;
  const AttributeType old = att->type;
  if (old == AttributeType::Nominal) {
    Instance* map = mem_alloc_slots<Instance>(att->valueCount);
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
  const auto columns = range_detail::clip_range(offset, k, n);
  offset = columns.begin;
  k = columns.end - columns.begin;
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
  if (destination && destination->set != set && name_clash(destination->set, set, mode, f, e))
    return -1;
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
  if (name_clash(destination->set, set, mode, f, e)) return -1;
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

}  // namespace tabkit
