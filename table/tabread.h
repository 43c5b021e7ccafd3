// tabread: buffered reader that splits table text into fields and records.
//
// Every byte value belongs to a set of character classes (record separator, field separator,
// blank, null value character, comment character, quote character). trd_read delivers one field
// per call: it trims blanks around fields, turns a field made only of null value characters or
// equal to one of the null texts into an empty field, skips comment records, reads quoted
// fields, cuts fields longer than FieldBufferSize characters (or the limit set by trd_setmax),
// and counts records and fields for messages. A UTF-8 byte-order mark at the start of the input
// is skipped. Input is read in blocks of ReadBufferSize bytes; the field text lives inside the
// reader, so reading a field of up to FieldBufferSize characters allocates nothing; a longer one,
// with a higher limit, grows an owned block that the reader keeps.
//
// Quoted fields: a field whose first character after the leading blanks is a quote character
// runs to the next single occurrence of that same character; a doubled quote character inside
// stands for one, and separators, blanks and comment characters inside are text. Blanks may
// follow the closing quote; any other character before the separator is an error (FormatError),
// and so is the end of the input inside the quotes. A quoted field is always a value: it is
// never null and never a comment, even when empty.
//
// The reader is one block of memory, owned by its creator and freed by trd_delete. It does not
// own its name (the caller's string must outlive it). The standard input is never closed.

#ifndef TABLE_TABREAD_H_
#define TABLE_TABREAD_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>  // FILE

#include "flags.h"

