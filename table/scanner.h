// scanner: how names and values are written as tokens: plain, or quoted with escapes.
//
// scftab gives the kind of every byte; scn_fmtlen computes the written width of a text (used
// for the column widths of aligned output) and scn_format writes the token. (The reader's
// field scanner is table/field_scanner.h.)

#ifndef TABLE_SCANNER_H_
#define TABLE_SCANNER_H_

#include <cstddef>

namespace tabkit {

enum class NameClass : unsigned char {
  Plain = 0,      // "+-._", digits, letters: a text of only such bytes needs no quotes
  Quote = 1,      // written as itself, but the text must be quoted
  HexEscape = 2,  // written as "\x" and two lower-case hexadecimal digits
  // Any other value v: written as a backslash followed by the character v.
};

// Kind of each byte value: a NameClass, or the escape letter of bytes 7..13, '"' and '\\'.
extern const unsigned char scftab[256];

// Length of the written form of text (0 for an empty text); stores the length of text itself
// in length if given.
std::size_t scn_fmtlen(const char* text, std::size_t* length);

// Writes the written form of text (quoted if quote is non-zero or if needed; an empty text
// as two double quotes) into destination, NUL-terminated; returns its length.
// REQUIRES: destination has room for scn_fmtlen(text, nullptr) + 3 characters.
std::size_t scn_format(char* destination, const char* text, int quote);

// Writes a whole-number value below 2^53 in magnitude with all its digits (no exponent) into
// destination, NUL-terminated, and returns its length; any other value (a fraction, an
// infinity, NaN, 2^53 or more) gives 0 and nothing written. Weights are written so, since a
// count such as 1234567 must read back as itself. REQUIRES: room for 18 characters.
std::size_t scn_fmtwhole(char* destination, double value);

}  // namespace tabkit

#endif  // TABLE_SCANNER_H_
