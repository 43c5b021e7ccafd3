// fuzz_input: takes option strings and texts from the front of a fuzz input.
//
// The fuzz targets read their settings from the input itself: single selector bytes, then
// NUL-terminated strings (character class strings as a command line would give them, escape
// sequences included), then the rest of the input as the text to read. An input that ends
// early gives zero bytes and empty strings, so every input is valid. A failed check prints what
// failed and aborts, which the fuzzer reports with the input.

#ifndef TESTS_FUZZ_FUZZ_INPUT_H_
#define TESTS_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "table/tabread.h"

namespace tabkit {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : data_(reinterpret_cast<const char*>(data)), size_(size) {}

  // The next byte, 0 at the end of the input.
  std::uint8_t byte() { return pos_ < size_ ? static_cast<std::uint8_t>(data_[pos_++]) : 0; }
  // The text up to the next NUL byte (which is skipped) or the end of the input.
  std::string text() {
    const char* start = data_ + pos_;
    const void* nul = std::memchr(start, '\0', size_ - pos_);
    std::size_t n =
        nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start) : size_ - pos_;
    pos_ += n + (nul ? 1 : 0);
    return std::string(start, n);
  }
  // Everything not taken yet.
  std::string_view rest() const { return std::string_view(data_ + pos_, size_ - pos_); }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The five class strings of the -r -f -b -u -C options: a mask byte tells which are given, then
// one text per given string.
struct FuzzClasses {
  std::string strings[5];
  bool given[5] = {};

  explicit FuzzClasses(FuzzInput& in) {
    const std::uint8_t mask = in.byte();
    for (int i = 0; i < 5; ++i) {
      given[i] = (mask >> i) & 1;
      if (given[i]) strings[i] = in.text();
    }
  }
  const char* get(int i) const { return given[i] ? strings[i].c_str() : nullptr; }
  void apply(TableReader* reader) const {
    trd_allchs(reader, get(0), get(1), get(2), get(3), get(4));
  }
};

// A stream reading text from memory; the caller closes it. An empty text reads as empty.
inline std::FILE* fuzz_stream(std::string& text) {
  if (text.empty()) return std::fopen("/dev/null", "rb");
  return fmemopen(text.data(), text.size(), "rb");
}

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

}  // namespace tabkit

#endif  // TESTS_FUZZ_FUZZ_INPUT_H_
