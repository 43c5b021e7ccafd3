// read_parallel_fuzz: tab_readall on several threads against tab_read.
//
// Input: a mode byte pair, a byte choosing the chunk size (1 to 256 bytes) and the thread
// count (2 to 8), a byte choosing a first record read alone (bit 0), a double quote as the
// quote character (bit 1) with backslash escapes (bit 3), and a memory stream of the text in
// place of its file (bit 2), the class strings (fuzz_input.h), then the table text, written to
// a file. The text is read into a
// fresh set once by tab_read and once by tab_readall; everything the reads leave must agree
// (tests/support/read_state.h).

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "table/parallel_impl.h"
#include "table/table.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/read_state.h"
#include "util/threads.h"

using namespace tabkit;

namespace {

// The file the inputs are written to, removed at exit.
const char* input_path() {
  static std::string path = [] {
    char name[] = "/tmp/read_parallel_fuzz_XXXXXX";
    const int fd = mkstemp(name);
    FUZZ_CHECK(fd >= 0);
    close(fd);
    std::atexit([] { std::remove(input_path()); });
    return std::string(name);
  }();
  return path.c_str();
}

std::string read_file(const char* path, const std::string& text, const FuzzClasses& classes,
                      ReadMode mode, int options, int threads) {
  const bool firstAlone = options & 1;
  AttributeSet* set = as_create("s", att_delete);
  Table* table = tab_create("t", set, tpl_delete);
  TableReader* reader = trd_create();
  FUZZ_CHECK(set && table && reader);
  classes.apply(reader);
  if (options & 2) trd_chars(reader, CharClass::Quote, "\"");
  trd_quoteescape(reader, options & 8);
  std::FILE* stream = (options & 4) && !text.empty()
                          ? fmemopen(const_cast<char*>(text.data()), text.size(), "rb")
                          : std::fopen(path, "rb");
  FUZZ_CHECK(stream && trd_open(reader, stream, path) == 0);
  int r = 0;
  if (firstAlone) {
    r = tab_read(table, reader, mode | ReadMode::FirstRecordOnly);
    mode &= ~(ReadMode::Header | ReadMode::DefaultHeader);
  }
  if (r == 0) {
    if (threads == 0) {
      r = tab_read(table, reader, mode);
    } else {
      thr_setcount(threads);
      r = tab_readall(table, reader, mode);
      thr_setcount(0);
    }
  }
  std::string s = read_state(table, reader, r);
  trd_delete(reader, 1);
  tab_delete(table, 1);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  constexpr int kModeBits = 0x0001 | 0x0002 | 0x0004 | 0x0008 | 0x0100 | 0x1000 | 0x2000;
  const int bits = in.byte() | (in.byte() << 8);
  const ReadMode mode = static_cast<ReadMode>(bits & kModeBits);
  const std::uint8_t sizes = in.byte();
  const int options = in.byte();
  const FuzzClasses classes(in);
  const std::string text(in.rest());

  const char* path = input_path();
  std::FILE* f = std::fopen(path, "wb");
  FUZZ_CHECK(f);
  std::fwrite(text.data(), 1, text.size(), f);
  FUZZ_CHECK(std::fclose(f) == 0);

  parallel_detail::set_read_sizes(1, 1 + (sizes & 0x1f) * 8);
  const std::string expected = read_file(path, text, classes, mode, options, 0);
  const std::string got = read_file(path, text, classes, mode, options, 2 + (sizes >> 5) % 7);
  if (got != expected) {
    std::fprintf(stderr, "sequential:\n%s\nparallel:\n%s\n", expected.c_str(), got.c_str());
    std::abort();
  }
  return 0;
}
