// arrays: named entry points of the array operations over the shared algorithm templates.

#include "util/arrays.h"

#include <cstring>

#include "util/arrays_impl.h"
#include "util/memory.h"

using arrays_detail::ArraySeq;
using arrays_detail::FuncOrder;

namespace {

using Byte = unsigned char;

// ---------------------------------------------------------------------------------------------
// Block moves, on elements of size bytes

// Exchanges size bytes at x and y, through buf in pieces of at most cap bytes.
void swap_bytes(Byte* x, Byte* y, size_t size, Byte* buf, size_t cap) {
  for (size_t done = 0; done < size; done += cap) {
    size_t piece = size - done < cap ? size - done : cap;
    std::memcpy(buf, x + done, piece);
    std::memcpy(x + done, y + done, piece);
    std::memcpy(y + done, buf, piece);
  }
}

// Reverses the elements [from, to) by element swaps.
void reverse_bytes(Byte* base, size_t size, size_t from, size_t to, Byte* buf, size_t cap) {
  for (; from + 1 < to; ++from) swap_bytes(base + from * size, base + --to * size, size, buf, cap);
}

// Rotates the elements [left, right) so that the part [s, right) comes before [left, s). The
// smaller part is carried across the larger one in chunks through a buffer: the fixed one if the
// part fits, else a heap buffer for the whole part, else chunks of the fixed one. If not even one
// element fits the fixed buffer and there is no heap buffer, three reversals do the rotation.
void rotate(Byte* base, size_t size, size_t left, size_t s, size_t right, Byte* fixed,
            size_t fixed_bytes) {
  bool carry_left = s - left < right - s;
  size_t part = carry_left ? s - left : right - s;
  if (part == 0) return;
  Byte* buf = fixed;
  size_t chunk = fixed_bytes / size;  // elements per chunk
  Byte* heap = nullptr;
  if (part > chunk) {
    heap = static_cast<Byte*>(mem_malloc(part * size));
    if (heap != nullptr) {
      buf = heap;
      chunk = part;
    }
  }
  if (chunk == 0) {
    reverse_bytes(base, size, left, s, fixed, fixed_bytes);
    reverse_bytes(base, size, s, right, fixed, fixed_bytes);
    reverse_bytes(base, size, left, right, fixed, fixed_bytes);
  } else if (carry_left) {  // the chunk before s goes behind the right part
    while (s > left) {
      size_t c = s - left < chunk ? s - left : chunk;
      std::memcpy(buf, base + (s - c) * size, c * size);
      std::memmove(base + (s - c) * size, base + s * size, (right - s) * size);
      std::memcpy(base + (right - c) * size, buf, c * size);
      s -= c;
      right -= c;
    }
  } else {  // the chunk at s goes before the left part
    while (s < right) {
      size_t c = right - s < chunk ? right - s : chunk;
      std::memcpy(buf, base + s * size, c * size);
      std::memmove(base + (left + c) * size, base + left * size, (s - left) * size);
      std::memcpy(base + left * size, buf, c * size);
      left += c;
      s += c;
    }
  }
  mem_free(heap);
}

// Moves the block [off, off + n) so that it starts at pos (pos before it) or ends at pos (pos
// behind it); a pos inside the block changes nothing.
void move_bytes(Byte* base, size_t size, size_t off, size_t n, size_t pos, Byte* fixed,
                size_t fixed_bytes) {
  if (pos < off) {
    rotate(base, size, pos, off, off + n, fixed, fixed_bytes);
  } else if (pos >= off + n) {
    rotate(base, size, off, off + n, pos + 1, fixed, fixed_bytes);
  }
}

// Block move of an array of T, with a fixed buffer of 1024 elements.
template <class T>
void move_elements(T* array, size_t off, size_t n, size_t pos) {
  alignas(T) Byte fixed[1024 * sizeof(T)];
  move_bytes(reinterpret_cast<Byte*>(array), sizeof(T), off, n, pos, fixed, sizeof fixed);
}

// ---------------------------------------------------------------------------------------------
// Pointer arrays

using PtrOrder = FuncOrder<const void*>;
using PtrSeq = ArraySeq<void*, PtrOrder>;
using ConstPtrSeq = ArraySeq<void* const, PtrOrder>;

// Merges the runs l[0 .. nl) and r[0 .. nr) into dst; the left run wins ties.
void merge(void** dst, void* const* l, size_t nl, void* const* r, size_t nr, const PtrOrder& o) {
  while (nl > 0 && nr > 0) {
    if (o.gt(*l, *r)) {
      *dst++ = *r++;
      --nr;
    } else {
      *dst++ = *l++;
      --nl;
    }
  }
  for (; nl > 0; --nl) *dst++ = *l++;
  for (; nr > 0; --nr) *dst++ = *r++;
}

// Stable merge sort of a[0 .. m) with scratch b[0 .. m): sections of up to 8 elements by
// insertion; larger ones as four sorted quarters merged pairwise into the scratch and back.
void merge_rec(void** a, void** b, size_t m, const PtrOrder& o) {
  if (m <= 8) {
    PtrSeq s(o, a);
    arrays_detail::insertion_pass(s, m);
    return;
  }
  size_t q = m / 4, h = m / 2, e = (m - h) / 2;
  merge_rec(a, b, q, o);
  merge_rec(a + q, b + q, h - q, o);
  merge(b, a, q, a + q, h - q, o);
  merge_rec(a + h, b + h, e, o);
  merge_rec(a + h + e, b + h + e, m - h - e, o);
  merge(b + h, a + h, e, a + h + e, m - h - e, o);
  merge(a, b, h, b + h, m - h, o);
}

}  // namespace

