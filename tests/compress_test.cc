// compress_test: compressed streams through files and pipes, plain input handed back whole,
// concatenated data, broken data as read errors, failing output as a close error, zip archives
// of one file read and others refused, formats this does not read named.

#include "table/compress.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "table/errors.h"
#include "table/tabread.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/run_program.h"
#include "util/threads.h"

using namespace tabkit;
using namespace std::string_literals;

namespace {

constexpr Codec kCodecs[] = {Codec::Gzip, Codec::Zstd, Codec::Xz, Codec::Bzip2};
// Each codec read on the reader's thread (1) and ahead of it on a thread of its own (4).
constexpr std::pair<Codec, int> kCodecsAndThreads[] = {
    {Codec::Gzip, 1}, {Codec::Gzip, 4}, {Codec::Zstd, 1},  {Codec::Zstd, 4},
    {Codec::Xz, 1},   {Codec::Xz, 4},   {Codec::Bzip2, 1}, {Codec::Bzip2, 4}};

const char* suffix(Codec codec) {
  switch (codec) {
    case Codec::Gzip: return ".gz";
    case Codec::Zstd: return ".zst";
    case Codec::Xz: return ".xz";
    case Codec::Bzip2: return ".bz2";
    case Codec::Zip: return ".zip";
    case Codec::None: break;
  }
  return "";
}

const char* tool(Codec codec) {
  switch (codec) {
    case Codec::Gzip: return "gzip";
    case Codec::Zstd: return "zstd";
    case Codec::Xz: return "xz";
    case Codec::Bzip2: return "bzip2";
    case Codec::Zip: return "zip";
    case Codec::None: break;
  }
  return "";
}

// About n bytes of table text (numbers, words, a null now and then) from a fixed seed.
std::string table_text(std::size_t n, std::uint32_t seed = 1) {
  static const char* const kWords[] = {"red", "green", "blue", "?", "sweet", "sour", "bitter", "?"};
  std::string text = "id colour taste weight\n";
  std::uint32_t x = seed;
  auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  for (std::size_t id = 1; text.size() < n; ++id) {
    text += std::to_string(id) + ' ' + kWords[next() >> 30] + ' ' + kWords[3 + (next() >> 30)] +
            ' ' + std::to_string(next() % 100000) + '.' + std::to_string(next() % 10) + '\n';
  }
  text.resize(n);
  return text;
}

// Writes text through cmp_openwc into a file of the directory; returns the file's bytes.
std::string compress(const TempDir& dir, const std::string& text, Codec codec) {
  std::string path = dir.file(std::string("packed") + suffix(codec));
  std::FILE* f = cmp_openwc(std::fopen(path.c_str(), "wb"), codec);
  EXPECT_NE(f, nullptr);
  if (!f) return "";
  EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  EXPECT_EQ(std::fclose(f), 0);
  return read_file(path);
}

// The read end of a pipe that a thread fills with bytes in pieces of the given sizes (taken in
// turn), as a slow producer would; the reading side closes the stream it gets.
class Pipe {
 public:
  explicit Pipe(std::string bytes, std::vector<std::size_t> pieces = {65536}) {
    std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early makes the writer fail, not die
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    stream_ = fdopen(fds[0], "rb");
    writer_ = std::thread([fd = fds[1], bytes = std::move(bytes), pieces = std::move(pieces)] {
      for (std::size_t done = 0, i = 0; done < bytes.size(); ++i) {
        std::size_t n = std::min(pieces[i % pieces.size()], bytes.size() - done);
        ssize_t w = write(fd, bytes.data() + done, n);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
      }
      close(fd);
    });
  }
  ~Pipe() { writer_.join(); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  std::FILE* stream() const { return stream_; }

 private:
  std::FILE* stream_ = nullptr;
  std::thread writer_;
};

// What reading a stream to its end gave, in the reader's 64 KiB requests; the stream is closed.
struct Drained {
  std::string bytes;
  bool failed = false;  // the stream's error indicator
  std::string error;    // cmp_error's text, "" for none
  int closed = 0;       // fclose's result
};

Drained drain(std::FILE* f) {
  Drained d;
  std::vector<char> block(ReadBufferSize);
  for (std::size_t n; (n = fread_unlocked(block.data(), 1, block.size(), f)) > 0;)
    d.bytes.append(block.data(), n);
  d.failed = std::ferror(f) != 0;
  if (const char* e = cmp_error(f)) d.error = e;
  d.closed = std::fclose(f);
  return d;
}

// Opens raw with cmp_openr, expecting success, and reads it to its end.
Drained open_and_drain(std::FILE* raw, Codec expected) {
  int error = 1;
  std::FILE* f = cmp_openr(raw, &error);
  EXPECT_EQ(error, 0);
  if (!f) return {};
  EXPECT_EQ(cmp_streamcodec(f), expected);
  return drain(f);
}

Drained read_bytes(const TempDir& dir, const std::string& bytes, Codec expected) {
  return open_and_drain(std::fopen(dir.write("input", bytes).c_str(), "rb"), expected);
}

bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

TEST(Compress, CodecByNameEnding) {
  struct Case {
    const char* name;
    Codec codec;
  } cases[] = {{"t.gz", Codec::Gzip},       {"dir.x/t.tab.zst", Codec::Zstd},
               {"t.xz", Codec::Xz},         {".gz", Codec::Gzip},
               {"t.csv.bz2", Codec::Bzip2}, {"t.bz", Codec::None},
               {"t.zip", Codec::None},      {"t.gzip", Codec::None},
               {"t.tgz", Codec::None},      {"t.gz.tab", Codec::None},
               {"t.GZ", Codec::None},       {"gz", Codec::None},
               {"", Codec::None},           {nullptr, Codec::None}};
  for (const Case& c : cases) EXPECT_EQ(cmp_codec(c.name), c.codec) << (c.name ? c.name : "null");
  std::FILE* raw = std::tmpfile();
  EXPECT_EQ(cmp_openw(raw, "t.tab"), raw);  // no compression: the stream itself
  std::fclose(raw);
}

TEST(Compress, RoundTripsThroughFilesAndPipes) {
  TempDir dir;
  const std::string text = table_text(2 << 20);
  const std::string magic[] = {"\x1f\x8b", "\x28\xb5\x2f\xfd",
                               std::string("\xfd"
                                           "7zXZ\0",
                                           6),
                               "BZh91AY&SY"};
  for (int i = 0; i < 4; ++i) {
    Codec codec = kCodecs[i];
    SCOPED_TRACE(suffix(codec));
    std::string packed = compress(dir, text, codec);
    EXPECT_TRUE(starts_with(packed, magic[i]));
    EXPECT_LT(packed.size(), text.size() / 2);
    Drained file = read_bytes(dir, packed, codec);
    EXPECT_TRUE(file.bytes == text);
    EXPECT_FALSE(file.failed);
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(file.closed, 0);
    // Pieces of 1 and 3 bytes first: the magic bytes arrive apart.
    Pipe pipe(packed, {1, 3, 4093, 65536});
    Drained piped = open_and_drain(pipe.stream(), codec);
    EXPECT_TRUE(piped.bytes == text);
    EXPECT_FALSE(piped.failed);
    EXPECT_EQ(piped.closed, 0);
  }
}

// Our output, also of no bytes, reads back with the standard tools, and theirs (with their own
// choices of check and block layout) reads with cmp_openr.
TEST(Compress, StandardToolsReadOurOutputAndWeReadTheirs) {
  TempDir dir;
  const std::string text = table_text(1 << 20, 7);
  for (Codec codec : kCodecs) {
    SCOPED_TRACE(suffix(codec));
    std::string program = std::string("/usr/bin/") + tool(codec);
    if (access(program.c_str(), X_OK) != 0) {
      std::printf("skipped: %s is not installed\n", program.c_str());
      continue;
    }
    std::string ours = dir.write(std::string("ours") + suffix(codec), compress(dir, text, codec));
    ProgramResult decoded = run_program(program, {tool(codec), "-dc", ours});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_TRUE(decoded.out == text);
    ProgramResult tested = run_program(program, {tool(codec), "-t", ours});
    EXPECT_EQ(tested.status, 0) << tested.err;
    // No bytes at all are still a valid file (a gzip member, zstd frame or bzip2 stream of
    // nothing).
    std::string empty = dir.write(std::string("empty") + suffix(codec), compress(dir, "", codec));
    ProgramResult none = run_program(program, {tool(codec), "-dc", empty});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "");
    ProgramResult noneTested = run_program(program, {tool(codec), "-t", empty});
    EXPECT_EQ(noneTested.status, 0) << noneTested.err;
    ProgramResult encoded = run_program(program, {tool(codec), "-c"}, text);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    EXPECT_TRUE(read_bytes(dir, encoded.out, codec).bytes == text);
  }
}

// gzip, zstd and xz compress with several threads; the bytes must not depend on how many. The
// text spans many gzip members and zstd frames and several xz blocks (it repeats a short table
// so that xz is quick), and its end is not at a member's end; the standard tools read the
// output. Each zstd frame says in its header how many bytes it holds.
TEST(Compress, SameBytesForEveryThreadCount) {
  TempDir dir;
  const std::string piece = table_text(1777, 3);
  std::string text;
  while (text.size() < (56u << 20)) text += piece;
  for (Codec codec : {Codec::Gzip, Codec::Zstd, Codec::Xz}) {
    SCOPED_TRACE(suffix(codec));
    std::vector<std::string> outputs;
    for (int threads : {1, 2, 5, 15}) {
      thr_setcount(threads);
      outputs.push_back(compress(dir, text, codec));
    }
    thr_setcount(0);
    for (std::size_t i = 1; i < outputs.size(); ++i) EXPECT_TRUE(outputs[0] == outputs[i]) << i;
    EXPECT_TRUE(read_bytes(dir, outputs[0], codec).bytes == text);
    if (codec == Codec::Zstd) {
      std::size_t frames = 0, content = 0;
      for (std::size_t at = 0; at < outputs[0].size(); ++frames) {
        const std::string_view rest = std::string_view(outputs[0]).substr(at);
        const unsigned long long size = ZSTD_getFrameContentSize(rest.data(), rest.size());
        ASSERT_LE(size, std::size_t{1} << 20) << "frame " << frames;  // not unknown, nor an error
        const std::size_t length = ZSTD_findFrameCompressedSize(rest.data(), rest.size());
        ASSERT_FALSE(ZSTD_isError(length));
        content += size;
        at += length;
      }
      EXPECT_GT(frames, 50u);
      EXPECT_EQ(content, text.size());
    }
    const std::string program = std::string("/usr/bin/") + tool(codec);
    if (access(program.c_str(), X_OK) != 0) continue;
    const std::string path = dir.write(std::string("many") + suffix(codec), outputs[0]);
    ProgramResult decoded = run_program(program, {tool(codec), "-dc", path});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_TRUE(decoded.out == text);
  }
}

// Closing a stream while its read-ahead thread waits for more input (a pipe that stays open
// until after the close) returns at once; the thread finishes when the input ends.
TEST(Compress, CloseDoesNotWaitForSlowInput) {
  TempDir dir;
  const std::string packed = compress(dir, table_text(1 << 20, 11), Codec::Gzip);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::promise<void> closed;
  std::thread writer(
      [fd = fds[1], half = packed.substr(0, packed.size() / 2), after = closed.get_future()] {
        for (std::size_t done = 0; done < half.size();) {
          const ssize_t w = write(fd, half.data() + done, half.size() - done);
          if (w <= 0) break;
          done += static_cast<std::size_t>(w);
        }
        after.wait();
        close(fd);
      });
  thr_setcount(4);
  int error = 1;
  std::FILE* f = cmp_openr(fdopen(fds[0], "rb"), &error);
  thr_setcount(0);
  ASSERT_NE(f, nullptr);
  char start[100];
  EXPECT_EQ(std::fread(start, 1, sizeof start, f), sizeof start);
  EXPECT_EQ(std::fclose(f), 0);
  closed.set_value();
  writer.join();
}

// Plain input comes back byte for byte, also when it is shorter than a magic number or starts
// like one; from a file and from a pipe that hands over one byte at a time.
TEST(Compress, PlainInputIsHandedBackWhole) {
  const std::string cases[] = {
      "",
      "a",
      "abcde",
      "\x1f",
      "\x1f\x8a rest",
      "(",
      "(\xb5/",
      "\xfd"
      "7zXZ",
      "\xfd"
      "7zXZ!",
      "(x y)\n" + table_text(200000),
      table_text(300000),
  };
  TempDir dir;
  for (const std::string& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text.substr(0, 8)));
    std::FILE* raw = std::fopen(dir.write("plain", text).c_str(), "rb");
    int error = 1;
    std::FILE* f = cmp_openr(raw, &error);
    EXPECT_EQ(f, raw);  // a file is handed back itself, positioned at its start
    EXPECT_EQ(error, 0);
    Drained file = drain(f);
    EXPECT_EQ(file.bytes, text);
    EXPECT_FALSE(file.failed);

