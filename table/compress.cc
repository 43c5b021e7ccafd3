// compress: gzip, zstd, xz and bzip2 streams and single-file zip archives behind fopencookie.
//
// A Stream is the cookie of one stdio stream. Reading, it holds a block of compressed bytes
// from the underlying stream (the magic bytes cmp_openr peeked at come first) and decodes from
// it: on one thread straight into the buffer the stdio layer passes (for the reader's 64 KiB
// requests the reader's own buffer), with a read-ahead thread into its ring of blocks, from
// which the reads copy. While the read-ahead thread runs it alone touches the decoder's part of
// the Stream (the codec, the block, the failure); the reader sees the failure (`shown`) once
// the thread has stopped. Writing, the stdio layer hands over 64 KiB at a time; xz's output
// collects in the block and goes to the underlying stream when it is full and when the stream
// is closed, gzip's, zstd's and bzip2's goes from the pieces straight to it. The first failure
// is kept in the Stream as text and makes every later read or write fail, so an error is never
// followed by data that looks whole.
//
// A zip archive is read through libarchive, which takes its compressed bytes through callbacks
// from the same block; a regular file is read by its central directory (seeking), a pipe by the
// local headers as they come. Zip reading is looked at before it starts (its files counted), so
// that an archive of several files is refused before any byte of it is delivered.
//
// Live Streams are kept in a list so that cmp_error and cmp_streamcodec can find a stream's
// cookie, which stdio does not give back.

#include "table/compress.h"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <lzma.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "table/errors.h"
#include "table/pieces.h"
#include "table/read_ahead.h"
#include "util/memory.h"
#include "util/threads.h"

