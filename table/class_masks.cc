// class_masks: the specials of a reader and their masks, with AVX2 compares where the machine
// has them (chosen once), else SSE2.

#include "table/class_masks.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "table/field_scanner.h"

#if defined(__SSE2__)
#  include <immintrin.h>
#endif

namespace tabkit {

namespace tabread_detail {

void note_specials(TableReader* reader) {
  // Three groups in order: separators that end a record after a common field (plain_end's
  // EndOfRecord: no blank field separator), the other separators, the rest.
  unsigned char groups[3][256];
  int sizes[3] = {0, 0, 0};
  for (int c = 0; c < 256; ++c) {
    const int k = reader->classes[c];
    if (k == 0) continue;
    int g = 2;
    if (k & kSeparator) g = (k & kRecord) && (k & (kField | kBlank)) != (kField | kBlank) ? 0 : 1;
    groups[g][sizes[g]++] = static_cast<unsigned char>(c);
  }
  const int count = sizes[0] + sizes[1] + sizes[2];
  if (count > static_cast<int>(std::size(reader->specials))) {
    reader->specialRecords = reader->specialSeparators = 0;
    reader->specialCount = -1;
    return;
  }
  unsigned char* out = reader->specials;
  for (int g = 0; g < 3; ++g)
    for (int i = 0; i < sizes[g]; ++i) *out++ = groups[g][i];
  reader->specialRecords = sizes[0];
  reader->specialSeparators = sizes[0] + sizes[1];
  reader->specialCount = count;
  // The tables: a byte with other low bits than l at l matches no byte whose low bits are l.
  const int maxTables = static_cast<int>(std::size(reader->specialMatch));
  int used[16] = {};
  int tables = 0;
  for (int t = 0; t < maxTables; ++t) {
    for (int l = 0; l < 16; ++l) {
      reader->specialMatch[t][l] = static_cast<unsigned char>(l ^ 1);
      reader->specialGroups[t][l] = 0;
    }
  }
  for (int i = 0; i < count; ++i) {
    const unsigned char c = reader->specials[i];
    const int l = c & 15;
    const int t = used[l]++;
    tables = std::max(tables, t + 1);
    if (t >= maxTables) continue;
    reader->specialMatch[t][l] = c;
    reader->specialGroups[t][l] =
        static_cast<unsigned char>(i < reader->specialRecords      ? 0xC0
                                   : i < reader->specialSeparators ? 0x80
                                                                   : 0x20);
  }
  reader->specialTables = tables;
}

#if defined(__SSE2__)

namespace {

// Both take the text in halves of 32 bytes, the compares of each special with the whole half
// or'ed into the mask of its group.

ClassMasks masks_sse2(const TableReader* reader, const unsigned char* text) {
  ClassMasks m{0, 0, 0};
  const unsigned char* const specials = reader->specials;
  const auto bits = [](__m128i low, __m128i high) {
    return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(low)) |
                                      static_cast<unsigned>(_mm_movemask_epi8(high)) << 16);
  };
  for (int half = 0; half < 64; half += 32) {
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + half));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + half + 16));
    __m128i r0 = _mm_setzero_si128(), r1 = r0, s0 = r0, s1 = r0, o0 = r0, o1 = r0;
    int i = 0;
    for (; i < reader->specialRecords; ++i) {
      const __m128i v = _mm_set1_epi8(static_cast<char>(specials[i]));
      r0 = _mm_or_si128(r0, _mm_cmpeq_epi8(b0, v));
      r1 = _mm_or_si128(r1, _mm_cmpeq_epi8(b1, v));
    }
    for (; i < reader->specialSeparators; ++i) {
      const __m128i v = _mm_set1_epi8(static_cast<char>(specials[i]));
      s0 = _mm_or_si128(s0, _mm_cmpeq_epi8(b0, v));
      s1 = _mm_or_si128(s1, _mm_cmpeq_epi8(b1, v));
    }
    for (; i < reader->specialCount; ++i) {
      const __m128i v = _mm_set1_epi8(static_cast<char>(specials[i]));
      o0 = _mm_or_si128(o0, _mm_cmpeq_epi8(b0, v));
      o1 = _mm_or_si128(o1, _mm_cmpeq_epi8(b1, v));
    }
    m.records |= bits(r0, r1) << half;
    m.stops |= bits(_mm_or_si128(s0, r0), _mm_or_si128(s1, r1)) << half;
    m.others |= bits(o0, o1) << half;
  }
  return m;
}

[[gnu::target("avx2")]] std::uint64_t bits(__m256i low, __m256i high) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(low))) |
         static_cast<std::uint64_t>(static_cast<unsigned>(_mm256_movemask_epi8(high))) << 32;
}

// With byte shuffles: each table gives every byte the special with its low bits and that
// special's group bits, kept where the two bytes are equal; the masks are the group bits moved
// to the top of each byte. The compares of masks_sse2 where more specials share low bits than
// there are tables.
[[gnu::target("avx2")]] ClassMasks masks_avx2(const TableReader* reader,
                                              const unsigned char* text) {
  const int tables = reader->specialTables;
  if (tables > static_cast<int>(std::size(reader->specialMatch))) return masks_sse2(reader, text);
  const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32));
  const __m256i low = _mm256_set1_epi8(15);
  const __m256i l0 = _mm256_and_si256(b0, low), l1 = _mm256_and_si256(b1, low);
  __m256i g0 = _mm256_setzero_si256(), g1 = g0;
  for (int t = 0; t < tables; ++t) {
    const __m256i match = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(reader->specialMatch[t])));
    const __m256i groups = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(reader->specialGroups[t])));
    g0 = _mm256_or_si256(g0, _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(match, l0), b0),
                                              _mm256_shuffle_epi8(groups, l0)));
    g1 = _mm256_or_si256(g1, _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(match, l1), b1),
                                              _mm256_shuffle_epi8(groups, l1)));
  }
  // Doubling a byte moves its bit 6 to the top; a shift of the 32-bit lanes by 2 its bit 5 (the
  // bits carried in from the byte below land under the top).
  return {bits(g0, g1), bits(_mm256_add_epi8(g0, g0), _mm256_add_epi8(g1, g1)),
          bits(_mm256_slli_epi32(g0, 2), _mm256_slli_epi32(g1, 2))};
}

using MaskFunction = ClassMasks (*)(const TableReader*, const unsigned char*);

MaskFunction chosen_masks() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? masks_avx2 : masks_sse2;
}

}  // namespace

ClassMasks class_masks(const TableReader* reader, const unsigned char* text) {
  static const MaskFunction masks = chosen_masks();
  return masks(reader, text);
}

#else

ClassMasks class_masks(const TableReader*, const unsigned char*) { return {0, 0, 0}; }

#endif

}  // namespace tabread_detail

}  // namespace tabkit
