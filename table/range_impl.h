// range_impl: the one rule by which the library cuts a range of positions (attributes, values,
// tuples) to what exists. Private to the table library.

#ifndef TABLE_RANGE_IMPL_H_
#define TABLE_RANGE_IMPL_H_

#include <algorithm>
#include <cstdint>

namespace tabkit {

namespace range_detail {

// Positions begin .. end - 1 (begin <= end).
struct Clipped {
  int begin, end;
};

// The positions first .. first + count - 1 that lie in 0 .. total - 1: a negative first counts
// as 0 (the range keeps its end), a count past the end is cut there, and a range wholly
// outside gives an empty range.
inline Clipped clip_range(int first, int count, int total) {
  const std::int64_t end = std::int64_t{first} + count;
  const int begin = std::clamp(first, 0, std::max(total, 0));
  return {begin, static_cast<int>(std::clamp<std::int64_t>(end, begin, std::max(total, 0)))};
}

}  // namespace range_detail

}  // namespace tabkit

#endif  // TABLE_RANGE_IMPL_H_