namespace tabkit {

namespace {

using namespace std::string_view_literals;

constexpr std::size_t kBlockSize = std::size_t{1} << 17;   // compressed bytes held at a time
constexpr std::size_t kStdioSize = std::size_t{1} << 16;   // stdio buffer of a writing stream
constexpr std::size_t kMaxStep = std::size_t{1} << 30;     // at most this much per codec call
constexpr std::size_t kAheadBlock = std::size_t{1} << 18;  // decoded bytes handed over at a time
constexpr int kAheadBlocks = 8;                            // blocks decoded ahead at most
constexpr int kGzipLevel = 6;
constexpr std::size_t kGzipPiece = std::size_t{1} << 19;  // input bytes of one gzip member
constexpr int kZstdLevel = 3;
constexpr std::size_t kZstdPiece = std::size_t{1} << 19;  // input bytes of one zstd frame
constexpr std::uint32_t kXzPreset = 6;
constexpr int kBzip2BlockSize = 9;  // in 100 kB
// Input bytes of one bzip2 stream: a block holds 899,981 bytes after the encoder's run-length
// step, which lengthens runs of four equal bytes; the margin keeps a piece in one block.
constexpr std::size_t kBzip2Piece = 850000;

constexpr int kNoMemory = err_code(ErrorCode::NoMemory);
constexpr int kReadFailed = err_code(ErrorCode::ReadFailed);
constexpr int kCannotOpen = err_code(ErrorCode::CannotOpen);

struct Stream {
  std::FILE* raw = nullptr;   // underlying stream, owned
  std::FILE* self = nullptr;  // the stream made over this cookie
  Stream* next = nullptr;     // list of live streams
  Codec codec = Codec::None;  // None: plain input with peeked bytes to replay
  bool writing = false;
  bool rawEnd = false;            // reading: the underlying stream has no more bytes
  bool done = false;              // reading: the compressed data ended cleanly
  bool between = false;           // gzip reading: a member ended, another may follow
  int savedErrno = 0;             // errno of the first failure
  const char* error = nullptr;    // the first failure as text (points into message)
  inflate_state* gzIn = nullptr;  // gzip reading
  Pieces* pieces = nullptr;       // gzip, zstd and bzip2 writing
  ZSTD_DCtx* zstdIn = nullptr;
  std::size_t zstdLeft = 1;  // last zstd decoder result: 0 at the end of a frame
  lzma_stream xz = LZMA_STREAM_INIT;
  bz_stream bz{};
  bool bzStarted = false;             // bz holds a started encoder or decoder
  struct archive* archive = nullptr;  // zip reading
  bool seekable = false;              // zip reading: raw is a regular file, read by seeking
  unsigned char* block = nullptr;  // compressed bytes: [pos, end) to decode, or [0, end) to write
  std::size_t pos = 0;
  std::size_t end = 0;
  char* stdioBuffer = nullptr;  // writing
  int threads = 1;              // thr_count() when the stream was made
  ReadAhead* ahead = nullptr;   // reading: the decoding thread, once started
  bool aheadTried = false;      // reading: rah_start was called
  const char* shown = nullptr;  // reading ahead: error as the reader has reached it
  char message[160] = {};
};

std::mutex g_lock;
Stream* g_streams = nullptr;  // live streams, guarded by g_lock

void enlist(Stream* s) {
  std::lock_guard<std::mutex> hold(g_lock);
  s->next = g_streams;
  g_streams = s;
}

void delist(Stream* s) {
  std::lock_guard<std::mutex> hold(g_lock);
  for (Stream** p = &g_streams; *p; p = &(*p)->next) {
    if (*p == s) {
      *p = s->next;
      return;
    }
  }
}

const char* codec_name(Codec codec) {
  switch (codec) {
    case Codec::Gzip: return "gzip";
    case Codec::Zstd: return "zstd";
    case Codec::Xz: return "xz";
    case Codec::Bzip2: return "bzip2";
    case Codec::Zip: return "zip";
    case Codec::None: break;
  }
  return "input";
}

// Records the first failure (later ones keep it) and returns -1.
[[gnu::format(printf, 3, 4)]] int fail(Stream* s, int errnum, const char* format, ...) {
  if (!s->error) {
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(s->message, sizeof s->message, format, args);
    va_end(args);
    s->error = s->message;
    s->savedErrno = errnum;
  }
  return -1;
}

int fail_memory(Stream* s) {
  return fail(s, ENOMEM, "not enough memory for %s data", codec_name(s->codec));
}

// ---- Reading ----------------------------------------------------------------------------------

// Takes the next block of compressed bytes; called when [pos, end) is used up.
int fill(Stream* s) {
  std::size_t n = std::fread(s->block, 1, kBlockSize, s->raw);
  s->pos = 0;
  s->end = n;
  if (n < kBlockSize) {
    if (std::ferror(s->raw)) {
      int errnum = errno ? errno : EIO;
      return fail(s, errnum, "cannot read the %s data (%s)", codec_name(s->codec),
                  std::strerror(errnum));
    }
    s->rawEnd = true;
  }
  return 0;
}

bool used_up(const Stream* s) { return s->pos == s->end && s->rawEnd; }

// One decoder call into out[*produced, size); each returns 0 (go on, also when done was set)
// or -1 (failed). A call that can make no progress with bytes left is corrupt data, so the
// caller's loop always ends.
// The decoder's findings, in the words gzip users know.
const char* isal_error_text(int r) {
  switch (r) {
    case ISAL_INVALID_BLOCK: return "invalid block";
    case ISAL_INVALID_SYMBOL: return "invalid code";
    case ISAL_INVALID_LOOKBACK: return "invalid distance too far back";
    case ISAL_INVALID_WRAPPER: return "incorrect header check";
    case ISAL_UNSUPPORTED_METHOD: return "unknown compression method";
    case ISAL_INCORRECT_CHECKSUM: return "incorrect data check";
    default: return "invalid data";
  }
}

void gzip_restart(inflate_state* st) {
  isal_inflate_reset(st);
  st->crc_flag = ISAL_GZIP;  // the gzip header and trailer, CRC-32 and length checked
}

int gzip_step(Stream* s, char* out, std::size_t size, std::size_t* produced) {
  inflate_state* st = s->gzIn;
  if (s->between) {
    if (s->pos == s->end) {
      s->done = s->rawEnd;
      return 0;
    }
    if (s->block[s->pos] != 0x1f) return fail(s, EIO, "gzip data is followed by other data");
    gzip_restart(st);
    s->between = false;
  }
  const std::size_t space = std::min(size - *produced, kMaxStep);
  const std::size_t before = s->pos;
  st->next_in = s->block + s->pos;
  st->avail_in = static_cast<std::uint32_t>(s->end - s->pos);
  st->next_out = reinterpret_cast<std::uint8_t*>(out + *produced);
  st->avail_out = static_cast<std::uint32_t>(space);
  const int r = isal_inflate(st);
  s->pos = s->end - st->avail_in;
  *produced += space - st->avail_out;
  if (r < 0) return fail(s, EIO, "gzip data is corrupt (%s)", isal_error_text(r));
  if (st->block_state == ISAL_BLOCK_FINISH) {
    // Members may follow one another, as in `cat a.gz b.gz`.
    s->between = true;
    return 0;
  }
  if (s->pos != before || st->avail_out != space) return 0;
  if (used_up(s)) return fail(s, EIO, "gzip data ends early");
  if (s->pos == s->end) return 0;
  return fail(s, EIO, "gzip data is corrupt (no progress)");
}

int zstd_step(Stream* s, char* out, std::size_t size, std::size_t* produced) {
  if (used_up(s) && s->zstdLeft == 0) {  // every frame decoded and flushed
    s->done = true;
    return 0;
  }
  ZSTD_inBuffer in{s->block, s->end, s->pos};
  ZSTD_outBuffer to{out + *produced, size - *produced, 0};
  std::size_t r = ZSTD_decompressStream(s->zstdIn, &to, &in);
  bool progress = in.pos != s->pos || to.pos != 0;
  s->pos = in.pos;
  *produced += to.pos;
  if (ZSTD_isError(r)) {
    switch (ZSTD_getErrorCode(r)) {
      case ZSTD_error_memory_allocation: return fail_memory(s);
      case ZSTD_error_frameParameter_windowTooLarge:
        return fail(s, EIO, "zstd data needs a window larger than this decoder allows");
      case ZSTD_error_frameParameter_unsupported:
      case ZSTD_error_version_unsupported:
        return fail(s, EIO, "zstd data uses options this decoder does not support (%s)",
                    ZSTD_getErrorName(r));
      default: return fail(s, EIO, "zstd data is corrupt (%s)", ZSTD_getErrorName(r));
    }
  }
  if (progress) {
    s->zstdLeft = r;
    return 0;
  }
  if (used_up(s)) return fail(s, EIO, "zstd data ends early");
  if (s->pos == s->end) return 0;
  return fail(s, EIO, "zstd data is corrupt (no progress)");
}

int xz_step(Stream* s, char* out, std::size_t size, std::size_t* produced) {
  std::size_t space = size - *produced;
  s->xz.next_in = s->block + s->pos;
  s->xz.avail_in = s->end - s->pos;
  s->xz.next_out = reinterpret_cast<std::uint8_t*>(out + *produced);
  s->xz.avail_out = space;
  // Concatenated streams: the decoder learns the end of the input from LZMA_FINISH.
  lzma_ret r = lzma_code(&s->xz, used_up(s) ? LZMA_FINISH : LZMA_RUN);
  s->pos = s->end - s->xz.avail_in;
  *produced += space - s->xz.avail_out;
  switch (r) {
    case LZMA_OK: return 0;
    case LZMA_STREAM_END: s->done = true; return 0;
    case LZMA_BUF_ERROR:
      if (used_up(s)) return fail(s, EIO, "xz data ends early");
      return fail(s, EIO, "xz data is corrupt (no progress)");
    case LZMA_MEM_ERROR: return fail_memory(s);
    case LZMA_MEMLIMIT_ERROR: return fail(s, ENOMEM, "xz data needs more memory than allowed");
    case LZMA_FORMAT_ERROR: return fail(s, EIO, "xz data is followed by other data");
    case LZMA_OPTIONS_ERROR:
      return fail(s, EIO, "xz data uses options this decoder does not support");
    case LZMA_DATA_ERROR: return fail(s, EIO, "xz data is corrupt");
    default: return fail(s, EIO, "xz decoder failed (code %d)", static_cast<int>(r));
  }
}

int bzip2_step(Stream* s, char* out, std::size_t size, std::size_t* produced) {
  if (s->between) {  // streams may follow one another, as parallel compressors write them
    if (s->pos == s->end) {
      s->done = s->rawEnd;
      return 0;
    }
    if (s->block[s->pos] != 'B') return fail(s, EIO, "bzip2 data is followed by other data");
    BZ2_bzDecompressEnd(&s->bz);
    s->bzStarted = false;
    s->bz = bz_stream{};
    if (BZ2_bzDecompressInit(&s->bz, 0, 0) != BZ_OK) return fail_memory(s);
    s->bzStarted = true;
    s->between = false;
  }
  std::size_t space = std::min(size - *produced, kMaxStep);
  s->bz.next_in = reinterpret_cast<char*>(s->block + s->pos);
  s->bz.avail_in = static_cast<unsigned>(s->end - s->pos);
  s->bz.next_out = out + *produced;
  s->bz.avail_out = static_cast<unsigned>(space);
  int r = BZ2_bzDecompress(&s->bz);
  std::size_t before = s->pos;
  s->pos = s->end - s->bz.avail_in;
  *produced += space - s->bz.avail_out;
  switch (r) {
    case BZ_OK:
      if (s->pos != before || s->bz.avail_out != space) return 0;
      if (used_up(s)) return fail(s, EIO, "bzip2 data ends early");
      return 0;
    case BZ_STREAM_END: s->between = true; return 0;
    case BZ_MEM_ERROR: return fail_memory(s);
    case BZ_DATA_ERROR_MAGIC: return fail(s, EIO, "bzip2 data is corrupt (bad stream header)");
    case BZ_DATA_ERROR: return fail(s, EIO, "bzip2 data is corrupt (bad block or checksum)");
    default: return fail(s, EIO, "bzip2 decoder failed (code %d)", r);
  }
}

// Zip: the entries a table is not read from (folders, the resource forks some archivers add).
bool ignorable(struct archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  if (archive_entry_filetype(entry) == AE_IFDIR) return true;
  if (!name) return false;
  const std::size_t n = std::strlen(name);
  return (n > 0 && name[n - 1] == '/') || std::strncmp(name, "__MACOSX/", 9) == 0;
}

int fail_archive(Stream* s, struct archive* a) {
  const char* text = archive_error_string(a);
  return fail(s, EIO, "zip data is corrupt (%s)", text ? text : "unreadable archive");
}

// The next entry to read, past ignorable ones: 1 found, 0 end of the archive, -1 failed.
int next_file(Stream* s, struct archive* a, struct archive_entry** entry) {
  for (;;) {
    int r = archive_read_next_header(a, entry);
    if (r == ARCHIVE_EOF) return 0;
    if (r < ARCHIVE_WARN) return fail_archive(s, a);
    if (!ignorable(*entry)) return 1;
  }
}

int zip_step(Stream* s, char* out, std::size_t size, std::size_t* produced) {
  la_ssize_t n =
      archive_read_data(s->archive, out + *produced, std::min(size - *produced, kMaxStep));
  if (n > 0) {
    *produced += static_cast<std::size_t>(n);
    return 0;
  }
  if (n < 0) return fail_archive(s, s->archive);
  // The file ended: on a pipe, the archive is known to hold no other only now.
  struct archive_entry* entry = nullptr;
  int r = next_file(s, s->archive, &entry);
  if (r == 1)
    return fail(s, EIO, "unsupported file format: zip archive of more than one file (%s)",
                archive_entry_pathname(entry));
  s->done = r == 0;
  return r;
}

// Plain input whose first bytes were taken from a pipe: those bytes, then the rest as it comes.
ssize_t replay(Stream* s, char* out, std::size_t size) {
  if (s->pos < s->end) {
    std::size_t n = std::min(size, s->end - s->pos);
    std::memcpy(out, s->block + s->pos, n);
    s->pos += n;
    return static_cast<ssize_t>(n);
  }
  std::size_t n = std::fread(out, 1, size, s->raw);
  if (n == 0 && std::ferror(s->raw)) {
    if (!errno) errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(n);
}

// Decodes into out[0, size) as far as the data goes: the number of bytes, 0 at the end, -1 when
// decoding failed (s->error says why). Runs on the read-ahead thread when there is one.
ssize_t decode(void* cookie, char* out, std::size_t size) {
  auto* s = static_cast<Stream*>(cookie);
  std::size_t produced = 0;
  while (produced < size && !s->done && !s->error) {
    // libarchive takes the zip bytes through its own callbacks.
    if (s->codec != Codec::Zip && s->pos == s->end && !s->rawEnd && fill(s) < 0) break;
    switch (s->codec) {
      case Codec::Gzip: gzip_step(s, out, size, &produced); break;
      case Codec::Zstd: zstd_step(s, out, size, &produced); break;
      case Codec::Xz: xz_step(s, out, size, &produced); break;
      case Codec::Bzip2: bzip2_step(s, out, size, &produced); break;
      case Codec::Zip: zip_step(s, out, size, &produced); break;
      case Codec::None: break;
    }
  }
  // Bytes decoded before a failure are delivered; the failure shows on the next call.
  if (produced > 0) return static_cast<ssize_t>(produced);
  return s->error ? -1 : 0;
}

ssize_t read_stream(void* cookie, char* out, std::size_t size) {
  auto* s = static_cast<Stream*>(cookie);
  if (s->codec == Codec::None) return replay(s, out, size);
  if (!s->ahead && !s->aheadTried && s->threads > 1) {
    // Started by the first read, so that a stream opened and closed unread costs no thread;
    // without one (no memory, no thread) this thread decodes.
    s->aheadTried = true;
    s->ahead = rah_start(decode, s, kAheadBlock, kAheadBlocks);
  }
  ssize_t n;
  if (s->ahead) {
    n = rah_read(s->ahead, out, size);
    if (n < 0) s->shown = s->error;  // the decoder has stopped: its failure may be read
  } else {
    n = decode(s, out, size);
  }
  if (n < 0) errno = s->savedErrno;
  return n;
}

// ---- Writing ----------------------------------------------------------------------------------

// Writes the compressed bytes collected so far to the underlying stream.
int drain(Stream* s) {
  if (s->end == 0) return 0;
  std::size_t n = std::fwrite(s->block, 1, s->end, s->raw);
  if (n < s->end) {
    int errnum = errno ? errno : EIO;
    return fail(s, errnum, "cannot write the %s data (%s)", codec_name(s->codec),
                std::strerror(errnum));
  }
  s->end = 0;
  return 0;
}

// gzip members of pieces compressed on several threads (table/pieces.h).
void* gzip_coder() { return libdeflate_alloc_compressor(kGzipLevel); }
void gzip_free_coder(void* coder) {
  libdeflate_free_compressor(static_cast<libdeflate_compressor*>(coder));
}
std::size_t gzip_bound(std::size_t n) { return libdeflate_gzip_compress_bound(nullptr, n); }
std::size_t gzip_member(void* coder, const unsigned char* in, std::size_t n, unsigned char* out,
                        std::size_t capacity) {
  // The header holds no name and no time stamp: the output depends on the data alone.
  return libdeflate_gzip_compress(static_cast<libdeflate_compressor*>(coder), in, n, out, capacity);
}
constexpr PieceCodec kGzipMembers{gzip_coder, gzip_free_coder, gzip_bound, gzip_member};

// The pieces' sink: the members (gzip), frames (zstd) or streams (bzip2) straight to the
// underlying stream.
int write_raw(const unsigned char* data, std::size_t n, void* context) {
  auto* s = static_cast<Stream*>(context);
  if (std::fwrite(data, 1, n, s->raw) == n) return 0;
  const int errnum = errno ? errno : EIO;
  return fail(s, errnum, "cannot write the %s data (%s)", codec_name(s->codec),
              std::strerror(errnum));
}

// Feeds n bytes to the encoder; with finish, ends the compressed data instead (n is 0). gzip,
// zstd and bzip2, compressed in pieces.
int pieces_encode(Stream* s, const unsigned char* in, std::size_t n, bool finish) {
  const int r = finish ? pcs_finish(s->pieces) : pcs_write(s->pieces, in, n);
  if (r == kPiecesNoMemory) return fail_memory(s);
  return r == 0 ? 0 : -1;  // a failed write is recorded by write_raw
}

// zstd frames of pieces compressed on several threads, each with its content size (the
// piece's length) in the header and a checksum at its end.
void* zstd_coder() {
  ZSTD_CCtx* coder = ZSTD_createCCtx();
  if (coder && (ZSTD_isError(ZSTD_CCtx_setParameter(coder, ZSTD_c_compressionLevel, kZstdLevel)) ||
                ZSTD_isError(ZSTD_CCtx_setParameter(coder, ZSTD_c_checksumFlag, 1)))) {
    ZSTD_freeCCtx(coder);
    return nullptr;
  }
  return coder;
}
void zstd_free_coder(void* coder) { ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(coder)); }
std::size_t zstd_bound(std::size_t n) { return ZSTD_compressBound(n); }
std::size_t zstd_frame(void* coder, const unsigned char* in, std::size_t n, unsigned char* out,
                       std::size_t capacity) {
  // ZSTD_compress2 keeps the context's parameters (ZSTD_compressCCtx would drop the checksum).
  const std::size_t r = ZSTD_compress2(static_cast<ZSTD_CCtx*>(coder), out, capacity, in, n);
  return ZSTD_isError(r) ? 0 : r;
}
constexpr PieceCodec kZstdFrames{zstd_coder, zstd_free_coder, zstd_bound, zstd_frame};

int xz_encode(Stream* s, const unsigned char* in, std::size_t n, bool finish) {
  s->xz.next_in = in;
  s->xz.avail_in = n;
  for (;;) {
    if (s->end == kBlockSize && drain(s) < 0) return -1;
    s->xz.next_out = s->block + s->end;
    s->xz.avail_out = kBlockSize - s->end;
    lzma_ret r = lzma_code(&s->xz, finish ? LZMA_FINISH : LZMA_RUN);
    s->end = kBlockSize - s->xz.avail_out;
    if (r == LZMA_STREAM_END) return 0;
    if (r == LZMA_MEM_ERROR) return fail_memory(s);
    if (r != LZMA_OK) return fail(s, EIO, "xz encoder failed (code %d)", static_cast<int>(r));
    if (!finish && s->xz.avail_in == 0) return 0;
  }
}

// bzip2 streams of pieces compressed on several threads, one block each.
void* bzip2_coder() {
  static char none;  // BZ2_bzBuffToBuffCompress keeps no state between calls
  return &none;
}
void bzip2_free_coder(void*) {}
std::size_t bzip2_bound(std::size_t n) { return n + n / 100 + 600; }
std::size_t bzip2_stream(void*, const unsigned char* in, std::size_t n, unsigned char* out,
                         std::size_t capacity) {
  auto size = static_cast<unsigned>(capacity);
  const int r = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out), &size,
                                         const_cast<char*>(reinterpret_cast<const char*>(in)),
                                         static_cast<unsigned>(n), kBzip2BlockSize, 0, 0);
  return r == BZ_OK ? size : 0;
}
constexpr PieceCodec kBzip2Streams{bzip2_coder, bzip2_free_coder, bzip2_bound, bzip2_stream};

