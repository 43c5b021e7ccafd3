// arrays_impl: the array algorithms of the arrays module, written once over sequence policies.
//
// Private to util/arrays.cc. Every algorithm here (quicksort, heapsort, quickselect, random
// selection, reversal, duplicate removal, binary search, insertion position) works on positions
// 0 .. n-1 of a "sequence" S and touches the elements only through S, so one template serves
// pointer arrays, number arrays, object arrays and index arrays alike. A sequence provides:
//
//   key(i)          the comparable view of position i (a pointer, a number, a key value)
//   pin(i)          key(i) held stable while elements move (the pivot, of type Pivot)
//   take(i)         element i set aside (insertion pass, heap sift); key_of(t) is its key
//   put(i, t)       stores a set-aside element at i; copy(d, s) copies element s over d
//   swap(i, j)      exchanges two elements
//   lt, gt, eq      "a before b", "a after b", "a equal to b" on keys
//   order(a, b)     negative, zero or positive: one comparison for the searches
//
// A sequence is a small value (array pointers, sizes, the comparison function and its data)
// passed by value, so the loops keep its fields in registers across comparison calls.
//
// The number orders use only the < and > operators of the type (and == for equality), so
// floating-point NaN rules follow from those operators.

#ifndef UTIL_ARRAYS_IMPL_H_
#define UTIL_ARRAYS_IMPL_H_

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "util/arrays.h"

namespace tabkit {

namespace arrays_detail {

// ---------------------------------------------------------------------------------------------
// Orders

// Order given by a three-way comparison function with user data (CompareFunction on object
// pointers, IndexCompareFunction on index values).
template <class V>
struct FuncOrder {
  int (*cmp)(V a, V b, void* data);
  void* data;

  int order(V a, V b) const { return cmp(a, b, data); }
  bool lt(V a, V b) const { return cmp(a, b, data) < 0; }
  bool gt(V a, V b) const { return cmp(a, b, data) > 0; }
  bool eq(V a, V b) const { return cmp(a, b, data) == 0; }
};

// Natural order of a number type, by its < and > operators.
template <class T>
struct NaturalOrder {
  static int order(T a, T b) { return a > b ? 1 : (a < b ? -1 : 0); }
  static bool lt(T a, T b) { return a < b; }
  static bool gt(T a, T b) { return a > b; }
  static bool eq(T a, T b) { return a == b; }
};

// ---------------------------------------------------------------------------------------------
// Sequences

// Element storage of a plain array of values (pointers, numbers or index values).
template <class T>
struct Slots {
  using Value = std::remove_const_t<T>;
  T* a;

  Value take(size_t i) const { return a[i]; }
  void put(size_t i, Value t) const { a[i] = t; }
  void copy(size_t d, size_t s) const { a[d] = a[s]; }
  void swap(size_t i, size_t j) const {
    Value t = a[i];
    a[i] = a[j];
    a[j] = t;
  }
};

// An array ordered by its own elements: pointer arrays, number arrays, and index arrays whose
// index values are compared directly (IndexCompareFunction).
template <class T, class Order>
struct ArraySeq : Order, Slots<T> {
  using Value = typename Slots<T>::Value;
  using Key = Value;
  using Pivot = Value;

  ArraySeq(const Order& order, T* array) : Order(order), Slots<T>{array} {}

  Key key(size_t i) const { return this->a[i]; }
  Key pin(size_t i) const { return this->a[i]; }
  static Key key_of(Value t) { return t; }
};

// An index array ordered by the keys its values select in a separate key array, which is only
// read.
template <class I, class K, class Order>
struct IndexSeq : Order, Slots<I> {
  using Value = typename Slots<I>::Value;
  using Key = K;
  using Pivot = K;
  const K* keys;

  IndexSeq(const Order& order, I* index, const K* key_array)
      : Order(order), Slots<I>{index}, keys(key_array) {}

  Key key(size_t i) const { return keys[this->a[i]]; }
  Key pin(size_t i) const { return keys[this->a[i]]; }
  Key key_of(Value t) const { return keys[t]; }
};

// Fixed buffers of an object sequence: one for swaps and set-aside elements, one for the pivot.
// They limit the elements those operations handle to kObjectHold bytes.
constexpr size_t kObjectHold = 256;
struct ObjectBuffers {
  unsigned char hold[kObjectHold];
  unsigned char pivot[kObjectHold];
};

// An array of size-byte objects, copied byte-wise and compared through pointers to them. Swaps,
// set-aside elements and the pivot go through the caller's ObjectBuffers (the searches and the
// duplicate removal need none, and have no size limit).
template <class B>  // unsigned char, or const unsigned char for the searches
struct ObjectSeq : FuncOrder<const void*> {
  using Key = B*;
  using Pivot = const void*;
  using Value = const void*;
  B* a;
  size_t size;
  ObjectBuffers* buf;

