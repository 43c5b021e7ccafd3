// escape: decoding of backslash escape sequences and the printable texts of all byte values.

#include "table/escape.h"

namespace tabkit {

namespace {

// Printable texts and their lengths, built at compile time from the rules in escape.h.
struct EscapeTables {
  char text[256][5];
  int len[256];
};

constexpr EscapeTables make_tables() {
  constexpr char kHex[] = "0123456789abcdef";
  constexpr char kLetters[] = "abtnvfr";  // escape letters of the bytes 7..13
  EscapeTables t{};
  for (int c = 0; c < 256; ++c) {
    char* s = t.text[c];
    if (c >= 7 && c <= 13) {
      s[0] = '\\';
      s[1] = kLetters[c - 7];
      t.len[c] = 2;
    } else if (c < 32 || c == 127) {
      s[0] = '\\';
      s[1] = 'x';
      s[2] = kHex[c >> 4];
      s[3] = kHex[c & 15];
      t.len[c] = 4;
    } else {
      s[0] = static_cast<char>(c);
      t.len[c] = 1;
    }
  }
  return t;
}

constexpr EscapeTables kTables = make_tables();
static_assert(kTables.len[0] == 4 && kTables.len[int{'\t'}] == 2 && kTables.len[int{'\\'}] == 1);
static_assert(kTables.len[127] == 4 && kTables.len[200] == 1 && kTables.text[31][3] == 'f');

constexpr int octal(int c) { return c >= '0' && c <= '7' ? c - '0' : -1; }
constexpr int hex(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads up to max digits of the given base at s (the first one is known to be a digit); leaves
// s after them and returns their value.
template <int Base>
int digits(const unsigned char*& s, int max) {
  auto value_of = [](int c) { return Base == 8 ? octal(c) : hex(c); };
  int v = value_of(*s++);
  for (int d; --max > 0 && (d = value_of(*s)) >= 0; ++s) v = v * Base + d;
  return v;
}

}  // namespace

// The two tables list their 256 entries through these expansions of the compile-time tables.
#define ESC_4(X, i) X(i), X(i + 1), X(i + 2), X(i + 3)
#define ESC_16(X, i) ESC_4(X, i), ESC_4(X, i + 4), ESC_4(X, i + 8), ESC_4(X, i + 12)
#define ESC_64(X, i) ESC_16(X, i), ESC_16(X, i + 16), ESC_16(X, i + 32), ESC_16(X, i + 48)
#define ESC_256(X) ESC_64(X, 0), ESC_64(X, 64), ESC_64(X, 128), ESC_64(X, 192)
#define ESC_TEXT(i) kTables.text[i]
#define ESC_LEN(i) kTables.len[i]

const char* const esc_map[256] = {ESC_256(ESC_TEXT)};
const int esc_len[256] = {ESC_256(ESC_LEN)};

#undef ESC_LEN
#undef ESC_TEXT
#undef ESC_256
#undef ESC_64
#undef ESC_16
#undef ESC_4

int esc_decode(const char* text, const char** end) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  int c = *s;
  if (c == '\0') {
    if (end) *end = text;
    return -1;
  }
  ++s;
  // A backslash at the end of the text stands for itself.
  if (c == '\\' && *s != '\0') {
    c = *s;
    if (octal(c) >= 0) {
      c = digits<8>(s, 3) & 0xff;
    } else {
      ++s;
      switch (c) {
        case 'a': c = 7; break;
        case 'b': c = 8; break;
        case 'f': c = 12; break;
        case 'n': c = 10; break;
        case 'r': c = 13; break;
        case 't': c = 9; break;
        case 'v': c = 11; break;
        case 'x':  // without a hexadecimal digit: the letter x
          if (hex(*s) >= 0) c = digits<16>(s, 2);
          break;
        default: break;  // any other character stands for itself
      }
    }
  }
  if (end) *end = reinterpret_cast<const char*>(s);
  return c;
}

std::size_t esc_decstr(char* destination, const char* source) {
  char* d = destination;
  for (int c; (c = esc_decode(source, &source)) >= 0;) *d++ = static_cast<char>(c);
  *d = '\0';
  return static_cast<std::size_t>(d - destination);
}

std::size_t esc_enclen(const char* text) {
  std::size_t n = 0;
  for (const auto* s = reinterpret_cast<const unsigned char*>(text); *s; ++s)
    n += static_cast<std::size_t>(esc_len[*s]);  // 1 to 4
  return n;
}

std::size_t esc_encstr(char* destination, const char* source) {
  char* d = destination;
  for (const auto* s = reinterpret_cast<const unsigned char*>(source); *s; ++s) {
    for (const char* t = esc_map[*s]; *t; ++t) *d++ = *t;
  }
  *d = '\0';
  return static_cast<std::size_t>(d - destination);
}

std::size_t esc_showctl(char* text, std::size_t size) {
  if (size == 0) return 0;
  const auto control = [](unsigned char c) { return c < 32 || c == 127; };
  // How many bytes keep their place in the room, and the length they take when shown.
  std::size_t kept = 0, shown = 0;
  for (; text[kept] != '\0'; ++kept) {
    const std::size_t width = control(static_cast<unsigned char>(text[kept])) ? 4 : 1;
    if (shown + width >= size) break;
    shown += width;
  }
  if (shown == kept) {  // no control byte: at most a cut at the end
    text[kept] = '\0';
    return kept;
  }
  // From the back, so that no byte is overwritten before it is read: a byte moves to a
  // position at or after its own.
  constexpr char kHex[] = "0123456789abcdef";
  text[shown] = '\0';
  for (std::size_t i = kept, o = shown; i-- > 0;) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (control(c)) {
      o -= 4;
      text[o] = '\\';
      text[o + 1] = 'x';
      text[o + 2] = kHex[c >> 4];
      text[o + 3] = kHex[c & 15];
    } else {
      text[--o] = static_cast<char>(c);
    }
  }
  return shown;
}

}  // namespace tabkit
