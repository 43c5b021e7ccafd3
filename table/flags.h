// flags: bit-set operators for the scoped flag enumerations of the library.
//
// An enumeration opts in by specialising EnableFlags; it then gets |, &, ^, ~ and the test
// has(set, bits), which is true if any of the given bits is set.

#ifndef TABLE_FLAGS_H_
#define TABLE_FLAGS_H_

#include <type_traits>

namespace tabkit {

template <class E>
struct EnableFlags : std::false_type {};

template <class E>
concept FlagEnum = EnableFlags<E>::value;

template <FlagEnum E>
constexpr E operator|(E a, E b) {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(static_cast<U>(a) | static_cast<U>(b));
}
template <FlagEnum E>
constexpr E operator&(E a, E b) {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(static_cast<U>(a) & static_cast<U>(b));
}
template <FlagEnum E>
constexpr E operator^(E a, E b) {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(static_cast<U>(a) ^ static_cast<U>(b));
}
template <FlagEnum E>
constexpr E operator~(E a) {
  using U = std::underlying_type_t<E>;
  return static_cast<E>(~static_cast<U>(a));
}
template <FlagEnum E>
constexpr E& operator|=(E& a, E b) {
  return a = a | b;
}
template <FlagEnum E>
constexpr E& operator&=(E& a, E b) {
  return a = a & b;
}
template <FlagEnum E>
constexpr bool has(E set, E bits) {
  return (set & bits) != E{};
}

}  // namespace tabkit

#endif  // TABLE_FLAGS_H_
