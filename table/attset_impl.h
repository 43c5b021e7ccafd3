// attset_impl: the growth rule of the attribute, value and column tables, shared by attset1.cc
// and attset2.cc.
//
// A table grows by a fixed step while it has at most that many slots and by half its size
// beyond, and shrinks to one and a half times its count (at least the step) once its capacity
// exceeds twice the count. Private to the attset module: no program includes it.

#ifndef TABLE_ATTSET_IMPL_H_
#define TABLE_ATTSET_IMPL_H_

#include <algorithm>
#include <cstddef>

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

}  // namespace attset_detail

#endif  // TABLE_ATTSET_IMPL_H_
