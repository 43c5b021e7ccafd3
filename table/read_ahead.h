// read_ahead: a thread that produces a stream's bytes ahead of its reader.
//
// A producer function (a decoder) fills blocks on a thread of its own; the blocks reach the
// reader in order through a ring of a few blocks, so that producing overlaps with what the
// reader does with the bytes, and the memory stays bounded (the ring). The end of the bytes and
// a failure of the producer reach the reader after every byte produced before them.
//
// Threads: the producer and its context belong to the read-ahead thread from rah_start until
// rah_read has returned 0 or -1 (the producer has then returned for the last time, and the
// reader may look at the context again) or until rah_close. rah_read and rah_close are called
// by the reader, one thread at a time.

#ifndef TABLE_READ_AHEAD_H_
#define TABLE_READ_AHEAD_H_

#include <sys/types.h>  // ssize_t

#include <cstddef>  // size_t

namespace tabkit {

// Fills out[0, size) as far as it can: the number of bytes (more than 0), 0 at the end, -1 when
// it failed. After 0 or -1 it is not called again.
using Producer = ssize_t (*)(void* context, char* out, std::size_t size);
// Frees the producer's context; its result is rah_close's.
using Release = int (*)(void* context);

struct ReadAhead;

// Starts the thread with a ring of blocks blocks of blockSize bytes; null when memory is
// exhausted or no thread can be started (the caller then runs the producer itself).
[[nodiscard]] ReadAhead* rah_start(Producer produce, void* context, std::size_t blockSize,
                                   int blocks);
// Up to size bytes, in the producer's order: their number, 0 at the end, -1 when the producer
// failed. Waits for the producer when no byte is ready.
ssize_t rah_read(ReadAhead* ra, char* out, std::size_t size);
// Stops the thread and calls release(context), then frees ra. When the producer is in the middle
// of a call (waiting for its own input, perhaps a slow pipe), the thread is left to finish that
// call and to release the context itself, and this returns 0 at once; else release's result.
int rah_close(ReadAhead* ra, Release release);

}  // namespace tabkit

#endif  // TABLE_READ_AHEAD_H_
