// memory: the allocation entry points of the library.
//
// Every allocation of the library goes through these three functions, which behave like
// std::malloc, std::realloc and std::free. They live in a module of their own so that a test
// binary can link its own definitions (for example ones that fail the k-th allocation) in
// place of the library's; the library itself holds no test code.

#ifndef UTIL_MEMORY_H_
#define UTIL_MEMORY_H_

#include <cstddef>

namespace tabkit {

void* mem_malloc(std::size_t size);
void* mem_realloc(void* block, std::size_t size);
void mem_free(void* block);

// Allocates an array of n objects of type T (uninitialised), or returns null on failure or
// when n * sizeof(T) overflows.
template <class T>
T* mem_alloc_n(std::size_t n) {
  if (n > static_cast<std::size_t>(-1) / sizeof(T)) return nullptr;
  return static_cast<T*>(mem_malloc(n * sizeof(T)));
}

// Allocates an array of n objects of type T with room for at least one (n may be 0 or
// negative), so that an empty array does not depend on what a zero-sized allocation returns.
template <class T, class N>
T* mem_alloc_slots(N n) {
  return mem_alloc_n<T>(n > 0 ? static_cast<std::size_t>(n) : 1);
}

// Resizes an array to n objects of type T; null on failure (the old block stays valid).
template <class T>
T* mem_realloc_n(T* block, std::size_t n) {
  if (n > static_cast<std::size_t>(-1) / sizeof(T)) return nullptr;
  return static_cast<T*>(mem_realloc(block, n * sizeof(T)));
}

}  // namespace tabkit

#endif  // UTIL_MEMORY_H_
