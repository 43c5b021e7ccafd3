// field_scanner: the field scanner of the reader, shared by trd_read and the record reader, and
// the reader internals it works with (a fresh record, the refill, copies of null texts).
//
// scan_field is trd_read, inlined into the record reader. The common field (plain_field) is
// taken first, with the fewest checks; the general scan works on local copies of the buffer
// position and end, classifies each byte with one lookup in classes[], and writes the position
// back once. A block is refilled in place only when it is used up; the field text is copied
// into fieldText on the way, so fields and comment records may cross block edges freely.
// Private to the table library.

#ifndef TABLE_FIELD_SCANNER_H_
#define TABLE_FIELD_SCANNER_H_

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "table/tabread.h"
#include "util/memory.h"

namespace tabkit {

namespace tabread_detail {

// Gives reader the counters of a reader at the start of a record of a fresh input, with an empty
// buffer; its character classes, name, stream, byte count and cut-field counts are kept.
inline void restart(TableReader* reader) {
  reader->lastChar = -1;
  reader->lastResult = ReadResult::EndOfFile;
  reader->fieldLength = 0;
  reader->recordNumber = 1;
  reader->fieldNumber = 0;
  reader->fieldText[0] = '\0';
  reader->readPos = reader->readEnd = 0;
}

// A copy of the count null texts at texts in *copy (null for none; the strings are shared): true,
// or false if memory is exhausted (*copy untouched).
inline bool copy_nulltexts(const ReaderNullText* texts, int count, ReaderNullText** copy) {
  ReaderNullText* list = nullptr;
  if (count > 0) {
    list = mem_alloc_n<ReaderNullText>(static_cast<std::size_t>(count));
    if (!list) return false;
    std::copy_n(texts, count, list);
  }
  *copy = list;
  return true;
}

inline constexpr int kRecord = static_cast<int>(CharClass::RecordSeparator);
inline constexpr int kField = static_cast<int>(CharClass::FieldSeparator);
inline constexpr int kBlank = static_cast<int>(CharClass::Blank);
inline constexpr int kNull = static_cast<int>(CharClass::NullValue);
inline constexpr int kComment = static_cast<int>(CharClass::Comment);
inline constexpr int kQuote = static_cast<int>(CharClass::Quote);
inline constexpr int kSeparator = kRecord | kField;
// The reader's own mark on byte 0 (ZeroByteClass): the plain scan stops at a zero byte too and
// notes it in fieldZero.
inline constexpr int kZero = ZeroByteClass;
inline constexpr int kStop = kSeparator | kZero;

// Refills the used-up buffer with one read request. Returns 0 with readPos and readEnd set; or
// -1 at the end of the input, -2 on a read error, with the buffer left as it was so that a later
// call asks the stream again.
int trd_refill(TableReader* reader);
// Grows the field text (keeping its bytes) towards fieldMax, at least doubling it. 0, or -1 if
// memory is exhausted (the text is unchanged).
int grow_text(TableReader* reader);
// Makes the reader's own buffer its (empty) field text (a new reader).
void own_text(TableReader* reader);

// Result of plain_field for a field it leaves to the general scan.
inline constexpr int kNotPlain = -5;  // below every ReadResult

// The common field: it starts with text (no blank, separator, quote, null value character, nor
// at the start of a record a comment character), ends with no blank, lies before end (at most
// the end e of the data in the buffer) with its separator, is shorter than the field buffer,
// and its separator is no blank or is followed, before e, by a byte that is neither blank nor
// separator (nothing to merge). plain_end gives the position of the separator of such a field
// at p, and its ReadResult in result; null for any other field.
[[gnu::always_inline]] inline const unsigned char* plain_end(const int* cls, const unsigned char* p,
                                                             const unsigned char* e,
                                                             const unsigned char* end,
                                                             bool recordStart, ReadResult* result) {
  const int start = kStop | kBlank | kNull | kQuote | (recordStart ? kComment : 0);
  if (p >= end || (cls[*p] & start)) return nullptr;
  const unsigned char* const limit =
      end - p < static_cast<std::ptrdiff_t>(FieldBufferSize) ? end : p + FieldBufferSize;
  const unsigned char* q = p + 1;
  while (q < limit && !(cls[*q] & kStop)) ++q;
  if (q == limit) return nullptr;
  const int k = cls[*q];
  if (!(k & kSeparator) || (cls[q[-1]] & kBlank)) return nullptr;
  *result = (k & kRecord) ? ReadResult::EndOfRecord : ReadResult::EndOfField;
  if ((k & (kField | kBlank)) == (kField | kBlank)) {
    // Blanks after a blank field separator would merge with it: not here.
    if (q + 1 == e || (cls[q[1]] & (kBlank | kSeparator))) return nullptr;
    *result = ReadResult::EndOfField;
  }
  return q;
}

// Reads the common field (plain_end) as scan_field reads it and returns its ReadResult; any
// other gives kNotPlain with the reader untouched.
[[gnu::always_inline]] inline int plain_field(TableReader* reader) {
  unsigned char* const buffer = reader->readBuffer;
  const unsigned char* const p = buffer + reader->readPos;
  const unsigned char* const e = buffer + reader->readEnd;
  const bool recordStart = reader->lastResult != ReadResult::EndOfField;
  ReadResult result;
  const unsigned char* const q = reader->nullTextCount == 0
                                     ? plain_end(reader->classes, p, e, e, recordStart, &result)
                                     : nullptr;
  if (!q) return kNotPlain;
  const int c = *q;
  const auto length = static_cast<std::size_t>(q - p);
  char* const text = reader->fieldText;
#if defined(__SIZEOF_INT128__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // A short field as 16 bytes with zeros from its end on, in one store: the value look-up's
  // word reads of the text then take their bytes straight from that store (with a separate
  // store of the terminating zero, each read would wait for both to reach the cache).
  if (length < 16 && buffer + ReadBufferSize - p >= 16) {
    unsigned __int128 word;
    std::memcpy(&word, p, sizeof word);
    word &= (static_cast<unsigned __int128>(1) << (8 * length)) - 1;
    std::memcpy(text, &word, sizeof word);
  } else
#endif
  {
    std::memcpy(text, p, length);
    text[length] = '\0';
  }
  reader->fieldLength = length;
  reader->fieldNumber = recordStart ? 1 : reader->fieldNumber + 1;
  reader->fieldQuoted = 0;
  reader->fieldZero = 0;
  reader->lastChar = c;
  if (result == ReadResult::EndOfRecord) ++reader->recordNumber;
  reader->lastResult = result;
  reader->readPos = static_cast<std::size_t>(q + 1 - buffer);
  return static_cast<int>(result);
}

// Reads the next field as trd_read does.
[[gnu::always_inline]] inline ReadResult scan_field(TableReader* reader) {
  if (const int r = plain_field(reader); r != kNotPlain) [[likely]]
    return static_cast<ReadResult>(r);
  const int* const cls = reader->classes;
  unsigned char* const buffer = reader->readBuffer;
  unsigned char* p = buffer + reader->readPos;
  unsigned char* e = buffer + reader->readEnd;
  char* text = reader->fieldText;
  char* cap = text + std::min(reader->fieldCapacity, reader->fieldMax);
  const bool recordStart = reader->lastResult != ReadResult::EndOfField;
  reader->fieldNumber = recordStart ? 1 : reader->fieldNumber + 1;
  reader->fieldQuoted = 0;
  reader->fieldZero = 0;

  // Refills the used-up buffer (trd_refill sets readPos and readEnd); 0, or -1 at the end of the
  // input, -2 on a read error.
  auto fill = [&]() -> int {
    if (int s = trd_refill(reader); s < 0) return s;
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
    reader->nullLength = 0;
    text[0] = '\0';
    reader->lastChar = c < 0 ? -1 : c;
    return c == -2 ? ReadResult::ReadError : atEnd;
  };
  // Makes room for more field text when t, a position in it, has reached the cap: 1 if the text
  // grew (t moves with it), 0 at the reader's limit, -1 if memory is exhausted (starved set).
  bool starved = false;
  auto grow = [&](char*& t) -> int {
    const auto used = static_cast<std::size_t>(t - text);
    if (used >= reader->fieldMax) return 0;
    if (grow_text(reader) != 0) {
      starved = true;
      return -1;
    }
    text = reader->fieldText;
    cap = text + std::min(reader->fieldCapacity, reader->fieldMax);
    t = text + used;
    return 1;
  };
  // Counts a field cut at the reader's limit; the first one's position is kept.
  auto cut = [&]() {
    if (reader->cutCount++ == 0) {
      reader->cutRecord = reader->recordNumber;
      reader->cutField = reader->fieldNumber;
    }
  };
  // The text of a quoted field after its opening quote q, up to the cap, into text; sets the
  // field text and returns the character after the closing quote and the blanks behind it, -1
  // at the end of the input there, -2 on a read error, -3 at the end of the input inside the
  // quotes.
  auto quoted = [&](int q) -> int {
    char* t = text;
    bool dropped = false;
    int c = -3;  // set by whichever loop below runs
    const auto keep = [&](int ch) {
      if (t < cap || grow(t) > 0)
        *t++ = static_cast<char>(ch);
      else
        dropped = true;
    };
    // Backslash escapes: a byte at a time up to the closing quote.
    while (reader->quoteEscape) {
      if ((c = get()) < 0) {
        c = c == -1 ? -3 : c;
        break;
      }
      if (c == q) {
        c = get();
        while (c >= 0 && (cls[c] & (kBlank | kSeparator)) == kBlank) c = get();
        break;
      }
      if (c == '\\') {
        const int next = get();
        if (next < 0) {
          c = next == -1 ? -3 : next;
          break;
        }
        if (next != q) keep('\\');  // only the quote loses its backslash
        c = next;
      }
      if (c == 0) reader->fieldZero = 1;
      keep(c);
    }
    for (; !reader->quoteEscape;) {
      auto* quote = static_cast<unsigned char*>(std::memchr(p, q, static_cast<std::size_t>(e - p)));
      unsigned char* end = quote ? quote : e;
      auto n = static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - p, cap - t));
      std::memcpy(t, p, n);
      if (std::memchr(t, 0, n)) reader->fieldZero = 1;
      t += n;
      p += n;
      if (p < end) {  // the text reached the cap
        if (grow(t) > 0) continue;
        dropped = true;
        p = end;
      }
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
      if (t < cap || grow(t) > 0)
        *t++ = static_cast<char>(q);  // a doubled quote stands for one
      else
        dropped = true;
    }
    if (dropped && !starved) cut();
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

