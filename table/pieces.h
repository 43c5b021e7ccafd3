// pieces: compression of a byte stream in independent pieces on several threads.
//
// The bytes written are cut into pieces of a fixed size (the last one shorter), each piece is
// compressed on its own into a complete unit of the format (a gzip member, a zstd frame), and the
// units go to a sink in the order of the pieces. The cut does not depend on how the bytes arrive or
// on the thread count, so the output is the same for every thread count; formats whose readers take
// concatenated units (gzip, zstd, bzip2) read it as one stream.
//
// Threads: the caller (one thread at a time, as with a stdio stream) fills the pieces and calls
// the sink; up to threads worker threads, started when the first piece is full, compress the
// pieces, each with a coder of its own, while the caller fills the next ones. With one thread, or
// when no worker can be started, the caller compresses each piece itself. At most threads + 2
// pieces are held at a time, so the memory is bounded: that many pieces and their compressed forms.

#ifndef TABLE_PIECES_H_
#define TABLE_PIECES_H_

#include <cstddef>  // size_t

namespace tabkit {

// How the pieces are compressed. create gives a coder for one thread (null when memory is
// exhausted), destroy frees it; compress turns in[0, n) into a complete unit in out, of at most
// bound(n) bytes, and returns its size, or 0 when it failed (memory exhausted).
struct PieceCodec {
  void* (*create)();
  void (*destroy)(void* coder);
  std::size_t (*bound)(std::size_t n);
  std::size_t (*compress)(void* coder, const unsigned char* in, std::size_t n, unsigned char* out,
                          std::size_t capacity);
};

// Takes the compressed units in order; returns 0, or -1 when it failed (nothing more is
// written to it then). Called on the caller's thread.
using PieceSink = int (*)(const unsigned char* data, std::size_t n, void* context);

struct Pieces;

// Results of pcs_write and pcs_finish besides 0.
constexpr int kPiecesNoMemory = -1;
constexpr int kPiecesSinkFailed = -2;

// A compressor of pieces of pieceSize bytes on at most threads threads, or null when memory
// is exhausted. Free it with pcs_destroy.
[[nodiscard]] Pieces* pcs_create(const PieceCodec* codec, std::size_t pieceSize, int threads,
                                 PieceSink sink, void* context);
// Takes n bytes. 0, or the first failure (kPiecesNoMemory, kPiecesSinkFailed), which every
// later call returns again.
int pcs_write(Pieces* p, const void* data, std::size_t n);
// Compresses what is left and hands every unit to the sink. Output of no bytes at all is one
// unit of an empty piece, so that it is a valid file of the format. 0 or the first failure.
int pcs_finish(Pieces* p);
// Stops the workers and frees p (null is ignored).
void pcs_destroy(Pieces* p);

}  // namespace tabkit

#endif  // TABLE_PIECES_H_