void ptr_move(void** array, size_t offset, size_t count, size_t position) {
  move_elements(array, offset, count, position);
}

void ptr_select(void** array, size_t n, size_t k, RandomFunction random) {
  PtrSeq s({}, array);
  arrays_detail::select_random(s, n, k, random);
}

void ptr_shuffle(void** array, size_t n, RandomFunction random) {
  PtrSeq s({}, array);
  arrays_detail::select_random(s, n, n, random);
}

void ptr_reverse(void** array, size_t n) {
  PtrSeq s({}, array);
  arrays_detail::reverse(s, n);
}

void ptr_qsort(void** array, size_t n, int direction, CompareFunction cmp, void* data) {
  arrays_detail::quick_sort(PtrSeq({cmp, data}, array), n, direction);
}

void ptr_heapsort(void** array, size_t n, int direction, CompareFunction cmp, void* data) {
  arrays_detail::heap_sort(PtrSeq({cmp, data}, array), n, direction);
}

int ptr_mrgsort(void** array, size_t n, int direction, CompareFunction cmp, void* data,
                void** buffer) {
  if (n < 2) return 0;
  void** scratch = buffer;
  if (scratch == nullptr) {
    scratch = mem_alloc_n<void*>(n);
    if (scratch == nullptr) return -1;
  }
  PtrOrder order{cmp, data};
  merge_rec(array, scratch, n, order);
  if (scratch != buffer) mem_free(scratch);
  if (direction < 0) ptr_reverse(array, n);
  return 0;
}

size_t ptr_unique(void** array, size_t n, CompareFunction cmp, void* data, DeleteFunction del) {
  PtrSeq s({cmp, data}, array);
  return arrays_detail::unique(s, n, [=](size_t i) {
    if (del != nullptr) del(array[i]);
  });
}

ptrdiff_t ptr_bsearch(const void* key, void* const* array, size_t n, CompareFunction cmp,
                      void* data) {
  return arrays_detail::search(ConstPtrSeq({cmp, data}, array), key, n);
}

size_t ptr_bisect(const void* key, void* const* array, size_t n, CompareFunction cmp, void* data) {
  return arrays_detail::bisect<false>(ConstPtrSeq({cmp, data}, array), key, n);
}

void* ptr_quantile(void** array, size_t n, size_t k, CompareFunction cmp, void* data) {
  PtrSeq s({cmp, data}, array);
  arrays_detail::quantile(s, n, k);
  return array[k];
}
