// tabwrite: output side of the table text format.
//
// A TableWriter holds the output stream and the characters the record writer puts between
// fields, at the end of records, into the padding of aligned columns and in place of null
// values. Every write operation checks the stream and writes nothing without one. Write errors
// are not reported by single writes: they show in the stream's error indicator, which
// twr_close, twr_delete and the record writer return.
//
// The writer is owned by its creator and freed by twr_delete; it does not own its name. The
// standard output and standard error are flushed, never closed.

#ifndef TABLE_TABWRITE_H_
#define TABLE_TABWRITE_H_

#include <cstdio>  // FILE

namespace tabkit {

struct TableWriter {
  std::FILE* file;     // output stream, or null: everything written is dropped
  const char* name;    // "<stdout>", "<stderr>", "<unknown>", "<null>" or the path
  int recordSep;       // written at the end of each record; default newline
  int fieldSep;        // written between two fields; default space
  int padChar;         // pads the fields of aligned columns; default space
  int nullChar;        // null value character setting; default '?'
  int otherChars[32];  // further character settings, addressed by index modulo 32
  char nullText[8];    // text written for a null value; "?" by default
  char* fileBuffer;    // stream buffer of a file opened by twr_open, freed when it is closed
};

// A writer with the defaults and no stream, or null if memory is exhausted. Free it with
// twr_delete.
TableWriter* twr_create();
// Frees the writer. With close non-zero and a stream open, returns the stream's error indicator
// or'ed with the result of flushing (standard output/error) or closing it; else 0. With close
// zero a file opened by twr_open stays open and keeps its buffer.
int twr_delete(TableWriter* writer, int close);
// Attaches a stream; or with no stream: no name → "<null>" (output dropped), empty name →
// standard output, else the file is created or truncated. Returns 0 or -2 (CannotOpen) with name
// set to the path.
int twr_open(TableWriter* writer, std::FILE* stream, const char* name);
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
// otherChars[index modulo 32] = character.
void twr_ochr(TableWriter* writer, int index, int character);
// otherChars[index modulo 32] = first decoded character of text; returns that value.
int twr_xochr(TableWriter* writer, int index, const char* text);
// Writes fieldSep padCount times (nothing without a stream).
void twr_pad(TableWriter* writer, int padCount);
// temporary
struct TableReader;
void twr_match(TableWriter* writer, const TableReader* reader);
int twr_nulltext(TableWriter* writer, const char* text);

}  // namespace tabkit

#endif  // TABLE_TABWRITE_H_
