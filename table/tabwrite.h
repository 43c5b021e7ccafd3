// tabwrite: output side of the table text format.
//
// A TableWriter holds the output stream and the characters the record writer puts between
// fields, at the end of records, into the padding of aligned columns and in place of null
// values. Matched to a reader (twr_match), it also knows how that reader reads fields, so that
// the record writer writes every field in a form that reads back as the same value: quoted
// where a quote character is set and the plain text would not read back, else a first field
// that starts with a comment character behind a blank; a record with a field that has no such
// form is not written (Unwritable). Every write operation checks the stream
// and writes nothing without one. Write errors
// are not reported by single writes: they show in the stream's error indicator, which
// twr_close, twr_delete and the record writer return.
//
// The writer is owned by its creator and freed by twr_delete; it does not own its name. The
// standard output and standard error are flushed, never closed.

#ifndef TABLE_TABWRITE_H_
#define TABLE_TABWRITE_H_

#include <cstddef>
#include <cstdio>  // FILE

namespace tabkit {

struct TableReader;
struct ReaderNullText;

struct TableWriter {
  std::FILE* file;     // output stream, or null: everything written is dropped
  const char* name;    // "<stdout>", "<stderr>", "<unknown>", "<null>" or the path
  int recordSep;       // written at the end of each record; default newline
  int fieldSep;        // written between two fields; default space
  int padChar;         // pads the fields of aligned columns; default space
  int nullChar;        // null value character setting; default '?'
  int otherChars[32];  // further character settings, addressed by index modulo 32
  char* nullText;      // text written for a null value; "?" by default (nullBuffer or owned)
  char* fileBuffer;    // stream buffer of a file opened by twr_open, freed when it is closed
  char nullBuffer[8];  // nullText while it is a single character
  // Set by twr_match (all zero / -1 / null before): how the matched reader reads fields.
  int matched;                      // non-zero after twr_match
  int quoteChar;                    // quote character of quoted fields, or -1: none
  int leadChar;                     // blank written before a first field that would read as a
                                    // comment (no quote character), or -1: none
  int quoteEscape;                  // quotes in quoted fields escaped with a backslash (the
                                    // reader's trd_quoteescape), not doubled
  ReaderNullText* nullTexts;        // the reader's null texts (owned copy of its list)
  int nullTextCount;                // their number
  unsigned char fieldClasses[256];  // WriteClass bits of each byte value
  int ordinaryPlain;  // non-zero if no ordinary byte (twr_ordinary) has WriteClass bits
};

// Whether byte c is ordinary: a letter, a digit, one of "+-./:_" or a byte from 128 on (of
// UTF-8 characters).
constexpr bool twr_ordinary(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c >= 128 ||
         c == '+' || c == '-' || c == '.' || c == '/' || c == ':' || c == '_';
}
// Whether text (n bytes) is ordinary: not empty, of ordinary bytes only and not starting with a
// byte-order mark. Domain values are marked when they are made, and numbers are written as
// ordinary texts: where the matched reader gives no ordinary byte a meaning (ordinaryPlain) and
// has no null texts, such a text reads back plain in any place, and the record writer writes it
// without looking at its bytes.
bool twr_ordinarytext(const char* text, std::size_t n);

// What a byte means to the matched reader, as far as the record writer must know.
enum WriteClass : unsigned char {
  WriteQuoted = 1,   // separator, record separator or quote character: the field needs quotes
  WriteBlank = 2,    // blank: trimmed at either end of a plain field
  WriteComment = 4,  // comment character: a record starting with it is a comment
  WriteNull = 8,     // null value character: a field of only such bytes reads as null
};

// A writer with the defaults and no stream, or null if memory is exhausted. Free it with
// twr_delete.
[[nodiscard]] TableWriter* twr_create();
// A new writer with the settings of writer: its characters, null text (a copy of its own), name
// and what twr_match gave it (its own copy of the null texts); no stream. The parallel writer
// gives one to each thread. Null if memory is exhausted. Free it with twr_delete.
[[nodiscard]] TableWriter* twr_clone(const TableWriter* writer);
// Frees the writer. With close non-zero and a stream open, returns the stream's error indicator
// or'ed with the result of flushing (standard output/error) or closing it; else 0. With close
// zero a file opened by twr_open stays open and keeps its buffer.
int twr_delete(TableWriter* writer, int close);
// Attaches a stream; or with no stream: no name → "<null>" (output dropped), empty name →
// standard output, else the file is created or truncated. Returns 0 or -2 (ErrorCode::CannotOpen of
// errors.h) with name set to the path.
[[nodiscard]] int twr_open(TableWriter* writer, std::FILE* stream, const char* name);
// Detaches the stream: its error indicator or'ed with the result of flushing (standard
// output/error) or closing it; 0 without a stream.
int twr_close(TableWriter* writer);
// Each argument greater than 0 replaces the setting of the same name.
void twr_chars(TableWriter* writer, int recordSep, int fieldSep, int padChar, int nullChar);
// Each non-empty string sets its setting (recordSep, fieldSep, padChar, nullChar) to its first
// decoded character; null or empty strings leave the setting. A non-empty null-value string
// also makes that character the text written for null values, so that the output reads back
// with the same null value characters.
void twr_xchars(TableWriter* writer, const char* recordSeps, const char* fieldSeps,
                const char* blanks, const char* nullValues);
// Takes the character classes of reader (separators, blanks, null value characters, comment
// characters, quote characters, null texts) so that every field the record writer writes reads
// back as the same value with that reader's settings. The quote character is the first quote
// character that is no separator or blank; a field is quoted (inner quotes doubled) exactly
// when its plain text would not read back. Without one, a first field that starts with a
// comment character is written behind a blank (the pad character if it is a blank that is no
// record separator or comment character, else the first such blank); where there is no such
// blank either, and for a field that would not read back plain in any place (a separator, a
// blank at either end, only null value characters, a null text, or empty), the record writer
// fails with Unwritable. The writer keeps its own list of the
// null texts (the strings stay the reader's caller's). Returns 0, or -1 if memory is exhausted
// (the writer is unchanged).
[[nodiscard]] int twr_match(TableWriter* writer, const TableReader* reader);
// Makes text (of any length, may be empty) the text written for null values; the writer keeps
// a copy. Returns 0, or -1 if memory is exhausted (the writer is unchanged).
[[nodiscard]] int twr_nulltext(TableWriter* writer, const char* text);
// Size of the stream buffer the writer gives the streams it opens: large writes, few calls.
inline constexpr std::size_t WriteBufferSize = std::size_t{1} << 20;
// Gives the standard output a static buffer of WriteBufferSize bytes, once (twr_open does it
// when it attaches the standard output), for callers that write it through streams of their own
// as well. Call it before anything is written to the standard output.
void twr_bufstdout();
// Gives stream a buffer of WriteBufferSize bytes from mem_malloc and returns it; the caller frees
// it with mem_free after closing the stream. Null if there is no memory for it (the stream keeps
// its default buffer).
char* twr_bufstream(std::FILE* stream);
// otherChars[index modulo 32] = character.
void twr_ochr(TableWriter* writer, int index, int character);
// otherChars[index modulo 32] = first decoded character of text; returns that value.
int twr_xochr(TableWriter* writer, int index, const char* text);
// Writes fieldSep padCount times (nothing without a stream).
void twr_pad(TableWriter* writer, int padCount);

}  // namespace tabkit

#endif  // TABLE_TABWRITE_H_
