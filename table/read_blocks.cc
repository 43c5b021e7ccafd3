// read_blocks: input blocks in memory, the stream over them, and the byte count of the quote
// parity.

#include "table/read_blocks.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "table/tabread.h"
#include "util/memory.h"

#if defined(__SSE2__) && defined(__x86_64__)
#  include <emmintrin.h>
#endif

namespace tabkit {

namespace read_detail {

InputBlock* block_new(std::int64_t offset, std::size_t capacity) {
  auto* block = static_cast<InputBlock*>(mem_malloc(sizeof(InputBlock) + capacity));
  if (!block) return nullptr;
  block->next = nullptr;
  block->offset = offset;
  block->size = 0;
  block->data = reinterpret_cast<unsigned char*>(block + 1);
  return block;
}

void block_free(InputBlock* block) { mem_free(block); }

namespace {

ssize_t blocks_read(void* cookie, char* buffer, std::size_t size) {
  auto* s = static_cast<BlockSource*>(cookie);
  size = std::min<std::size_t>(size, SSIZE_MAX);
  std::size_t done = 0;
  while (done < size && s->pos < s->end) {
    // The blocks up to end are all linked: the next one is there whenever bytes remain.
    while (s->pos >= s->block->offset + static_cast<std::int64_t>(s->block->size))
      s->block = s->block->next;
    const auto at = static_cast<std::size_t>(s->pos - s->block->offset);
    const std::size_t n = std::min<std::size_t>(
        {size - done, s->block->size - at, static_cast<std::size_t>(s->end - s->pos)});
    std::memcpy(buffer + done, s->block->data + at, n);
    done += n;
    s->pos += static_cast<std::int64_t>(n);
  }
  if (done < size && s->rest) {
    const std::size_t n = std::fread(buffer + done, 1, size - done, s->rest);
    s->pos += static_cast<std::int64_t>(n);
    done += n;
    if (done == 0 && std::ferror(s->rest)) return -1;
  }
  if (done == 0 && s->failsAtEnd) return -1;
  return static_cast<ssize_t>(done);
}

}  // namespace

std::FILE* open_reading(void* cookie, cookie_read_function_t* read) {
  cookie_io_functions_t io{};
  io.read = read;
  std::FILE* f = fopencookie(cookie, "rb", io);
  // A cookie stream hands its read function only as much as its buffer holds at a time: one
  // buffer of a reader block makes that one call per block.
  if (f) std::setvbuf(f, nullptr, _IOFBF, ReadBufferSize);
  return f;
}

std::FILE* open_blocks(BlockSource* source) { return open_reading(source, blocks_read); }

std::size_t count_byte(const unsigned char* p, std::size_t n, unsigned char c) {
  std::size_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  // 16 bytes at a time: each lane counts its matches (at most 255 rounds), then the lanes sum.
  const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
  while (n - i >= 16) {
    const std::size_t rounds = std::min<std::size_t>((n - i) / 16, 255);
    __m128i lanes = _mm_setzero_si128();
    for (std::size_t r = 0; r < rounds; ++r, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, needle));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_extract_epi16(sums, 0)) +
             static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < n; ++i) count += p[i] == c;
  return count;
}

std::size_t count_unescaped(const unsigned char* p, std::size_t n, unsigned char c,
                            unsigned char escape, unsigned char before) {
  if (n == 0) return 0;
  std::size_t count = p[0] == c && before != escape;
  std::size_t i = 1;
#if defined(__SSE2__) && defined(__x86_64__)
  const __m128i needle = _mm_set1_epi8(static_cast<char>(c));
  const __m128i escapes = _mm_set1_epi8(static_cast<char>(escape));
  for (; n - i >= 16; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i - 1));
    const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(v, needle)) &
                     ~_mm_movemask_epi8(_mm_cmpeq_epi8(w, escapes));
    count += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(hits)));
  }
#endif
  for (; i < n; ++i) count += p[i] == c && p[i - 1] != escape;
  return count;
}

}  // namespace read_detail

}  // namespace tabkit