    Pipe pipe(text, {1});
    Drained piped = open_and_drain(pipe.stream(), Codec::None);
    EXPECT_EQ(piped.bytes, text);
    EXPECT_FALSE(piped.failed);
    EXPECT_EQ(piped.closed, 0);
  }
  // Text that does not start like a magic number: the pipe itself is handed back.
  Pipe pipe("id x\n1 2\n");
  int error = 1;
  EXPECT_EQ(cmp_openr(pipe.stream(), &error), pipe.stream());
  EXPECT_EQ(drain(pipe.stream()).bytes, "id x\n1 2\n");
}

// Concatenated gzip members (an empty one among them), zstd frames and xz streams read as one.
TEST(Compress, ConcatenatedDataDecodesWhole) {
  TempDir dir;
  const std::string a = table_text(150000, 1), b = table_text(70000, 2);
  for (Codec codec : kCodecs) {
    SCOPED_TRACE(suffix(codec));
    std::string packed =
        compress(dir, a, codec) + compress(dir, "", codec) + compress(dir, b, codec);
    Drained d = read_bytes(dir, packed, codec);
    EXPECT_TRUE(d.bytes == a + b);
    EXPECT_FALSE(d.failed);
    EXPECT_EQ(d.error, "");
  }
}

// Truncated, corrupt and trailing data are read errors with a message naming the codec; what
// a truncated input or one with trailing text delivers before the error is a true prefix of
// the text.
// With one thread the reader's thread decodes, with more a read-ahead thread: the same.
TEST(Compress, BrokenInputIsAReadErrorWithAMessage) {
  TempDir dir;
  const std::string text = table_text(1 << 20, 5);
  for (auto [codec, threads] : kCodecsAndThreads) {
    thr_setcount(threads);
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::string packed = compress(dir, text, codec);
    std::string flipped = packed;
    for (std::size_t i = packed.size() / 3; i < packed.size() / 3 + 16; ++i) flipped[i] ^= 0x55;
    struct Case {
      const char* what;
      std::string bytes;
      const char* message;  // part of the expected message
      bool prefix;          // the bytes delivered are a prefix of the text
    } cases[] = {
        {"magic bytes only",
         packed.substr(0, codec == Codec::Gzip    ? 2
                          : codec == Codec::Bzip2 ? 10
                                                  : 6),
         "ends early", true},
        {"half", packed.substr(0, packed.size() / 2), "ends early", true},
        {"last byte missing", packed.substr(0, packed.size() - 1), "ends early", true},
        {"bytes changed", flipped, "", false},
        {"trailing text", packed + "id x\n", "", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(suffix(codec)) + ": " + c.what);
      Drained d = read_bytes(dir, c.bytes, codec);
      EXPECT_TRUE(d.failed);
      EXPECT_NE(d.error.find(tool(codec)), std::string::npos) << d.error;
      EXPECT_NE(d.error.find(c.message), std::string::npos) << d.error;
      if (c.prefix) {
        EXPECT_TRUE(starts_with(text, d.bytes));
      } else {
        EXPECT_TRUE(d.bytes != text);  // never the whole text along with an error
      }
    }
  }
  thr_setcount(0);
}

