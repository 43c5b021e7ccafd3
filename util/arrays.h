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

namespace tabkit {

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

// ---------------------------------------------------------------------------------------------
// Number arrays
//
// The operations of the pointer arrays on arrays of numbers, in the natural order of the element
// type: sht int16_t, int int32_t, lng int64_t, dif ptrdiff_t (exactly as lng), siz size_t
// (unsigned order), flt float and dbl double. Floating-point elements are ordered by the < and >
// operators alone and tested for equality by ==: NaN is neither before nor after anything, so
// arrays holding NaN have no defined order, the unique operations keep every NaN, and a NaN key
// matches the first element a search probes.

// Block moves as ptr_move, through a fixed buffer of 1024 elements or a heap buffer for
// larger parts (in chunks of 1024 when none can be had). Never fail.
// REQUIRES: offset + count <= size of the array, position < size of the array.
void sht_move(int16_t* array, size_t offset, size_t count, size_t position);
void int_move(int32_t* array, size_t offset, size_t count, size_t position);
void lng_move(int64_t* array, size_t offset, size_t count, size_t position);
void dif_move(ptrdiff_t* array, size_t offset, size_t count, size_t position);
void siz_move(size_t* array, size_t offset, size_t count, size_t position);
void flt_move(float* array, size_t offset, size_t count, size_t position);
void dbl_move(double* array, size_t offset, size_t count, size_t position);

// Random ordered samples as ptr_select: positions 0 .. k'-1 (k' = min(k, n - 1)) afterwards
// hold it; exactly k' values are drawn from random.
void sht_select(int16_t* array, size_t n, size_t k, RandomFunction random);
void int_select(int32_t* array, size_t n, size_t k, RandomFunction random);
void lng_select(int64_t* array, size_t n, size_t k, RandomFunction random);
void dif_select(ptrdiff_t* array, size_t n, size_t k, RandomFunction random);
void siz_select(size_t* array, size_t n, size_t k, RandomFunction random);
void flt_select(float* array, size_t n, size_t k, RandomFunction random);
void dbl_select(double* array, size_t n, size_t k, RandomFunction random);

// Random permutations as ptr_shuffle; exactly n - 1 values are drawn (none for n < 2).
void sht_shuffle(int16_t* array, size_t n, RandomFunction random);
void int_shuffle(int32_t* array, size_t n, RandomFunction random);
void lng_shuffle(int64_t* array, size_t n, RandomFunction random);
void dif_shuffle(ptrdiff_t* array, size_t n, RandomFunction random);
void siz_shuffle(size_t* array, size_t n, RandomFunction random);
void flt_shuffle(float* array, size_t n, RandomFunction random);
void dbl_shuffle(double* array, size_t n, RandomFunction random);

// Reverse the order of the elements.
void sht_reverse(int16_t* array, size_t n);
void int_reverse(int32_t* array, size_t n);
void lng_reverse(int64_t* array, size_t n);
void dif_reverse(ptrdiff_t* array, size_t n);
void siz_reverse(size_t* array, size_t n);
void flt_reverse(float* array, size_t n);
void dbl_reverse(double* array, size_t n);

// Sort by quicksort (not stable).
void sht_qsort(int16_t* array, size_t n, int direction);
void int_qsort(int32_t* array, size_t n, int direction);
void lng_qsort(int64_t* array, size_t n, int direction);
void dif_qsort(ptrdiff_t* array, size_t n, int direction);
void siz_qsort(size_t* array, size_t n, int direction);
void flt_qsort(float* array, size_t n, int direction);
void dbl_qsort(double* array, size_t n, int direction);

// Sort by heapsort (not stable).
void sht_heapsort(int16_t* array, size_t n, int direction);
void int_heapsort(int32_t* array, size_t n, int direction);
void lng_heapsort(int64_t* array, size_t n, int direction);
void dif_heapsort(ptrdiff_t* array, size_t n, int direction);
void siz_heapsort(size_t* array, size_t n, int direction);
void flt_heapsort(float* array, size_t n, int direction);
void dbl_heapsort(double* array, size_t n, int direction);

// Remove adjacent duplicates (a != b keeps b): return the number kept, at positions
// 0 .. count-1 in input order; the positions behind them are left as they were.
size_t sht_unique(int16_t* array, size_t n);
size_t int_unique(int32_t* array, size_t n);
size_t lng_unique(int64_t* array, size_t n);
size_t dif_unique(ptrdiff_t* array, size_t n);
size_t siz_unique(size_t* array, size_t n);
size_t flt_unique(float* array, size_t n);
size_t dbl_unique(double* array, size_t n);

// Search an ascending array: the index of an element equal to key, or -1.
ptrdiff_t sht_bsearch(int16_t key, const int16_t* array, size_t n);
ptrdiff_t int_bsearch(int32_t key, const int32_t* array, size_t n);
ptrdiff_t lng_bsearch(int64_t key, const int64_t* array, size_t n);
ptrdiff_t dif_bsearch(ptrdiff_t key, const ptrdiff_t* array, size_t n);
ptrdiff_t siz_bsearch(size_t key, const size_t* array, size_t n);
ptrdiff_t flt_bsearch(float key, const float* array, size_t n);
ptrdiff_t dbl_bsearch(double key, const double* array, size_t n);

// Insertion position in an ascending array: the index of the last element equal to key if
// there is one, otherwise the index of the first element greater than key (n if none).
size_t sht_bisect(int16_t key, const int16_t* array, size_t n);
size_t int_bisect(int32_t key, const int32_t* array, size_t n);
size_t lng_bisect(int64_t key, const int64_t* array, size_t n);
size_t dif_bisect(ptrdiff_t key, const ptrdiff_t* array, size_t n);
size_t siz_bisect(size_t key, const size_t* array, size_t n);
size_t flt_bisect(float key, const float* array, size_t n);
size_t dbl_bisect(double key, const double* array, size_t n);

// Reorder the array so that index k holds the value an ascending sort would put there, with no
// greater value before it and no smaller one after it; return that value.
// REQUIRES: k < n.
int16_t sht_quantile(int16_t* array, size_t n, size_t k);
int32_t int_quantile(int32_t* array, size_t n, size_t k);
int64_t lng_quantile(int64_t* array, size_t n, size_t k);
ptrdiff_t dif_quantile(ptrdiff_t* array, size_t n, size_t k);
size_t siz_quantile(size_t* array, size_t n, size_t k);
float flt_quantile(float* array, size_t n, size_t k);
double dbl_quantile(double* array, size_t n, size_t k);

// ---------------------------------------------------------------------------------------------
// Object arrays
//
// The operations of the pointer arrays on arrays that hold n objects of size bytes each, copied
// byte-wise and compared through pointers to them (cmp receives two element pointers, or the key
// pointer and an element pointer). The operations that set an element aside (select, shuffle,
// reverse, qsort, heapsort, quantile) do so in fixed buffers of 256 bytes.
// REQUIRES: size <= 256 for those operations.

// Moves a block as ptr_move, through a fixed buffer of 1024 bytes, or a heap buffer for larger
// parts, or chunks of the fixed buffer when none can be had (element swaps when not even one
// element fits it). Never fails.
void obj_move(void* array, size_t offset, size_t count, size_t position, size_t size);
// Random ordered sample as ptr_select (note: size before k).
void obj_select(void* array, size_t n, size_t size, size_t k, RandomFunction random);
// Random permutation as ptr_shuffle.
void obj_shuffle(void* array, size_t n, size_t size, RandomFunction random);
// Reverses the order of the elements.
void obj_reverse(void* array, size_t n, size_t size);
// Sort by cmp (quicksort, heapsort; neither stable).
void obj_qsort(void* array, size_t n, size_t size, int direction, CompareFunction cmp, void* data);
void obj_heapsort(void* array, size_t n, size_t size, int direction, CompareFunction cmp,
                  void* data);
// Removes adjacent duplicates (cmp(element, last kept) == 0) by copying the kept elements to
// the front; returns the number kept.
size_t obj_unique(void* array, size_t n, size_t size, CompareFunction cmp, void* data);
// Searches an ascending array: the index of an element equal to *key, or -1.
ptrdiff_t obj_bsearch(const void* key, const void* array, size_t n, size_t size,
                      CompareFunction cmp, void* data);
// Insertion position in an ascending array: the index behind all elements not greater than
// *key (one past the last equal element, or the first greater element, or n). Unlike
// ptr_bisect, a present key yields the position behind its last occurrence.
size_t obj_bisect(const void* key, const void* array, size_t n, size_t size, CompareFunction cmp,
                  void* data);
// Reorders the array as ptr_quantile and returns a pointer to the element at index k (note: k
// before size). REQUIRES: k < n.
void* obj_quantile(void* array, size_t n, size_t k, size_t size, CompareFunction cmp, void* data);

// ---------------------------------------------------------------------------------------------
// Index arrays
//
// Index arrays hold positions into a separate key array; they are sorted and searched by the
// keys they select, and the key array is never changed. Names read index type, 2, key kind:
// i2d_qsort sorts int32_t indices by double keys. Index types: i int32_t, l int64_t, x ptrdiff_t
// (exactly as l). Key kinds: i int32_t, l int64_t, x ptrdiff_t (exactly as l), z size_t (unsigned
// order), f float and d double (the < and > operators, as for number arrays), p object pointers
// ordered by a CompareFunction, and c no key array: an IndexCompareFunction orders the index values
// themselves. Only index values move.
// REQUIRES: every index value is a valid position of the key array.

// Order of two index values a and b for the c kind: negative, zero or positive as for
// CompareFunction. I is int32_t for i2c and int64_t for l2c and x2c.
template <class I>
using IndexCompareFunction = int (*)(I a, I b, void* data);

// Sort the index array by the keys it selects (quicksort, not stable).
void i2i_qsort(int32_t* index, size_t n, int direction, const int32_t* keys);
void i2l_qsort(int32_t* index, size_t n, int direction, const int64_t* keys);
void i2x_qsort(int32_t* index, size_t n, int direction, const ptrdiff_t* keys);
void i2z_qsort(int32_t* index, size_t n, int direction, const size_t* keys);
void i2f_qsort(int32_t* index, size_t n, int direction, const float* keys);
void i2d_qsort(int32_t* index, size_t n, int direction, const double* keys);
void l2i_qsort(int64_t* index, size_t n, int direction, const int32_t* keys);
void l2l_qsort(int64_t* index, size_t n, int direction, const int64_t* keys);
void l2x_qsort(int64_t* index, size_t n, int direction, const ptrdiff_t* keys);
void l2z_qsort(int64_t* index, size_t n, int direction, const size_t* keys);
void l2f_qsort(int64_t* index, size_t n, int direction, const float* keys);
void l2d_qsort(int64_t* index, size_t n, int direction, const double* keys);
void x2i_qsort(ptrdiff_t* index, size_t n, int direction, const int32_t* keys);
void x2l_qsort(ptrdiff_t* index, size_t n, int direction, const int64_t* keys);
void x2x_qsort(ptrdiff_t* index, size_t n, int direction, const ptrdiff_t* keys);
void x2z_qsort(ptrdiff_t* index, size_t n, int direction, const size_t* keys);
void x2f_qsort(ptrdiff_t* index, size_t n, int direction, const float* keys);
void x2d_qsort(ptrdiff_t* index, size_t n, int direction, const double* keys);

// Sort the index array by the keys it selects (heapsort, not stable).
void i2i_heapsort(int32_t* index, size_t n, int direction, const int32_t* keys);
void i2l_heapsort(int32_t* index, size_t n, int direction, const int64_t* keys);
void i2x_heapsort(int32_t* index, size_t n, int direction, const ptrdiff_t* keys);
void i2z_heapsort(int32_t* index, size_t n, int direction, const size_t* keys);
void i2f_heapsort(int32_t* index, size_t n, int direction, const float* keys);
void i2d_heapsort(int32_t* index, size_t n, int direction, const double* keys);
void l2i_heapsort(int64_t* index, size_t n, int direction, const int32_t* keys);
void l2l_heapsort(int64_t* index, size_t n, int direction, const int64_t* keys);
void l2x_heapsort(int64_t* index, size_t n, int direction, const ptrdiff_t* keys);
void l2z_heapsort(int64_t* index, size_t n, int direction, const size_t* keys);
void l2f_heapsort(int64_t* index, size_t n, int direction, const float* keys);
void l2d_heapsort(int64_t* index, size_t n, int direction, const double* keys);
void x2i_heapsort(ptrdiff_t* index, size_t n, int direction, const int32_t* keys);
void x2l_heapsort(ptrdiff_t* index, size_t n, int direction, const int64_t* keys);
void x2x_heapsort(ptrdiff_t* index, size_t n, int direction, const ptrdiff_t* keys);
void x2z_heapsort(ptrdiff_t* index, size_t n, int direction, const size_t* keys);
void x2f_heapsort(ptrdiff_t* index, size_t n, int direction, const float* keys);
void x2d_heapsort(ptrdiff_t* index, size_t n, int direction, const double* keys);

// Reorder the index array so that position k holds the index an ascending sort would put
// there; return its key.
// REQUIRES: k < n.
int32_t i2i_quantile(int32_t* index, size_t n, size_t k, const int32_t* keys);
int64_t i2l_quantile(int32_t* index, size_t n, size_t k, const int64_t* keys);
ptrdiff_t i2x_quantile(int32_t* index, size_t n, size_t k, const ptrdiff_t* keys);
size_t i2z_quantile(int32_t* index, size_t n, size_t k, const size_t* keys);
float i2f_quantile(int32_t* index, size_t n, size_t k, const float* keys);
double i2d_quantile(int32_t* index, size_t n, size_t k, const double* keys);
int32_t l2i_quantile(int64_t* index, size_t n, size_t k, const int32_t* keys);
int64_t l2l_quantile(int64_t* index, size_t n, size_t k, const int64_t* keys);
ptrdiff_t l2x_quantile(int64_t* index, size_t n, size_t k, const ptrdiff_t* keys);
size_t l2z_quantile(int64_t* index, size_t n, size_t k, const size_t* keys);
float l2f_quantile(int64_t* index, size_t n, size_t k, const float* keys);
double l2d_quantile(int64_t* index, size_t n, size_t k, const double* keys);
int32_t x2i_quantile(ptrdiff_t* index, size_t n, size_t k, const int32_t* keys);
int64_t x2l_quantile(ptrdiff_t* index, size_t n, size_t k, const int64_t* keys);
ptrdiff_t x2x_quantile(ptrdiff_t* index, size_t n, size_t k, const ptrdiff_t* keys);
size_t x2z_quantile(ptrdiff_t* index, size_t n, size_t k, const size_t* keys);
float x2f_quantile(ptrdiff_t* index, size_t n, size_t k, const float* keys);
double x2d_quantile(ptrdiff_t* index, size_t n, size_t k, const double* keys);

// Search an index array sorted ascending by key: a position whose key equals key, or -1.
ptrdiff_t i2i_bsearch(int32_t key, const int32_t* index, size_t n, const int32_t* keys);
ptrdiff_t i2l_bsearch(int64_t key, const int32_t* index, size_t n, const int64_t* keys);
ptrdiff_t i2x_bsearch(ptrdiff_t key, const int32_t* index, size_t n, const ptrdiff_t* keys);
ptrdiff_t i2z_bsearch(size_t key, const int32_t* index, size_t n, const size_t* keys);
ptrdiff_t i2f_bsearch(float key, const int32_t* index, size_t n, const float* keys);
ptrdiff_t i2d_bsearch(double key, const int32_t* index, size_t n, const double* keys);
ptrdiff_t l2i_bsearch(int32_t key, const int64_t* index, size_t n, const int32_t* keys);
ptrdiff_t l2l_bsearch(int64_t key, const int64_t* index, size_t n, const int64_t* keys);
ptrdiff_t l2x_bsearch(ptrdiff_t key, const int64_t* index, size_t n, const ptrdiff_t* keys);
ptrdiff_t l2z_bsearch(size_t key, const int64_t* index, size_t n, const size_t* keys);
ptrdiff_t l2f_bsearch(float key, const int64_t* index, size_t n, const float* keys);
ptrdiff_t l2d_bsearch(double key, const int64_t* index, size_t n, const double* keys);
ptrdiff_t x2i_bsearch(int32_t key, const ptrdiff_t* index, size_t n, const int32_t* keys);
ptrdiff_t x2l_bsearch(int64_t key, const ptrdiff_t* index, size_t n, const int64_t* keys);
ptrdiff_t x2x_bsearch(ptrdiff_t key, const ptrdiff_t* index, size_t n, const ptrdiff_t* keys);
ptrdiff_t x2z_bsearch(size_t key, const ptrdiff_t* index, size_t n, const size_t* keys);
ptrdiff_t x2f_bsearch(float key, const ptrdiff_t* index, size_t n, const float* keys);
ptrdiff_t x2d_bsearch(double key, const ptrdiff_t* index, size_t n, const double* keys);

// Insertion position in an index array sorted ascending by key: the position behind all keys
// not greater than key (one past the last equal key, or the first greater key, or n).
size_t i2i_bisect(int32_t key, const int32_t* index, size_t n, const int32_t* keys);
size_t i2l_bisect(int64_t key, const int32_t* index, size_t n, const int64_t* keys);
size_t i2x_bisect(ptrdiff_t key, const int32_t* index, size_t n, const ptrdiff_t* keys);
size_t i2z_bisect(size_t key, const int32_t* index, size_t n, const size_t* keys);
size_t i2f_bisect(float key, const int32_t* index, size_t n, const float* keys);
size_t i2d_bisect(double key, const int32_t* index, size_t n, const double* keys);
size_t l2i_bisect(int32_t key, const int64_t* index, size_t n, const int32_t* keys);
size_t l2l_bisect(int64_t key, const int64_t* index, size_t n, const int64_t* keys);
size_t l2x_bisect(ptrdiff_t key, const int64_t* index, size_t n, const ptrdiff_t* keys);
size_t l2z_bisect(size_t key, const int64_t* index, size_t n, const size_t* keys);
size_t l2f_bisect(float key, const int64_t* index, size_t n, const float* keys);
size_t l2d_bisect(double key, const int64_t* index, size_t n, const double* keys);
size_t x2i_bisect(int32_t key, const ptrdiff_t* index, size_t n, const int32_t* keys);
size_t x2l_bisect(int64_t key, const ptrdiff_t* index, size_t n, const int64_t* keys);
size_t x2x_bisect(ptrdiff_t key, const ptrdiff_t* index, size_t n, const ptrdiff_t* keys);
size_t x2z_bisect(size_t key, const ptrdiff_t* index, size_t n, const size_t* keys);
size_t x2f_bisect(float key, const ptrdiff_t* index, size_t n, const float* keys);
size_t x2d_bisect(double key, const ptrdiff_t* index, size_t n, const double* keys);

// Sort the index array by the objects it selects in a pointer array, ordered by cmp
// (quicksort, heapsort; neither stable).
void i2p_qsort(int32_t* index, size_t n, int direction, void* const* keys, CompareFunction cmp,
               void* data);
void l2p_qsort(int64_t* index, size_t n, int direction, void* const* keys, CompareFunction cmp,
               void* data);
void x2p_qsort(ptrdiff_t* index, size_t n, int direction, void* const* keys, CompareFunction cmp,
               void* data);
void i2p_heapsort(int32_t* index, size_t n, int direction, void* const* keys, CompareFunction cmp,
                  void* data);
void l2p_heapsort(int64_t* index, size_t n, int direction, void* const* keys, CompareFunction cmp,
                  void* data);
void x2p_heapsort(ptrdiff_t* index, size_t n, int direction, void* const* keys, CompareFunction cmp,
                  void* data);

// Search and insertion position, as for the typed keys, in an index array sorted by the objects
// it selects; cmp receives the key object first.
ptrdiff_t i2p_bsearch(const void* key, const int32_t* index, size_t n, void* const* keys,
                      CompareFunction cmp, void* data);
ptrdiff_t l2p_bsearch(const void* key, const int64_t* index, size_t n, void* const* keys,
                      CompareFunction cmp, void* data);
ptrdiff_t x2p_bsearch(const void* key, const ptrdiff_t* index, size_t n, void* const* keys,
                      CompareFunction cmp, void* data);
size_t i2p_bisect(const void* key, const int32_t* index, size_t n, void* const* keys,
                  CompareFunction cmp, void* data);
size_t l2p_bisect(const void* key, const int64_t* index, size_t n, void* const* keys,
                  CompareFunction cmp, void* data);
size_t x2p_bisect(const void* key, const ptrdiff_t* index, size_t n, void* const* keys,
                  CompareFunction cmp, void* data);

// Sort the index array by cmp applied to the index values themselves (quicksort, heapsort;
// neither stable).
void i2c_qsort(int32_t* index, size_t n, int direction, IndexCompareFunction<int32_t> cmp,
               void* data);
void l2c_qsort(int64_t* index, size_t n, int direction, IndexCompareFunction<int64_t> cmp,
               void* data);
void x2c_qsort(ptrdiff_t* index, size_t n, int direction, IndexCompareFunction<ptrdiff_t> cmp,
               void* data);
void i2c_heapsort(int32_t* index, size_t n, int direction, IndexCompareFunction<int32_t> cmp,
                  void* data);
void l2c_heapsort(int64_t* index, size_t n, int direction, IndexCompareFunction<int64_t> cmp,
                  void* data);
void x2c_heapsort(ptrdiff_t* index, size_t n, int direction, IndexCompareFunction<ptrdiff_t> cmp,
                  void* data);

}  // namespace tabkit

#endif  // UTIL_ARRAYS_H_
