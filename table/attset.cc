// attset: attribute sets, their attributes found by name.

#include "table/attset.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/attset_impl.h"
#include "util/memory.h"

namespace tabkit {

using attset_detail::as_resize;
using attset_detail::copy_name;
using attset_detail::hash_name;
using attset_detail::holds_name;
using attset_detail::new_named;
using attset_detail::same_name;

namespace {

// Appends att, taking it out of its former set first. REQUIRES: room for one more attribute.
void append(AttributeSet* set, Attribute* att) {
  // Removal finds att through its old index and nextInBucket link, so it has to run before the
  // lines below overwrite both.
  if (att->set) as_attrem(att->set, att->index);
  Attribute** head = &set->buckets[att->hash % set->capacity];
  att->nextInBucket = *head;
  *head = att;
  set->attributes[set->count] = att;
  // The old count becomes the index: with three attributes present, att gets index 3 and count
  // becomes 4.
  att->index = set->count++;
  att->set = set;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Attribute sets

AttributeSet* as_create(const char* name, AttributeDeleter deleteFn) {
  auto* set = new_named<AttributeSet>(name, strnlen(name, attset_detail::name_max()));
  if (!set) return nullptr;
  set->deleteFn = deleteFn;
  set->weight = 1.0f;
  set->weightPrecision = 6;
  return set;
}

void att_delete(Attribute* att) {
  // Within as_delete this is skipped, because as_attrem clears att->set before it calls deleteFn;
  // the set is therefore not changed again while it is being emptied.
  if (att->set) as_attrem(att->set, att->index);
  for (int i = 0; i < att->valueCount; ++i) mem_free(att->values[i]);
  // valueBuckets is the second half of this block and needs no free of its own.
  mem_free(att->values);
  mem_free(att->valueCache);
  mem_free(att->name);
  mem_free(att);
}

void as_delete(AttributeSet* set) {
  as_attrem(set, -1);  // deletes every attribute and frees the table
  // as_attrem with a negative index leaves the column map alone, so it is freed here.
  mem_free(set->columnMap);
  mem_free(set->name);
  mem_free(set);
}

int as_rename(AttributeSet* set, const char* name) {
  // The copy is made before the old name is freed, so a failure keeps the old name and name may
  // point into set->name.
  char* copy = copy_name(name, strnlen(name, attset_detail::name_max()));
  if (!copy) return -1;
  mem_free(set->name);
  set->name = copy;
  return 0;
}

int as_cmp(const AttributeSet* set1, const AttributeSet* set2) {
  if (set1->count != set2->count) return 1;
  // Attributes are paired by position and their own names are not compared.
  for (int i = 0; i < set1->count; ++i) {
    const Attribute* a = set1->attributes[i];
    const Attribute* b = set2->attributes[i];
    if (a->type != b->type) return 1;
    switch (a->type) {
      case AttributeType::Integer:
        if (a->min.n != b->min.n || a->max.n != b->max.n) return 1;
        break;
      case AttributeType::Real:
        // Written as negated equality so that a NaN bound counts as a difference.
        if (!(a->min.f == b->min.f) || !(a->max.f == b->max.f)) return 1;
        break;
      default:
        if (a->valueCount != b->valueCount) return 1;
        for (int k = 0; k < a->valueCount; ++k)
          if (!same_name(a->values[k]->name, b->values[k]->name)) return 1;
        break;
    }
  }
  return 0;
}

int as_attadd(AttributeSet* set, Attribute* att) {
  // Growing comes first because holds_name takes the hash modulo the capacity, which is 0 in a set
  // without a table.
  if (as_resize(set, set->count + 1) != 0) return -1;
  if (holds_name(set, att)) return 1;
  append(set, att);
  return 0;
}

int as_attaddm(AttributeSet* set, Attribute** atts, int n) {
  // Room for all n is made up front, and every name is checked before the first append, so an
  // error return has added nothing.
  if (as_resize(set, set->count + n) != 0) return -1;
  if (n <= 0) return 0;
  for (int i = 0; i < n; ++i)
    if (holds_name(set, atts[i])) return -2;
  for (int i = 0; i < n; ++i) append(set, atts[i]);
  return 0;
}

Attribute* as_attrem(AttributeSet* set, int index) {
  if (index < 0) {
    if (!set->attributes) return nullptr;
    for (int i = set->count - 1; i >= 0; --i) {
      Attribute* att = set->attributes[i];
      att->set = nullptr;
      att->index = -1;
      set->deleteFn(att);
    }
    mem_free(set->attributes);
    set->attributes = set->buckets = nullptr;
    set->capacity = 0;
    set->count = 0;
    return nullptr;
  }
  Attribute* att = set->attributes[index];
  // link points at the pointer that leads to att, so the bucket head and a later chain entry are
  // unlinked alike. The loop has no end test: att must be in this chain, which requires its hash
  // to be unchanged since it was linked.
  Attribute** link = &set->buckets[att->hash % set->capacity];
  while (*link != att) link = &(*link)->nextInBucket;
  *link = att->nextInBucket;
  att->nextInBucket = nullptr;
  att->set = nullptr;
  att->index = -1;
  // Closes the gap in order: removing index 1 of 4 moves entries 2 and 3 to 1 and 2.
  for (int i = index + 1; i < set->count; ++i) {
    set->attributes[i - 1] = set->attributes[i];
    set->attributes[i - 1]->index = i - 1;
  }
  --set->count;
  as_resize(set, 0);  // a failed shrink leaves a larger but valid table
  // The map stores attribute indices, which the shift has made stale.
  mem_free(set->columnMap);
  set->columnMap = nullptr;
  set->mapCapacity = 0;
  set->fieldCount = 0;
  return att;
}

int as_attid(const AttributeSet* set, const char* name) {
  // An empty set may have capacity 0 and no buckets.
  if (set->count <= 0) return -1;
  std::size_t len;
  std::uint64_t h = hash_name(name, &len);
  for (const Attribute* a = set->buckets[h % set->capacity]; a; a = a->nextInBucket)
    if (a->hash == h && same_name(a->name, name)) return a->index;
  return -1;
}

void as_apply(AttributeSet* set, void (*fn)(Attribute* att, void* data), void* data) {
  // fn must not remove attributes: the next one would move into position i and be passed over.
  for (int i = 0; i < set->count; ++i) fn(set->attributes[i], data);
}

}  // namespace tabkit
