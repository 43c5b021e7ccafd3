// compress: compressed table files as ordinary stdio streams.
//
// cmp_openr looks at the first bytes of an input stream and, for gzip, zstd or xz data,
// returns a stream of the decompressed bytes; cmp_openw returns a stream that compresses what
// is written to it, chosen by the ending of the output file's name. Both are plain FILE*
// (made with fopencookie), so the table reader and writer use them unchanged. Plain input is
// handed back as the stream itself, with nothing of it lost, also from pipes.
//
// Reading: concatenated gzip members, zstd frames and xz streams decode as one input (as
// `cat a.gz b.gz` is read by gzip). Corrupt data, a truncated input, options the decoder does
// not support and read errors of the underlying stream set the stream's error indicator
// (ferror), so a read returns short and the reader reports a read error; cmp_error then
// gives the cause as text.
//
// Writing: gzip at level 6, zstd at level 3 with a checksum, xz at preset 6 with a CRC64
// check. zstd and xz compress with thr_count() threads in their multithreaded modes, which
// are used for every thread count (one included), so a given input always compresses to the
// same bytes whatever the thread count. fclose finishes the compressed data and closes the
// underlying stream; it returns non-zero if anything failed on the way (a write error of the
// underlying stream, a full disk, memory exhausted in the encoder), with errno set to the
// cause where one is known.
//
// A stream made here owns the underlying stream: fclose closes both (the standard streams
// too). A compressed stream is used by one thread at a time, like any stdio stream: any thread,
// as tab_writeall writes it from its worker threads. The coders' own threads (xz, zstd) run in
// the read, write and close calls (and may stay parked between them until fclose); they touch
// only the stream's data. Their number, thr_count(), is read once, when the stream is made.

#ifndef TABLE_COMPRESS_H_
#define TABLE_COMPRESS_H_

#include <cstdio>  // FILE

namespace tabkit {

enum class Codec : int { None = 0, Gzip = 1, Zstd = 2, Xz = 3 };

// The codec of a file name by its ending: ".gz" gzip, ".zst" zstd, ".xz" xz, else None (also
// for a null name).
Codec cmp_codec(const char* name);

// A stream of the decompressed bytes of raw when raw starts with the gzip (1f 8b), zstd
// (28 b5 2f fd) or xz (fd 37 7a 58 5a 00) magic bytes; else raw itself, positioned where it
// was (plain input costs one getc and ungetc, rarely a seek or a thin replay layer on a pipe).
// Sets *error (if error is not null) to 0; or returns null with *error NoMemory (-1) when
// memory is exhausted, or ReadFailed (-3) when reading the first bytes failed (ErrorCode of
// table/errors.h); raw then stays open and the caller's.
[[nodiscard]] std::FILE* cmp_openr(std::FILE* raw, int* error);

// A stream that compresses into raw with the codec cmp_codec(name) gives; raw itself for
// None. Null when memory is exhausted or the encoder cannot start; raw then stays open and
// the caller's.
[[nodiscard]] std::FILE* cmp_openw(std::FILE* raw, const char* name);
// The same with the codec given.
std::FILE* cmp_openwc(std::FILE* raw, Codec codec);

// The codec of an open stream: the one a stream made by cmp_openr or cmp_openw decodes or
// encodes; None for any other stream.
Codec cmp_streamcodec(std::FILE* stream);

// Why a stream made here failed, as text for a message ("gzip data is corrupt (invalid block
// type)", "zstd data ends early", ...); null while nothing has failed and for any other
// stream. The text lives until the stream is closed.
const char* cmp_error(std::FILE* stream);

}  // namespace tabkit

#endif  // TABLE_COMPRESS_H_
