// attset_impl: what the attribute and set sources share: the hash tables of domains and sets,
// their growth rule, the value look-up, text-to-number parsing and the editing of chains.
//
// Values of a domain and attributes of a set live in hash tables of the same shape: an array of
// pointers (entry i at position i) and the bucket heads in one allocation of 2 x capacity
// pointers, the chains linked through the entries themselves. A table grows by a fixed step
// while it has at most that many slots and by half its size beyond, and shrinks to one and a
// half times its count (at least the step) once its capacity exceeds twice the count. The record
// reader looks a field up in the column's value cache first, then with the same hash step and
// bucket search as att_valadd. Private to the table library: no program includes it.

#ifndef TABLE_ATTSET_IMPL_H_
#define TABLE_ATTSET_IMPL_H_

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "table/attset.h"
#include "table/growth_impl.h"
#include "table/range_impl.h"
#include "util/memory.h"

namespace tabkit {

namespace attset_detail {

inline constexpr std::size_t kGrowthStep = 16;

// The growth rule (growth_impl.h) with the step of domains and sets.
inline std::size_t grown_capacity(std::size_t capacity, std::size_t size) {
  return growth_detail::grown_capacity(capacity, size, kGrowthStep);
}
inline std::size_t shrunk_capacity(std::size_t capacity, std::size_t count) {
  return growth_detail::shrunk_capacity(capacity, count, kGrowthStep);
}

// One step of the hash code of a name: h x 251 + c over the unsigned bytes, wrapping.
inline std::uint64_t hash_step(std::uint64_t h, unsigned char c) { return h * 251 + c; }

// Whether the domain value is named by text, whose length (cut to name_max()) is known.
// Value names are mostly short: a plain loop beats a library call here (as_read
// micro-benchmark, 10 columns of 2 to 6 characters: 37 ms with memcmp, 30 ms with the loop).
inline bool equal_value(const DomainValue* v, const char* text, std::size_t length) {
  if (static_cast<std::size_t>(v->length) != length) return false;
  for (std::size_t i = 0; i < length; ++i)
    if (v->name[i] != text[i]) return false;
  return true;
}

// Value names are stored with zeros behind them up to a whole number of 8-byte words, so that
// the record reader and writer can compare and copy them a word at a time (new_value).
inline constexpr std::size_t kNameWord = 8;
inline constexpr std::size_t padded_name_size(std::size_t length) {
  return (length + kNameWord) & ~(kNameWord - 1);
}

// The 8-byte word at text (any alignment).
inline std::uint64_t load_word(const char* text) {
  std::uint64_t w;
  std::memcpy(&w, text, sizeof w);
  return w;
}

// equal_value a word at a time. REQUIRES: text readable up to the next multiple of 8 bytes
// past length.
inline bool equal_value_words(const DomainValue* v, const char* text, std::size_t length) {
  if (static_cast<std::size_t>(v->length) != length) return false;
  std::size_t i = 0;
  for (; i + kNameWord <= length; i += kNameWord)
    if (load_word(v->name + i) != load_word(text + i)) return false;
  if (i == length) return true;
  // The last part word: only its first length - i bytes count.
  const unsigned rest = 8 * static_cast<unsigned>(kNameWord - (length - i));
  const std::uint64_t mask = std::endian::native == std::endian::little ? ~std::uint64_t{0} >> rest
                                                                        : ~std::uint64_t{0} << rest;
  return ((load_word(v->name + i) ^ load_word(text + i)) & mask) == 0;
}

// The record reader's value cache (Attribute::valueCache): the slot of a text, from its first
// and last word and its length, holds the identifier, length and first word of the value read
// last with a text of that slot. A text of up to a word is found from the slot alone (one load
// instead of a chain of them through the hash table), a longer one is compared with the value.
// Every change of a domain other than an added value drops its cache (forget_values).
// REQUIRES of the cache functions: text readable up to a whole word past its length, and for
// cached_value length > 0.
inline constexpr int kMinCacheBits = 4;
inline constexpr int kMaxCacheBits = 12;

}  // namespace attset_detail

struct ValueCacheSlot {
  std::uint64_t word;   // first word of the text, without the bytes past a shorter one
  std::int32_t length;  // 0: empty slot
  std::int32_t id;
};

namespace attset_detail {

// The first word of text without the bytes past a shorter text.
inline std::uint64_t first_word(const char* text, std::size_t length) {
  if (length == 0) return 0;  // no byte kept (a shift by all 64 bits is undefined)
  std::uint64_t w = load_word(text);
  if (length < kNameWord) {
    const unsigned drop = 8 * static_cast<unsigned>(kNameWord - length);
    w = std::endian::native == std::endian::little ? w << drop : w >> drop;
  }
  return w;
}

inline std::size_t cache_slot(const char* text, std::size_t length, std::uint64_t w, int bits) {
  const std::uint64_t z = length > kNameWord ? load_word(text + length - kNameWord) : 0;
  const std::uint64_t h = (w ^ (z * 0x9E3779B97F4A7C15u) ^ length) * 0xFF51AFD7ED558CCDu;
  return static_cast<std::size_t>(h >> (64 - bits));
}

// The identifier of the value the cache of att holds for text, or -1.
[[gnu::always_inline]] inline int cached_value(const Attribute* att, const char* text,
                                               std::size_t length) {
  if (!att->valueCache) return -1;
  const std::uint64_t w = first_word(text, length);
  const ValueCacheSlot& slot = att->valueCache[cache_slot(text, length, w, att->valueCacheBits)];
  if (slot.word != w || static_cast<std::size_t>(slot.length) != length) return -1;
  if (length > kNameWord && !equal_value_words(att->values[slot.id], text, length)) return -1;
  return slot.id;
}

// cached_value for a text of 1 to 8 bytes, with fewer steps: its first word is its only one.
// REQUIRES: 8 bytes readable at text.
[[gnu::always_inline]] inline int cached_short(const Attribute* att, const char* text,
                                               std::size_t length) {
  const ValueCacheSlot* const cache = att->valueCache;
  if (!cache) return -1;
  std::uint64_t w = load_word(text);
  const unsigned drop = 64 - 8 * static_cast<unsigned>(length);  // 0 .. 56
  w = std::endian::native == std::endian::little ? w << drop : w >> drop;
  const ValueCacheSlot& slot =
      cache[((w ^ length) * 0xFF51AFD7ED558CCDu) >> (64 - att->valueCacheBits)];
  return slot.word == w && static_cast<std::size_t>(slot.length) == length ? slot.id : -1;
}

// Drops the cache of att: its identifiers may no longer name the same values.
inline void forget_values(Attribute* att) {
  mem_free(att->valueCache);
  att->valueCache = nullptr;
  att->valueCacheBits = 0;
}

// Notes in the cache of att that text names the value id. The cache is made, or grown to
// eight slots per value, on the way; without memory for that the old one serves.
inline void cache_value(Attribute* att, const char* text, std::size_t length, int id) {
  if (length == 0) return;  // an empty text (a quoted field) is never looked up here
  const int bits = std::clamp(
      static_cast<int>(std::bit_width(8 * static_cast<std::size_t>(att->valueCount) - 1)),
      kMinCacheBits, kMaxCacheBits);
  if (!att->valueCache || att->valueCacheBits < bits) {
    const std::size_t slots = std::size_t{1} << bits;
    if (auto* cache = mem_alloc_n<ValueCacheSlot>(slots)) {
      std::fill_n(cache, slots, ValueCacheSlot{0, 0, 0});
      mem_free(att->valueCache);
      att->valueCache = cache;
      att->valueCacheBits = bits;
    }
    if (!att->valueCache) return;
  }
  const std::uint64_t w = first_word(text, length);
  att->valueCache[cache_slot(text, length, w, att->valueCacheBits)] = {
      w, static_cast<std::int32_t>(length), id};
}

// The value of the domain named by text (length characters, cut) with hash code h, or null;
// Equal tells a match. REQUIRES: valueCapacity > 0.
template <bool (*Equal)(const DomainValue*, const char*, std::size_t) = equal_value>
DomainValue* find_value(const Attribute* att, const char* text, std::size_t length,
                        std::uint64_t h) {
  for (DomainValue* v = att->valueBuckets[h % att->valueCapacity]; v; v = v->next)
    if (v->hash == h && Equal(v, text, length)) return v;
  return nullptr;
}

// Hash tables of domains and sets

constexpr std::int32_t kMaxInteger = INT32_MAX;

// The name limit of att_setnamemax: set before the threads start, read by all.
inline std::atomic<std::size_t> g_nameMax{MaxNameLength};
inline std::size_t name_max() { return g_nameMax.load(std::memory_order_relaxed); }

// Hash code of a name over at most name_max() bytes; stores the number of bytes hashed, the
// length of the name as it is stored, in length.
inline std::uint64_t hash_name(const char* name, std::size_t* length) {
  std::uint64_t h = 0;
  std::size_t n = 0;
  for (const std::size_t max = name_max(); n < max && name[n] != '\0'; ++n)
    h = hash_step(h, static_cast<unsigned char>(name[n]));
  *length = n;
  return h;
}

inline bool same_name(const char* a, const char* b) { return std::strncmp(a, b, name_max()) == 0; }

// A NUL-terminated copy of the first length characters of text, or null.
inline char* copy_name(const char* text, std::size_t length) {
  char* copy = static_cast<char*>(mem_malloc(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// A domain value with the first length characters of name stored behind it (zeros after them
// up to a whole word), or null. Every DomainValue is made here, so that its cached length is
// always set, its name padded and marked ordinary or not.
inline DomainValue* new_value(const char* name, std::size_t length, std::uint64_t hash, int id) {
  const std::size_t size = attset_detail::padded_name_size(length);
  auto* v = static_cast<DomainValue*>(mem_malloc(offsetof(DomainValue, name) + size));
  if (!v) return nullptr;
  v->id = id;
  v->hash = hash;
  v->next = nullptr;
  v->length = static_cast<int>(length);
  v->ordinary = twr_ordinarytext(name, length);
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
inline std::size_t wanted_capacity(std::size_t capacity, int count, int size) {
  return size > 0 ? grown_capacity(capacity, static_cast<std::size_t>(size))
                  : shrunk_capacity(capacity, static_cast<std::size_t>(count));
}

// Makes room for size values (size > 0) or shrinks the value table to fit (size <= 0).
// 0, or -1 if memory is exhausted (the table is unchanged).
inline int att_resize(Attribute* att, int size) {
  return rehash<DomainValue, &DomainValue::next>(
      &att->values, &att->valueBuckets, &att->valueCapacity, att->valueCount,
      wanted_capacity(att->valueCapacity, att->valueCount, size));
}

// The same for the attribute array and name table of a set.
inline int as_resize(AttributeSet* set, int size) {
  return rehash<Attribute, &Attribute::nextInBucket>(
      &set->attributes, &set->buckets, &set->capacity, set->count,
      wanted_capacity(set->capacity, set->count, size));
}

// Text to number, with errno 0 on success. Fails with the conversion's own errno, or with
// ERANGE if nothing or something more than a number is there or the number is out of range.
// A NaN text passes (a Real null).
inline bool parse_number(const char* text, std::int32_t* out) {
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

inline bool parse_number(const char* text, float* out) {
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
    return std::isnan(v);
  else
    return v == NullInteger;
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

// Whether the set holds an attribute with the name (and name hash) of att.
inline bool holds_name(const AttributeSet* set, const Attribute* att) {
  for (const Attribute* a = set->buckets[att->hash % set->capacity]; a; a = a->nextInBucket)
    if (a->hash == att->hash && same_name(a->name, att->name)) return true;
  return false;
}

// Editing hash tables: chains, copies, positions, ranges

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

inline void unlink_attribute(AttributeSet* set, Attribute* att) {
  unlink<Attribute, &Attribute::nextInBucket>(&set->buckets[att->hash % set->capacity], att);
}
inline void link_attribute(AttributeSet* set, Attribute* att) {
  link<Attribute, &Attribute::nextInBucket>(&set->buckets[att->hash % set->capacity], att);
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
inline Range select_range(CopyMode mode, int first, int count, int total) {
  if (!has(mode, CopyMode::AttributeRange)) return {0, total};
  const range_detail::Clipped r = range_detail::clip_range(first, count, total);
  return {r.begin, r.end - r.begin};
}

// Writes many record lines in a row as as_vwrite writes them, each from an array of values (one
// per attribute of the set, by index) and a weight in place of the instances and the set's
// weight. The columns are resolved once, and the lines collected in a large buffer that goes to
// the stream when it is full and at flush: one copy per field, one block write per many lines.
// Aligned columns and extra field writers are left to as_vwrite (start returns false). A line
// that would not read back leaves no text, as with as_vwrite. Used on one thread at a time.
class RecordWriter {
 public:
  RecordWriter() = default;
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;
  ~RecordWriter();

  // Plans the record lines of mode (no header) to writer's stream; false if the mode is left
  // to as_vwrite or memory is exhausted.
  bool start(AttributeSet* set, TableWriter* writer, WriteMode mode, const WriteArgs& args);
  // 0, or Unwritable (as as_vwrite returns it, and in the set's lastError).
  int write(const Instance* values, float weight);
  // Hands the buffered lines to the stream.
  void flush();

 private:
  // A column written: its attribute, its index, and whether its values are nominal.
  struct Column {
    const Attribute* att;
    int index;
    bool nominal;
  };
  AttributeSet* set_ = nullptr;
  TableWriter* writer_ = nullptr;
  Column* columns_ = nullptr;  // the columns written, in line order
  int count_ = 0;
  bool weightField_ = false;
  std::size_t nullLength_ = 0;
  std::uint64_t nullWord_ = 0;  // the null text with zeros behind it, if shorter than a word
  char* buffer_ = nullptr;
  std::size_t used_ = 0;
  // The texts of recent weights, at a hash of their bits; length 0: none.
  struct WeightText {
    std::uint32_t bits;
    unsigned char length;
    char text[27];
  };
  static constexpr int kWeightBits = 4;
  WeightText weights_[1 << kWeightBits];
};

}  // namespace attset_detail

}  // namespace tabkit

#endif  // TABLE_ATTSET_IMPL_H_