// The table reader sees a broken compressed input as a read error, from a pipe too.
TEST(Compress, TableReaderReportsReadError) {
  TempDir dir;
  const std::string text = table_text(400000, 9);
  for (Codec codec : kCodecs) {
    SCOPED_TRACE(suffix(codec));
    std::string packed = compress(dir, text, codec);
    Pipe pipe(packed.substr(0, packed.size() * 2 / 3));
    TableReader* reader = trd_create();
    int error = 1;
    ASSERT_EQ(trd_open(reader, cmp_openr(pipe.stream(), &error), "t"), 0);
    ReadResult r;
    while ((r = trd_read(reader)) >= ReadResult::EndOfField) {
    }
    EXPECT_EQ(r, ReadResult::ReadError);
    EXPECT_NE(cmp_error(reader->file), nullptr);
    EXPECT_NE(trd_delete(reader, 1), 0);
  }
}

// A full disk shows in fclose, with errno ENOSPC, for large output (gzip, zstd and bzip2 pieces
// still being compressed when a write fails) and for output so small that it reaches the device
// only when the stream is closed.
TEST(Compress, FailingOutputIsACloseError) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  for (Codec codec : kCodecs) {
    for (std::size_t size : {std::size_t{10}, std::size_t{300000}, std::size_t{2} << 20}) {
      SCOPED_TRACE(std::string(suffix(codec)) + " " + std::to_string(size));
      std::FILE* f = cmp_openwc(std::fopen("/dev/full", "wb"), codec);
      ASSERT_NE(f, nullptr);
      std::string text = table_text(size);
      std::fwrite(text.data(), 1, text.size(), f);
      errno = 0;
      EXPECT_NE(std::fclose(f), 0);
      EXPECT_EQ(errno, ENOSPC);
    }
  }
}

