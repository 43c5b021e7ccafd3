// tuple_arena: tuple records carved from large blocks, so that a table of n tuples costs a few
// allocations instead of n, and dropping its tuples costs no free per tuple. Private to the
// table library.
//
// A block is one allocation, or an aligned 2 MiB huge page inside one once the arena has carved
// 32 MiB: a header, then records (8-byte multiples). Its header counts the records handed out
// and not yet released, plus one while an arena still carves from it; the block is freed when
// the count reaches 0. A record knows its block by its distance from the
// block's start (Tuple::block, in 8-byte units; 0 for a record that is an allocation of its
// own), so releasing a record is one atomic decrement, and a record outlives the arena and the
// table it came from: a tuple taken out of its table is still the caller's to tpl_delete,
// whichever table it was read into, and tab_delete only drops the table's hold on its current
// block.
//
// Threads: arenas are not shared, records are. Each thread that makes tuples uses an arena of
// its own (for example one per chunk of a parallel read) and closes it when done; its records
// can then be put into any table (attach, tab_tpladdm) and need nothing else: the blocks stay
// alive as long as records in them do. Releasing records of one block on several threads at
// once is safe.

#ifndef TABLE_TUPLE_ARENA_H_
#define TABLE_TUPLE_ARENA_H_

#include <cstddef>

#include "table/table.h"

namespace tabkit {

namespace table_detail {

// An arena (TupleArena, table.h) starts as {nullptr, 0}.

// A record with room for n values from the arena (or, if it is too large for a block, an
// allocation of its own), mark 0, or null if memory is exhausted (the arena is unchanged).
Tuple* arena_tuple(TupleArena* arena, std::size_t n);

// Ends the arena's hold on its block; the arena can carve again (from a new block).
void arena_close(TupleArena* arena);

// Frees the record of a tuple in no table, whether it is an allocation of its own or a part of
// a block.
void release_tuple(Tuple* tuple);

// Gives a record room for n values: realloc for one of its own, for one of a block a new
// record of the arena that the values, weight and mark are copied into (the old one is
// released). Null, with the old record unchanged, if memory is exhausted.
Tuple* widen_tuple(TupleArena* arena, Tuple* tuple, std::size_t n);

// Lets a record of its own shrink to n values (a failed shrink keeps the larger record); a
// record of a block keeps its room.
Tuple* narrow_tuple(Tuple* tuple, std::size_t n);

}  // namespace table_detail

}  // namespace tabkit

#endif  // TABLE_TUPLE_ARENA_H_