  // One body with early returns, inlined: the scan keeps its positions in registers.
  ReadResult result = [&]() __attribute__((always_inline))->ReadResult {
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
        if (starved) [[unlikely]]
          return ReadResult::NoMemory;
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
    if (c == 0) [[unlikely]]
      reader->fieldZero = 1;
    for (;;) {
      auto n = static_cast<std::size_t>(std::min<std::ptrdiff_t>(e - p, cap - t));
      std::size_t i = 0;
      while (i < n && !(cls[p[i]] & kStop)) {
        t[i] = static_cast<char>(p[i]);
        ++i;
      }
      p += i;
      t += i;
      if (i < n) {
        c = *p++;
        if (cls[c] & kSeparator) break;
        reader->fieldZero = 1;  // a zero byte that is no separator: text, noted
        *t++ = static_cast<char>(c);
        continue;
      }
      if (t == cap) {
        if (grow(t) > 0) continue;
        // The rest of an over-long field is dropped; a separator right at the cap cuts nothing.
        bool dropped = false;
        while ((c = get()) >= 0 && !(cls[c] & kSeparator)) dropped = true;
        if (starved) [[unlikely]]
          return ReadResult::NoMemory;
        if (dropped) cut();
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
    char* const written = t;  // the end of the text as written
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
    if (t == text) [[unlikely]] {  // made null: the text as written goes behind the empty one
      const auto n = static_cast<std::size_t>(written - text);
      std::memmove(text + 1, text, n);
      text[n + 1] = '\0';
      reader->nullLength = n;
    }
    *t = '\0';
    reader->fieldLength = static_cast<std::size_t>(t - text);
    if (reader->fieldZero) [[unlikely]]  // only a zero byte that is still in the text counts
      reader->fieldZero = std::memchr(text, 0, reader->fieldLength) != nullptr;
    return separator(c);
  }
  ();

  if (result == ReadResult::EndOfRecord) ++reader->recordNumber;
  reader->lastResult = result;
  reader->readPos = static_cast<std::size_t>(p - buffer);
  return result;
}

}  // namespace tabread_detail

}  // namespace tabkit

#endif  // TABLE_FIELD_SCANNER_H_