// When memory runs out the open fails with the underlying stream still the caller's; the
// first open that gets its memory works as usual.
TEST(Compress, ExhaustedMemoryLeavesTheUnderlyingStream) {
  TempDir dir;
  std::string path = dir.write("input.gz", compress(dir, "id\n1\n", Codec::Gzip));
  std::FILE* raw = std::fopen(path.c_str(), "rb");
  for (std::size_t k = 1;; ++k) {
    std::rewind(raw);  // a failed open has taken the magic bytes
    alloc_reset();
    alloc_fail_after(k);
    int error = 0;
    std::FILE* f = cmp_openr(raw, &error);
    bool failed = alloc_failed();
    alloc_fail_after(0);
    if (!failed) {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(drain(f).bytes, "id\n1\n");
      break;
    }
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(error, err_code(ErrorCode::NoMemory));
  }

  std::string out = dir.file("out.zst");
  std::FILE* w = std::fopen(out.c_str(), "wb");
  for (std::size_t k = 1;; ++k) {
    alloc_reset();
    alloc_fail_after(k);
    std::FILE* f = cmp_openwc(w, Codec::Zstd);
    bool failed = alloc_failed();
    alloc_fail_after(0);
    if (!failed) {
      ASSERT_NE(f, nullptr);
      EXPECT_GE(std::fputs("id\n1\n", f), 0);
      EXPECT_EQ(std::fclose(f), 0);
      break;
    }
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(std::ftell(w), 0);  // untouched and open
  }
  EXPECT_EQ(read_bytes(dir, read_file(out), Codec::Zstd).bytes, "id\n1\n");
}

