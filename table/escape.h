// escape: backslash escape sequences in character strings.
//
// Decodes escape sequences ("\t", "\x41", "\101", ...) into bytes, as used by the character
// class options of the programs, and encodes bytes into printable escape texts. The two tables
// give the printable text of every byte value and its length.

#ifndef TABLE_ESCAPE_H_
#define TABLE_ESCAPE_H_

#include <cstddef>

namespace tabkit {

// Printable text of each byte value: "\x00".."\x06", "\a".."\r", "\x0e".."\x1f", the
// character itself for 32..126 and 128..255, "\x7f" for 127.
extern const char* const esc_map[256];
// Length of each esc_map text (4, 2 or 1).
extern const int esc_len[256];

// Decodes the first character or escape sequence of text. Returns the byte value (0..255) and,
// if end is given, stores where the rest of text begins; at the terminating NUL returns -1 with
// end pointing at it.
int esc_decode(const char* text, const char** end);

// Decodes all of source into destination, NUL-terminated; returns the number of bytes written
// before the NUL. destination may be source itself (decoding never runs ahead of the input).
std::size_t esc_decstr(char* destination, const char* source);

// Length of the encoded form of text (sum of esc_len over its bytes).
std::size_t esc_enclen(const char* text);

// Writes the esc_map texts of the bytes of source into destination, NUL-terminated; returns
// the number of characters written before the NUL.
// REQUIRES: destination has room for esc_enclen(source) + 1 characters.
std::size_t esc_encstr(char* destination, const char* source);

// Rewrites the NUL-terminated text in place so that a message shows it without control
// characters: each byte below 32 and the byte 127 becomes "\xNN" (two lower-case hexadecimal
// digits); text without such bytes stays as it is. size is the room of the text with its NUL;
// where the longer text does not fit, it ends before the first character (byte or "\xNN")
// that does not. Returns the length of the text (0, and nothing written, for size 0).
std::size_t esc_showctl(char* text, std::size_t size);

}  // namespace tabkit

#endif  // TABLE_ESCAPE_H_