int encode(Stream* s, const unsigned char* in, std::size_t n, bool finish) {
  switch (s->codec) {
    case Codec::Gzip:
    case Codec::Zstd:
    case Codec::Bzip2: return pieces_encode(s, in, n, finish);
    case Codec::Xz: return xz_encode(s, in, n, finish);
    case Codec::Zip:
    case Codec::None: break;
  }
  return -1;
}

ssize_t write_stream(void* cookie, const char* data, std::size_t size) {
  auto* s = static_cast<Stream*>(cookie);
  const auto* in = reinterpret_cast<const unsigned char*>(data);
  for (std::size_t done = 0; done < size && !s->error;) {
    std::size_t n = std::min(size - done, kMaxStep);
    if (encode(s, in + done, n, false) < 0) break;
    done += n;
  }
  if (s->error) {
    errno = s->savedErrno;
    return -1;
  }
  return static_cast<ssize_t>(size);
}

// ---- Life cycle -------------------------------------------------------------------------------

void free_stream(Stream* s) {
  switch (s->codec) {
    case Codec::Gzip:
      pcs_destroy(s->pieces);
      mem_free(s->gzIn);
      break;
    case Codec::Zstd:
      pcs_destroy(s->pieces);
      ZSTD_freeDCtx(s->zstdIn);
      break;
    case Codec::Xz: lzma_end(&s->xz); break;
    case Codec::Bzip2:
      pcs_destroy(s->pieces);
      if (s->bzStarted) BZ2_bzDecompressEnd(&s->bz);
      break;
    case Codec::Zip:
      if (s->archive) archive_read_free(s->archive);
      break;
    case Codec::None: break;
  }
  mem_free(s->block);
  mem_free(s->stdioBuffer);
  s->~Stream();
  mem_free(s);
}