// What cmp_openr made of some bytes: the stream read to its end, or the refusal.
struct Opened {
  int error = 0;
  std::string why;
  Drained drained;
};

Opened open_bytes(std::FILE* raw) {
  Opened o;
  char why[256] = "unset";
  std::FILE* f = cmp_openr(raw, &o.error, why, sizeof why);
  o.why = why;
  if (f) {
    o.drained = drain(f);
  } else {
    std::fclose(raw);
  }
  return o;
}

// A zip archive of one file reads as that file, from a file and from a pipe; folders and the
// "__MACOSX/" resource forks beside it do not count.
TEST(Compress, ZipArchiveOfOneFileReadsAsTheFile) {
  TempDir dir;
  const std::string text = table_text(300000, 4);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"deflated", zip_archive({{"t.csv", text}})},
      {"stored", zip_archive({{"t.csv", text}}, true)},
      {"folder and resource fork",
       zip_archive({{"data/", ""}, {"data/t.csv", text}, {"__MACOSX/data/._t.csv", "xx"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.bytes.empty()) GTEST_SKIP() << "no /usr/bin/python3 with zipfile";
    Drained file = read_bytes(dir, c.bytes, Codec::Zip);
    EXPECT_TRUE(file.bytes == text);
    EXPECT_FALSE(file.failed);
    EXPECT_EQ(file.closed, 0);
    Pipe pipe(c.bytes, {1, 3, 4093, 65536});
    Drained piped = open_and_drain(pipe.stream(), Codec::Zip);
    EXPECT_TRUE(piped.bytes == text);
    EXPECT_FALSE(piped.failed);
  }
}

// Archives that are not one table are refused by their directory before a byte is delivered;
// a pipe shows a second file only after the first, as a read error.
TEST(Compress, ZipArchivesOfOtherShapesAreRefused) {
  TempDir dir;
  const struct {
    std::vector<std::pair<std::string, std::string>> members;
    const char* why;
  } cases[] = {
      {{{"a.csv", "x\n1\n"}, {"b.csv", "y\n2\n"}}, "zip archive of 2 files"},
      {{{"[Content_Types].xml", "<x/>"}, {"xl/workbook.xml", "<x/>"}}, "Excel workbook (xlsx)"},
      {{}, "zip archive without a file"},
      {{{"only/", ""}}, "zip archive without a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string bytes = zip_archive(c.members);
    if (bytes.empty()) GTEST_SKIP() << "no /usr/bin/python3 with zipfile";
    Opened o = open_bytes(std::fopen(dir.write("in.zip", bytes).c_str(), "rb"));
    EXPECT_EQ(o.error, err_code(ErrorCode::CannotOpen));
    EXPECT_EQ(o.why, c.why);
  }
  Pipe pipe(zip_archive({{"a.csv", "x\n1\n"}, {"b.csv", "y\n2\n"}}));
  Opened piped = open_bytes(pipe.stream());
  EXPECT_EQ(piped.error, 0);
  EXPECT_TRUE(piped.drained.failed);
  EXPECT_EQ(piped.drained.error,
            "unsupported file format: zip archive of more than one file (b.csv)");
}

// A changed byte in a zip file's data fails its CRC check: a read error naming zip.
TEST(Compress, DamagedZipDataIsAReadError) {
  TempDir dir;
  const std::string text = table_text(100000, 6);
  std::string bytes = zip_archive({{"t.tab", text}}, true);
  if (bytes.empty()) GTEST_SKIP() << "no /usr/bin/python3 with zipfile";
  bytes[bytes.size() / 2] ^= 0x04;  // inside the stored text
  Drained d = read_bytes(dir, bytes, Codec::Zip);
  EXPECT_TRUE(d.failed);
  EXPECT_TRUE(starts_with(d.error, "zip data is corrupt")) << d.error;
}

// Formats this does not read are named by their first bytes; text that only starts like one
// of them is handed back whole.
TEST(Compress, OtherFormatsAreNamedAndLookalikeTextIsKept) {
  TempDir dir;
  const struct {
    std::string bytes;
    const char* why;  // null: plain text
  } cases[] = {
      {"PAR1\x15\x04\x15\x10\x15\x14L"s, "Parquet"},
      {"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1\0\0"s,
       "OLE2 compound document (an Excel 97-2003 workbook?)"},
      {"\x04\x22\x4d\x18\x64\x40\xa7"s, "lz4"},
      {"\x1f\x9d\x90id"s, "compress (.Z)"},
      {"7z\xbc\xaf\x27\x1c\0\x04"s, "7z archive"},
      {"SQLite format 3\0\x10\0"s, "SQLite database"},
      {"\x80\x04\x95\x10\0"s, "Python pickle"},
      {"PAR1 x\n1 2\n"s, nullptr},
      {"BZh9 a\n1 2\n"s, nullptr},
      {"BZh91AY&S\n"s, nullptr},
      {"PK x\n"s, nullptr},
      {"SQLite format 2\n"s, nullptr},
      {"Obj x\n"s, nullptr},
      {"Zebra\n1\n"s, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    for (bool piped : {false, true}) {
      Pipe pipe(piped ? c.bytes : "");
      std::FILE* raw = piped ? pipe.stream() : std::fopen(dir.write("in", c.bytes).c_str(), "rb");
      if (!piped) std::fclose(pipe.stream());
      Opened o = open_bytes(raw);
      if (c.why) {
        EXPECT_EQ(o.error, err_code(ErrorCode::CannotOpen));
        EXPECT_EQ(o.why, c.why);
      } else {
        EXPECT_EQ(o.error, 0);
        EXPECT_EQ(o.drained.bytes, c.bytes);
      }
    }
  }
}

// zstd data may start with skippable frames (magic 0x184d2a50 to 0x184d2a5f), as parallel
// compressors write them: they are stepped over.
TEST(Compress, ZstdWithSkippableFramesFirst) {
  TempDir dir;
  const std::string text = table_text(50000, 8);
  const std::string frame = compress(dir, text, Codec::Zstd);
  for (char low : {'\x50', '\x5e', '\x5f'}) {
    std::string skippable = std::string(1, low) + "\x2a\x4d\x18\x04\0\0\0abcd"s;
    Drained d = read_bytes(dir, skippable + frame + skippable, Codec::Zstd);
    EXPECT_TRUE(d.bytes == text);
    EXPECT_FALSE(d.failed) << d.error;
  }
}

// cmp_verify reads on to the end of the data: whole data is 1, damage found later -1 with the
// decoder's text, a limit reached first 0, a plain stream 0.
TEST(Compress, VerifyReadsOnToTheChecksum) {
  TempDir dir;
  const std::string text = table_text(1 << 20, 10);
  for (auto [codec, threads] : kCodecsAndThreads) {
    thr_setcount(threads);
    SCOPED_TRACE(std::string(suffix(codec)) + ", " + std::to_string(threads) + " threads");
    const std::string packed = compress(dir, text, codec);
    std::string flipped = packed;
    flipped[packed.size() * 3 / 4] ^= 0x10;
    const struct {
      const std::string* bytes;
      std::size_t limit;
      int result;
    } cases[] = {{&packed, SIZE_MAX, 1}, {&flipped, SIZE_MAX, -1}, {&packed, 1000, 0}};
    for (const auto& c : cases) {
      int error = 1;
      std::FILE* f = cmp_openr(std::fopen(dir.write("v", *c.bytes).c_str(), "rb"), &error);
      ASSERT_NE(f, nullptr);
      char start[100];
      ASSERT_EQ(std::fread(start, 1, sizeof start, f), sizeof start);  // the parse's part
      EXPECT_EQ(cmp_verify(f, c.limit), c.result);
      EXPECT_EQ(cmp_error(f) != nullptr, c.result < 0);
      std::fclose(f);
    }
  }
  thr_setcount(0);
  std::FILE* plain = std::fopen(dir.write("p", text).c_str(), "rb");
  EXPECT_EQ(cmp_verify(plain, SIZE_MAX), 0);
  std::fclose(plain);
}

}  // namespace
