// tuple_arena: tuple records carved from reference-counted blocks.

#include "table/tuple_arena.h"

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
};

namespace table_detail {

namespace {

// Blocks start small, so that small tables stay small, and double up to kLargestBlock.
constexpr std::size_t kFirstBlock = std::size_t{4} << 10;
constexpr std::size_t kLargestBlock = std::size_t{1} << 20;
constexpr std::size_t kUnit = 8;  // records start at multiples of 8 bytes
constexpr std::size_t kHeader = (sizeof(RecordBlock) + kUnit - 1) / kUnit * kUnit;

inline std::size_t record_bytes(std::size_t n) { return (tpl_size(n) + kUnit - 1) / kUnit * kUnit; }

inline RecordBlock* block_of(Tuple* tuple) {
  return reinterpret_cast<RecordBlock*>(reinterpret_cast<char*>(tuple) -
                                        std::size_t{tuple->block} * kUnit);
}

void drop(RecordBlock* block) {
  if (block->holds.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->~RecordBlock();
    mem_free(block);
  }
}

}  // namespace

Tuple* arena_tuple(TupleArena* arena, std::size_t n) {
  const std::size_t bytes = record_bytes(n);
  if (bytes > kLargestBlock / 4) return new_tuple(n);  // a record of its own
  RecordBlock* block = arena->block;
  if (!block || block->size - block->used < bytes) {
    std::size_t size = arena->nextSize ? arena->nextSize : kFirstBlock;
    while (size - kHeader < bytes) size *= 2;
    void* p = mem_malloc(size);
    if (!p) return nullptr;
    block = new (p) RecordBlock{{1}, size, kHeader};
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
