// tuple_arena: tuple records carved from reference-counted blocks.

#include "table/tuple_arena.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "table/table_impl.h"
#include "util/memory.h"

namespace tabkit {

struct RecordBlock {
  std::atomic<std::int64_t> holds;  // records not yet released, plus 1 while an arena carves
  std::size_t size;                 // bytes of the block, header included
  std::size_t used;                 // bytes handed out, header included
  std::size_t before;               // bytes of the arena's blocks before this one
  void* allocation;                 // the allocation the block lies in
};

namespace table_detail {

namespace {

// Blocks start small, so that small tables stay small, and double up to kLargestBlock. An arena
// that has carved kHugeAfter bytes takes huge pages: blocks of one aligned 2 MiB page each,
// advised as huge, so that a pass over a large table in an order other than its memory order
// (a reduced table is sorted) does not miss the address cache at every record. Its partly used
// last block then costs at most a page, 2 MiB of at least 32 MiB carved.
constexpr std::size_t kFirstBlock = std::size_t{4} << 10;
constexpr std::size_t kLargestBlock = std::size_t{1} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeAfter = std::size_t{32} << 20;
constexpr std::size_t kUnit = 8;  // records start at multiples of 8 bytes
constexpr std::size_t kHeader = (sizeof(RecordBlock) + kUnit - 1) / kUnit * kUnit;

inline std::size_t record_bytes(std::size_t n) { return (tpl_size(n) + kUnit - 1) / kUnit * kUnit; }

inline RecordBlock* block_of(Tuple* tuple) {
  return reinterpret_cast<RecordBlock*>(reinterpret_cast<char*>(tuple) -
                                        std::size_t{tuple->block} * kUnit);
}

void drop(RecordBlock* block) {
  if (block->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    void* allocation = block->allocation;
    block->~RecordBlock();
    mem_free(allocation);
  }
}

// A new block of size bytes, or a huge page once the arena's blocks so far (before bytes) reach
// kHugeAfter; null if memory is exhausted. A huge page is cut from an allocation of two pages
// (the part outside it is never touched, so it takes no memory).
RecordBlock* new_block(std::size_t size, std::size_t before) {
#if defined(MADV_HUGEPAGE)
  if (before >= kHugeAfter && size <= kHugePage) {
    void* p = mem_malloc(2 * kHugePage);
    if (!p) return nullptr;
    const auto start = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
    void* page = reinterpret_cast<void*>(start);
    madvise(page, kHugePage, MADV_HUGEPAGE);  // only advice: the block is valid without it
    return new (page) RecordBlock{{1}, kHugePage, kHeader, before, p};
  }
#endif
  void* p = mem_malloc(size);
  return p ? new (p) RecordBlock{{1}, size, kHeader, before, p} : nullptr;
}

}  // namespace

Tuple* arena_tuple(TupleArena* arena, std::size_t n) {
  const std::size_t bytes = record_bytes(n);
  if (bytes > kLargestBlock / 4) return new_tuple(n);  // a record of its own
  RecordBlock* block = arena->block;
  if (!block || block->size - block->used < bytes) {
    std::size_t size = arena->nextSize ? arena->nextSize : kFirstBlock;
    while (size - kHeader < bytes) size *= 2;
    block = new_block(size, arena->block ? arena->block->before + arena->block->size : 0);
    if (!block) return nullptr;
    size = block->size;
    if (arena->block) drop(arena->block);
    arena->block = block;
    arena->nextSize = size < kLargestBlock ? 2 * size : kLargestBlock;
  }
  Tuple* t = reinterpret_cast<Tuple*>(reinterpret_cast<char*>(block) + block->used);
  t->block = static_cast<std::uint32_t>(block->used / kUnit);
  t->mark = 0;
  block->used += bytes;
  block->holds.fetch_add(1, std::memory_order_relaxed);
  return t;
}

void arena_close(TupleArena* arena) {
  if (arena->block) drop(arena->block);
  arena->block = nullptr;
}

void release_tuple(Tuple* tuple) {
  if (tuple->block == 0)
    mem_free(tuple);
  else
    drop(block_of(tuple));
}

Tuple* widen_tuple(TupleArena* arena, Tuple* tuple, std::size_t n) {
  if (tuple->block == 0) return static_cast<Tuple*>(mem_realloc(tuple, tpl_size(n)));
  Tuple* t = arena_tuple(arena, n);
  if (!t) return nullptr;
  const std::uint32_t block = t->block;
  const std::size_t width = static_cast<std::size_t>(tuple->set->count);
  std::memcpy(t, tuple, tpl_size(width < n ? width : n));
  t->block = block;
  release_tuple(tuple);
  return t;
}

Tuple* narrow_tuple(Tuple* tuple, std::size_t n) {
  if (tuple->block != 0) return tuple;
  void* p = mem_realloc(tuple, tpl_size(n));
  return p ? static_cast<Tuple*>(p) : tuple;
}

}  // namespace table_detail

}  // namespace tabkit
