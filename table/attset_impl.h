// attset_impl: the growth rule of the attribute, value and column tables and the value look-up,
// shared by attset1.cc and attset2.cc.
//
// A table grows by a fixed step while it has at most that many slots and by half its size
// beyond, and shrinks to one and a half times its count (at least the step) once its capacity
// exceeds twice the count. The record reader hashes a field while it scans it and looks the
// value up itself, with the same hash step and bucket search as att_valadd. Private to the
// attset module: no program includes it.

#ifndef TABLE_ATTSET_IMPL_H_
#define TABLE_ATTSET_IMPL_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "table/attset.h"

namespace tabkit {

namespace attset_detail {

inline constexpr std::size_t kGrowthStep = 16;

// Capacity that holds at least size slots: capacity itself if it does, else capacity grown by
// one step (step or fewer slots) or by half of itself, and at least size.
inline std::size_t grown_capacity(std::size_t capacity, std::size_t size,
                                  std::size_t step = kGrowthStep) {
  if (capacity >= size) return capacity;
  std::size_t n = capacity <= step ? capacity + step : capacity + capacity / 2;
  return std::max(n, size);
}

// Capacity after shrinking to fit count entries: capacity itself unless it exceeds both twice
// the count and the step, else one and a half times the count, at least the step.
inline std::size_t shrunk_capacity(std::size_t capacity, std::size_t count,
                                   std::size_t step = kGrowthStep) {
  if (capacity <= std::max(2 * count, step)) return capacity;
  return std::max(count + count / 2, step);
}

// One step of the hash code of a name: h x 251 + c over the unsigned bytes, wrapping.
inline std::uint64_t hash_step(std::uint64_t h, unsigned char c) { return h * 251 + c; }

// Whether the domain value is named by text, whose length (cut to MaxNameLength) is known.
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

// The value of the domain named by text (length characters, cut) with hash code h, or null;
// Equal tells a match. REQUIRES: valueCapacity > 0.
template <bool (*Equal)(const DomainValue*, const char*, std::size_t) = equal_value>
DomainValue* find_value(const Attribute* att, const char* text, std::size_t length,
                        std::uint64_t h) {
  for (DomainValue* v = att->valueBuckets[h % att->valueCapacity]; v; v = v->next)
    if (v->hash == h && Equal(v, text, length)) return v;
  return nullptr;
}

}  // namespace attset_detail

}  // namespace tabkit

#endif  // TABLE_ATTSET_IMPL_H_
