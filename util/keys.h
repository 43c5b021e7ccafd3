// keys: the counter-based generator behind every seeded choice that must not depend on how a
// table is cut into parts or on the number of threads.
//
// A stream of 64-bit values is a pure function of a seed, a stream number and a position:
//   mix(x)         = the SplitMix64 finalizer: x ^= x >> 30; x *= 0xbf58476d1ce4e5b9;
//                    x ^= x >> 27; x *= 0x94d049bb133111eb; x ^= x >> 31
//   start(s, k)    = mix(mix(s ^ 0x9e3779b97f4a7c15) ^ k)   for seed s and stream k
//   raw(b, r)      = mix(b + (r + 1) * 0x9e3779b97f4a7c15)   (64-bit wrap-around)
// so that the value at position r is computed without the values before it, on any thread and
// in any part. key_unit maps a raw value to a double in (0, 1), never 0 nor 1 (53 bits, centred
// in their interval), for logarithms of exponential keys.

#ifndef UTIL_KEYS_H_
#define UTIL_KEYS_H_

#include <cstdint>

namespace tabkit {

inline constexpr std::uint64_t KeyGolden = 0x9e3779b97f4a7c15;

inline constexpr std::uint64_t key_mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9;
  x ^= x >> 27;
  x *= 0x94d049bb133111eb;
  return x ^ (x >> 31);
}
inline constexpr std::uint64_t key_start(std::uint64_t seed, std::uint64_t stream) {
  return key_mix(key_mix(seed ^ KeyGolden) ^ stream);
}
inline constexpr std::uint64_t key_raw(std::uint64_t start, std::uint64_t row) {
  return key_mix(start + (row + 1) * KeyGolden);
}
inline constexpr double key_unit(std::uint64_t raw) {
  return (static_cast<double>(raw >> 11) + 0.5) * 0x1p-53;
}

}  // namespace tabkit

#endif  // UTIL_KEYS_H_
