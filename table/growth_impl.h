// growth_impl: the one growth and shrink rule of the library's growable arrays (value domains,
// attribute sets, tuple arrays), each with its own step. Private to the table library.

#ifndef TABLE_GROWTH_IMPL_H_
#define TABLE_GROWTH_IMPL_H_

#include <algorithm>
#include <cstddef>

namespace tabkit {

namespace growth_detail {

// Capacity that holds at least size slots: capacity itself if it does, else capacity grown by
// one step (step or fewer slots) or by half of itself, and at least size.
inline std::size_t grown_capacity(std::size_t capacity, std::size_t size, std::size_t step) {
  if (capacity >= size) return capacity;
  std::size_t n = capacity <= step ? capacity + step : capacity + capacity / 2;
  return std::max(n, size);
}

// Capacity after shrinking to fit count entries: capacity itself unless it exceeds both twice
// the count and the step, else one and a half times the count, at least the step.
inline std::size_t shrunk_capacity(std::size_t capacity, std::size_t count, std::size_t step) {
  if (capacity <= std::max(2 * count, step)) return capacity;
  return std::max(count + count / 2, step);
}

}  // namespace growth_detail

}  // namespace tabkit

#endif  // TABLE_GROWTH_IMPL_H_
