// tabwrite: the writer's stream, its buffering and its character settings.
//
// The record writer hands each line to the stream in one block write, so the stream's own
// buffer decides how often the file is written: the streams the writer opens itself get a large
// one; a file opened by name gets one of its own, freed when the file is closed; the standard
// output gets a static one, set up once per process. twr_match derives the byte classes the
// record writer checks from a reader's classes.

#include "table/tabwrite.h"

#include <algorithm>
#include <cstring>

#include "table/errors.h"
#include "table/escape.h"
#include "table/field_scanner.h"
#include "table/tabread.h"
#include "util/memory.h"

namespace tabkit {

namespace {

// The stream's error indicator or'ed with the result of flushing it (standard output and
// standard error, which stay open) or of closing it (any other stream, whose buffer then goes).
int finish(TableWriter* writer) {
  std::FILE* file = writer->file;
  writer->file = nullptr;
  int result = std::ferror(file);
  if (file == stdout || file == stderr) return result | std::fflush(file);
  result |= std::fclose(file);
  mem_free(writer->fileBuffer);
  writer->fileBuffer = nullptr;
  return result;
}

// Makes text, the writer's own buffer or an allocated copy, the null text; frees an earlier copy.
void set_nulltext(TableWriter* writer, char* text) {
  if (writer->nullText != writer->nullBuffer) mem_free(writer->nullText);
  writer->nullText = text;
}

// First decoded character of a non-empty text; -1 for a null or empty one.
int first_char(const char* text) { return text ? esc_decode(text, nullptr) : -1; }

}  // namespace

TableWriter* twr_create() {
  auto* writer = static_cast<TableWriter*>(mem_malloc(sizeof(TableWriter)));
  if (!writer) return nullptr;
  writer->file = nullptr;
  writer->name = nullptr;
  writer->recordSep = '\n';
  writer->fieldSep = ' ';
  writer->padChar = ' ';
  writer->nullChar = '?';
  std::memset(writer->otherChars, 0, sizeof writer->otherChars);
  std::memset(writer->nullBuffer, 0, sizeof writer->nullBuffer);
  writer->nullBuffer[0] = '?';
  writer->nullText = writer->nullBuffer;
  writer->fileBuffer = nullptr;
  writer->matched = 0;
  writer->quoteChar = writer->leadChar = -1;
  writer->quoteEscape = 0;
  writer->nullTexts = nullptr;
  writer->nullTextCount = 0;
  std::memset(writer->fieldClasses, 0, sizeof writer->fieldClasses);
  writer->ordinaryPlain = 0;
  return writer;
}

TableWriter* twr_clone(const TableWriter* writer) {
  TableWriter* clone = twr_create();
  if (!clone) return nullptr;
  ReaderNullText* texts;
  if (twr_nulltext(clone, writer->nullText) != 0 ||
      !tabread_detail::copy_nulltexts(writer->nullTexts, writer->nullTextCount, &texts)) {
    twr_delete(clone, 0);
    return nullptr;
  }
  clone->nullTexts = texts;
  clone->nullTextCount = writer->nullTextCount;
  clone->name = writer->name;
  clone->recordSep = writer->recordSep;
  clone->fieldSep = writer->fieldSep;
  clone->padChar = writer->padChar;
  clone->nullChar = writer->nullChar;
  std::memcpy(clone->otherChars, writer->otherChars, sizeof clone->otherChars);
  clone->matched = writer->matched;
  clone->quoteChar = writer->quoteChar;
  clone->quoteEscape = writer->quoteEscape;
  clone->leadChar = writer->leadChar;
  std::memcpy(clone->fieldClasses, writer->fieldClasses, sizeof clone->fieldClasses);
  clone->ordinaryPlain = writer->ordinaryPlain;
  return clone;
}

int twr_delete(TableWriter* writer, int close) {
  int result = (close && writer->file) ? finish(writer) : 0;
  set_nulltext(writer, writer->nullBuffer);
  mem_free(writer->nullTexts);
  mem_free(writer);
  return result;
}

int twr_open(TableWriter* writer, std::FILE* stream, const char* name) {
  // A stream open before stays open and keeps its buffer.
  writer->fileBuffer = nullptr;
  if (stream) {
    writer->file = stream;
    writer->name = (name && *name)      ? name
                   : (stream == stdout) ? "<stdout>"
                   : (stream == stderr) ? "<stderr>"
                                        : "<unknown>";
    return 0;
  }
  if (!name) {
    writer->file = nullptr;
    writer->name = "<null>";
    return 0;
  }
  if (!*name) {
    twr_bufstdout();
    writer->file = stdout;
    writer->name = "<stdout>";
    return 0;
  }
  writer->name = name;  // kept on failure too, for the message
  writer->file = std::fopen(name, "wb");
  if (!writer->file) return err_code(ErrorCode::CannotOpen);
  writer->fileBuffer = twr_bufstream(writer->file);
  return 0;
}

void twr_bufstdout() {
  static char buffer[WriteBufferSize];
  static bool done = false;
  if (done) return;
  done = true;
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

char* twr_bufstream(std::FILE* stream) {
  auto* buffer = static_cast<char*>(mem_malloc(WriteBufferSize));
  if (buffer && std::setvbuf(stream, buffer, _IOFBF, WriteBufferSize) != 0) {
    mem_free(buffer);
    return nullptr;
  }
  return buffer;
}

int twr_close(TableWriter* writer) { return writer->file ? finish(writer) : 0; }

void twr_chars(TableWriter* writer, int recordSep, int fieldSep, int padChar, int nullChar) {
  if (recordSep > 0) writer->recordSep = recordSep;
  if (fieldSep > 0) writer->fieldSep = fieldSep;
  if (padChar > 0) writer->padChar = padChar;
  if (nullChar > 0) writer->nullChar = nullChar;
}

void twr_xchars(TableWriter* writer, const char* recordSeps, const char* fieldSeps,
                const char* blanks, const char* nullValues) {
  if (int c = first_char(recordSeps); c >= 0) writer->recordSep = c;
  if (int c = first_char(fieldSeps); c >= 0) writer->fieldSep = c;
  if (int c = first_char(blanks); c >= 0) writer->padChar = c;
  if (int c = first_char(nullValues); c >= 0) {
    writer->nullChar = c;
    // Null values are written as this character, so that the table reads back with the same
    // null value characters. A zero byte cannot be written as a text and leaves the text.
    if (c > 0) {
      set_nulltext(writer, writer->nullBuffer);
      writer->nullBuffer[0] = static_cast<char>(c);
      writer->nullBuffer[1] = '\0';
    }
  }
}

int twr_match(TableWriter* writer, const TableReader* reader) {
  constexpr CharClass kSeparator = CharClass::RecordSeparator | CharClass::FieldSeparator;
  ReaderNullText* nulls;
  if (!tabread_detail::copy_nulltexts(reader->nullTexts, reader->nullTextCount, &nulls)) return -1;
  mem_free(writer->nullTexts);
  writer->nullTexts = nulls;
  writer->nullTextCount = reader->nullTextCount;
  writer->matched = 1;
  writer->quoteChar = writer->leadChar = -1;
  writer->ordinaryPlain = 1;
  writer->quoteEscape = reader->quoteEscape;
  for (int c = 0; c < 256; ++c) {
    const CharClass k = trd_class(reader, c);
    unsigned char bits = 0;
    if (has(k, kSeparator) || has(k, CharClass::Quote)) bits |= WriteQuoted;
    if (has(k, CharClass::Blank)) bits |= WriteBlank;
    if (has(k, CharClass::Comment) && !has(k, CharClass::Quote)) bits |= WriteComment;
    if (has(k, CharClass::NullValue)) bits |= WriteNull;
    writer->fieldClasses[c] = bits;
    if (bits && twr_ordinary(static_cast<unsigned char>(c))) writer->ordinaryPlain = 0;
    // The reader takes a byte that is a blank or a separator as such before it looks for a
    // quote; a blank that is a record separator or a comment character would not be skipped.
    if (writer->quoteChar < 0 && has(k, CharClass::Quote) && !has(k, kSeparator | CharClass::Blank))
      writer->quoteChar = c;
    if (writer->leadChar < 0 && has(k, CharClass::Blank) &&
        !has(k, CharClass::RecordSeparator | CharClass::Comment))
      writer->leadChar = c;
  }
  const CharClass pad = trd_class(reader, writer->padChar);
  if (has(pad, CharClass::Blank) && !has(pad, CharClass::RecordSeparator | CharClass::Comment))
    writer->leadChar = writer->padChar;
  return 0;
}

bool twr_ordinarytext(const char* text, std::size_t n) {
  return n > 0 &&
         std::all_of(text, text + n,
                     [](char c) { return twr_ordinary(static_cast<unsigned char>(c)); }) &&
         !(n >= 3 && std::memcmp(text, ByteOrderMark, 3) == 0);
}

int twr_nulltext(TableWriter* writer, const char* text) {
  const std::size_t n = std::strlen(text);
  char* copy = writer->nullBuffer;
  if (n >= sizeof writer->nullBuffer) {
    copy = static_cast<char*>(mem_malloc(n + 1));
    if (!copy) return -1;
  }
  std::memmove(copy, text, n + 1);  // text may be the current null text
  set_nulltext(writer, copy);
  return 0;
}

void twr_ochr(TableWriter* writer, int index, int character) {
  writer->otherChars[index & 31] = character;  // index modulo 32, also for negative indices
}

int twr_xochr(TableWriter* writer, int index, const char* text) {
  int c = esc_decode(text, nullptr);
  writer->otherChars[index & 31] = c;
  return c;
}

void twr_pad(TableWriter* writer, int padCount) {
  std::FILE* file = writer->file;
  if (!file) return;
  for (int i = 0; i < padCount; ++i) putc_unlocked(writer->fieldSep, file);
}

}  // namespace tabkit
