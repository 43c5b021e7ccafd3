// errors: the position prefix and the message of a library code.

#include "table/errors.h"

#include <cstdio>

#include "table/escape.h"

namespace tabkit {

// Builds an error message in the caller's buffer: err_format looks up the code's entry, lets
// err_position write the prefix of a positioned one, appends the text and escapes control bytes
// last.
std::size_t err_position(char* buffer, std::size_t size, const char* name, std::size_t record,
                         std::size_t field) {
  const int n = std::snprintf(buffer, size, "%s:%zu(%zu)", name, record, field);
  return n < 0 ? 0 : static_cast<std::size_t>(n);
}

char* err_format(char* buffer, std::size_t size, int code, const char* arg, const char* name,
                 std::size_t record, std::size_t field) {
  if (size == 0) return buffer;
  const ErrorText& entry = err_entry(code);
  std::size_t n = 0;
  if (entry.positioned && name) {
    n = err_position(buffer, size, name, record, field);
    // n is the uncut length, so this test keeps size - n from wrapping: "a.csv:3(2)" in 10 bytes
    // gives n = 10 and skips the append.
    if (n < size) n += static_cast<std::size_t>(std::snprintf(buffer + n, size - n, ": "));
    if (n >= size) return buffer;  // no room for the message
  }
  std::snprintf(buffer + n, size - n, entry.text, arg ? arg : "");
  // Runs on the finished text, so bytes from name and arg are both covered; each control byte
  // grows to four characters, which can cut the end.
  esc_showctl(buffer, size);
  return buffer;
}

}  // namespace tabkit