namespace tabkit {

enum class CharClass : int {
  None = 0,
  RecordSeparator = 1,  // ends a record (and the field in it)
  FieldSeparator = 2,   // ends a field
  Blank = 4,            // skipped before a field, trimmed after it
  NullValue = 8,        // a field made only of such characters is delivered empty
  Comment = 16,         // as the first character of a record, the record is skipped
  Quote = 32,           // as the first character of a field, the field is quoted (none by default)
  Append = 0x8000,      // trd_chars: add to the class instead of replacing its members
};
template <>
struct EnableFlags<CharClass> : std::true_type {};

enum class ReadResult : int {
  NoMemory = -4,     // the field text could not grow beyond FieldBufferSize (trd_setmax)
  FormatError = -3,  // a quoted field not closed before the end of input (lastChar -1) or
                     // followed by other text than blanks before its separator (lastChar that
                     // character); the field text holds the quoted text read
  ReadError = -2,    // the input stream reported a read error
  EndOfFile = -1,    // no more input; the field text is empty
  EndOfField = 0,    // ended by a field separator; more fields of the record follow
  EndOfRecord = 1,   // ended by a record separator, or by the end of input after text or blanks
};

inline constexpr std::size_t FieldBufferSize = 1024;
// The longest text the library holds, 512 MiB (its lengths and written widths, up to four
// characters a byte, are ints): the limit that keeps every field (trd_setmax) and every name
// (att_setnamemax) of a table whole.
inline constexpr std::size_t MaxTextLength = (std::size_t{1} << 29) - 64;
// Bit the reader keeps on byte 0 in classes[] (no CharClass, untouched by trd_chars): the field
// scan notes a zero byte inside a field text in fieldZero.
inline constexpr int ZeroByteClass = 64;
inline constexpr std::size_t ReadBufferSize = 65536;
// The UTF-8 byte-order mark the reader skips at the start of its input (its 3 bytes).
inline constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";

// A text read as null: the caller's string and its length.
struct ReaderNullText {
  const char* text;
  std::size_t length;
};

struct TableReader {
  std::FILE* file;           // input stream, or null when closed
  const char* name;          // input name for messages: the path, "<stdin>" or "<unknown>"
  int lastChar;              // character that ended the last field; -1 at end, -2 on error
  ReadResult lastResult;     // result of the last trd_read
  std::size_t fieldLength;   // length of fieldText
  std::size_t recordNumber;  // current record, from 1; comment records count
  std::size_t fieldNumber;   // number of the field just read within its record, from 1
  std::size_t readPos;       // read position in readBuffer
  std::size_t readEnd;       // end of the valid data in readBuffer
  int fieldQuoted;           // non-zero if the field just read was quoted
  int fieldZero;             // non-zero if the text of the field just read holds a zero byte
  int quoteEscape;           // in quoted fields, a backslash escapes (trd_quoteescape); 0: none
  // For a field just read that is delivered empty and unquoted: the length of its text as
  // written when it was made null (null value characters, a null text), that text being kept
  // NUL-terminated at fieldText + 1; 0 for a field that was empty.
  std::size_t nullLength;
  std::uint64_t bytesRead;  // bytes taken from the stream since trd_open
  // Called, when set, after each block read from the stream (progress displays); null: none.
  void (*blockHook)(TableReader* reader, void* data);
  void* blockData;                  // passed to blockHook
  const ReaderNullText* nullTexts;  // texts read as null (trd_nulltexts), owned array
  int nullTextCount;                // number of nullTexts
  std::size_t cutCount;             // fields cut to FieldBufferSize characters since trd_open
  std::size_t cutRecord;            // record and field number of the first of them
  std::size_t cutField;
  std::size_t fieldMax;       // most characters of a field kept; FieldBufferSize (trd_setmax)
  std::size_t fieldCapacity;  // characters fieldText holds before its NUL
  char* fieldText;            // the field text: fieldBuffer, or an owned block once a field
                              // outgrew it (with fieldMax above FieldBufferSize)
  int classes[256];           // CharClass bits of each byte value (changed by trd_chars only)
  // The bytes that have a class, for the record reader's scan of common fields (class_masks.h):
  // first those that end a record, then the other separators, then the rest; specialCount is -1
  // where more bytes have a class than specials holds. Kept by trd_create, trd_clone, trd_chars.
  int specialRecords;     // specials[0 .. specialRecords - 1] end a record
  int specialSeparators;  // specials[specialRecords .. specialSeparators - 1] separate fields
  int specialCount;
  unsigned char specials[16];
  // The same bytes as tables by their low four bits, for byte shuffles: byte l of
  // specialMatch[t] is the t-th special with low bits l (or a byte with other low bits), byte l
  // of specialGroups[t] its group bits (0x80 separator, 0x40 end of record, 0x20 other);
  // specialTables is the most specials with the same low bits (more than 4: no tables).
  int specialTables;
  unsigned char specialMatch[4][16];
  unsigned char specialGroups[4][16];
  char fieldBuffer[FieldBufferSize + 4];
  unsigned char readBuffer[ReadBufferSize];
};

// Class bits of byte c (any int 0..255; callers pass bytes as unsigned values).
inline CharClass trd_class(const TableReader* reader, int c) {
  return static_cast<CharClass>(reader->classes[static_cast<unsigned char>(c)]);
}

// The text of the field just read as it was written, for messages: fieldText, or for a field
// made null (null value characters, a null text) the text it had.
inline const char* trd_written(const TableReader* reader) {
  return reader->fieldLength == 0 && !reader->fieldQuoted && reader->nullLength > 0
             ? reader->fieldText + 1
             : reader->fieldText;
}

// Record number to name in a message about the field just read: recordNumber - 1 if that
// field ended its record (the counter has moved on), else recordNumber.
inline std::size_t trd_msgrecord(const TableReader* reader) {
  return reader->lastResult == ReadResult::EndOfRecord ? reader->recordNumber - 1
                                                       : reader->recordNumber;
}

// A reader with the default classes and no stream, or null if memory is exhausted.
// The caller frees it with trd_delete.
[[nodiscard]] TableReader* trd_create();
// A new reader with the settings of reader: its character classes, its null texts (a list of its
// own over the same strings), its field limit (trd_setmax) and its name; no stream, fresh counters,
// no block hook. The parallel reader gives one to each chunk. Null if memory is exhausted. Free it
// with trd_delete.
[[nodiscard]] TableReader* trd_clone(const TableReader* reader);
// Frees the reader. With close non-zero and a stream open, returns the stream's error indicator
// or'ed with the result of closing it (standard input: error indicator only); else 0.
int trd_delete(TableReader* reader, int close);
// Attaches the reader to stream (named name, or "<stdin>"/"<unknown>"), or with no stream to the
// file name (opened for binary reading) or, for a null or empty name, standard input; resets the
// counters and the buffer. Returns 0 or -2 (ErrorCode::CannotOpen of errors.h) with name set to the
// path.
[[nodiscard]] int trd_open(TableReader* reader, std::FILE* stream, const char* name);
// Detaches the stream: returns its error indicator or'ed with the result of closing it (standard
// input is not closed); 0 without a stream.
int trd_close(TableReader* reader);
// Gives the decoded characters of characters the bits of classes (without Append); unless
// classes holds Append, those bits are first removed from all bytes. Null characters: no-op.
void trd_chars(TableReader* reader, CharClass classes, const char* characters);
// Replaces the members of the first five classes (not Quote) by the decoded characters of the given
// strings; a null string leaves its class, an empty one empties it.
void trd_allchs(TableReader* reader, const char* recordSeparators, const char* fieldSeparators,
                const char* blanks, const char* nullValues, const char* comments);
// Makes a field whose whole unquoted text (after trimming) equals one of texts[0..count-1] read
// as null, like a field of null value characters; count 0 removes the texts. The reader keeps
// the pointers: the strings must outlive it. Returns 0, or -1 if memory is exhausted (the
// reader is unchanged).
[[nodiscard]] int trd_nulltexts(TableReader* reader, const char* const* texts, int count);
// Sets the most characters of a field that are kept, from FieldBufferSize (the default) to
// MaxTextLength (out of range values are taken to the nearer end); the rest of a longer field
// is dropped and counted in cutCount. Above FieldBufferSize a long field grows the field text,
// and trd_read returns NoMemory when it cannot grow.
void trd_setmax(TableReader* reader, std::size_t max);
// Next byte (0..255), -1 at the end of the input, -2 on a read error.
int trd_getc(TableReader* reader);
// Pushes c back if the read position is past the start of the buffer; returns c as a byte value,
// or -1 if nothing could be pushed back.
int trd_ungetc(TableReader* reader, int c);
// Reads the next field into fieldText/fieldLength and returns how it ended.
ReadResult trd_read(TableReader* reader);

// With on non-zero, a backslash inside a quoted field escapes the next character, as R's
// write.table(qmethod = "escape") writes quotes and R reads them: "\q" (q the field's quote
// character) is q, a backslash before any other character is kept with it (that character
// ends nothing); a doubled quote then closes the field. Off by default; not reset by trd_open.
void trd_quoteescape(TableReader* reader, int on);

}  // namespace tabkit

#endif  // TABLE_TABREAD_H_
