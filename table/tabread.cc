// tabread: the field splitter over a block buffer, and the reader's life cycle.
//
// trd_read works on local copies of the buffer position and end, classifies each byte with one
// lookup in classes[], and writes the position back once. A block is refilled in place only
// when it is used up; the field text is copied into fieldText on the way, so fields and comment
// records may cross block edges freely.

#include "table/tabread.h"

#include <algorithm>
#include <cstring>

#include "table/errors.h"
#include "table/escape.h"
#include "util/memory.h"

namespace tabkit {

namespace {

constexpr int kRecord = static_cast<int>(CharClass::RecordSeparator);
constexpr int kField = static_cast<int>(CharClass::FieldSeparator);
constexpr int kBlank = static_cast<int>(CharClass::Blank);
constexpr int kNull = static_cast<int>(CharClass::NullValue);
constexpr int kComment = static_cast<int>(CharClass::Comment);
constexpr int kQuote = static_cast<int>(CharClass::Quote);
constexpr int kSeparator = kRecord | kField;

// One block read; the stream is locked once per block at most, so the unlocked variant is
// only a small saving, taken where the C library offers it.
std::size_t read_block(void* buffer, std::FILE* file) {
#if defined(__GLIBC__)
  return fread_unlocked(buffer, 1, ReadBufferSize, file);
#else
  return std::fread(buffer, 1, ReadBufferSize, file);
#endif
}

// Refills the used-up buffer with one read request. Returns 0 with readPos 0 and readEnd the
// number of bytes read; or -1 at the end of the input, -2 on a read error, with the buffer left
// as it was so that a later call asks the stream again.
// A UTF-8 byte-order mark at the start of the input is skipped (the input's first block holds
// it whole: a block read ends short only at the end of the input).
int refill(TableReader* reader) {
  if (!reader->file) return -1;
  std::size_t n = read_block(reader->readBuffer, reader->file);
  if (n == 0) return std::ferror(reader->file) ? -2 : -1;
  const bool first = reader->bytesRead == 0;
  reader->readPos = 0;
  reader->readEnd = n;
  reader->bytesRead += n;
  if (reader->blockHook) reader->blockHook(reader, reader->blockData);
  if (first && n >= 3 && std::memcmp(reader->readBuffer, "\xEF\xBB\xBF", 3) == 0) {
    reader->readPos = 3;
    if (n == 3) return refill(reader);  // the input held only the mark
  }
  return 0;
}

void set_defaults(int* classes) {
  std::fill_n(classes, 256, 0);
  const auto set = [classes](unsigned char c, int bits) { classes[c] = bits; };
  set('\n', kRecord);
  set('\t', kField | kBlank);
  set(' ', kField | kBlank);
  set(',', kField);
  set('\r', kBlank);
  set('?', kNull);
  set('*', kNull);
  set('#', kComment);
}

// Fresh counters and an empty buffer for a new input.
void reset(TableReader* reader) {
  reader->lastChar = -1;
  reader->lastResult = ReadResult::EndOfFile;
  reader->fieldLength = 0;
  reader->recordNumber = 1;
  reader->fieldNumber = 0;
  reader->fieldText[0] = '\0';
  reader->fieldQuoted = 0;
  reader->readPos = reader->readEnd = 0;
  reader->bytesRead = 0;
}

}  // namespace

TableReader* trd_create() {
  auto* reader = static_cast<TableReader*>(mem_malloc(sizeof(TableReader)));
  if (!reader) return nullptr;
  reader->file = nullptr;
  reader->name = nullptr;
  reader->blockHook = nullptr;
  reader->blockData = nullptr;
  reader->nullTexts = nullptr;
  reader->nullTextCount = 0;
  reset(reader);
  set_defaults(reader->classes);
  return reader;
}

int trd_delete(TableReader* reader, int close) {
  int result = close ? trd_close(reader) : 0;
  mem_free(const_cast<ReaderNullText*>(reader->nullTexts));
  mem_free(reader);
  return result;
}

int trd_open(TableReader* reader, std::FILE* stream, const char* name) {
  if (stream) {
    reader->file = stream;
    reader->name = (name && *name) ? name : (stream == stdin) ? "<stdin>" : "<unknown>";
  } else if (name && *name) {
    reader->name = name;  // kept on failure too, for the message
    reader->file = std::fopen(name, "rb");
  } else {
    reader->file = stdin;
    reader->name = "<stdin>";
  }
  reset(reader);
  return reader->file ? 0 : err_code(ErrorCode::CannotOpen);
}

int trd_close(TableReader* reader) {
  std::FILE* file = reader->file;
  if (!file) return 0;
  reader->file = nullptr;
  int result = std::ferror(file);
  if (file != stdin) result |= std::fclose(file);
  return result;
}

void trd_chars(TableReader* reader, CharClass classes, const char* characters) {
  if (!characters) return;
  int bits = static_cast<int>(classes & ~CharClass::Append);
  if (!has(classes, CharClass::Append)) {
    for (int& c : reader->classes) c &= ~bits;
  }
  for (int c; (c = esc_decode(characters, &characters)) >= 0;) reader->classes[c] |= bits;
}

void trd_allchs(TableReader* reader, const char* recordSeparators, const char* fieldSeparators,
                const char* blanks, const char* nullValues, const char* comments) {
  trd_chars(reader, CharClass::RecordSeparator, recordSeparators);
  trd_chars(reader, CharClass::FieldSeparator, fieldSeparators);
  trd_chars(reader, CharClass::Blank, blanks);
  trd_chars(reader, CharClass::NullValue, nullValues);
  trd_chars(reader, CharClass::Comment, comments);
}

int trd_nulltexts(TableReader* reader, const char* const* texts, int count) {
  ReaderNullText* list = nullptr;
  if (count > 0) {
    list = mem_alloc_n<ReaderNullText>(static_cast<std::size_t>(count));
    if (!list) return -1;
    for (int i = 0; i < count; ++i) list[i] = {texts[i], std::strlen(texts[i])};
  }
  mem_free(const_cast<ReaderNullText*>(reader->nullTexts));
  reader->nullTexts = list;
  reader->nullTextCount = count > 0 ? count : 0;
  return 0;
}

int trd_getc(TableReader* reader) {
  if (reader->readPos >= reader->readEnd) {
    if (int s = refill(reader); s < 0) return s;
  }
  return reader->readBuffer[reader->readPos++];
}

int trd_ungetc(TableReader* reader, int c) {
  if (reader->readPos == 0) return -1;
  reader->readBuffer[--reader->readPos] = static_cast<unsigned char>(c);
  return static_cast<unsigned char>(c);
}

ReadResult trd_read(TableReader* reader) {
  const int* const cls = reader->classes;
  unsigned char* const buffer = reader->readBuffer;
  unsigned char* p = buffer + reader->readPos;
  unsigned char* e = buffer + reader->readEnd;
  char* const text = reader->fieldText;
  char* const cap = text + FieldBufferSize;
  const bool recordStart = reader->lastResult != ReadResult::EndOfField;
  reader->fieldNumber = recordStart ? 1 : reader->fieldNumber + 1;
  reader->fieldQuoted = 0;

  // Refills the used-up buffer (refill sets readPos and readEnd); 0, or -1 at the end of the
  // input, -2 on a read error.
  auto fill = [&]() -> int {
    if (int s = refill(reader); s < 0) return s;
    p = buffer + reader->readPos;
    e = buffer + reader->readEnd;
    return 0;
  };
  // Next byte, or -1 at the end of the input, -2 on a read error.
  auto get = [&]() -> int {
    if (p == e) [[unlikely]] {
      if (int s = fill(); s < 0) return s;
    }
    return *p++;
  };
  // Consumes bytes up to and including the next one with a class in mask and returns it, or
  // -1 at the end of the input, -2 on a read error.
  auto skip_to = [&](int mask) -> int {
    for (;;) {
      while (p < e) {
        int c = *p++;
        if (cls[c] & mask) return c;
      }
      if (int s = fill(); s < 0) return s;
    }
  };
  // An empty field ended by the separator c, or by the end of the input (c -1) with the result
  // atEnd, or by a read error (c -2).
  auto empty = [&](int c, ReadResult atEnd) {
    reader->fieldLength = 0;
    text[0] = '\0';
    reader->lastChar = c < 0 ? -1 : c;
    return c == -2 ? ReadResult::ReadError : atEnd;
  };
  // The text of a quoted field after its opening quote q, up to the cap, into text; sets the
  // field text and returns the character after the closing quote and the blanks behind it, -1
  // at the end of the input there, -2 on a read error, -3 at the end of the input inside the
  // quotes.
  auto quoted = [&](int q) -> int {
    char* t = text;
    int c;
    for (;;) {
      auto* quote = static_cast<unsigned char*>(std::memchr(p, q, static_cast<std::size_t>(e - p)));
      unsigned char* end = quote ? quote : e;
      auto n = static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - p, cap - t));
      std::memcpy(t, p, n);
      t += n;
      p = end;
      if (!quote) {
        if (int s = fill(); s < 0) {
          c = s == -1 ? -3 : s;
          break;
        }
        continue;
      }
      ++p;
      if ((c = get()) != q) {
        while (c >= 0 && (cls[c] & (kBlank | kSeparator)) == kBlank) c = get();
        break;
      }
      if (t < cap) *t++ = static_cast<char>(q);  // a doubled quote stands for one
    }
    *t = '\0';
    reader->fieldLength = static_cast<std::size_t>(t - text);
    reader->fieldQuoted = 1;
    return c;
  };
  // The end of a field with text, at the character c after it (-1 at the end of the input, -2
  // on a read error). Blanks after a field separator merge with it; a record separator among
  // them ends the record.
  auto separator = [&](int c) -> ReadResult {
    reader->lastChar = c;
    if (c < 0) return c == -2 ? ReadResult::ReadError : ReadResult::EndOfRecord;
    int k = cls[c];
    if (!(k & kField)) return ReadResult::EndOfRecord;
    while (k & kBlank) {
      reader->lastChar = c;
      if ((c = get()) < 0) {
        reader->lastChar = -1;
        return c == -2 ? ReadResult::ReadError : ReadResult::EndOfRecord;
      }
      k = cls[c];
    }
    if (k & kSeparator) {
      reader->lastChar = c;
      return (k & kRecord) ? ReadResult::EndOfRecord : ReadResult::EndOfField;
    }
    --p;  // the first byte of the next field: push it back
    return ReadResult::EndOfField;
  };

  ReadResult result = [&]() -> ReadResult {
    int c = get();
    if (c < 0) return empty(c, ReadResult::EndOfFile);

    // Most fields start with their text: one test finds the others.
    if (cls[c] &
        (recordStart ? kComment | kBlank | kSeparator | kQuote : kBlank | kSeparator | kQuote)) {
      // Comment records, recognised only by their first character (a quote starts a field).
      if (recordStart) {
        while ((cls[c] & (kComment | kQuote)) == kComment) {
          if (!(cls[c] & kRecord) && (c = skip_to(kRecord)) < 0) {
            return empty(c, ReadResult::EndOfFile);
          }
          ++reader->recordNumber;
          if ((c = get()) < 0) return empty(c, ReadResult::EndOfFile);
        }
      }
      // Leading blanks.
      while (cls[c] & kBlank) {
        if ((c = get()) < 0) return empty(c, ReadResult::EndOfRecord);
      }
      // Empty field: the separator comes first.
      if (cls[c] & kSeparator) {
        return empty(c, (cls[c] & kField) ? ReadResult::EndOfField : ReadResult::EndOfRecord);
      }
      if (cls[c] & kQuote) {
        c = quoted(c);
        if (c == -3 || (c >= 0 && !(cls[c] & kSeparator))) {
          reader->lastChar = c < 0 ? -1 : c;
          return ReadResult::FormatError;
        }
        return separator(c);
      }
    }

    // Field text: store bytes while under the cap, then drop the rest up to the separator.
    char* t = text;
    *t++ = static_cast<char>(c);
    for (;;) {
      auto n = static_cast<std::size_t>(std::min<std::ptrdiff_t>(e - p, cap - t));
      std::size_t i = 0;
      while (i < n && !(cls[p[i]] & kSeparator)) {
        t[i] = static_cast<char>(p[i]);
        ++i;
      }
      p += i;
      t += i;
      if (i < n) {
        c = *p++;
        break;
      }
      if (t == cap) {
        c = skip_to(kSeparator);
        break;
      }
      if (int s = fill(); s < 0) {
        c = s;
        break;
      }
    }

    // Trailing blanks go (the first byte is no blank); a text of null value characters only,
    // or equal to a null text, becomes the empty field.
    while (cls[static_cast<unsigned char>(t[-1])] & kBlank) --t;
    if (cls[static_cast<unsigned char>(text[0])] & kNull) [[unlikely]] {
      const char* q = text + 1;
      while (q < t && (cls[static_cast<unsigned char>(*q)] & kNull)) ++q;
      if (q == t) t = text;
    }
    if (reader->nullTextCount > 0) [[unlikely]] {
      const auto length = static_cast<std::size_t>(t - text);
      for (int i = 0; i < reader->nullTextCount; ++i) {
        const ReaderNullText& null = reader->nullTexts[i];
        if (null.length == length && std::memcmp(null.text, text, length) == 0) t = text;
      }
    }
    *t = '\0';
    reader->fieldLength = static_cast<std::size_t>(t - text);
    return separator(c);
  }();

  if (result == ReadResult::EndOfRecord) ++reader->recordNumber;
  reader->lastResult = result;
  reader->readPos = static_cast<std::size_t>(p - buffer);
  return result;
}

}  // namespace tabkit