// Closes the underlying stream and frees s; result -1 (a failure before) or 0. 0, or -1 with
// errno set to the cause.
int finish_stream(Stream* s, int result) {
  // Closing the underlying stream flushes it: a full disk often shows only here.
  if (std::fclose(s->raw) != 0 && result == 0) {
    int errnum = errno ? errno : EIO;
    result = -1;
    fail(s, errnum, "cannot write the %s data (%s)", codec_name(s->codec), std::strerror(errnum));
  }
  int errnum = s->savedErrno;
  free_stream(s);
  if (result != 0) errno = errnum;
  return result;
}

int release_stream(void* cookie) { return finish_stream(static_cast<Stream*>(cookie), 0); }

int close_stream(void* cookie) {
  auto* s = static_cast<Stream*>(cookie);
  delist(s);
  if (ReadAhead* ahead = s->ahead) {
    s->ahead = nullptr;
    return rah_close(ahead, release_stream);
  }
  int result = 0;
  if (s->writing) {
    if (s->error || encode(s, nullptr, 0, true) < 0 || drain(s) < 0) result = -1;
  }
  return finish_stream(s, result);
}

Stream* new_stream(std::FILE* raw, Codec codec, bool writing) {
  void* memory = mem_malloc(sizeof(Stream));
  if (!memory) return nullptr;
  auto* s = new (memory) Stream;
  s->raw = raw;
  s->codec = codec;
  s->writing = writing;
  s->block = static_cast<unsigned char*>(mem_malloc(kBlockSize));
  if (!s->block) {
    free_stream(s);
    return nullptr;
  }
  return s;
}