  ObjectSeq(const FuncOrder<const void*>& order, B* array, size_t element_size,
            ObjectBuffers* buffers)
      : FuncOrder<const void*>(order), a(array), size(element_size), buf(buffers) {}

  Key key(size_t i) const { return a + i * size; }
  const void* pin(size_t i) const { return std::memcpy(buf->pivot, key(i), size); }
  const void* take(size_t i) const { return std::memcpy(buf->hold, key(i), size); }
  static const void* key_of(const void* t) { return t; }
  void put(size_t i, const void* t) const { std::memcpy(key(i), t, size); }
  void copy(size_t d, size_t s) const { std::memmove(key(d), key(s), size); }
  void swap(size_t i, size_t j) const {
    std::memcpy(buf->hold, key(i), size);
    std::memmove(key(i), key(j), size);
    std::memcpy(key(j), buf->hold, size);
  }
};

// ---------------------------------------------------------------------------------------------
// Rearranging

// Swaps positions i and n-1-i for every i below n/2.
template <class S>
void reverse(S s, size_t n) {
  for (size_t i = 0, j = n; i < n / 2; ++i) s.swap(i, --j);
}

// Forward random selection: for the first min(k, n-1) positions i, swaps i with a uniformly
// drawn position i + j of the remaining m = n - i (j = trunc(m * r), at most m - 1). Draws
// exactly one random value per position.
template <class S>
void select_random(S s, size_t n, size_t k, RandomFunction random) {
  if (n == 0) return;
  size_t count = k < n ? k : n - 1;
  for (size_t i = 0; i < count; ++i) {
    size_t m = n - i;
    auto j = static_cast<size_t>(static_cast<double>(m) * random());
    if (j > m - 1) j = m - 1;  // a value that rounds up to 1
    s.swap(i, i + j);
  }
}

// Keeps the first of every run of equal adjacent elements, in order, at the front; passes each
// dropped position to drop(i) before it may be overwritten. Returns the number kept.
template <class S, class Drop>
size_t unique(S s, size_t n, Drop drop) {
  if (n < 2) return n;
  size_t kept = 0;  // position of the last kept element
  for (size_t i = 1; i < n; ++i) {
    if (!s.eq(s.key(i), s.key(kept))) {
      if (++kept != i) s.copy(kept, i);
    } else {
      drop(i);
    }
  }
  return kept + 1;
}

// ---------------------------------------------------------------------------------------------
// Sorting and selection

// Straight insertion over positions 1 .. n-1: each element is set aside and the preceding
// elements after it in the order are shifted one place up. After the quicksort recursion the
// least element stands first and ends every scan; the bound on j still keeps the scan inside
// the array when elements are not comparable (NaN) and for the merge sort's small sections.
template <class S>
void insertion_pass(S s, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    auto t = s.take(i);
    size_t j = i;
    while (j > 0 && s.gt(s.key(j - 1), s.key_of(t))) {
      s.copy(j, j - 1);
      --j;
    }
    if (j != i) s.put(j, t);
  }
}

// Cursors where a partition stopped, and its pivot.
template <class S>
struct Cut {
  size_t l;
  size_t r;
  typename S::Pivot pivot;
};

// Partitions the section [first, last] (at least 2 elements): orders first and last, takes the
// median of first, middle and last as pivot (so first and last bound the scans), then scans
// from both ends and swaps elements on the wrong side until the cursors meet or cross.
template <class S>
Cut<S> partition(S s, size_t first, size_t last) {
  if (s.gt(s.key(first), s.key(last))) s.swap(first, last);
  size_t p = first + (last - first + 1) / 2;
  if (s.lt(s.key(p), s.key(first))) {
    p = first;
  } else if (s.gt(s.key(p), s.key(last))) {
    p = last;
  }
  const typename S::Pivot pivot = s.pin(p);
  size_t l = first, r = last;
  for (;;) {
    while (s.lt(s.key(++l), pivot)) {
    }
    while (s.gt(s.key(--r), pivot)) {
    }
    if (l >= r) return {l, r, pivot};
    s.swap(l, r);
  }
}

// Quicksort recursion on [first, last] (at least 2 elements): recurses on the smaller section
// and loops on the larger one, so the depth stays below log2 n.
template <class S>
void quick_rec(S s, size_t first, size_t last) {
  for (;;) {
    Cut<S> cut = partition(s, first, last);
    size_t l = cut.l, r = cut.r;
    if (l == r) {  // met on a pivot-equal element: pass over the whole pivot-equal run
      while (l < last && s.eq(cut.pivot, s.key(l))) ++l;
      while (r > first && s.eq(cut.pivot, s.key(r))) --r;
    }
    size_t left_n = r - first + 1, right_n = last - l + 1;
    if (right_n >= left_n) {
      if (left_n >= 2) quick_rec(s, first, r);
      if (right_n < 2) return;
      first = l;
    } else {
      if (right_n >= 2) quick_rec(s, l, last);
      if (left_n < 2) return;
      last = r;
    }
  }
}

// Quicksort followed by one insertion pass; a negative direction reverses the result.
template <class S>
void quick_sort(S s, size_t n, int direction) {
  if (n < 2) return;
  quick_rec(s, 0, n - 1);
  insertion_pass(s, n);
  if (direction < 0) reverse(s, n);
}

// Sift-down of the element at i within the max-heap of positions 0 .. last (2i+1 <= last): the
// larger child moves up while the sifted element is before it; the right child counts as larger
// only when strictly after the left one.
template <class S>
void sift(S s, size_t i, size_t last) {
  auto t = s.take(i);
  size_t c = 2 * i + 1;
  for (;;) {
    if (c < last && s.lt(s.key(c), s.key(c + 1))) ++c;
    if (!s.lt(s.key_of(t), s.key(c))) break;
    s.copy(i, c);
    i = c;
    c = 2 * c + 1;
    if (c > last) break;
  }
  s.put(i, t);
}

// Heapsort; a negative direction reverses the result.
template <class S>
void heap_sort(S s, size_t n, int direction) {
  if (n < 2) return;
  for (size_t i = n / 2; i-- > 0;) sift(s, i, n - 1);
  for (size_t last = n - 1; last >= 1; --last) {
    s.swap(0, last);
    if (last > 1) sift(s, 0, last - 1);
  }
  if (direction < 0) reverse(s, n);
}

// Quickselect: reorders the sequence so that position k (k < n) holds the element an ascending
// sort would put there, with none after it in the order before it and none before it after it;
// returns key(k).
template <class S>
auto quantile(S s, size_t n, size_t k) {
  size_t first = 0, last = n - 1;
  // Each round narrows [first, last] to the side holding k, until fewer than two remain.
  for (bool narrowing = n >= 2; narrowing;) {
    auto cut = partition(s, first, last);
    size_t l = cut.l, r = cut.r;
    if (l == r) {  // the element where the cursors met is in its final place
      if (l == k) return s.key(k);
      ++l;
      --r;
    }
    if (r < k) {  // continue with [l, last]
      narrowing = last - l + 1 >= 2;
      first = l;
    } else {  // continue with [first, r]
      narrowing = r - first + 1 >= 2;
      last = r;
    }
  }
  return s.key(k);
}

// ---------------------------------------------------------------------------------------------
// Searching (ascending sequences)

// Where a halving over [0, n) stopped: at a position m whose key equals the key (found), or
// with an empty range lo == hi.
struct Probe {
  size_t lo;
  size_t hi;
  size_t m;
  bool found;
};

// Halves the range by order(key, key(m)) until it meets an equal key or becomes empty.
template <class S, class K>
Probe halve(const S& s, K key, size_t n) {
  Probe p{0, n, 0, false};
  while (p.lo < p.hi) {
    p.m = (p.lo + p.hi) / 2;
    int c = s.order(key, s.key(p.m));
    if (c > 0) {
      p.lo = p.m + 1;
    } else if (c < 0) {
      p.hi = p.m;
    } else {
      p.found = true;
      break;
    }
  }
  return p;
}

// Binary search: a position whose key equals the key (the first the halving meets), or -1.
template <class S, class K>
ptrdiff_t search(S s, K key, size_t n) {
  Probe p = halve(s, key, n);
  return p.found ? static_cast<ptrdiff_t>(p.m) : -1;
}

// Insertion position: without an equal key, the position of the first key after the key (n if
// none). With one, the position of the last equal key, or one past it if kPastEqual.
template <bool kPastEqual, class S, class K>
size_t bisect(S s, K key, size_t n) {
  Probe p = halve(s, key, n);
  if (!p.found) return p.lo;
  size_t m = p.m;
  while (m + 1 < p.hi && !s.lt(key, s.key(m + 1))) ++m;
  return kPastEqual ? m + 1 : m;
}

}  // namespace arrays_detail

}  // namespace tabkit

#endif  // UTIL_ARRAYS_IMPL_H_
