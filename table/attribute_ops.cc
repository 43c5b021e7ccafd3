// attribute_ops: editing value domains: clone, rename, convert, compare, remove, exchange,
// move, cut, copy and sort values.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "table/attset.h"
#include "table/attset_impl.h"
#include "table/scanner.h"
#include "util/arrays.h"
#include "util/memory.h"

namespace tabkit {

using attset_detail::att_resize;
using attset_detail::cell;
using attset_detail::copy_name;
using attset_detail::equal_value;
using attset_detail::exchange;
using attset_detail::forget_values;
using attset_detail::hash_name;
using attset_detail::highest_value;
using attset_detail::is_null;
using attset_detail::link;
using attset_detail::link_attribute;
using attset_detail::move_block;
using attset_detail::new_value;
using attset_detail::NewEntries;
using attset_detail::parse_number;
using attset_detail::Range;
using attset_detail::same_name;
using attset_detail::select_range;
using attset_detail::unlink;
using attset_detail::unlink_attribute;
using attset_detail::value_of;

namespace {

// The bucket follows from the stored hash and the present capacity, not from the id. Renumbering
// values therefore leaves the chains valid.
void unlink_value(Attribute* att, DomainValue* v) {
  unlink<DomainValue, &DomainValue::next>(&att->valueBuckets[v->hash % att->valueCapacity], v);
}
void link_value(Attribute* att, DomainValue* v) {
  link<DomainValue, &DomainValue::next>(&att->valueBuckets[v->hash % att->valueCapacity], v);
}

// Whether the domain of att holds a value of the same name as v.
bool holds_value(const Attribute* att, const DomainValue* v) {
  // Tested first because an emptied domain has capacity 0, which the modulo below could not take.
  if (att->valueCount <= 0) return false;
  for (const DomainValue* w = att->valueBuckets[v->hash % att->valueCapacity]; w; w = w->next)
    if (w->hash == v->hash && equal_value(w, v->name, static_cast<std::size_t>(v->length)))
      return true;
  return false;
}

// The value that a nominal instance refers to, or null.
DomainValue* current_value(const Attribute* att) {
  // An instance outside the domain, such as that of an attribute without a current value, gives
  // null instead of an access beyond the table.
  int id = att->instance.n;
  return id >= 0 && id < att->valueCount ? att->values[id] : nullptr;
}

// Frees every value and the value table of att.
void free_values(Attribute* att) {
  // Cached look-ups must go before the values they may refer to. The operations below that remove
  // or renumber values begin in the same way.
  forget_values(att);
  for (int i = 0; i < att->valueCount; ++i) mem_free(att->values[i]);
  mem_free(att->values);
  att->values = att->valueBuckets = nullptr;
  att->valueCapacity = 0;
  att->valueCount = 0;
}

// Widens the range of dst by that of src (cells of type T), and raises both widths of dst to
// src's valueWidth when dst's are known and smaller.
template <class T>
void widen_range(Attribute* dst, const Attribute* src) {
  // An empty source range is inverted, so neither comparison holds and dst keeps its range.
  if (value_of<T>(src->min) < value_of<T>(dst->min)) cell<T>(dst->min) = value_of<T>(src->min);
  if (value_of<T>(src->max) > value_of<T>(dst->max)) cell<T>(dst->max) = value_of<T>(src->max);
  if (dst->valueWidth > 0 && dst->valueWidth < src->valueWidth)
    dst->valueWidth = dst->valueLength = src->valueWidth;
}
// Types other than Integer are read as Real, so callers handle nominal attributes before. The type
// of dst is not checked: it must be that of src.
void widen_range(Attribute* dst, const Attribute* src) {
  if (src->type == AttributeType::Integer)
    widen_range<std::int32_t>(dst, src);
  else
    widen_range<float>(dst, src);
}

// Empties the range of a numeric attribute (cells of type T) and clears its instance.
template <class T>
void clear_range(Attribute* att) {
  // The same inverted range that att_create sets, so the next value added defines both ends anew.
  cell<T>(att->min) = highest_value<T>();
  cell<T>(att->max) = -highest_value<T>();
  if constexpr (std::is_same_v<T, float>)
    att->instance.f = NullReal;
  else
    att->instance.n = NullInteger;
}

// Converts a nominal attribute to the numeric type of cell T: each value name becomes a number
// (or the null value) in map, the range covers the valid numbers, the instance becomes its
// value's number, and the domain is freed. The widths stay those of the former names.
template <class T>
void nominal_to_number(Attribute* att, AttributeType type, Instance* map) {
  att_valwd(att, 0);  // resolve unknown widths while the names are still there
  // The result is collected apart from att->instance, which still holds the value id that the loop
  // compares with i. It starts as null and stays so if no value was current.
  Instance converted;
  cell<T>(converted) = value_of<T>(att_null(type));
  T lo = highest_value<T>();
  T hi = -highest_value<T>();
  for (int i = 0; i < att->valueCount; ++i) {
    T v;
    // A name that is not a number does not stop the conversion; it becomes null in map and does
    // not count for the range. If no name is a number, the range stays inverted, that is, empty.
    if (!parse_number(att->values[i]->name, &v) || is_null(v)) v = value_of<T>(att_null(type));
    if (!is_null(v)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    if (map) cell<T>(map[i]) = v;
    if (i == att->instance.n) cell<T>(converted) = v;
  }
  free_values(att);
  att->type = type;
  cell<T>(att->min) = lo;
  cell<T>(att->max) = hi;
  att->instance = converted;
}

// The narrowest numeric type all value names parse as: Integer, else Real, else -1.
int narrowest_type(const Attribute* att) {
  // The type only ever widens: with "1", "2.5", "3" the second name turns it to Real and the third
  // is then tried as a float only. A name that fails as a float, such as "x", ends the search with
  // -1.
  int type = static_cast<int>(AttributeType::Integer);
  for (int i = 0; i < att->valueCount; ++i) {
    const char* name = att->values[i]->name;
    std::int32_t n;
    if (type == static_cast<int>(AttributeType::Integer) && parse_number(name, &n)) continue;
    type = static_cast<int>(AttributeType::Real);
    float f;
    if (!parse_number(name, &f)) return -1;
  }
  return type;
}

// Orders two domain values by the names through the caller's comparison in data.
int valcmp(const void* a, const void* b, void* data) {
  // data points to the caller's function pointer rather than being it, since a function pointer
  // does not portably convert to void*.
  CompareFunction cmp = *static_cast<CompareFunction*>(data);
  return cmp(static_cast<const DomainValue*>(a)->name, static_cast<const DomainValue*>(b)->name,
             nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Attribute value operations

Attribute* att_clone(const Attribute* att) {
  // The clone is built on its own and is not entered in the set of att. Null is returned if memory
  // runs out, after a partly filled clone has been deleted.
  Attribute* clone = att_create(att->name, static_cast<int>(att->type));
  if (!clone) return nullptr;
  if (att_valcopy(clone, att, CopyMode::None) != 0) {
    att_delete(clone);
    return nullptr;
  }
  clone->direction = att->direction;
  clone->weight = att->weight;
  clone->mark = att->mark;
  clone->precision = att->precision;
  // A nominal instance is a value id. It can be taken over unchanged because att_valcopy numbers
  // the values of an empty domain from 0 in their old order.
  clone->instance = att->instance;
  return clone;
}

// Returns 0, -1 if memory is exhausted, or -2 if another attribute of the same set has the name;
// on failure the attribute is unchanged.
int att_rename(Attribute* att, const char* name) {
  std::size_t len;
  std::uint64_t h = hash_name(name, &len);
  // Keeping the same name ends here, so that the search below does not report the attribute as a
  // clash with itself.
  if (att->hash == h && same_name(att->name, name)) return 0;
  AttributeSet* set = att->set;
  if (set) {
    for (const Attribute* a = set->buckets[h % set->capacity]; a; a = a->nextInBucket)
      if (a->hash == h && same_name(a->name, name)) return -2;
  }
  // The copy is made before anything is changed: a failure leaves the old name in place, and name
  // may even point into the old one.
  char* copy = copy_name(name, len);
  if (!copy) return -1;
  // The attribute leaves its bucket while its old hash is still stored and is linked again after
  // the new hash is set; otherwise it would be sought or filed in the wrong chain.
  if (set) unlink_attribute(set, att);
  mem_free(att->name);
  att->name = copy;
  att->nameWidth = static_cast<int>(scn_fmtlen(copy, nullptr));
  att->nameLength = static_cast<int>(len);
  att->hash = h;
  if (set) link_attribute(set, att);
  return 0;
}

// Converts in place and returns 0, or -1 with nothing changed. map is written for a nominal source
// only and then needs an entry per value, indexed by the old ids.
int att_convert(Attribute* att, int type, Instance* map) {
  constexpr int kInteger = static_cast<int>(AttributeType::Integer);
  constexpr int kReal = static_cast<int>(AttributeType::Real);
  constexpr int kNominal = static_cast<int>(AttributeType::Nominal);
  switch (att->type) {
    case AttributeType::Integer:
    case AttributeType::Real: {
      bool integer = att->type == AttributeType::Integer;
      if (type == (integer ? kReal : kInteger)) {
        if (integer) {
          att->min.f = asu_int2flt(att->min.n);
          att->max.f = asu_int2flt(att->max.n);
          att->instance.f = asu_int2flt(att->instance.n);
        } else {
          // Both ends are rounded and saturated by asu_flt2int: 1.5..2.5 becomes 2..3. An empty
          // real range becomes the empty integer range, since its huge ends saturate.
          att->min.n = asu_flt2int(att->min.f);
          att->max.n = asu_flt2int(att->max.f);
          att->instance.n = asu_flt2int(att->instance.f);
        }
        att->type = static_cast<AttributeType>(type);
        return 0;
      }
      // Only the nominal type is left as a target here; converting a number to the type it already
      // has also fails.
      if (type != kNominal) return -1;
      // A numeric attribute stores a range and no single values, so the new domain starts empty
      // and the current instance is lost.
      att->type = AttributeType::Nominal;
      att->instance.n = NullNominal;
      att->min.n = 0;
      att->max.n = -1;
      att->valueWidth = att->valueLength = 0;
      return 0;
    }
    default:
      // Type -1 asks for the narrowest type that fits all names. If there is none, narrowest_type
      // returns -1 again, which the last branch below reports as a failure. A type given
      // explicitly is applied even if some names are not numbers.
      if (type == -1) {
        if (att->valueCount <= 0) return -1;
        type = narrowest_type(att);
      }
      if (type == kInteger)
        nominal_to_number<std::int32_t>(att, AttributeType::Integer, map);
      else if (type == kReal)
        nominal_to_number<float>(att, AttributeType::Real, map);
      else
        return -1;
      return 0;
  }
}

// Returns 0 for equal domains, 1 for numeric attributes of the same type with different ranges,
// and -1 for different types or nominal domains. The order of values counts: a, b and b, a differ,
// because their ids do.
int att_cmp(const Attribute* att1, const Attribute* att2) {
  if (att1->type != att2->type) return -1;
  switch (att1->type) {
    case AttributeType::Integer:
      return att1->min.n == att2->min.n && att1->max.n == att2->max.n ? 0 : 1;
    case AttributeType::Real:
      return att1->min.f == att2->min.f && att1->max.f == att2->max.f ? 0 : 1;
    default:
      if (att1->valueCount != att2->valueCount) return -1;
      for (int i = 0; i < att1->valueCount; ++i)
        if (!same_name(att1->values[i]->name, att2->values[i]->name)) return -1;
      return 0;
  }
}

void att_valrem(Attribute* att, int id) {
  // A negative id removes the whole domain. Any other id must be below valueCount, which is not
  // checked.
  if (id < 0) {
    if (!att->values) return;
    free_values(att);
    att->min.n = 0;
    att->max.n = -1;
    att->instance.n = NullNominal;
    return;
  }
  forget_values(att);
  DomainValue* v = att->values[id];
  unlink_value(att, v);
  mem_free(v);
  --att->valueCount;
  // The count is already lowered, so the entry at i + 1 is at most the old last one. Removing id 1
  // of four values turns ids 2 and 3 into 1 and 2, and an instance of 3 becomes 2 below.
  for (int i = id; i < att->valueCount; ++i) {
    att->values[i] = att->values[i + 1];
    att->values[i]->id = i;
  }
  att->max.n = att->valueCount - 1;
  att->valueWidth = 0;
  if (att->instance.n == id)
    att->instance.n = NullNominal;
  else if (att->instance.n > id)
    --att->instance.n;
  att_resize(att, 0);  // a failed shrink leaves a larger but valid table
}

void att_valexg(Attribute* att, int id1, int id2) {
  forget_values(att);
  exchange<DomainValue, &DomainValue::id>(att->values, id1, id2);
  // The instance follows its value to the new id, so the attribute keeps the same current value.
  if (att->instance.n == id1)
    att->instance.n = id2;
  else if (att->instance.n == id2)
    att->instance.n = id1;
}

void att_valmove(Attribute* att, int offset, int count, int position) {
  forget_values(att);
  // The value itself is remembered, not its id: the move renumbers the values, and the new id is
  // read back from it afterwards.
  DomainValue* current = current_value(att);
  move_block<DomainValue, &DomainValue::id>(att->values, att->valueCount, offset, count, position);
  if (current) att->instance.n = current->id;
}

// Moves values from src to the end of dst, or deletes them if dst is null. Numeric attributes have
// no single values, so mode, first and count are ignored and the whole range is moved. Returns 0,
// or -1 with both attributes unchanged.
int att_valcut(Attribute* dst, Attribute* src, CopyMode mode, int first, int count) {
  if (src->type != AttributeType::Nominal) {
    bool integer = src->type == AttributeType::Integer;
    if (dst) widen_range(dst, src);
    if (integer)
      clear_range<std::int32_t>(src);
    else
      clear_range<float>(src);
    src->valueWidth = src->valueLength = 0;
    return 0;
  }
  Range r = select_range(mode, first, count, src->valueCount);
  if (r.count <= 0) return 0;
  // Reserving room for the whole selection is the only step that can fail, so it precedes every
  // change to src.
  if (dst && att_resize(dst, dst->valueCount + r.count) != 0) return -1;
  forget_values(src);
  int end = r.first + r.count;
  // Cutting ids 1 and 2 gives end 3: an instance of 4 becomes 2, one of 1 or 2 becomes null, and 0
  // stays.
  if (src->instance.n >= end)
    src->instance.n -= r.count;
  else if (src->instance.n >= r.first)
    src->instance.n = NullNominal;
  for (int i = r.first; i < end; ++i) {
    DomainValue* v = src->values[i];
    // A value has a single chain link, so it must leave the buckets of src before it can enter
    // those of dst.
    unlink_value(src, v);
    // The value object itself changes owner, without a copy. A name dst already holds is freed
    // instead, so dst can gain fewer values than were cut.
    if (dst && !holds_value(dst, v)) {
      v->id = dst->valueCount;
      dst->values[dst->valueCount++] = v;
      link_value(dst, v);
    } else {
      mem_free(v);
    }
  }
  for (int i = end; i < src->valueCount; ++i) {
    src->values[i - r.count] = src->values[i];
    src->values[i - r.count]->id = i - r.count;
  }
  src->valueCount -= r.count;
  src->max.n = src->valueCount - 1;
  src->valueWidth = 0;
  att_resize(src, 0);  // failed shrinks leave larger but valid tables
  if (dst) {
    dst->valueWidth = 0;
    dst->max.n = dst->valueCount - 1;
    // Gives back slots that were reserved for names dst already had.
    att_resize(dst, 0);
  }
  return 0;
}

// Appends copies of the selected values whose names dst lacks; src keeps its own. For numbers the
// range of dst is widened, which cannot fail. Returns 0, or -1 with the values of dst unchanged.
int att_valcopy(Attribute* dst, const Attribute* src, CopyMode mode, int first, int count) {
  if (src->type != AttributeType::Nominal) {
    widen_range(dst, src);
    return 0;
  }
  Range r = select_range(mode, first, count, src->valueCount);
  if (r.count <= 0) return 0;
  // New values are gathered outside dst until every allocation has succeeded, so a failure only
  // has to free this list.
  NewEntries<DomainValue, &DomainValue::next> added;
  bool failed = false;
  int id = dst->valueCount;
  for (int i = r.first; i < r.first + r.count && !failed; ++i) {
    const DomainValue* v = src->values[i];
    // Skipped names use up no id: copying b, c, d into a domain a, b gives c id 2 and d id 3.
    if (holds_value(dst, v)) continue;
    failed = !added.append(new_value(v->name, static_cast<std::size_t>(v->length), v->hash, id++));
  }
  if (failed || att_resize(dst, dst->valueCount + r.count) != 0) {
    added.take_each(mem_free);
    return -1;
  }
  // The ids were given out in the order of appending, so the values must enter the table in that
  // same order for each id to match its slot.
  added.take_each([dst](DomainValue* v) {
    dst->values[dst->valueCount++] = v;
    link_value(dst, v);
  });
  dst->max.n = dst->valueCount - 1;
  dst->valueWidth = 0;
  att_resize(dst, 0);  // a failed shrink leaves a larger but valid table
  return 0;
}

// Sorts the values by name and renumbers them. map, if given, needs valueCount entries and lets
// the caller translate stored ids.
void att_valsort(Attribute* att, int dir, CompareFunction cmp, int* map, int mapdir) {
  forget_values(att);
  DomainValue* current = current_value(att);
  // Only the pointers in the table are reordered. The bucket chains depend on the hashes and need
  // no change.
  ptr_qsort(reinterpret_cast<void**>(att->values), static_cast<std::size_t>(att->valueCount), dir,
            valcmp, &cmp);
  for (int i = 0; i < att->valueCount; ++i) {
    DomainValue* v = att->values[i];
    // map must be filled while v->id is still the old id. Sorting c, a, b to a, b, c gives old to
    // new 2, 0, 1 for mapdir >= 0, and new to old 1, 2, 0 for a negative mapdir.
    if (map) {
      if (mapdir >= 0)
        map[v->id] = i;
      else
        map[i] = v->id;
    }
    v->id = i;
  }
  if (current) att->instance.n = current->id;
}

}  // namespace tabkit