// Makes the stdio stream over s and lists it; frees s on failure.
std::FILE* open_stream(Stream* s) {
  cookie_io_functions_t io{};
  io.close = close_stream;
  if (s->writing) {
    io.write = write_stream;
  } else {
    io.read = read_stream;
  }
  std::FILE* f = fopencookie(s, s->writing ? "w" : "r", io);
  if (!f) {
    free_stream(s);
    return nullptr;
  }
  // Writes reach the encoder in 64 KiB pieces (a failed setvbuf leaves stdio's own buffer).
  if (s->writing) static_cast<void>(setvbuf(f, s->stdioBuffer, _IOFBF, kStdioSize));
  s->self = f;
  enlist(s);
  return f;
}

std::uint64_t memory_for_threads() {
  std::uint64_t physical = lzma_physmem();
  return physical ? physical / 4 : std::uint64_t{1} << 30;
}

int start_decoder(Stream* s) {
  switch (s->codec) {
    case Codec::Gzip:
      if (!(s->gzIn = static_cast<inflate_state*>(mem_malloc(sizeof(inflate_state))))) return -1;
      isal_inflate_init(s->gzIn);
      gzip_restart(s->gzIn);
      return 0;
    case Codec::Zstd: return (s->zstdIn = ZSTD_createDCtx()) ? 0 : -1;
    case Codec::Xz: {
      int threads = thr_count();
      if (threads <= 1)
        return lzma_stream_decoder(&s->xz, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK ? 0 : -1;
      // The threaded decoder gives the same bytes and the same errors as the single one.
      lzma_mt mt{};
      mt.flags = LZMA_CONCATENATED;
      mt.threads = static_cast<std::uint32_t>(threads);
      mt.memlimit_threading = memory_for_threads();
      mt.memlimit_stop = UINT64_MAX;
      return lzma_stream_decoder_mt(&s->xz, &mt) == LZMA_OK ? 0 : -1;
    }
    case Codec::Bzip2:
      s->bzStarted = BZ2_bzDecompressInit(&s->bz, 0, 0) == BZ_OK;
      return s->bzStarted ? 0 : -1;
    case Codec::Zip:  // started by open_zip
    case Codec::None: break;
  }
  return 0;
}

int start_encoder(Stream* s) {
  switch (s->codec) {
    case Codec::Gzip:
      // Independent members of fixed pieces of the input, the same for every thread count.
      s->pieces = pcs_create(&kGzipMembers, kGzipPiece, thr_count(), write_raw, s);
      return s->pieces ? 0 : -1;
    case Codec::Zstd:
      // Independent frames of fixed pieces, like the gzip members.
      s->pieces = pcs_create(&kZstdFrames, kZstdPiece, thr_count(), write_raw, s);
      return s->pieces ? 0 : -1;
    case Codec::Xz: {
      // The threaded encoder cuts the input into blocks of a size set by the preset, not by
      // the thread count, so every thread count gives the same bytes. Threads beyond a
      // quarter of the memory are not used (each holds a block and an encoder).
      lzma_mt mt{};
      mt.preset = kXzPreset;
      mt.check = LZMA_CHECK_CRC64;
      mt.threads = static_cast<std::uint32_t>(std::clamp(thr_count(), 1, 1024));
      std::uint64_t limit = memory_for_threads();
      while (mt.threads > 1 && lzma_stream_encoder_mt_memusage(&mt) > limit) --mt.threads;
      return lzma_stream_encoder_mt(&s->xz, &mt) == LZMA_OK ? 0 : -1;
    }
    case Codec::Bzip2:
      // Streams of one block of 900 kB each (the usual block size; the default work factor).
      s->pieces = pcs_create(&kBzip2Streams, kBzip2Piece, thr_count(), write_raw, s);
      return s->pieces ? 0 : -1;
    case Codec::Zip:
    case Codec::None: break;
  }
  return 0;
}

// Formats recognised by their first bytes. codec None: a format this does not read, named in
// the refusal. The bzip2 entries hold the block size digit '9'; detect takes any of 1 to 9.
struct Signature {
  std::string_view magic;
  Codec codec;
  const char* name;
};
constexpr Signature kSignatures[] = {
    {"\x1f\x8b"sv, Codec::Gzip, "gzip"},
    {"\x28\xb5\x2f\xfd"sv, Codec::Zstd, "zstd"},
    {"\xfd"
     "7zXZ\0"sv,
     Codec::Xz, "xz"},
    {"BZh91AY&SY"sv, Codec::Bzip2, "bzip2"},
    {"BZh9\x17\x72\x45\x38\x50\x90"sv, Codec::Bzip2, "bzip2"},  // an empty stream
    {"PK\x03\x04"sv, Codec::Zip, "zip"},
    {"PK\x05\x06"sv, Codec::None, "zip archive without a file"},
    {"PK\x07\x08"sv, Codec::Zip, "zip"},  // a split archive's first part
    {"\x1f\x9d"sv, Codec::None, "compress (.Z)"},
    {"\x04\x22\x4d\x18"sv, Codec::None, "lz4"},
    {"LZIP\x01"sv, Codec::None, "lzip"},
    {"7z\xbc\xaf\x27\x1c"sv, Codec::None, "7z archive"},
    {"Rar!\x1a\x07"sv, Codec::None, "RAR archive"},
    {"PAR1\x15"sv, Codec::None, "Parquet"},
    {"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"sv, Codec::None,
     "OLE2 compound document (an Excel 97-2003 workbook?)"},
    {"ARROW1\0\0"sv, Codec::None, "Arrow IPC (Feather)"},
    {"Obj\x01"sv, Codec::None, "Avro"},
    {"\x89HDF\r\n\x1a\n"sv, Codec::None, "HDF5"},
    {"SQLite format 3\0"sv, Codec::None, "SQLite database"},
    {"\x93NUMPY"sv, Codec::None, "NumPy array"},
    {"\x80\x02"sv, Codec::None, "Python pickle"},
    {"\x80\x03"sv, Codec::None, "Python pickle"},
    {"\x80\x04"sv, Codec::None, "Python pickle"},
    {"\x80\x05"sv, Codec::None, "Python pickle"},
    {"%PDF-"sv, Codec::None, "PDF"},
};
constexpr std::size_t kPeek = 16;  // the longest magic number

constexpr bool is_skippable_zstd(const unsigned char* head, std::size_t n) {
  // Skippable frames (magic 0x184d2a50 to 0x184d2a5f, little-endian) may come first, as
  // parallel zstd compressors write them; the decoder steps over them.
  return n >= 4 && (head[0] & 0xf0) == 0x50 && head[1] == 0x2a && head[2] == 0x4d &&
         head[3] == 0x18;
}

// The signature the first n bytes match, or null (plain input).
const Signature* detect(const unsigned char* head, std::size_t n) {
  static constexpr Signature kSkippable{"", Codec::Zstd, "zstd"};
  if (is_skippable_zstd(head, n)) return &kSkippable;
  for (const Signature& sig : kSignatures) {
    const std::string_view magic = sig.magic;
    if (n < magic.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < magic.size() && match; ++i) {
      const unsigned char want = static_cast<unsigned char>(magic[i]);
      const bool level = sig.codec == Codec::Bzip2 && i == 3;  // the block size digit
      match = level ? head[i] >= '1' && head[i] <= '9' : head[i] == want;
    }
    if (match) return &sig;
  }
  return nullptr;
}

// Whether input starting with this byte may be one of the formats: it is looked at further.
bool may_be_format(int first) {
  if ((first & 0xf0) == 0x50) return true;  // zstd's skippable frames
  for (const Signature& sig : kSignatures) {
    if (static_cast<unsigned char>(sig.magic[0]) == first) return true;
  }
  return false;
}

bool is_regular(std::FILE* f) {
  struct stat st;
  return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- Zip archives -----------------------------------------------------------------------------

// libarchive's input: the peeked bytes first (a pipe), then blocks of the underlying stream.
la_ssize_t zip_read(struct archive* a, void* data, const void** buffer) {
  auto* s = static_cast<Stream*>(data);
  if (s->pos < s->end) {
    *buffer = s->block + s->pos;
    const std::size_t n = s->end - s->pos;
    s->pos = s->end;
    return static_cast<la_ssize_t>(n);
  }
  const std::size_t n = std::fread(s->block, 1, kBlockSize, s->raw);
  if (n == 0 && std::ferror(s->raw)) {
    const int errnum = errno ? errno : EIO;
    archive_set_error(a, errnum, "cannot read the zip data (%s)", std::strerror(errnum));
    return ARCHIVE_FATAL;
  }
  s->pos = s->end = n;
  *buffer = s->block;
  return static_cast<la_ssize_t>(n);
}

la_int64_t zip_seek(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* s = static_cast<Stream*>(data);
  s->pos = s->end = 0;
  if (fseeko(s->raw, static_cast<off_t>(offset), whence) != 0) return ARCHIVE_FATAL;
  return static_cast<la_int64_t>(ftello(s->raw));
}

la_int64_t zip_skip(struct archive*, void* data, la_int64_t request) {
  auto* s = static_cast<Stream*>(data);
  s->pos = s->end = 0;
  return fseeko(s->raw, static_cast<off_t>(request), SEEK_CUR) == 0 ? request : 0;
}

// A reader of the zip archive in s, by its central directory if s is seekable; null when memory
// is exhausted. An archive that cannot be opened fails s.
struct archive* zip_reader(Stream* s) {
  struct archive* a = archive_read_new();
  if (!a) return nullptr;
  if (s->seekable) {
    std::rewind(s->raw);
    s->pos = s->end = 0;
    archive_read_support_format_zip_seekable(a);
    archive_read_set_seek_callback(a, zip_seek);
    archive_read_set_skip_callback(a, zip_skip);
  } else {
    archive_read_support_format_zip_streamable(a);
  }
  archive_read_set_read_callback(a, zip_read);
  archive_read_set_callback_data(a, s);
  if (archive_read_open1(a) != ARCHIVE_OK) fail_archive(s, a);
  return a;
}

// What keeps a zip archive from being read as one table, written to why; "" when it holds one
// file (beside folders and resource forks). Reads the whole directory of a seekable archive.
void survey_zip(Stream* s, struct archive* a, char* why, std::size_t size) {
  int files = 0;
  bool workbook = false, encrypted = false;
  struct archive_entry* entry = nullptr;
  int r = 0;
  while (!s->error && (r = next_file(s, a, &entry)) == 1) {
    ++files;
    const char* name = archive_entry_pathname(entry);
    if (name && std::strcmp(name, "xl/workbook.xml") == 0) workbook = true;
    if (archive_entry_is_encrypted(entry) > 0) encrypted = true;
  }
  if (r < 0 || s->error) return;
  if (workbook) {
    std::snprintf(why, size, "Excel workbook (xlsx)");
  } else if (files == 0) {
    std::snprintf(why, size, "zip archive without a file");
  } else if (files > 1) {
    std::snprintf(why, size, "zip archive of %d files", files);
  } else if (encrypted) {
    std::snprintf(why, size, "encrypted zip archive");
  }
}

// Opens the archive of s at its one file. 0, or the error code with why filled.
int open_zip(Stream* s, char* why, std::size_t size) {
  if (s->seekable) {  // the whole directory first: nothing is delivered of a refused archive
    struct archive* a = zip_reader(s);
    if (!a) return kNoMemory;
    survey_zip(s, a, why, size);
    archive_read_free(a);
    if (s->error) {
      std::snprintf(why, size, "%s", s->error);
      return kReadFailed;
    }
    if (why[0] != '\0') return kCannotOpen;
  }
  s->archive = zip_reader(s);
  if (!s->archive) return kNoMemory;
  struct archive_entry* entry = nullptr;
  const int r = s->error ? -1 : next_file(s, s->archive, &entry);
  if (r == 0) std::snprintf(why, size, "zip archive without a file");
  if (r == 1 && archive_entry_is_encrypted(entry) > 0)
    std::snprintf(why, size, "encrypted zip archive");
  if (r < 0) {
    std::snprintf(why, size, "%s", s->error);
    return kReadFailed;
  }
  return why[0] != '\0' ? kCannotOpen : 0;
}

Stream* find(std::FILE* stream) {
  for (Stream* s = g_streams; s; s = s->next) {
    if (s->self == stream) return s;
  }
  return nullptr;
}

}  // namespace

Codec cmp_codec(const char* name) {
  if (!name) return Codec::None;
  std::size_t n = std::strlen(name);
  auto ends = [name, n](const char* suffix) {
    std::size_t k = std::strlen(suffix);
    return n >= k && std::strcmp(name + n - k, suffix) == 0;
  };
  if (ends(".gz")) return Codec::Gzip;
  if (ends(".zst")) return Codec::Zstd;
  if (ends(".xz")) return Codec::Xz;
  if (ends(".bz2")) return Codec::Bzip2;
  return Codec::None;
}

std::FILE* cmp_openr(std::FILE* raw, int* error, char* why, std::size_t size) {
  int ignored;
  if (!error) error = &ignored;
  *error = 0;
  char unused[1];
  if (!why || size == 0) {
    why = unused;
    size = sizeof unused;
  }
  why[0] = '\0';
  int first = std::getc(raw);
  if (first == EOF) {
    if (!std::ferror(raw)) return raw;  // empty input
    *error = kReadFailed;
    return nullptr;
  }
  if (!may_be_format(first)) {  // the common case: text; one byte of push-back always works
    std::ungetc(first, raw);
    return raw;
  }
  unsigned char head[kPeek];
  head[0] = static_cast<unsigned char>(first);
  std::size_t got = 1 + std::fread(head + 1, 1, kPeek - 1, raw);
  if (got < kPeek && std::ferror(raw)) {
    *error = kReadFailed;
    return nullptr;
  }
  const Signature* sig = detect(head, got);
  if (sig && sig->codec == Codec::None) {
    std::snprintf(why, size, "%s", sig->name);
    *error = kCannotOpen;
    return nullptr;
  }
  const Codec codec = sig ? sig->codec : Codec::None;
  const bool regular = is_regular(raw);
  if (codec == Codec::None) {
    if (got == 1) {
      std::ungetc(first, raw);
      return raw;
    }
    if (regular && fseeko(raw, -static_cast<off_t>(got), SEEK_CUR) == 0) return raw;
  }
  // A decoder, or plain bytes to replay; either way the peeked bytes come first.
  Stream* s = new_stream(raw, codec, false);
  if (s) s->threads = thr_count();
  if (!s || start_decoder(s) != 0) {
    if (s) free_stream(s);
    *error = kNoMemory;
    return nullptr;
  }
  std::memcpy(s->block, head, got);
  s->end = got;
  if (codec == Codec::Zip) {
    // A zip file read from its start is read by its directory; else as the bytes come.
    s->seekable = regular && ftello(raw) == static_cast<off_t>(got);
    if ((*error = open_zip(s, why, size)) != 0) {
      free_stream(s);
      return nullptr;
    }
  }
  std::FILE* f = open_stream(s);
  if (!f) *error = kNoMemory;
  return f;
}

std::FILE* cmp_openwc(std::FILE* raw, Codec codec) {
  if (codec == Codec::None) return raw;
  Stream* s = new_stream(raw, codec, true);
  if (!s) return nullptr;
  s->stdioBuffer = static_cast<char*>(mem_malloc(kStdioSize));
  if (!s->stdioBuffer || start_encoder(s) != 0) {
    free_stream(s);
    return nullptr;
  }
  return open_stream(s);
}

std::FILE* cmp_openw(std::FILE* raw, const char* name) { return cmp_openwc(raw, cmp_codec(name)); }

const char* cmp_codecname(Codec codec) { return codec == Codec::None ? "none" : codec_name(codec); }

Codec cmp_streamcodec(std::FILE* stream) {
  std::lock_guard<std::mutex> hold(g_lock);
  Stream* s = find(stream);
  return s ? s->codec : Codec::None;
}

const char* cmp_error(std::FILE* stream) {
  std::lock_guard<std::mutex> hold(g_lock);
  Stream* s = find(stream);
  return s ? (s->ahead ? s->shown : s->error) : nullptr;
}

int cmp_verify(std::FILE* stream, std::size_t limit) {
  if (cmp_streamcodec(stream) == Codec::None) return 0;
  char block[1 << 14];
  for (std::size_t read = 0; read < limit;) {
    const std::size_t n = std::fread(block, 1, std::min(sizeof block, limit - read), stream);
    read += n;
    if (n == 0) return std::ferror(stream) && cmp_error(stream) ? -1 : 1;
  }
  return 0;
}

}  // namespace tabkit
