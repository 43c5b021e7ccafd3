// attset1: attributes with their value domains, attribute sets with lookup by name, and the
// conversions between numbers and texts.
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

namespace {

using attset_detail::grown_capacity;
using attset_detail::shrunk_capacity;

constexpr std::int32_t kMaxInteger = 2147483647;

// Hash code of a name over at most MaxNameLength bytes; stores the number of bytes hashed, the
// length of the name as it is stored, in length.
std::uint64_t hash_name(const char* name, std::size_t* length) {
  std::uint64_t h = 0;
  std::size_t n = 0;
  for (; n < MaxNameLength && name[n] != '\0'; ++n)
    h = h * 251 + static_cast<unsigned char>(name[n]);
  *length = n;
  return h;
}

bool same_name(const char* a, const char* b) { return std::strncmp(a, b, MaxNameLength) == 0; }

// same_name for a domain value and a text whose cut length is known. Value names are mostly
// short: a plain loop beats a library call here (as_read micro-benchmark, 10 columns of 2 to 6
// characters: 37 ms with memcmp, 30 ms with the loop).
bool equal_value(const DomainValue* v, const char* text, std::size_t length) {
  if (static_cast<std::size_t>(v->length) != length) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (v->name[i] != text[i]) return false;
  return true;
}

// A NUL-terminated copy of the first length characters of text, or null.
char* copy_name(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(mem_malloc(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// A domain value with the first length characters of name stored behind it, or null. Every
// DomainValue is made here, so that its cached length is always set.
DomainValue* new_value(const char* name, std::size_t length, std::uint64_t hash, int id) {
  auto* v = static_cast<DomainValue*>(mem_malloc(offsetof(DomainValue, name) + length + 1));
  if (!v) return nullptr;
  v->id = id;
  v->hash = hash;
  v->next = nullptr;
  v->length = static_cast<int>(length);
  std::memcpy(v->name, name, length);
  v->name[length] = '\0';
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
  T highest;
  if constexpr (std::is_same_v<T, float>)
    highest = MaxFloat;
  else
    highest = kMaxInteger;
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
  DomainValue** head = &att->valueBuckets[h % att->valueCapacity];
  for (DomainValue* v = *head; v; v = v->next) {
    if (v->hash == h && equal_value(v, text, len)) {
      att->instance.n = v->id;
      return 1;
    }
  }
  if (value) return -3;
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

}  // namespace

// ---------------------------------------------------------------------------------------------
// Attributes and value domains

Attribute* att_create(const char* name, int type) {
  std::size_t len;
  std::uint64_t h = hash_name(name, &len);
  char* copy = copy_name(name, len);
  if (!copy) return nullptr;
  auto* att = static_cast<Attribute*>(mem_malloc(sizeof(Attribute)));
  if (!att) {
    mem_free(copy);
    return nullptr;
  }
  *att = Attribute{};
  att->name = copy;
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
  att->nameWidth = static_cast<int>(scn_fmtlen(copy, nullptr));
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
  for (const DomainValue* v = att->valueBuckets[h % att->valueCapacity]; v; v = v->next)
    if (v->hash == h && equal_value(v, name, len)) return v->id;
  return -1;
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
  char* copy = copy_name(name, strnlen(name, MaxNameLength));
  if (!copy) return nullptr;
  auto* set = static_cast<AttributeSet*>(mem_malloc(sizeof(AttributeSet)));
  if (!set) {
    mem_free(copy);
    return nullptr;
  }
  *set = AttributeSet{};
  set->name = copy;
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
