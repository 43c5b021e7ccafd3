// arrays: named entry points of the array operations over the shared algorithm templates.

#include "util/arrays.h"

#include <cstring>
#include <type_traits>

#include "util/arrays_impl.h"
#include "util/memory.h"

namespace tabkit {

using arrays_detail::ArraySeq;
using arrays_detail::bisect;
using arrays_detail::FuncOrder;
using arrays_detail::heap_sort;
using arrays_detail::IndexSeq;
using arrays_detail::NaturalOrder;
using arrays_detail::ObjectBuffers;
using arrays_detail::ObjectSeq;
using arrays_detail::quantile;
using arrays_detail::quick_sort;
using arrays_detail::reverse;
using arrays_detail::search;
using arrays_detail::select_random;
using arrays_detail::unique;

// dif_ and the x index and key kinds share the 64-bit instantiations.
static_assert(std::is_same_v<ptrdiff_t, int64_t>);
// The dif_ functions and the index functions for ptrdiff_t pass their pointers on to the int64_t
// versions without a cast, which compiles only while the two types are the same. The size_t
// functions have instantiations of their own, and this line fixes them to unsigned 64-bit values.
static_assert(std::is_same_v<size_t, uint64_t>);

namespace {

using Byte = unsigned char;

// ---------------------------------------------------------------------------------------------
// Block moves, on elements of size bytes

// Exchanges size bytes at x and y, through buf in pieces of at most cap bytes.
void swap_bytes(Byte* x, Byte* y, size_t size, Byte* buf, size_t cap) {
  // The step is cap, so cap must not be 0 or the loop would never end. The ranges at x and y must
  // not overlap, because memcpy copies between them. With size 2500 and cap 1024 the pieces are
  // 1024, 1024 and 452 bytes.
  for (size_t done = 0; done < size; done += cap) {
    size_t piece = size - done < cap ? size - done : cap;
    std::memcpy(buf, x + done, piece);
    std::memcpy(x + done, y + done, piece);
    std::memcpy(y + done, buf, piece);
  }
}

// Reverses the elements [from, to) by element swaps.
void reverse_bytes(Byte* base, size_t size, size_t from, size_t to, Byte* buf, size_t cap) {
  // The test from + 1 < to also ends the loop for an empty range and for to == 0, where to - 1
  // would wrap around. Since --to runs before the swap, to names the last unswapped element, which
  // differs from from. For [2, 6) the swaps are 2 with 5 and 3 with 4, and the loop ends at from
  // == to == 4.
  for (; from + 1 < to; ++from) swap_bytes(base + from * size, base + --to * size, size, buf, cap);
}

// Rotates the elements [left, right) so that the part [s, right) comes before [left, s). The
// smaller part is carried across the larger one in chunks through a buffer: the fixed one if the
// part fits, else a heap buffer for the whole part, else chunks of the fixed one. If not even one
// element fits the fixed buffer and there is no heap buffer, three reversals do the rotation.
void rotate(Byte* base, size_t size, size_t left, size_t s, size_t right, Byte* fixed,
            size_t fixed_bytes) {
  // Needs left <= s <= right, as the differences are unsigned. With parts of equal length the
  // right one is carried.
  bool carry_left = s - left < right - s;
  size_t part = carry_left ? s - left : right - s;
  // If one part is empty the order is already right. This also covers a move of zero elements and
  // keeps a request for zero bytes from reaching the allocator.
  if (part == 0) return;
  Byte* buf = fixed;
  // size must not be 0. The division rounds down: 1024 bytes hold 42 elements of 24 bytes, and
  // none of 2000 bytes, in which case chunk is 0.
  size_t chunk = fixed_bytes / size;  // elements per chunk
  Byte* heap = nullptr;
  // A failed allocation is no error here. buf and chunk then keep their values for the fixed
  // buffer and the rotation takes more rounds, so callers have no failure to handle.
  if (part > chunk) {
    heap = static_cast<Byte*>(mem_malloc(part * size));
    if (heap != nullptr) {
      buf = heap;
      chunk = part;
    }
  }
  // Reached if an element is larger than the fixed buffer and the allocation failed. Reversing
  // both parts and then the whole range swaps the parts and restores the order inside them: ab|CDE
  // becomes ba|EDC and then CDEab. The swaps split an element into pieces, so its size does not
  // matter.
  if (chunk == 0) {
    reverse_bytes(base, size, left, s, fixed, fixed_bytes);
    reverse_bytes(base, size, s, right, fixed, fixed_bytes);
    reverse_bytes(base, size, left, right, fixed, fixed_bytes);
  } else if (carry_left) {  // the chunk before s goes behind the right part
    // Each round takes the last c elements before s, so the carried part is laid down from its end
    // and keeps its order. With abc|DEFGH and a chunk of 2, the first round gives aDEFGHbc with s
    // = 1 and right = 6, the second DEFGHabc.
    while (s > left) {
      size_t c = s - left < chunk ? s - left : chunk;
      std::memcpy(buf, base + (s - c) * size, c * size);
      // The source and target ranges overlap whenever the right part is longer than c, hence
      // memmove. The chunk must be in buf before this, as its place is overwritten here.
      std::memmove(base + (s - c) * size, base + s * size, (right - s) * size);
      std::memcpy(base + (right - c) * size, buf, c * size);
      // The right part now starts c elements lower and ends c elements lower. What lies from the
      // new right onward is final and is not touched again.
      s -= c;
      right -= c;
    }
  } else {  // the chunk at s goes before the left part
    // Mirror image of the loop above, taking chunks from the front of the right part. With abcd|XY
    // and a chunk of 1, the first round gives XabcdY with left = 1 and s = 5, the second XYabcd.
    while (s < right) {
      size_t c = right - s < chunk ? right - s : chunk;
      std::memcpy(buf, base + s * size, c * size);
      std::memmove(base + (left + c) * size, base + left * size, (s - left) * size);
      std::memcpy(base + left * size, buf, c * size);
      // left and s advance together, so the length of the part being shifted stays the same, and
      // the next chunk lands directly behind the one just placed.
      left += c;
      s += c;
    }
  }
  // heap is still null if the fixed buffer did the work, so this call relies on mem_free accepting
  // a null pointer.
  mem_free(heap);
}

// Moves the block [off, off + n) so that it starts at pos (pos before it) or ends at pos (pos
// behind it); a pos inside the block changes nothing.
void move_bytes(Byte* base, size_t size, size_t off, size_t n, size_t pos, Byte* fixed,
                size_t fixed_bytes) {
  // The block and the elements from pos up to it change places. With off = 5, n = 2 and pos = 1,
  // elements 5 and 6 go to 1 and 2, and elements 1 to 4 go to 3 to 6.
  if (pos < off) {
    rotate(base, size, pos, off, off + n, fixed, fixed_bytes);
  } else if (pos >= off + n) {
    // Here pos is the slot of the block's last element after the move, so it must be a valid index
    // of the array; the + 1 turns it into an exclusive end. With off = 1, n = 2 and pos = 5,
    // elements 3 to 5 go to 1 to 3 and the block goes to 4 and 5.
    rotate(base, size, off, off + n, pos + 1, fixed, fixed_bytes);
  }
}

// Block move of an array of T, with a fixed buffer of 1024 elements.
template <class T>
void move_elements(T* array, size_t off, size_t n, size_t pos) {
  // The buffer lies on the stack and grows with the element type: 2 KiB for int16_t, 8 KiB for
  // 64-bit types and pointers. A heap buffer is requested only if the smaller part in rotate has
  // more than 1024 elements. Elements are moved as raw bytes, so T must be a type for which that
  // is allowed.
  alignas(T) Byte fixed[1024 * sizeof(T)];
  move_bytes(reinterpret_cast<Byte*>(array), sizeof(T), off, n, pos, fixed, sizeof fixed);
}

// ---------------------------------------------------------------------------------------------
// Pointer arrays

using PtrOrder = FuncOrder<const void*>;
using PtrSeq = ArraySeq<void*, PtrOrder>;
using ConstPtrSeq = ArraySeq<void* const, PtrOrder>;

// Merges the runs l[0 .. nl) and r[0 .. nr) into dst; the left run wins ties.
void merge(void** dst, void* const* l, size_t nl, void* const* r, size_t nr, PtrOrder o) {
  // The right element is taken only if the left one is strictly greater; this is what makes the
  // merge stable. dst must not overlap either run, which merge_rec ensures by reading from one
  // array and writing to the other.
  while (nl > 0 && nr > 0) {
    if (o.gt(*l, *r)) {
      *dst++ = *r++;
      --nr;
    } else {
      *dst++ = *l++;
      --nl;
    }
  }
  // At least one run is empty by now, so no more than one of these two loops copies anything.
  for (; nl > 0; --nl) *dst++ = *l++;
  for (; nr > 0; --nr) *dst++ = *r++;
}

// Stable merge sort of a[0 .. m) with scratch b[0 .. m): sections of up to 8 elements by
// insertion; larger ones as four sorted quarters merged pairwise into the scratch and back.
void merge_rec(void** a, void** b, size_t m, PtrOrder o) {
  // The section is sorted in place and the scratch is not used. The whole sort is stable only as
  // long as this pass keeps equal elements in their order.
  if (m <= 8) {
    insertion_pass(PtrSeq(o, a), m);
    return;
  }
  // The quarters have the lengths q, h - q, e and m - h - e, so that the roundings add up to m.
  // For m = 35 this gives q = 8, h = 17 and e = 9, and thus quarters of 8, 9, 9 and 9 elements.
  size_t q = m / 4, h = m / 2, e = (m - h) / 2;
  // Every recursive call leaves its result in its section of a. Two merge levels per call, into b
  // and back, therefore need no extra copy to bring the result home.
  merge_rec(a, b, q, o);
  merge_rec(a + q, b + q, h - q, o);
  // From here on b[0 .. h) holds the sorted first half. The calls for the second half must stay
  // within the scratch from b + h onward, or they would destroy it.
  merge(b, a, q, a + q, h - q, o);
  merge_rec(a + h, b + h, e, o);
  merge_rec(a + h + e, b + h + e, m - h - e, o);
  merge(b + h, a + h, e, a + h + e, m - h - e, o);
  // Both halves are complete in b, so a can be overwritten from its start.
  merge(a, b, h, b + h, m - h, o);
}

// ---------------------------------------------------------------------------------------------
// Sequences of the other families

// A pointer array ordered by cmp.
PtrSeq ptrs(void** a, CompareFunction cmp = nullptr, void* data = nullptr) {
  // The inner braces build the order, the outer ones the sequence. cmp is left out by ptr_select,
  // ptr_shuffle and ptr_reverse, which have no order to pass on.
  return {{cmp, data}, a};
}
// Overload for the searches, which get their array as const. It has no default for cmp, because a
// search cannot do without an order.
ConstPtrSeq ptrs(void* const* a, CompareFunction cmp, void* data) { return {{cmp, data}, a}; }

// A number array in its natural order.
template <class T>
ArraySeq<T, NaturalOrder<std::remove_const_t<T>>> nums(T* a) {
  // T is deduced as const for the searches and as non-const for the functions that change the
  // array. The const is removed for the order, so both kinds compare with the same NaturalOrder
  // type.
  return {{}, a};
}

// Number arrays drop duplicates without further ado.
void keep_nothing(size_t) {}

// An object array of size-byte elements; buf is needed by the operations that swap or set
// elements aside.
ObjectSeq<Byte> objs(void* a, size_t size, ObjectBuffers* buf, CompareFunction cmp = nullptr,
                     void* data = nullptr) {
  // The sequence gets a pointer to the buffers, not buffers of its own. The caller's ObjectBuffers
  // must therefore live until the operation on the sequence is done.
  return {{cmp, data}, static_cast<Byte*>(a), size, buf};
}
// Overload for obj_bsearch and obj_bisect. They only read the array, so there are no buffers to
// pass.
ObjectSeq<const Byte> objs(const void* a, size_t size, CompareFunction cmp, void* data) {
  return {{cmp, data}, static_cast<const Byte*>(a), size, nullptr};
}

// An index array ordered by number keys, by object pointers, or by its index values.
template <class I, class K>
IndexSeq<I, K, NaturalOrder<K>> by_keys(I* x, const K* keys) {
  // The values in x are subscripts into keys and must be valid there. The keys are const: a sort
  // rearranges x and leaves them where they are.
  return {{}, x, keys};
}
template <class I>
IndexSeq<I, void*, PtrOrder> by_ptrs(I* x, void* const* keys, CompareFunction cmp, void* data) {
  // As by_keys, but the keys are object pointers, and cmp decides on their order with data as its
  // context.
  return {{cmp, data}, x, keys};
}
template <class I>
ArraySeq<I, FuncOrder<I>> by_index(I* x, IndexCompareFunction<I> cmp, void* data) {
  // There is no key array here. cmp judges the index values themselves and can reach whatever they
  // refer to through data.
  return {{cmp, data}, x};
}

}  // namespace

// offset, count and position are in elements. When moving up, position is where the last pointer
// of the block ends up: abcde with offset 1, count 2 and position 4 becomes adebc.
void ptr_move(void** array, size_t offset, size_t count, size_t position) {
  move_elements(array, offset, count, position);
}

// The choice rests on random, not on an order, so there is no compare function.
void ptr_select(void** array, size_t n, size_t k, RandomFunction random) {
  select_random(ptrs(array), n, k, random);
}

// A shuffle is a selection of all n elements, that is, ptr_select with k = n.
void ptr_shuffle(void** array, size_t n, RandomFunction random) {
  select_random(ptrs(array), n, n, random);
}

void ptr_reverse(void** array, size_t n) { reverse(ptrs(array), n); }

// cmp gets the pointers stored in the array, not the addresses of their slots as with the C
// library's qsort.
void ptr_qsort(void** array, size_t n, int direction, CompareFunction cmp, void* data) {
  quick_sort(ptrs(array, cmp, data), n, direction);
}

// Heap sort does not keep equal elements in their order. Where that matters, ptr_mrgsort is the
// one to use.
void ptr_heapsort(void** array, size_t n, int direction, CompareFunction cmp, void* data) {
  heap_sort(ptrs(array, cmp, data), n, direction);
}

// Returns 0 on success and -1 if no scratch memory could be had. buffer may be null; otherwise it
// must have room for n pointers, must not overlap array, and stays the property of the caller. Its
// contents are overwritten for larger arrays.
int ptr_mrgsort(void** array, size_t n, int direction, CompareFunction cmp, void* data,
                void** buffer) {
  // Nothing to sort, so this succeeds without needing any memory.
  if (n < 2) return 0;
  void** scratch = buffer;
  if (scratch == nullptr) {
    scratch = mem_alloc_n<void*>(n);
    // Nothing has been moved yet, so on failure the array is as the caller passed it.
    if (scratch == nullptr) return -1;
  }
  merge_rec(array, scratch, n, PtrOrder{cmp, data});
  // Frees only what was allocated here. With a null buffer the allocated scratch always differs
  // from it, and with a caller's buffer the two are equal.
  if (scratch != buffer) mem_free(scratch);
  // The merge sort itself knows only the ascending order. Turning the result around also turns
  // around equal elements: from b1, a, b2 the sort makes a, b1, b2, and the reversal b2, b1, a. A
  // direction of 0 counts as ascending.
  if (direction < 0) ptr_reverse(array, n);
  return 0;
}

// The callback gets a position and looks up array[i] at the time of the call, so unique must call
// it while the dropped pointer is still in that slot. Without del the dropped objects are not
// freed, and the caller needs another way to reach them.
size_t ptr_unique(void** array, size_t n, CompareFunction cmp, void* data, DeleteFunction del) {
  return unique(ptrs(array, cmp, data), n, [=](size_t i) {
    if (del != nullptr) del(array[i]);
  });
}

// The array must already be sorted by the same cmp and data. No direction is passed, so a
// descending array cannot be announced as such.
ptrdiff_t ptr_bsearch(const void* key, void* const* array, size_t n, CompareFunction cmp,
                      void* data) {
  return search(ptrs(array, cmp, data), key, n);
}

// The template flag is fixed by family: false for pointer and number arrays, true for object and
// index arrays. Keep it the same within a family, or its members will no longer run the same
// variant.
size_t ptr_bisect(const void* key, void* const* array, size_t n, CompareFunction cmp, void* data) {
  return bisect<false>(ptrs(array, cmp, data), key, n);
}

// Unlike the searches, this takes a writable array, so do not count on the order of the elements
// afterwards. The stored pointer itself is returned and the object still belongs to its owner.
void* ptr_quantile(void** array, size_t n, size_t k, CompareFunction cmp, void* data) {
  return quantile(ptrs(array, cmp, data), n, k);
}

// ---------------------------------------------------------------------------------------------
// Number arrays

void sht_move(int16_t* a, size_t off, size_t count, size_t pos) {
  // The meaning of pos depends on the direction, as in move_bytes: the new place of the first
  // element when moving down, of the last one when moving up.
  move_elements(a, off, count, pos);
}
void int_move(int32_t* a, size_t off, size_t count, size_t pos) {
  move_elements(a, off, count, pos);
}
void lng_move(int64_t* a, size_t off, size_t count, size_t pos) {
  move_elements(a, off, count, pos);
}
// Passing a on without a cast works because of the type assertion at the top; the other dif_
// functions depend on it in the same way.
void dif_move(ptrdiff_t* a, size_t off, size_t count, size_t pos) { lng_move(a, off, count, pos); }
void siz_move(size_t* a, size_t off, size_t count, size_t pos) {
  move_elements(a, off, count, pos);
}
// The values are moved as bytes and never computed with, so a NaN or a negative zero keeps its
// exact bit pattern.
void flt_move(float* a, size_t off, size_t count, size_t pos) { move_elements(a, off, count, pos); }
void dbl_move(double* a, size_t off, size_t count, size_t pos) {
  move_elements(a, off, count, pos);
}

// nums supplies a natural order along with the array, but the result of a selection is determined
// by r.
void sht_select(int16_t* a, size_t n, size_t k, RandomFunction r) {
  select_random(nums(a), n, k, r);
}
void int_select(int32_t* a, size_t n, size_t k, RandomFunction r) {
  select_random(nums(a), n, k, r);
}
void lng_select(int64_t* a, size_t n, size_t k, RandomFunction r) {
  select_random(nums(a), n, k, r);
}
void dif_select(ptrdiff_t* a, size_t n, size_t k, RandomFunction r) { lng_select(a, n, k, r); }
void siz_select(size_t* a, size_t n, size_t k, RandomFunction r) {
  select_random(nums(a), n, k, r);
}
void flt_select(float* a, size_t n, size_t k, RandomFunction r) { select_random(nums(a), n, k, r); }
void dbl_select(double* a, size_t n, size_t k, RandomFunction r) {
  select_random(nums(a), n, k, r);
}

// As for pointers, the shuffles are selections with k = n.
void sht_shuffle(int16_t* a, size_t n, RandomFunction r) { select_random(nums(a), n, n, r); }
void int_shuffle(int32_t* a, size_t n, RandomFunction r) { select_random(nums(a), n, n, r); }
void lng_shuffle(int64_t* a, size_t n, RandomFunction r) { select_random(nums(a), n, n, r); }
void dif_shuffle(ptrdiff_t* a, size_t n, RandomFunction r) { lng_shuffle(a, n, r); }
void siz_shuffle(size_t* a, size_t n, RandomFunction r) { select_random(nums(a), n, n, r); }
void flt_shuffle(float* a, size_t n, RandomFunction r) { select_random(nums(a), n, n, r); }
void dbl_shuffle(double* a, size_t n, RandomFunction r) { select_random(nums(a), n, n, r); }

void sht_reverse(int16_t* a, size_t n) { reverse(nums(a), n); }
void int_reverse(int32_t* a, size_t n) { reverse(nums(a), n); }
void lng_reverse(int64_t* a, size_t n) { reverse(nums(a), n); }
void dif_reverse(ptrdiff_t* a, size_t n) { lng_reverse(a, n); }
void siz_reverse(size_t* a, size_t n) { reverse(nums(a), n); }
void flt_reverse(float* a, size_t n) { reverse(nums(a), n); }
void dbl_reverse(double* a, size_t n) { reverse(nums(a), n); }

// The number sorts take no compare function. The element type alone picks the order, through nums.
void sht_qsort(int16_t* a, size_t n, int dir) { quick_sort(nums(a), n, dir); }
void int_qsort(int32_t* a, size_t n, int dir) { quick_sort(nums(a), n, dir); }
void lng_qsort(int64_t* a, size_t n, int dir) { quick_sort(nums(a), n, dir); }
void dif_qsort(ptrdiff_t* a, size_t n, int dir) { lng_qsort(a, n, dir); }
// Not passed on to lng_qsort as dif_qsort is: read as signed, values from 2^63 upward would become
// negative and sort before 0.
void siz_qsort(size_t* a, size_t n, int dir) { quick_sort(nums(a), n, dir); }
void flt_qsort(float* a, size_t n, int dir) { quick_sort(nums(a), n, dir); }
void dbl_qsort(double* a, size_t n, int dir) { quick_sort(nums(a), n, dir); }

void sht_heapsort(int16_t* a, size_t n, int dir) { heap_sort(nums(a), n, dir); }
void int_heapsort(int32_t* a, size_t n, int dir) { heap_sort(nums(a), n, dir); }
void lng_heapsort(int64_t* a, size_t n, int dir) { heap_sort(nums(a), n, dir); }
void dif_heapsort(ptrdiff_t* a, size_t n, int dir) { lng_heapsort(a, n, dir); }
void siz_heapsort(size_t* a, size_t n, int dir) { heap_sort(nums(a), n, dir); }
void flt_heapsort(float* a, size_t n, int dir) { heap_sort(nums(a), n, dir); }
void dbl_heapsort(double* a, size_t n, int dir) { heap_sort(nums(a), n, dir); }

// Numbers own nothing, so there is nothing to release when one is dropped; the empty callback just
// satisfies the template.
size_t sht_unique(int16_t* a, size_t n) { return unique(nums(a), n, keep_nothing); }
size_t int_unique(int32_t* a, size_t n) { return unique(nums(a), n, keep_nothing); }
size_t lng_unique(int64_t* a, size_t n) { return unique(nums(a), n, keep_nothing); }
size_t dif_unique(ptrdiff_t* a, size_t n) { return lng_unique(a, n); }
size_t siz_unique(size_t* a, size_t n) { return unique(nums(a), n, keep_nothing); }
size_t flt_unique(float* a, size_t n) { return unique(nums(a), n, keep_nothing); }
size_t dbl_unique(double* a, size_t n) { return unique(nums(a), n, keep_nothing); }

// The number searches need an array sorted in its natural order, for example by the matching qsort
// or heapsort function. The key has the element type, so a wider argument is converted before the
// search starts.
ptrdiff_t sht_bsearch(int16_t key, const int16_t* a, size_t n) { return search(nums(a), key, n); }
ptrdiff_t int_bsearch(int32_t key, const int32_t* a, size_t n) { return search(nums(a), key, n); }
ptrdiff_t lng_bsearch(int64_t key, const int64_t* a, size_t n) { return search(nums(a), key, n); }
ptrdiff_t dif_bsearch(ptrdiff_t key, const ptrdiff_t* a, size_t n) {
  return lng_bsearch(key, a, n);
}
ptrdiff_t siz_bsearch(size_t key, const size_t* a, size_t n) { return search(nums(a), key, n); }
ptrdiff_t flt_bsearch(float key, const float* a, size_t n) { return search(nums(a), key, n); }
ptrdiff_t dbl_bsearch(double key, const double* a, size_t n) { return search(nums(a), key, n); }

// As in ptr_bisect, the flag is false; the index functions below with the same key types use true.
size_t sht_bisect(int16_t key, const int16_t* a, size_t n) {
  return bisect<false>(nums(a), key, n);
}
size_t int_bisect(int32_t key, const int32_t* a, size_t n) {
  return bisect<false>(nums(a), key, n);
}
size_t lng_bisect(int64_t key, const int64_t* a, size_t n) {
  return bisect<false>(nums(a), key, n);
}
size_t dif_bisect(ptrdiff_t key, const ptrdiff_t* a, size_t n) { return lng_bisect(key, a, n); }
size_t siz_bisect(size_t key, const size_t* a, size_t n) { return bisect<false>(nums(a), key, n); }
size_t flt_bisect(float key, const float* a, size_t n) { return bisect<false>(nums(a), key, n); }
size_t dbl_bisect(double key, const double* a, size_t n) { return bisect<false>(nums(a), key, n); }

// The result is returned by value, so later changes to the array do not affect it. There must be
// an element to return, so n must not be 0. The array is writable and may come back in another
// order.
int16_t sht_quantile(int16_t* a, size_t n, size_t k) { return quantile(nums(a), n, k); }
int32_t int_quantile(int32_t* a, size_t n, size_t k) { return quantile(nums(a), n, k); }
int64_t lng_quantile(int64_t* a, size_t n, size_t k) { return quantile(nums(a), n, k); }
ptrdiff_t dif_quantile(ptrdiff_t* a, size_t n, size_t k) { return lng_quantile(a, n, k); }
size_t siz_quantile(size_t* a, size_t n, size_t k) { return quantile(nums(a), n, k); }
float flt_quantile(float* a, size_t n, size_t k) { return quantile(nums(a), n, k); }
double dbl_quantile(double* a, size_t n, size_t k) { return quantile(nums(a), n, k); }

// ---------------------------------------------------------------------------------------------
// Object arrays

void obj_move(void* array, size_t offset, size_t count, size_t position, size_t size) {
  // Here the fixed buffer is 1024 bytes, not 1024 elements, as size is not known at compile time.
  // It holds 64 elements of 16 bytes; elements of more than 1024 bytes do not fit at all and leave
  // rotate with the heap or the three reversals.
  Byte fixed[1024];
  move_bytes(static_cast<Byte*>(array), size, offset, count, position, fixed, sizeof fixed);
}

void obj_select(void* array, size_t n, size_t size, size_t k, RandomFunction random) {
  // The working buffers belong to this one call, so calls on different arrays share no state
  // through them.
  ObjectBuffers buf;
  select_random(objs(array, size, &buf), n, k, random);
}

void obj_shuffle(void* array, size_t n, size_t size, RandomFunction random) {
  ObjectBuffers buf;
  select_random(objs(array, size, &buf), n, n, random);
}

// No order is needed, but the buffers are, since exchanging two elements means setting bytes
// aside.
void obj_reverse(void* array, size_t n, size_t size) {
  ObjectBuffers buf;
  reverse(objs(array, size, &buf), n);
}

// Elements are known only by their size and are moved as bytes, so they must not contain pointers
// into themselves. size is the distance between neighbouring elements, including any padding.
void obj_qsort(void* array, size_t n, size_t size, int direction, CompareFunction cmp, void* data) {
  ObjectBuffers buf;
  quick_sort(objs(array, size, &buf, cmp, data), n, direction);
}

void obj_heapsort(void* array, size_t n, size_t size, int direction, CompareFunction cmp,
                  void* data) {
  ObjectBuffers buf;
  heap_sort(objs(array, size, &buf, cmp, data), n, direction);
}

// Passes no buffers, so unique must get by without swapping elements or setting them aside. Unlike
// ptr_unique there is no delete function: whatever a dropped object owns has to be released by
// other means.
size_t obj_unique(void* array, size_t n, size_t size, CompareFunction cmp, void* data) {
  return unique(objs(array, size, nullptr, cmp, data), n, keep_nothing);
}

// key is handed over as a bare pointer without a size, so what it may point to is decided by what
// cmp accepts.
ptrdiff_t obj_bsearch(const void* key, const void* array, size_t n, size_t size,
                      CompareFunction cmp, void* data) {
  return search(objs(array, size, cmp, data), key, n);
}

size_t obj_bisect(const void* key, const void* array, size_t n, size_t size, CompareFunction cmp,
                  void* data) {
  // Uses the flag true, unlike the pointer and number arrays.
  return bisect<true>(objs(array, size, cmp, data), key, n);
}

// Mind the argument order: k comes before size here, but after it in obj_select. Both are size_t,
// so the compiler does not notice if they are exchanged.
void* obj_quantile(void* array, size_t n, size_t k, size_t size, CompareFunction cmp, void* data) {
  // These buffers end with the call, so the pointer returned must refer to the element's place in
  // the array. Reordering the array later changes what is found there.
  ObjectBuffers buf;
  return quantile(objs(array, size, &buf, cmp, data), n, k);
}

// ---------------------------------------------------------------------------------------------
// Index arrays

void i2i_qsort(int32_t* x, size_t n, int dir, const int32_t* keys) {
  // Sorts the indexes and leaves the keys alone. With keys 30, 10, 20 and x = 0, 1, 2, the
  // ascending result is x = 1, 2, 0. n counts the indexes, not the keys, so x may also refer to
  // just some of them.
  quick_sort(by_keys(x, keys), n, dir);
}
void i2l_qsort(int32_t* x, size_t n, int dir, const int64_t* keys) {
  quick_sort(by_keys(x, keys), n, dir);
}
// The keys are already of type int64_t under another name, so the int64_t version does the work.
// The index functions for ptrdiff_t below are passed on in the same way.
void i2x_qsort(int32_t* x, size_t n, int dir, const ptrdiff_t* keys) { i2l_qsort(x, n, dir, keys); }
// size_t keys need their own instantiation, because comparing them as int64_t would put values
// from 2^63 upward first.
void i2z_qsort(int32_t* x, size_t n, int dir, const size_t* keys) {
  quick_sort(by_keys(x, keys), n, dir);
}
void i2f_qsort(int32_t* x, size_t n, int dir, const float* keys) {
  quick_sort(by_keys(x, keys), n, dir);
}
void i2d_qsort(int32_t* x, size_t n, int dir, const double* keys) {
  quick_sort(by_keys(x, keys), n, dir);
}
void l2i_qsort(int64_t* x, size_t n, int dir, const int32_t* keys) {
  quick_sort(by_keys(x, keys), n, dir);
}
void l2l_qsort(int64_t* x, size_t n, int dir, const int64_t* keys) {
  quick_sort(by_keys(x, keys), n, dir);
}
void l2x_qsort(int64_t* x, size_t n, int dir, const ptrdiff_t* keys) { l2l_qsort(x, n, dir, keys); }
void l2z_qsort(int64_t* x, size_t n, int dir, const size_t* keys) {
  quick_sort(by_keys(x, keys), n, dir);
}
void l2f_qsort(int64_t* x, size_t n, int dir, const float* keys) {
  quick_sort(by_keys(x, keys), n, dir);
}
void l2d_qsort(int64_t* x, size_t n, int dir, const double* keys) {
  quick_sort(by_keys(x, keys), n, dir);
}
void x2i_qsort(ptrdiff_t* x, size_t n, int dir, const int32_t* keys) { l2i_qsort(x, n, dir, keys); }
void x2l_qsort(ptrdiff_t* x, size_t n, int dir, const int64_t* keys) { l2l_qsort(x, n, dir, keys); }
// Here both the index type and the key type are ptrdiff_t, and both go to the int64_t version.
void x2x_qsort(ptrdiff_t* x, size_t n, int dir, const ptrdiff_t* keys) {
  l2l_qsort(x, n, dir, keys);
}
void x2z_qsort(ptrdiff_t* x, size_t n, int dir, const size_t* keys) { l2z_qsort(x, n, dir, keys); }
void x2f_qsort(ptrdiff_t* x, size_t n, int dir, const float* keys) { l2f_qsort(x, n, dir, keys); }
void x2d_qsort(ptrdiff_t* x, size_t n, int dir, const double* keys) { l2d_qsort(x, n, dir, keys); }

// Gives the same key order as the matching qsort function. Indexes with equal keys may end up in
// any order among themselves, so do not rely on smaller indexes coming first.
void i2i_heapsort(int32_t* x, size_t n, int dir, const int32_t* keys) {
  heap_sort(by_keys(x, keys), n, dir);
}
void i2l_heapsort(int32_t* x, size_t n, int dir, const int64_t* keys) {
  heap_sort(by_keys(x, keys), n, dir);
}
void i2x_heapsort(int32_t* x, size_t n, int dir, const ptrdiff_t* keys) {
  i2l_heapsort(x, n, dir, keys);
}
void i2z_heapsort(int32_t* x, size_t n, int dir, const size_t* keys) {
  heap_sort(by_keys(x, keys), n, dir);
}
void i2f_heapsort(int32_t* x, size_t n, int dir, const float* keys) {
  heap_sort(by_keys(x, keys), n, dir);
}
void i2d_heapsort(int32_t* x, size_t n, int dir, const double* keys) {
  heap_sort(by_keys(x, keys), n, dir);
}
void l2i_heapsort(int64_t* x, size_t n, int dir, const int32_t* keys) {
  heap_sort(by_keys(x, keys), n, dir);
}
void l2l_heapsort(int64_t* x, size_t n, int dir, const int64_t* keys) {
  heap_sort(by_keys(x, keys), n, dir);
}
void l2x_heapsort(int64_t* x, size_t n, int dir, const ptrdiff_t* keys) {
  l2l_heapsort(x, n, dir, keys);
}
void l2z_heapsort(int64_t* x, size_t n, int dir, const size_t* keys) {
  heap_sort(by_keys(x, keys), n, dir);
}
void l2f_heapsort(int64_t* x, size_t n, int dir, const float* keys) {
  heap_sort(by_keys(x, keys), n, dir);
}
void l2d_heapsort(int64_t* x, size_t n, int dir, const double* keys) {
  heap_sort(by_keys(x, keys), n, dir);
}
void x2i_heapsort(ptrdiff_t* x, size_t n, int dir, const int32_t* keys) {
  l2i_heapsort(x, n, dir, keys);
}
void x2l_heapsort(ptrdiff_t* x, size_t n, int dir, const int64_t* keys) {
  l2l_heapsort(x, n, dir, keys);
}
void x2x_heapsort(ptrdiff_t* x, size_t n, int dir, const ptrdiff_t* keys) {
  l2l_heapsort(x, n, dir, keys);
}
void x2z_heapsort(ptrdiff_t* x, size_t n, int dir, const size_t* keys) {
  l2z_heapsort(x, n, dir, keys);
}
void x2f_heapsort(ptrdiff_t* x, size_t n, int dir, const float* keys) {
  l2f_heapsort(x, n, dir, keys);
}
void x2d_heapsort(ptrdiff_t* x, size_t n, int dir, const double* keys) {
  l2d_heapsort(x, n, dir, keys);
}

// Returns the key, not the index that refers to it, which is why the return type follows the keys.
// Only keys referred to by x take part: with keys 30, 10, 20 and x = 0, 2 the choice is between 30
// and 20. x is writable and may be reordered.
int32_t i2i_quantile(int32_t* x, size_t n, size_t k, const int32_t* keys) {
  return quantile(by_keys(x, keys), n, k);
}
int64_t i2l_quantile(int32_t* x, size_t n, size_t k, const int64_t* keys) {
  return quantile(by_keys(x, keys), n, k);
}
ptrdiff_t i2x_quantile(int32_t* x, size_t n, size_t k, const ptrdiff_t* keys) {
  return i2l_quantile(x, n, k, keys);
}
size_t i2z_quantile(int32_t* x, size_t n, size_t k, const size_t* keys) {
  return quantile(by_keys(x, keys), n, k);
}
float i2f_quantile(int32_t* x, size_t n, size_t k, const float* keys) {
  return quantile(by_keys(x, keys), n, k);
}
double i2d_quantile(int32_t* x, size_t n, size_t k, const double* keys) {
  return quantile(by_keys(x, keys), n, k);
}
int32_t l2i_quantile(int64_t* x, size_t n, size_t k, const int32_t* keys) {
  return quantile(by_keys(x, keys), n, k);
}
int64_t l2l_quantile(int64_t* x, size_t n, size_t k, const int64_t* keys) {
  return quantile(by_keys(x, keys), n, k);
}
ptrdiff_t l2x_quantile(int64_t* x, size_t n, size_t k, const ptrdiff_t* keys) {
  return l2l_quantile(x, n, k, keys);
}
size_t l2z_quantile(int64_t* x, size_t n, size_t k, const size_t* keys) {
  return quantile(by_keys(x, keys), n, k);
}
float l2f_quantile(int64_t* x, size_t n, size_t k, const float* keys) {
  return quantile(by_keys(x, keys), n, k);
}
double l2d_quantile(int64_t* x, size_t n, size_t k, const double* keys) {
  return quantile(by_keys(x, keys), n, k);
}
int32_t x2i_quantile(ptrdiff_t* x, size_t n, size_t k, const int32_t* keys) {
  return l2i_quantile(x, n, k, keys);
}
int64_t x2l_quantile(ptrdiff_t* x, size_t n, size_t k, const int64_t* keys) {
  return l2l_quantile(x, n, k, keys);
}
ptrdiff_t x2x_quantile(ptrdiff_t* x, size_t n, size_t k, const ptrdiff_t* keys) {
  return l2l_quantile(x, n, k, keys);
}
size_t x2z_quantile(ptrdiff_t* x, size_t n, size_t k, const size_t* keys) {
  return l2z_quantile(x, n, k, keys);
}
float x2f_quantile(ptrdiff_t* x, size_t n, size_t k, const float* keys) {
  return l2f_quantile(x, n, k, keys);
}
double x2d_quantile(ptrdiff_t* x, size_t n, size_t k, const double* keys) {
  return l2d_quantile(x, n, k, keys);
}

// key is a key value, not an index. It is x that must be in order, by the keys it refers to, while
// the keys themselves may lie in any order: for keys 30, 10, 20, x has to be 1, 2, 0.
ptrdiff_t i2i_bsearch(int32_t key, const int32_t* x, size_t n, const int32_t* keys) {
  return search(by_keys(x, keys), key, n);
}
ptrdiff_t i2l_bsearch(int64_t key, const int32_t* x, size_t n, const int64_t* keys) {
  return search(by_keys(x, keys), key, n);
}
ptrdiff_t i2x_bsearch(ptrdiff_t key, const int32_t* x, size_t n, const ptrdiff_t* keys) {
  return i2l_bsearch(key, x, n, keys);
}
// The key parameter is unsigned like the keys, so a negative argument would turn into a very large
// value before the search.
ptrdiff_t i2z_bsearch(size_t key, const int32_t* x, size_t n, const size_t* keys) {
  return search(by_keys(x, keys), key, n);
}
ptrdiff_t i2f_bsearch(float key, const int32_t* x, size_t n, const float* keys) {
  return search(by_keys(x, keys), key, n);
}
ptrdiff_t i2d_bsearch(double key, const int32_t* x, size_t n, const double* keys) {
  return search(by_keys(x, keys), key, n);
}
ptrdiff_t l2i_bsearch(int32_t key, const int64_t* x, size_t n, const int32_t* keys) {
  return search(by_keys(x, keys), key, n);
}
ptrdiff_t l2l_bsearch(int64_t key, const int64_t* x, size_t n, const int64_t* keys) {
  return search(by_keys(x, keys), key, n);
}
ptrdiff_t l2x_bsearch(ptrdiff_t key, const int64_t* x, size_t n, const ptrdiff_t* keys) {
  return l2l_bsearch(key, x, n, keys);
}
ptrdiff_t l2z_bsearch(size_t key, const int64_t* x, size_t n, const size_t* keys) {
  return search(by_keys(x, keys), key, n);
}
ptrdiff_t l2f_bsearch(float key, const int64_t* x, size_t n, const float* keys) {
  return search(by_keys(x, keys), key, n);
}
ptrdiff_t l2d_bsearch(double key, const int64_t* x, size_t n, const double* keys) {
  return search(by_keys(x, keys), key, n);
}
ptrdiff_t x2i_bsearch(int32_t key, const ptrdiff_t* x, size_t n, const int32_t* keys) {
  return l2i_bsearch(key, x, n, keys);
}
ptrdiff_t x2l_bsearch(int64_t key, const ptrdiff_t* x, size_t n, const int64_t* keys) {
  return l2l_bsearch(key, x, n, keys);
}
ptrdiff_t x2x_bsearch(ptrdiff_t key, const ptrdiff_t* x, size_t n, const ptrdiff_t* keys) {
  return l2l_bsearch(key, x, n, keys);
}
ptrdiff_t x2z_bsearch(size_t key, const ptrdiff_t* x, size_t n, const size_t* keys) {
  return l2z_bsearch(key, x, n, keys);
}
ptrdiff_t x2f_bsearch(float key, const ptrdiff_t* x, size_t n, const float* keys) {
  return l2f_bsearch(key, x, n, keys);
}
ptrdiff_t x2d_bsearch(double key, const ptrdiff_t* x, size_t n, const double* keys) {
  return l2d_bsearch(key, x, n, keys);
}

// Needs x sorted as for i2i_bsearch, by the same keys. The flag is true throughout the index
// functions.
size_t i2i_bisect(int32_t key, const int32_t* x, size_t n, const int32_t* keys) {
  return bisect<true>(by_keys(x, keys), key, n);
}
size_t i2l_bisect(int64_t key, const int32_t* x, size_t n, const int64_t* keys) {
  return bisect<true>(by_keys(x, keys), key, n);
}
size_t i2x_bisect(ptrdiff_t key, const int32_t* x, size_t n, const ptrdiff_t* keys) {
  return i2l_bisect(key, x, n, keys);
}
size_t i2z_bisect(size_t key, const int32_t* x, size_t n, const size_t* keys) {
  return bisect<true>(by_keys(x, keys), key, n);
}
size_t i2f_bisect(float key, const int32_t* x, size_t n, const float* keys) {
  return bisect<true>(by_keys(x, keys), key, n);
}
size_t i2d_bisect(double key, const int32_t* x, size_t n, const double* keys) {
  return bisect<true>(by_keys(x, keys), key, n);
}
size_t l2i_bisect(int32_t key, const int64_t* x, size_t n, const int32_t* keys) {
  return bisect<true>(by_keys(x, keys), key, n);
}
size_t l2l_bisect(int64_t key, const int64_t* x, size_t n, const int64_t* keys) {
  return bisect<true>(by_keys(x, keys), key, n);
}
size_t l2x_bisect(ptrdiff_t key, const int64_t* x, size_t n, const ptrdiff_t* keys) {
  return l2l_bisect(key, x, n, keys);
}
size_t l2z_bisect(size_t key, const int64_t* x, size_t n, const size_t* keys) {
  return bisect<true>(by_keys(x, keys), key, n);
}
size_t l2f_bisect(float key, const int64_t* x, size_t n, const float* keys) {
  return bisect<true>(by_keys(x, keys), key, n);
}
size_t l2d_bisect(double key, const int64_t* x, size_t n, const double* keys) {
  return bisect<true>(by_keys(x, keys), key, n);
}
// The pointer x is passed on as it is; flag and order come from the int64_t version, so a change
// there applies here too.
size_t x2i_bisect(int32_t key, const ptrdiff_t* x, size_t n, const int32_t* keys) {
  return l2i_bisect(key, x, n, keys);
}
size_t x2l_bisect(int64_t key, const ptrdiff_t* x, size_t n, const int64_t* keys) {
  return l2l_bisect(key, x, n, keys);
}
size_t x2x_bisect(ptrdiff_t key, const ptrdiff_t* x, size_t n, const ptrdiff_t* keys) {
  return l2l_bisect(key, x, n, keys);
}
size_t x2z_bisect(size_t key, const ptrdiff_t* x, size_t n, const size_t* keys) {
  return l2z_bisect(key, x, n, keys);
}
size_t x2f_bisect(float key, const ptrdiff_t* x, size_t n, const float* keys) {
  return l2f_bisect(key, x, n, keys);
}
size_t x2d_bisect(double key, const ptrdiff_t* x, size_t n, const double* keys) {
  return l2d_bisect(key, x, n, keys);
}

// cmp gets the object pointers found through the indexes, not the indexes. Neither the pointer
// array nor the objects are moved.
void i2p_qsort(int32_t* x, size_t n, int dir, void* const* keys, CompareFunction cmp, void* data) {
  quick_sort(by_ptrs(x, keys, cmp, data), n, dir);
}
void l2p_qsort(int64_t* x, size_t n, int dir, void* const* keys, CompareFunction cmp, void* data) {
  quick_sort(by_ptrs(x, keys, cmp, data), n, dir);
}
// ptrdiff_t indexes again share the int64_t version; cmp and data are passed through unchanged.
void x2p_qsort(ptrdiff_t* x, size_t n, int dir, void* const* keys, CompareFunction cmp,
               void* data) {
  l2p_qsort(x, n, dir, keys, cmp, data);
}
// Like the other heap sorts, this gives no guarantee about the order of indexes whose objects
// compare equal.
void i2p_heapsort(int32_t* x, size_t n, int dir, void* const* keys, CompareFunction cmp,
                  void* data) {
  heap_sort(by_ptrs(x, keys, cmp, data), n, dir);
}
void l2p_heapsort(int64_t* x, size_t n, int dir, void* const* keys, CompareFunction cmp,
                  void* data) {
  heap_sort(by_ptrs(x, keys, cmp, data), n, dir);
}
void x2p_heapsort(ptrdiff_t* x, size_t n, int dir, void* const* keys, CompareFunction cmp,
                  void* data) {
  l2p_heapsort(x, n, dir, keys, cmp, data);
}

// key is an object pointer that cmp compares with those in keys. x must have been sorted with the
// same keys, cmp and data, for instance by i2p_qsort.
ptrdiff_t i2p_bsearch(const void* key, const int32_t* x, size_t n, void* const* keys,
                      CompareFunction cmp, void* data) {
  return search(by_ptrs(x, keys, cmp, data), key, n);
}
ptrdiff_t l2p_bsearch(const void* key, const int64_t* x, size_t n, void* const* keys,
                      CompareFunction cmp, void* data) {
  return search(by_ptrs(x, keys, cmp, data), key, n);
}
ptrdiff_t x2p_bsearch(const void* key, const ptrdiff_t* x, size_t n, void* const* keys,
                      CompareFunction cmp, void* data) {
  return l2p_bsearch(key, x, n, keys, cmp, data);
}
// Has the same precondition as i2p_bsearch; the result is unsigned here and signed there.
size_t i2p_bisect(const void* key, const int32_t* x, size_t n, void* const* keys,
                  CompareFunction cmp, void* data) {
  return bisect<true>(by_ptrs(x, keys, cmp, data), key, n);
}
size_t l2p_bisect(const void* key, const int64_t* x, size_t n, void* const* keys,
                  CompareFunction cmp, void* data) {
  return bisect<true>(by_ptrs(x, keys, cmp, data), key, n);
}
size_t x2p_bisect(const void* key, const ptrdiff_t* x, size_t n, void* const* keys,
                  CompareFunction cmp, void* data) {
  return l2p_bisect(key, x, n, keys, cmp, data);
}

// cmp gets two index values and must give a consistent order for as long as the sort runs. The
// data it looks at through them must therefore not change meanwhile.
void i2c_qsort(int32_t* x, size_t n, int dir, IndexCompareFunction<int32_t> cmp, void* data) {
  quick_sort(by_index(x, cmp, data), n, dir);
}
void l2c_qsort(int64_t* x, size_t n, int dir, IndexCompareFunction<int64_t> cmp, void* data) {
  quick_sort(by_index(x, cmp, data), n, dir);
}
// cmp can be passed on only because ptrdiff_t and int64_t are the same type. For different types
// the two function types would differ, and a function pointer does not convert the way a number
// does.
void x2c_qsort(ptrdiff_t* x, size_t n, int dir, IndexCompareFunction<ptrdiff_t> cmp, void* data) {
  l2c_qsort(x, n, dir, cmp, data);
}
// The compare function has the same form as for i2c_qsort, so the two sorts can be exchanged
// wherever the order of equal indexes does not matter.
void i2c_heapsort(int32_t* x, size_t n, int dir, IndexCompareFunction<int32_t> cmp, void* data) {
  heap_sort(by_index(x, cmp, data), n, dir);
}
void l2c_heapsort(int64_t* x, size_t n, int dir, IndexCompareFunction<int64_t> cmp, void* data) {
  heap_sort(by_index(x, cmp, data), n, dir);
}
void x2c_heapsort(ptrdiff_t* x, size_t n, int dir, IndexCompareFunction<ptrdiff_t> cmp,
                  void* data) {
  l2c_heapsort(x, n, dir, cmp, data);
}

}  // namespace tabkit
