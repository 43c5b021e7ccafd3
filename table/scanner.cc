// scanner: the byte kinds of written tokens, token widths and token formatting.

#include "table/scanner.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace tabkit {

namespace {

// Each entry of scftab is either one of these three kinds or the letter that follows the backslash
// in an escape. The comparisons below need P and Q to be less than H, and H to be less than every
// such letter, the smallest being '"' (34).
constexpr unsigned char P = static_cast<unsigned char>(NameClass::Plain);
constexpr unsigned char Q = static_cast<unsigned char>(NameClass::Quote);
constexpr unsigned char H = static_cast<unsigned char>(NameClass::HexEscape);

// Plain char may be signed; without the cast a byte from 0x80 up could index before the table.
inline unsigned kind(char c) { return scftab[static_cast<unsigned char>(c)]; }

}  // namespace

// clang-format off
const unsigned char scftab[256] = {
  H,   H,   H,   H,   H,   H,   H,   'a', 'b', 't', 'n', 'v', 'f', 'r', H,   H,    // 00..0f
  H,   H,   H,   H,   H,   H,   H,   H,   H,   H,   H,   H,   H,   H,   H,   H,    // 10..1f
  Q,   Q,   '"', Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   P,   Q,   P,   P,   Q,    //  !"#$%&'()*+,-./
  P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   Q,   Q,   Q,   Q,   Q,   Q,    // 0123456789:;<=>?
  Q,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,    // @ABCDEFGHIJKLMNO
  P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   Q,   '\\',Q,   Q,   P,    // PQRSTUVWXYZ[\]^_
  Q,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,    // `abcdefghijklmno
  P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   P,   Q,   Q,   Q,   Q,   H,    // pqrstuvwxyz{|}~
  Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,    // 80..8f
  Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,    // 90..9f
  Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,    // a0..af
  Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,    // b0..bf
  Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,    // c0..cf
  Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,    // d0..df
  Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,    // e0..ef
  Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,   Q,    // f0..ff
};
// clang-format on

std::size_t scn_fmtlen(const char* text, std::size_t* length) {
  // For non-empty text the result equals what scn_format returns with quote 0, terminator not
  // counted. A tab between two letters gives 3 bytes + 1 escape + 2 quotes = 6.
  std::size_t n = 0, escapes = 0;
  bool quoted = false;
  for (; text[n]; ++n) {
    // One byte that is not P puts the whole token in quotes.
    unsigned k = kind(text[n]);
    quoted |= k != P;
    if (k == H) {
      escapes += 3;  // "\x" and two digits in place of one byte
    } else if (k > H) {
      escapes += 1;  // backslash and letter
    }
  }
  if (length) *length = n;
  return n == 0 ? 0 : n + escapes + (quoted ? 2 : 0);
}

// The destination needs up to 4 bytes per input byte plus 3, for the case that every byte becomes
// a hex escape: two quotes and the terminator come on top.
std::size_t scn_format(char* destination, const char* text, int quote) {
  constexpr char kHex[] = "0123456789abcdef";
  char* d = destination;
  if (!*text) {
    // Empty text is quoted even with quote 0, since it would otherwise leave no visible token; the
    // third byte copied is the terminator.
    std::memcpy(d, "\"\"", 3);
    return 2;
  }
  if (!quote) {
    const char* s = text;
    while (*s && kind(*s) == P) ++s;
    // Reaching the terminator means that all bytes are plain, so the text is copied as it is.
    if (!*s) {
      std::size_t n = static_cast<std::size_t>(s - text);
      std::memcpy(d, text, n + 1);
      return n;
    }
  }
  *d++ = '"';
  for (const char* s = text; *s; ++s) {
    unsigned k = kind(*s);
    // Bytes from 0x80 up are Q, so UTF-8 sequences pass through unchanged inside the quotes.
    if (k <= Q) {
      *d++ = *s;
    } else if (k == H) {
      auto b = static_cast<unsigned char>(*s);
      *d++ = '\\';
      *d++ = 'x';
      *d++ = kHex[b >> 4];
      *d++ = kHex[b & 15];
    } else {
      *d++ = '\\';
      *d++ = static_cast<char>(k);
    }
  }
  *d++ = '"';
  *d = '\0';
  return static_cast<std::size_t>(d - destination);
}

std::size_t scn_fmtwhole(char* destination, double value) {
  // The negated comparison also turns away NaN, for which every ordering test is false. On a
  // return of 0 the destination is untouched.
  if (!(std::fabs(value) < 0x1p53) || std::trunc(value) != value) return 0;
  // 17 characters hold a sign and the 16 digits of 2^53 - 1 = 9007199254740991; the terminator
  // makes it 18 bytes. Negative zero passes the test and is written "-0".
  char* end = std::to_chars(destination, destination + 17, value, std::chars_format::fixed, 0).ptr;
  *end = '\0';
  return static_cast<std::size_t>(end - destination);
}

}  // namespace tabkit
