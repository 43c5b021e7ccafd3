// compress: compressed table files as ordinary stdio streams.
//
// cmp_openr looks at the first bytes of an input stream and, for gzip, zstd, xz or bzip2 data
// or a zip archive of one file, returns a stream of the decompressed bytes; cmp_openw returns a
// stream that compresses what is written to it, chosen by the ending of the output file's name.
// Both are plain FILE* (made with fopencookie), so the table reader and writer use them unchanged.
// Plain input is handed back as the stream itself, with nothing of it lost, also from pipes.
//
// Reading: concatenated gzip members, zstd frames (skippable frames among them), xz streams and
// bzip2 streams decode as one input (as `cat a.gz b.gz` is read by gzip). A zip archive is read
// when it holds one file (folders and "__MACOSX/" resource forks aside): from a regular file
// by its central directory, so that an archive of several files is refused at once; from a
// pipe by its local headers, where a second file shows only after the first as a read error.
// Corrupt data, a truncated input, options the decoder does not support and read errors of the
// underlying stream set the stream's error indicator (ferror), so a read returns short and the
// reader reports a read error; cmp_error then gives the cause as text. Damage that decodes to
// garbage often fails the parse first, before the decoder reaches a checksum: cmp_verify then
// reads on to the checksum to tell damaged data from a bad table.
//
// Writing: gzip at level 6, zstd at level 3 with a checksum, xz at preset 6 with a CRC64
// check, bzip2 with blocks of 900 kB. gzip, zstd and bzip2 output is cut into pieces of fixed
// size (512 KiB for gzip and zstd, 850,000 bytes for bzip2) compressed independently, each into a
// complete gzip member, zstd frame (with the piece's size in its header) or bzip2 stream, written
// in order: a file of several members (frames, streams), which every reader of the format takes
// as one (table/pieces.h). xz compresses in its multithreaded mode, which is used for every
// thread count (one included). So a given input always compresses to the same bytes whatever the
// thread count. fclose finishes the compressed data and closes the underlying stream; it returns
// non-zero if anything failed on the way (a write error of the underlying stream, a full disk,
// memory exhausted in the encoder), with errno set to the cause where one is known.
//
// A stream made here owns the underlying stream: fclose closes both (the standard streams
// too). A compressed stream is used by one thread at a time, like any stdio stream: any thread,
// as tab_writeall writes it from its worker threads. What else runs, with a thread count
// thr_count() above 1 (read once, when the stream is made):
// - reading: the first read starts a read-ahead thread that reads the underlying stream and
//   decodes into a ring of 8 blocks of 256 KiB, ahead of the reader (table/read_ahead.h);
//   reads take the decoded blocks in order. A decoder's failure reaches the reader (ferror,
//   cmp_error) after every byte decoded before it, as without the thread. fclose stops the
//   thread; if it is waiting for input at that moment, it is left to close the underlying
//   stream itself once its read returns, so that a slow pipe does not hold up the close.
// - writing gzip, zstd and bzip2: up to thr_count() threads, started when the first piece is
//   full, compress the pieces (zstd as independent frames, a coder per thread); at most
//   thr_count() + 2 pieces are held at a time. Output that ends before its first piece is full
//   is compressed on the calling thread.
// - xz: the coder's own threads (also the decoder's) run in the read, write and close calls
//   (and may stay parked between them until fclose).
// All of them touch only the stream's own data. With a thread count of 1 the calling thread
// does all the work, with the same bytes as a result.

#ifndef TABLE_COMPRESS_H_
#define TABLE_COMPRESS_H_

#include <cstddef>  // size_t
#include <cstdio>   // FILE

namespace tabkit {

// Zip is read only.
enum class Codec : int { None = 0, Gzip = 1, Zstd = 2, Xz = 3, Bzip2 = 4, Zip = 5 };

// The codec of a file name by its ending: ".gz" gzip, ".zst" zstd, ".xz" xz, ".bz2" bzip2, else
// None (also for a null name).
Codec cmp_codec(const char* name);

// A stream of the decompressed bytes of raw when raw starts with the magic bytes of gzip
// (1f 8b), zstd (28 b5 2f fd, or a skippable frame 5? 2a 4d 18), xz (fd 37 7a 58 5a 00), bzip2
// ("BZh" and a digit) or zip ("PK" 03 04); else raw itself, positioned where it was (text
// costs one getc and ungetc; text starting with a letter that begins a magic number, a seek
// or, on a pipe, a thin replay layer). Sets *error (if error is not null) to 0; or returns
// null with *error NoMemory (-1) when memory is exhausted, ReadFailed (-3) when reading the
// first bytes or a zip archive's directory failed, or CannotOpen (-2) for a format this does
// not read (Parquet, an Excel workbook, lz4, a zip archive of several files, ...; ErrorCode of
// table/errors.h); raw then stays open and the caller's. With CannotOpen the format's name,
// with ReadFailed the cause if known, goes to why (at most size bytes, if why is not null).
[[nodiscard]] std::FILE* cmp_openr(std::FILE* raw, int* error, char* why = nullptr,
                                   std::size_t size = 0);

// A stream that compresses into raw with the codec cmp_codec(name) gives; raw itself for
// None. Null when memory is exhausted or the encoder cannot start; raw then stays open and
// the caller's.
[[nodiscard]] std::FILE* cmp_openw(std::FILE* raw, const char* name);
// The same with the codec given.
std::FILE* cmp_openwc(std::FILE* raw, Codec codec);

// The codec's name: "gzip", "zstd", "xz", "bzip2", "zip"; "none" for None.
const char* cmp_codecname(Codec codec);

// The codec of an open stream: the one a stream made by cmp_openr or cmp_openw decodes or
// encodes; None for any other stream.
Codec cmp_streamcodec(std::FILE* stream);

// Why a stream made here failed, as text for a message ("gzip data is corrupt (invalid block
// type)", "zstd data ends early", ...); null while nothing has failed and for any other
// stream. The text lives until the stream is closed.
const char* cmp_error(std::FILE* stream);

// After a failed parse of a decompressing stream made by cmp_openr: reads on (discarding at most
// limit decoded bytes) so that the decoder checks the data up to its end, or its next checksum.
// 1: the data ended whole (its checksums held); 0: limit reached first, or not a decompressing
// stream; -1: the decoder found the data damaged (cmp_error says how).
int cmp_verify(std::FILE* stream, std::size_t limit);

}  // namespace tabkit

#endif  // TABLE_COMPRESS_H_
