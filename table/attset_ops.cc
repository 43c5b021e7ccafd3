// attset_ops: rearranging attribute sets: directions, marks, exchange, move, permutation,
// cut, copy, clone, target.

#include <cstddef>

#include "table/attset.h"
#include "table/attset_impl.h"
#include "util/memory.h"

namespace tabkit {

using attset_detail::as_resize;
using attset_detail::exchange;
using attset_detail::holds_name;
using attset_detail::link_attribute;
using attset_detail::move_block;
using attset_detail::NewEntries;
using attset_detail::Range;
using attset_detail::select_range;
using attset_detail::unlink_attribute;

namespace {

// Frees the column map, whose indices no longer name the same attributes.
void discard_map(AttributeSet* set) {
  mem_free(set->columnMap);
  set->columnMap = nullptr;
  set->mapCapacity = 0;
  set->fieldCount = 0;
}

// Takes att out of its set's table (the caller closes the gap) and deletes it through the
// set's delete function.
void drop(AttributeSet* set, Attribute* att) {
  unlink_attribute(set, att);
  att->set = nullptr;
  att->index = -1;
  set->deleteFn(att);
}

// Whether set holds an attribute of att's name; also for a set without a name table.
bool has_name(const AttributeSet* set, const Attribute* att) {
  return set->count > 0 && holds_name(set, att);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Attribute set rearrangement

void as_setdir(AttributeSet* set, int direction) {
  for (int i = 0; i < set->count; ++i) set->attributes[i]->direction = direction;
}

void as_setmark(AttributeSet* set, int mark) {
  for (int i = 0; i < set->count; ++i) set->attributes[i]->mark = mark;
}

void as_save(const AttributeSet* set, int* marks) {
  for (int i = 0; i < set->count; ++i) marks[i] = set->attributes[i]->mark;
}

void as_restore(AttributeSet* set, const int* marks) {
  for (int i = 0; i < set->count; ++i) set->attributes[i]->mark = marks[i];
}

void as_attexg(AttributeSet* set, int index1, int index2) {
  exchange<Attribute, &Attribute::index>(set->attributes, index1, index2);
  discard_map(set);
}

void as_attmove(AttributeSet* set, int offset, int count, int position) {
  move_block<Attribute, &Attribute::index>(set->attributes, set->count, offset, count, position);
  discard_map(set);
}

void as_attperm(AttributeSet* set, const int* perm) {
  if (set->count <= 0) return;
  // The bucket half of the block holds at least count pointers: it keeps the old order while
  // the attribute half is rewritten, and is rebuilt as the name table afterwards.
  Attribute** old = set->buckets;
  std::copy_n(set->attributes, set->count, old);
  for (int i = 0; i < set->count; ++i) set->attributes[i] = old[perm[i]];
  std::fill_n(set->buckets, set->capacity, nullptr);
  for (int i = 0; i < set->count; ++i) {
    Attribute* att = set->attributes[i];
    att->index = i;
    link_attribute(set, att);
  }
  discard_map(set);
}

int as_attcut(AttributeSet* dst, AttributeSet* src, CopyMode mode, int first, int count) {
  Range r = select_range(mode, first, count, src->count);
  if (r.count <= 0) return 0;
  if (dst && as_resize(dst, dst->count + r.count) != 0) return -1;
  bool useMarks = has(mode, CopyMode::UseMarks);
  int end = r.first + r.count;
  int kept = r.first;  // next free position of the range
  for (int i = r.first; i < end; ++i) {
    Attribute* att = src->attributes[i];
    if (useMarks && att->mark < 0) {
      att->index = kept;
      src->attributes[kept++] = att;
    } else if (dst && !holds_name(dst, att)) {
      unlink_attribute(src, att);
      link_attribute(dst, att);
      att->set = dst;
      att->index = dst->count;
      dst->attributes[dst->count++] = att;
    } else {
      drop(src, att);
    }
  }
  for (int i = end; i < src->count; ++i) {
    src->attributes[kept] = src->attributes[i];
    src->attributes[kept]->index = kept;
    ++kept;
  }
  src->count = kept;
  discard_map(src);
  as_resize(src, 0);  // failed shrinks leave larger but valid tables
  if (dst) as_resize(dst, 0);
  return 0;
}

int as_attcopy(AttributeSet* dst, const AttributeSet* src, CopyMode mode, int first, int count) {
  Range r = select_range(mode, first, count, src->count);
  if (r.count <= 0) return 0;
  bool useMarks = has(mode, CopyMode::UseMarks);
  NewEntries<Attribute, &Attribute::nextInBucket> added;
  bool failed = false;
  for (int i = r.first; i < r.first + r.count && !failed; ++i) {
    const Attribute* att = src->attributes[i];
    if ((useMarks && att->mark < 0) || has_name(dst, att)) continue;
    failed = !added.append(att_clone(att));
  }
  if (failed || as_resize(dst, dst->count + r.count) != 0) {
    added.take_each(att_delete);
    return -1;
  }
  added.take_each([dst](Attribute* att) {
    att->set = dst;
    att->index = dst->count;
    dst->attributes[dst->count++] = att;
    link_attribute(dst, att);
  });
  as_resize(dst, 0);  // a failed shrink leaves a larger but valid table
  return 0;
}

AttributeSet* as_clone(const AttributeSet* set) {
  AttributeSet* clone = as_create(set->name, set->deleteFn);
  if (!clone) return nullptr;
  if (as_attcopy(clone, set, CopyMode::None) != 0) {
    as_delete(clone);  // the failed copy left it empty
    return nullptr;
  }
  clone->weight = set->weight;
  clone->weightPrecision = set->weightPrecision;
  clone->weightName = set->weightName;
  if (set->columnMap && set->mapCapacity > 0) {
    int* map = mem_alloc_n<int>(static_cast<std::size_t>(set->mapCapacity));
    if (!map) {
      as_delete(clone);
      return nullptr;
    }
    std::copy_n(set->columnMap, set->fieldCount, map);
    clone->columnMap = map;
    clone->mapCapacity = set->mapCapacity;
    clone->fieldCount = set->fieldCount;
  }
  return clone;
}

int as_target(AttributeSet* set, const char* name, int mode) {
  constexpr int kInput = static_cast<int>(AttributeDirection::Input);
  constexpr int kTarget = static_cast<int>(AttributeDirection::Target);
  Attribute* target = nullptr;
  if (name) {
    int index = as_attid(set, name);
    if (index < 0) return -1;
    target = set->attributes[index];
  } else if (mode != 0) {
    if (set->count <= 0) return -1;
    for (int i = 0; i < set->count; ++i) {
      if (set->attributes[i]->direction != kTarget) continue;
      if (target) return -1;
      target = set->attributes[i];
    }
    if (!target && mode > 0) target = set->attributes[set->count - 1];
  }
  if (target) target->direction = kTarget;
  int kept = 0;
  for (int i = 0; i < set->count; ++i) {
    Attribute* att = set->attributes[i];
    if (att == target || att->direction == kInput) {
      att->index = kept;
      set->attributes[kept++] = att;
    } else {
      drop(set, att);
    }
  }
  set->count = kept;
  discard_map(set);
  as_resize(set, 0);  // a failed shrink leaves a larger but valid table
  return target ? target->index : kept;
}

}  // namespace tabkit
