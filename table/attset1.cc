// attset1: attributes with their value domains, attribute sets with lookup by name, the
// conversions between numbers and texts, and the editing of domains and sets.
//
// Values of a domain and attributes of a set live in hash tables of the same shape: an array of
// pointers (entry i at position i) and the bucket heads in one allocation of 2 x capacity
// pointers, the chains linked through the entries themselves.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "table/attset.h"
#include "table/attset_impl.h"
#include "table/scanner.h"
#include "util/memory.h"

namespace tabkit {

namespace {

using attset_detail::equal_value;
using attset_detail::find_value;
using attset_detail::grown_capacity;
using attset_detail::hash_step;
using attset_detail::shrunk_capacity;

constexpr std::int32_t kMaxInteger = 2147483647;

// Hash code of a name over at most MaxNameLength bytes; stores the number of bytes hashed, the
// length of the name as it is stored, in length.
std::uint64_t hash_name(const char* name, std::size_t* length) {
  std::uint64_t h = 0;
  std::size_t n = 0;
  for (; n < MaxNameLength && name[n] != '\0'; ++n)
    h = hash_step(h, static_cast<unsigned char>(name[n]));
  *length = n;
  return h;
}

bool same_name(const char* a, const char* b) { return std::strncmp(a, b, MaxNameLength) == 0; }

// A NUL-terminated copy of the first length characters of text, or null.
char* copy_name(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(mem_malloc(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// A domain value with the first length characters of name stored behind it (zeros after them
// up to a whole word), or null. Every DomainValue is made here, so that its cached length is
// always set and its name padded.
DomainValue* new_value(const char* name, std::size_t length, std::uint64_t hash, int id) {
  const std::size_t size = attset_detail::padded_name_size(length);
  auto* v = static_cast<DomainValue*>(mem_malloc(offsetof(DomainValue, name) + size));
  if (!v) return nullptr;
  v->id = id;
  v->hash = hash;
  v->next = nullptr;
  v->length = static_cast<int>(length);
  std::memcpy(v->name, name, length);
  std::memset(v->name + length, 0, size - length);
  return v;
}

// Resizes the combined entry/bucket block of a hash table to 2 x capacity pointers and links the
// count entries again in order, each at the head of its chain; the entries are only relinked.
// Returns 0, or -1 with the table unchanged if memory is exhausted.
template <class T, T* T::*Next>
int rehash(T*** entries, T*** buckets, std::size_t* capacity, int count, std::size_t newCapacity) {
  if (newCapacity == *capacity) return 0;
  T** block = mem_realloc_n(*entries, 2 * newCapacity);
  if (!block) return -1;
  T** heads = block + newCapacity;
  std::fill_n(heads, newCapacity, nullptr);
  for (int i = 0; i < count; ++i) {
    T* entry = block[i];
    T** head = &heads[entry->hash % newCapacity];
    entry->*Next = *head;
    *head = entry;
  }
  *entries = block;
  *buckets = heads;
  *capacity = newCapacity;
  return 0;
}

// Capacity for size entries (size > 0) or shrunk to fit count entries (size <= 0).
std::size_t wanted_capacity(std::size_t capacity, int count, int size) {
  return size > 0 ? grown_capacity(capacity, static_cast<std::size_t>(size))
                  : shrunk_capacity(capacity, static_cast<std::size_t>(count));
}

// Makes room for size values (size > 0) or shrinks the value table to fit (size <= 0).
// 0, or -1 if memory is exhausted (the table is unchanged).
int att_resize(Attribute* att, int size) {
  return rehash<DomainValue, &DomainValue::next>(
      &att->values, &att->valueBuckets, &att->valueCapacity, att->valueCount,
      wanted_capacity(att->valueCapacity, att->valueCount, size));
}

// The same for the attribute array and name table of a set.
int as_resize(AttributeSet* set, int size) {
  return rehash<Attribute, &Attribute::nextInBucket>(
      &set->attributes, &set->buckets, &set->capacity, set->count,
      wanted_capacity(set->capacity, set->count, size));
}

// Text to number, with errno 0 on success. Fails with the conversion's own errno, or with
// ERANGE if nothing or something more than a number is there or the number is out of range.
// A NaN text passes (a Real null).
bool parse_number(const char* text, std::int32_t* out) {
  errno = 0;
  char* end;
  long v = std::strtol(text, &end, 10);
  if (errno != 0) return false;
  if (end == text || *end != '\0' || v < -kMaxInteger || v > kMaxInteger) {
    errno = ERANGE;
    return false;
  }
  *out = static_cast<std::int32_t>(v);
  return true;
}

bool parse_number(const char* text, float* out) {
  errno = 0;
  char* end;
  double v = std::strtod(text, &end);
  if (errno != 0) return false;
  if (end == text || *end != '\0' || v < -MaxFloat || v > MaxFloat) {
    errno = ERANGE;
    return false;
  }
  *out = static_cast<float>(v);
  return true;
}

// The cell of an Instance that holds a T (int32_t for Integer, float for Real).
template <class T>
T& cell(Instance& v) {
  if constexpr (std::is_same_v<T, float>)
    return v.f;
  else
    return v.n;
}

template <class T>
T value_of(const Instance& v) {
  if constexpr (std::is_same_v<T, float>)
    return v.f;
  else
    return v.n;
}

// The largest valid value of the numeric cell type T.
template <class T>
constexpr T highest_value() {
  if constexpr (std::is_same_v<T, float>)
    return MaxFloat;
  else
    return kMaxInteger;
}

template <class T>
bool is_null(T v) {
  if constexpr (std::is_same_v<T, float>)
    return v != v;
  else
    return v == NullInteger;
}

// att_valadd of Integer (T = int32_t) and Real (T = float) attributes.
template <class T>
int add_number(Attribute* att, const char* text, const Instance* value) {
  const T highest = highest_value<T>();
  T v;
  std::size_t len = 0;
  if (text) {
    if (!parse_number(text, &v)) return -2;
    len = strnlen(text, MaxNameLength);
  } else if (value) {
    v = value_of<T>(*value);
  } else {  // no value: open the range to all valid values
    cell<T>(att->min) = -highest;
    cell<T>(att->max) = highest;
    return 0;
  }
  if (is_null(v)) return -2;
  if (v < cell<T>(att->min)) cell<T>(att->min) = v;
  if (v > cell<T>(att->max)) cell<T>(att->max) = v;
  cell<T>(att->instance) = v;
  int width = static_cast<int>(len);
  if (att->valueWidth > 0 && att->valueWidth < width) att->valueWidth = att->valueLength = width;
  return 0;
}

// att_valadd of Nominal attributes: a non-null value forbids new values.
int add_nominal(Attribute* att, const char* text, const Instance* value) {
  if (!text) return -2;
  if (att_resize(att, att->valueCount + 1) != 0) return -1;
  std::size_t len;
  std::uint64_t h = hash_name(text, &len);
  if (const DomainValue* v = find_value(att, text, len, h)) {
    att->instance.n = v->id;
    return 1;
  }
  if (value) return -3;
  DomainValue** head = &att->valueBuckets[h % att->valueCapacity];
  DomainValue* v = new_value(text, len, h, att->valueCount);
  if (!v) return -1;
  v->next = *head;
  *head = v;
  att->values[att->valueCount++] = v;
  att->max.n = att->instance.n = v->id;
  if (att->valueWidth > 0) {
    att->valueLength = std::max(att->valueLength, v->length);
    att->valueWidth = std::max(att->valueWidth, static_cast<int>(scn_fmtlen(v->name, nullptr)));
  }
  return 0;
}

// A zeroed record of type T that owns a copy of the first len characters of name, or null if
// memory is exhausted (nothing left allocated).
template <class T>
T* new_named(const char* name, std::size_t len) {
  char* copy = copy_name(name, len);
  if (!copy) return nullptr;
  auto* record = static_cast<T*>(mem_malloc(sizeof(T)));
  if (!record) {
    mem_free(copy);
    return nullptr;
  }
  *record = T{};
  record->name = copy;
  return record;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Attributes and value domains

Attribute* att_create(const char* name, int type) {
  std::size_t len;
  std::uint64_t h = hash_name(name, &len);
  auto* att = new_named<Attribute>(name, len);
  if (!att) return nullptr;
  att->type = type == 4   ? AttributeType::Integer
              : type == 8 ? AttributeType::Real
                          : AttributeType::Nominal;
  att->direction = static_cast<int>(AttributeDirection::Input);
  att->weight = 1.0f;
  att->precision = 6;
  switch (att->type) {
    case AttributeType::Integer:
      att->min.n = kMaxInteger;
      att->max.n = -kMaxInteger;
      break;
    case AttributeType::Real:
      att->min.f = MaxFloat;
      att->max.f = -MaxFloat;
      break;
    default:
      att->min.n = 0;
      att->max.n = -1;
      break;
  }
  att->instance = att_null(att->type);
  att->nameWidth = static_cast<int>(scn_fmtlen(att->name, nullptr));
  att->nameLength = static_cast<int>(len);
  att->valueWidth = att->valueLength = 1;
  att->index = -1;
  att->hash = h;
  return att;
}

int att_valadd(Attribute* att, const char* text, const Instance* value) {
  switch (att->type) {
    case AttributeType::Integer: return add_number<std::int32_t>(att, text, value);
    case AttributeType::Real: return add_number<float>(att, text, value);
    default: return add_nominal(att, text, value);
  }
}

int att_valwd(Attribute* att, int plain) {
  if (att->valueWidth <= 0) {
    att->valueWidth = att->valueLength = 0;
    for (int i = 0; i < att->valueCount; ++i) {
      const DomainValue* v = att->values[i];
      att->valueWidth = std::max(att->valueWidth, static_cast<int>(scn_fmtlen(v->name, nullptr)));
      att->valueLength = std::max(att->valueLength, v->length);
    }
  }
  return plain ? att->valueLength : att->valueWidth;
}

int att_valid(const Attribute* att, const char* name) {
  if (att->valueCount <= 0) return -1;
  std::size_t len;
  std::uint64_t h = hash_name(name, &len);
  const DomainValue* v = find_value(att, name, len, h);
  return v ? v->id : -1;
}

float asu_int2flt(std::int32_t i) { return i == NullInteger ? NullReal : static_cast<float>(i); }

std::int32_t asu_flt2int(float x) {
  if (x != x) return NullInteger;
  double d = x;
  if (d <= -2147483648.0) return -kMaxInteger;
  if (d >= 2147483648.0) return kMaxInteger;
  return static_cast<std::int32_t>(d >= 0 ? d + 0.5 : d - 0.5);
}

std::int32_t asu_str2int(const char* text) {
  std::int32_t v;
  return parse_number(text, &v) ? v : NullInteger;
}

float asu_str2flt(const char* text) {
  float v;
  return parse_number(text, &v) ? v : NullReal;
}

float asu_str2wgt(const char* text) { return asu_str2flt(text); }

// ---------------------------------------------------------------------------------------------
// Attribute sets

AttributeSet* as_create(const char* name, AttributeDeleter deleteFn) {
  auto* set = new_named<AttributeSet>(name, strnlen(name, MaxNameLength));
  if (!set) return nullptr;
  set->deleteFn = deleteFn;
  set->weight = 1.0f;
  set->weightPrecision = 6;
  return set;
}

void att_delete(Attribute* att) {
  if (att->set) as_attrem(att->set, att->index);
  for (int i = 0; i < att->valueCount; ++i) mem_free(att->values[i]);
  mem_free(att->values);
  mem_free(att->name);
  mem_free(att);
}

void as_delete(AttributeSet* set) {
  for (int i = set->count - 1; i >= 0; --i) {
    Attribute* att = set->attributes[i];
    att->set = nullptr;
    att->index = -1;
    set->deleteFn(att);
  }
  mem_free(set->attributes);
  mem_free(set->columnMap);
  mem_free(set->name);
  mem_free(set);
}

int as_rename(AttributeSet* set, const char* name) {
  char* copy = copy_name(name, strnlen(name, MaxNameLength));
  if (!copy) return -1;
  mem_free(set->name);
  set->name = copy;
  return 0;
}

int as_cmp(const AttributeSet* set1, const AttributeSet* set2) {
  if (set1->count != set2->count) return 1;
  for (int i = 0; i < set1->count; ++i) {
    const Attribute* a = set1->attributes[i];
    const Attribute* b = set2->attributes[i];
    if (a->type != b->type) return 1;
    switch (a->type) {
      case AttributeType::Integer:
        if (a->min.n != b->min.n || a->max.n != b->max.n) return 1;
        break;
      case AttributeType::Real:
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

namespace {

// Whether the set holds an attribute with the name (and name hash) of att.
bool holds_name(const AttributeSet* set, const Attribute* att) {
  for (const Attribute* a = set->buckets[att->hash % set->capacity]; a; a = a->nextInBucket)
    if (a->hash == att->hash && same_name(a->name, att->name)) return true;
  return false;
}

// Appends att, taking it out of its former set first. REQUIRES: room for one more attribute.
void append(AttributeSet* set, Attribute* att) {
  if (att->set) as_attrem(att->set, att->index);
  Attribute** head = &set->buckets[att->hash % set->capacity];
  att->nextInBucket = *head;
  *head = att;
  set->attributes[set->count] = att;
  att->index = set->count++;
  att->set = set;
}

}  // namespace

int as_attadd(AttributeSet* set, Attribute* att) {
  if (as_resize(set, set->count + 1) != 0) return -1;
  if (holds_name(set, att)) return 1;
  append(set, att);
  return 0;
}

int as_attaddm(AttributeSet* set, Attribute** atts, int n) {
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
  Attribute** link = &set->buckets[att->hash % set->capacity];
  while (*link != att) link = &(*link)->nextInBucket;
  *link = att->nextInBucket;
  att->nextInBucket = nullptr;
  att->set = nullptr;
  att->index = -1;
  for (int i = index + 1; i < set->count; ++i) {
    set->attributes[i - 1] = set->attributes[i];
    set->attributes[i - 1]->index = i - 1;
  }
  --set->count;
  as_resize(set, 0);  // a failed shrink leaves a larger but valid table
  mem_free(set->columnMap);
  set->columnMap = nullptr;
  set->mapCapacity = 0;
  set->fieldCount = 0;
  return att;
}

int as_attid(const AttributeSet* set, const char* name) {
  if (set->count <= 0) return -1;
  std::size_t len;
  std::uint64_t h = hash_name(name, &len);
  for (const Attribute* a = set->buckets[h % set->capacity]; a; a = a->nextInBucket)
    if (a->hash == h && same_name(a->name, name)) return a->index;
  return -1;
}

void as_apply(AttributeSet* set, void (*fn)(Attribute* att, void* data), void* data) {
  for (int i = 0; i < set->count; ++i) fn(set->attributes[i], data);
}

// ---------------------------------------------------------------------------------------------
// Attribute value operations

namespace {

// Takes entry out of the hash chain that starts at head. REQUIRES: entry is in that chain.
template <class T, T* T::*Next>
void unlink(T** head, T* entry) {
  while (*head != entry) head = &((*head)->*Next);
  *head = entry->*Next;
  entry->*Next = nullptr;
}

// Puts entry at the head of the chain that starts at head.
template <class T, T* T::*Next>
void link(T** head, T* entry) {
  entry->*Next = *head;
  *head = entry;
}

// New entries (values or attributes) made one by one for a copy, chained through their Next
// member in order, then either all committed or all freed: the copy operations make every
// entry before they grow the destination, so that running out of memory leaves it as it was.
template <class T, T* T::*Next>
class NewEntries {
 public:
  // Appends made, or notes that making it failed (null); returns whether it was made.
  bool append(T* made) {
    *tail_ = made;
    if (made) tail_ = &(made->*Next);
    return made != nullptr;
  }
  // Hands every entry, in order, to take (which frees it or links it into the destination,
  // relinking Next) and forgets them.
  template <class Take>
  void take_each(Take take) {
    for (T* e = head_; e;) {
      T* next = e->*Next;
      take(e);
      e = next;
    }
    head_ = nullptr;
  }

 private:
  T* head_ = nullptr;
  T** tail_ = &head_;
};

void unlink_value(Attribute* att, DomainValue* v) {
  unlink<DomainValue, &DomainValue::next>(&att->valueBuckets[v->hash % att->valueCapacity], v);
}
void link_value(Attribute* att, DomainValue* v) {
  link<DomainValue, &DomainValue::next>(&att->valueBuckets[v->hash % att->valueCapacity], v);
}
void unlink_attribute(AttributeSet* set, Attribute* att) {
  unlink<Attribute, &Attribute::nextInBucket>(&set->buckets[att->hash % set->capacity], att);
}
void link_attribute(AttributeSet* set, Attribute* att) {
  link<Attribute, &Attribute::nextInBucket>(&set->buckets[att->hash % set->capacity], att);
}

// Whether the domain of att holds a value of the same name as v.
bool holds_value(const Attribute* att, const DomainValue* v) {
  if (att->valueCount <= 0) return false;
  for (const DomainValue* w = att->valueBuckets[v->hash % att->valueCapacity]; w; w = w->next)
    if (w->hash == v->hash && equal_value(w, v->name, static_cast<std::size_t>(v->length)))
      return true;
  return false;
}

// Exchanges the entries at positions i and j of an array whose entries know their position.
template <class T, int T::*Pos>
void exchange(T** array, int i, int j) {
  std::swap(array[i], array[j]);
  array[i]->*Pos = i;
  array[j]->*Pos = j;
}

// Moves a block of entries as ptr_move does, after cutting offset, count and position to the
// size entries, and gives every entry whose position changed its new position.
template <class T, int T::*Pos>
void move_block(T** array, int size, int offset, int count, int position) {
  offset = std::min(offset, size);
  count = std::min(count, size - offset);
  position = std::min(position, size - 1);
  if (count <= 0) return;
  ptr_move(reinterpret_cast<void**>(array), static_cast<std::size_t>(offset),
           static_cast<std::size_t>(count), static_cast<std::size_t>(position));
  int last = std::max(offset + count - 1, position);
  for (int i = std::min(offset, position); i <= last; ++i) array[i]->*Pos = i;
}

// The positions that mode selects out of total entries: all of them, or first .. first +
// count - 1 cut at the end with AttributeRange. The count is 0 or negative if none is left.
struct Range {
  int first;
  int count;
};
Range select_range(CopyMode mode, int first, int count, int total) {
  if (!has(mode, CopyMode::AttributeRange)) return {0, total};
  return {first, std::min(total - first, count)};
}

// The value that a nominal instance refers to, or null.
DomainValue* current_value(const Attribute* att) {
  int id = att->instance.n;
  return id >= 0 && id < att->valueCount ? att->values[id] : nullptr;
}

// Frees every value and the value table of att.
void free_values(Attribute* att) {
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
  if (value_of<T>(src->min) < value_of<T>(dst->min)) cell<T>(dst->min) = value_of<T>(src->min);
  if (value_of<T>(src->max) > value_of<T>(dst->max)) cell<T>(dst->max) = value_of<T>(src->max);
  if (dst->valueWidth > 0 && dst->valueWidth < src->valueWidth)
    dst->valueWidth = dst->valueLength = src->valueWidth;
}
void widen_range(Attribute* dst, const Attribute* src) {
  if (src->type == AttributeType::Integer)
    widen_range<std::int32_t>(dst, src);
  else
    widen_range<float>(dst, src);
}

// Empties the range of a numeric attribute (cells of type T) and clears its instance.
template <class T>
void clear_range(Attribute* att) {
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
  Instance converted;
  cell<T>(converted) = value_of<T>(att_null(type));
  T lo = highest_value<T>();
  T hi = -highest_value<T>();
  for (int i = 0; i < att->valueCount; ++i) {
    T v;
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
  CompareFunction cmp = *static_cast<CompareFunction*>(data);
  return cmp(static_cast<const DomainValue*>(a)->name, static_cast<const DomainValue*>(b)->name,
             nullptr);
}

}  // namespace

Attribute* att_clone(const Attribute* att) {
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
  clone->instance = att->instance;
  return clone;
}

int att_rename(Attribute* att, const char* name) {
  std::size_t len;
  std::uint64_t h = hash_name(name, &len);
  if (att->hash == h && same_name(att->name, name)) return 0;
  AttributeSet* set = att->set;
  if (set) {
    for (const Attribute* a = set->buckets[h % set->capacity]; a; a = a->nextInBucket)
      if (a->hash == h && same_name(a->name, name)) return -2;
  }
  char* copy = copy_name(name, len);
  if (!copy) return -1;
  if (set) unlink_attribute(set, att);
  mem_free(att->name);
  att->name = copy;
  att->nameWidth = static_cast<int>(scn_fmtlen(copy, nullptr));
  att->nameLength = static_cast<int>(len);
  att->hash = h;
  if (set) link_attribute(set, att);
  return 0;
}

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
          att->min.n = asu_flt2int(att->min.f);
          att->max.n = asu_flt2int(att->max.f);
          att->instance.n = asu_flt2int(att->instance.f);
        }
        att->type = static_cast<AttributeType>(type);
        return 0;
      }
      if (type != kNominal) return -1;
      att->type = AttributeType::Nominal;
      att->instance.n = NullNominal;
      att->min.n = 0;
      att->max.n = -1;
      att->valueWidth = att->valueLength = 0;
      return 0;
    }
    default:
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
  if (id < 0) {
    if (!att->values) return;
    free_values(att);
    att->min.n = 0;
    att->max.n = -1;
    att->instance.n = NullNominal;
    return;
  }
  DomainValue* v = att->values[id];
  unlink_value(att, v);
  mem_free(v);
  --att->valueCount;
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
  exchange<DomainValue, &DomainValue::id>(att->values, id1, id2);
  if (att->instance.n == id1)
    att->instance.n = id2;
  else if (att->instance.n == id2)
    att->instance.n = id1;
}

void att_valmove(Attribute* att, int offset, int count, int position) {
  DomainValue* current = current_value(att);
  move_block<DomainValue, &DomainValue::id>(att->values, att->valueCount, offset, count, position);
  if (current) att->instance.n = current->id;
}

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
  if (dst && att_resize(dst, dst->valueCount + r.count) != 0) return -1;
  int end = r.first + r.count;
  if (src->instance.n >= end)
    src->instance.n -= r.count;
  else if (src->instance.n >= r.first)
    src->instance.n = NullNominal;
  for (int i = r.first; i < end; ++i) {
    DomainValue* v = src->values[i];
    unlink_value(src, v);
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
    att_resize(dst, 0);
  }
  return 0;
}

int att_valcopy(Attribute* dst, const Attribute* src, CopyMode mode, int first, int count) {
  if (src->type != AttributeType::Nominal) {
    widen_range(dst, src);
    return 0;
  }
  Range r = select_range(mode, first, count, src->valueCount);
  if (r.count <= 0) return 0;
  NewEntries<DomainValue, &DomainValue::next> added;
  bool failed = false;
  int id = dst->valueCount;
  for (int i = r.first; i < r.first + r.count && !failed; ++i) {
    const DomainValue* v = src->values[i];
    if (holds_value(dst, v)) continue;
    failed = !added.append(new_value(v->name, static_cast<std::size_t>(v->length), v->hash, id++));
  }
  if (failed || att_resize(dst, dst->valueCount + r.count) != 0) {
    added.take_each(mem_free);
    return -1;
  }
  added.take_each([dst](DomainValue* v) {
    dst->values[dst->valueCount++] = v;
    link_value(dst, v);
  });
  dst->max.n = dst->valueCount - 1;
  dst->valueWidth = 0;
  att_resize(dst, 0);  // a failed shrink leaves a larger but valid table
  return 0;
}

void att_valsort(Attribute* att, int dir, CompareFunction cmp, int* map, int mapdir) {
  DomainValue* current = current_value(att);
  ptr_qsort(reinterpret_cast<void**>(att->values), static_cast<std::size_t>(att->valueCount), dir,
            valcmp, &cmp);
  for (int i = 0; i < att->valueCount; ++i) {
    DomainValue* v = att->values[i];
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

// ---------------------------------------------------------------------------------------------
// Attribute set rearrangement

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
