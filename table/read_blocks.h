// read_blocks: the input of the parallel reader held as a chain of blocks in memory, for inputs
// that cannot be read at offsets (pipes, decompressing cookie streams, memory streams) and for
// dialects with a quote character, whose chunk edges need the quote parity of everything before
// them. One thread (the caller's) reads the blocks in order from the stream and links them; a
// chunk's reader reads its byte range through a stream over the blocks; once the chunks fail,
// the sequential reader reads on through a stream that serves the blocks kept and then the rest
// of the input stream. Private to the table library.

#ifndef TABLE_READ_BLOCKS_H_
#define TABLE_READ_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace tabkit {

namespace read_detail {

// size bytes of the input from offset on (data lies in the same allocation). next is set once,
// by the reading thread, before any range that reaches into the next block is handed out.
struct InputBlock {
  InputBlock* next;
  std::int64_t offset;
  std::size_t size;
  unsigned char* data;
};

// A block with room for capacity bytes at offset (size 0), or null if memory is exhausted.
InputBlock* block_new(std::int64_t offset, std::size_t capacity);
void block_free(InputBlock* block);

// Where a block stream is: the block holding pos (or the last one before it), the end of the
// bytes the blocks serve, and what follows them: the rest of an input stream read through
// rest (null: nothing), or a read error (failsAtEnd: the input stream failed there).
struct BlockSource {
  const InputBlock* block;
  std::int64_t pos;
  std::int64_t end;
  std::FILE* rest;
  bool failsAtEnd;
};

// A read-only cookie stream of read over cookie, buffered in blocks of the reader's
// ReadBufferSize so that each block the reader asks for is one call of read; null if memory is
// exhausted.
std::FILE* open_reading(void* cookie, cookie_read_function_t* read);
// A read-only stream over source (which must outlive it), made by open_reading. Closing it
// leaves source->rest open.
std::FILE* open_blocks(BlockSource* source);

// The number of bytes c among the n bytes at p.
std::size_t count_byte(const unsigned char* p, std::size_t n, unsigned char c);
// The number of bytes c among the n bytes at p that do not follow a byte escape (before: the
// byte before p[0]).
std::size_t count_unescaped(const unsigned char* p, std::size_t n, unsigned char c,
                            unsigned char escape, unsigned char before);

}  // namespace read_detail

}  // namespace tabkit

#endif  // TABLE_READ_BLOCKS_H_
