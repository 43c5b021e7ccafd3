// tuple: tuple records (creation, weights, values to and from the set), tuple comparison,
// cloning, copying, distance and hashing.

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/table.h"
#include "table/table_impl.h"
#include "table/tuple_arena.h"
#include "util/memory.h"

namespace tabkit {

using table_detail::copy_tuple;
using table_detail::new_tuple;

namespace {

// Compares rather than subtracts, since x - y can overflow for int32 values of opposite sign.
inline int cmp_int(std::int32_t x, std::int32_t y) { return x < y ? -1 : x > y ? 1 : 0; }

// Real order of tpl_cmp: NaN (null) before every number, -0.0 equal to +0.0.
inline int cmp_real(float x, float y) {
  // Only a NaN differs from itself. So NaN against NaN gives 0, NaN against 3 gives -1 and 3
  // against NaN gives 1; the plain comparisons below see numbers only.
  if (x != x) return y != y ? 0 : -1;
  if (y != y) return 1;
  return x < y ? -1 : x > y ? 1 : 0;
}

// Value i of a tuple, or the attribute's current value for the null side.
inline Instance value_of(const Tuple* t, const Attribute* att, int i) {
  return t ? t->values[i] : att->instance;
}

// The fraction of a Real, in [0.5, 1), maps to (m - 0.5) times this: the largest int32.
constexpr double kHashScale = static_cast<double>(INT32_MAX);

// Hash contribution of one value. A Real is split into fraction and exponent, so that -0.0
// and +0.0 agree; every NaN (null) gives the bit pattern of NullReal and an infinity its own
// bit pattern, since neither has a finite fraction.
std::uint64_t hash_value(AttributeType type, Instance value) {
  // Sign-extended to 64 bits, so a negative value also sets the upper half of the hash.
  if (type != AttributeType::Real)
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value.n));
  const float x = value.f;
  if (!std::isfinite(x)) {
    const std::int32_t bits = x != x ? std::bit_cast<std::int32_t>(NullReal) : value.n;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(bits));
  }
  int e;
  const double m = std::frexp(static_cast<double>(x), &e);
  // frexp keeps the sign, so for negative x the product reaches beyond int32, down to about -1.5
  // times kHashScale; hence the 64-bit integer. For 1.0, m is 0.5 and e is 1, which gives t = 0
  // and the result 1.
  const auto t = static_cast<std::int64_t>((m - 0.5) * kHashScale);
  return static_cast<std::uint64_t>(t) ^ static_cast<std::uint64_t>(static_cast<std::int64_t>(e));
}

}  // namespace

namespace table_detail {

// Sets only mark and block; the caller must fill in the rest. Block 0 marks a record with an
// allocation of its own, which release_tuple hands to mem_free.
Tuple* new_tuple(std::size_t n) {
  Tuple* t = static_cast<Tuple*>(mem_malloc(tpl_size(n)));
  if (t) {
    t->mark = 0;
    t->block = 0;
  }
  return t;
}

Tuple* copy_tuple(const Tuple* tuple) {
  const std::size_t n = static_cast<std::size_t>(tuple->set->count);
  Tuple* t = new_tuple(n);
  if (!t) return nullptr;
  std::memcpy(t, tuple, tpl_size(n));
  // The memcpy also brought over the source's block offset. Left non-zero, it would make
  // release_tuple look for a block header in front of this separate allocation.
  t->block = 0;
  // The copy belongs to no table, so deleting it or changing its weight leaves the source's table
  // alone.
  t->table = nullptr;
  t->index = -1;
  return t;
}

}  // namespace table_detail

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
    // Without init the values stay uninitialized and must be set before they are read.
    t->weight = 1.0f;
  }
  return t;
}

void tpl_delete(Tuple* tuple) {
  // Must come before the release, which may free the memory that holds table and index.
  if (tuple->table) tab_tplrem(tuple->table, tuple->index);
  table_detail::release_tuple(tuple);
}

void tpl_setwgt(Tuple* tuple, float weight) {
  // Needs the old weight, so it runs before the assignment: with a total of 10, a change from 2 to
  // 5 gives 13.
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

int tpl_cmp(const void* a, const void* b, void* /*data*/) {
  const Tuple* x = static_cast<const Tuple*>(a);
  const Tuple* y = static_cast<const Tuple*>(b);
  // At most one side may be null; it then stands for the current values of the other side's
  // attributes.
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
  // The column list ends at the first negative entry and its order sets the priority: {2, 0, -1}
  // compares column 2, then column 0 on a tie.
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

// Reads the integer member without looking at the attribute's type; unlike in tpl_cmp, neither
// tuple may be null.
int tpl_cmp1(const void* a, const void* b, void* column) {
  const int i = *static_cast<const int*>(column);
  return cmp_int(static_cast<const Tuple*>(a)->values[i].n,
                 static_cast<const Tuple*>(b)->values[i].n);
}

Tuple* tpl_clone(const Tuple* tuple) { return copy_tuple(tuple); }

void tpl_copy(Tuple* destination, const Tuple* source) {
  // Copies only the columns both sets have; further values of a wider destination stay as they
  // were, as do its set, table, index and block.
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
    // Attributes with a negative mark do not count towards the distance.
    if (att->mark < 0) continue;
    const Instance x = a->values[i], y = value_of(b, att, i);
    double d;
    switch (att->type) {
      case AttributeType::Integer:
        // Converted before subtracting, so that the difference cannot overflow int32.
        d = static_cast<double>(x.n) - static_cast<double>(y.n);
        sum += d * d;
        break;
      case AttributeType::Real:
        d = static_cast<double>(x.f) - static_cast<double>(y.f);
        sum += d * d;
        break;
      default:
        // Values of other types have no distance, only a mismatch that counts 1. Integers 3 and 5,
        // reals 1.5 and 1.0 and one mismatch sum to 4 + 0.25 + 1 = 5.25.
        if (x.n != y.n) sum += 1;
    }
  }
  return sum;
}

std::uint64_t tpl_hash(const Tuple* tuple) {
  Attribute* const* atts = tuple->set->attributes;
  std::uint64_t h = 0;
  for (int i = 0, n = tuple->set->count; i < n; ++i) {
    // Mixing before each value makes the order count: integers 1, 2 hash to 129, but 2, 1 to 263.
    // Weight and mark stay out, so tuples of one set that tpl_cmp finds equal hash alike.
    h ^= (h << 1) ^ (h << 7);
    h ^= hash_value(atts[i]->type, tuple->values[i]);
  }
  return h;
}

}  // namespace tabkit
