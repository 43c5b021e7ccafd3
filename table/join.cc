// join: tab_join, a sort-merge join of two tables on given columns.

#include <cstddef>
#include <cstring>

#include "table/table.h"
#include "table/table_impl.h"
#include "util/arrays.h"
#include "util/memory.h"

namespace tabkit {

using table_detail::destroy_all;
using table_detail::new_tuple;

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
  Tuple** copy = mem_alloc_slots<Tuple*>(table->count);
  if (copy && table->count > 0)
    std::memcpy(copy, table->tuples, static_cast<std::size_t>(table->count) * sizeof(Tuple*));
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
  join.columns = mem_alloc_slots<JoinColumn>(c);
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
    col.map = mem_alloc_slots<int>(m);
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
