// arrays: in-place sorting, selection, shuffling, searching and moving of arrays.
//
// Four families of operations on contiguous arrays owned by the caller: arrays of untyped object
// pointers ordered by a caller-supplied comparison (ptr_), arrays of plain numbers in their
// natural order (sht_, int_, lng_, dif_, siz_, flt_, dbl_), arrays of fixed-size objects held in
// place and copied byte-wise (obj_), and index arrays of positions into a separate key array,
// which they order without changing it (i2d_qsort: 32-bit indices ordered by double keys).
// No operation keeps state, reports errors other than the one stated, or looks at the objects
// other than through the caller's functions. Only ptr_move, ptr_mrgsort, the number moves and
// obj_move allocate, through mem_malloc, and they free what they allocate before returning.
// Index arguments (block and target of a move, k of a quantile) must lie within the array.

#ifndef UTIL_ARRAYS_H_
#define UTIL_ARRAYS_H_

#include <cstddef>
#include <cstdint>

// Order of two objects: negative if a comes before b, 0 if they are equal in the order, positive
// if a comes after b. data is the user data given to the array operation. Operations require a
// consistent total preorder; searches pass the key as a and the array element as b.
using CompareFunction = int (*)(const void* a, const void* b, void* data);
// A uniformly distributed value in [0, 1).
using RandomFunction = double (*)();
// Destroys an element that ptr_unique drops.
using DeleteFunction = void (*)(void* object);

// Sorts take a direction: negative sorts descending, zero or positive ascending.

// ---------------------------------------------------------------------------------------------
// Pointer arrays

// Moves the block of count elements at offset so that it starts at position (position before
// the block) or ends at position (position behind the block); the elements in between slide
// over. A position inside the block changes nothing. The smaller of the two parts is carried
// across the other through a fixed buffer of 1024 elements, or a heap buffer for larger parts;
// without heap memory the part moves in chunks of 1024. Never fails.
// REQUIRES: offset + count <= size of the array, position < size of the array.
void ptr_move(void** array, size_t offset, size_t count, size_t position);

// Random ordered sample without replacement: afterwards positions 0 .. k'-1 (k' = k if k < n,
// else n - 1) hold it; draws exactly k' values from random.
void ptr_select(void** array, size_t n, size_t k, RandomFunction random);
// Random permutation; draws exactly n - 1 values from random (none for n < 2).
void ptr_shuffle(void** array, size_t n, RandomFunction random);
// Reverses the order of the elements.
void ptr_reverse(void** array, size_t n);

// Sorts by cmp (quicksort, not stable).
void ptr_qsort(void** array, size_t n, int direction, CompareFunction cmp, void* data);
// Sorts by cmp (heapsort, not stable).
void ptr_heapsort(void** array, size_t n, int direction, CompareFunction cmp, void* data);
// Sorts by cmp (merge sort, stable; descending order lists equal elements in reverse input
// order). buffer is scratch space of n pointers, or null to allocate it. Returns 0, or -1 if the
// scratch space could not be allocated (the array is then unchanged).
int ptr_mrgsort(void** array, size_t n, int direction, CompareFunction cmp, void* data,
                void** buffer);

// Removes adjacent duplicates (cmp(element, last kept) == 0) and passes each dropped element to
// del unless it is null. Returns the number kept, which occupy positions 0 .. count-1 in input
// order; the positions behind them are left as they were.
size_t ptr_unique(void** array, size_t n, CompareFunction cmp, void* data, DeleteFunction del);

// Searches an ascending array: the index of an element equal to key, or -1.
ptrdiff_t ptr_bsearch(const void* key, void* const* array, size_t n, CompareFunction cmp,
                      void* data);
// Insertion position in an ascending array: the index of the last element equal to key if
// there is one, otherwise the index of the first element after key (n if none).
size_t ptr_bisect(const void* key, void* const* array, size_t n, CompareFunction cmp, void* data);
// Reorders the array so that index k holds the element an ascending sort would put there, no
// element after it in the order stands before it and none before it stands after it; returns it.
// REQUIRES: k < n.
void* ptr_quantile(void** array, size_t n, size_t k, CompareFunction cmp, void* data);

#endif  // UTIL_ARRAYS_H_
