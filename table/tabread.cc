// tabread: the reader's life cycle, its classes and its block refill; trd_read is the field
// scanner of field_scanner.h without a hook.

#include "table/tabread.h"

#include <algorithm>
#include <cstring>

#include "table/class_masks.h"
#include "table/errors.h"
#include "table/escape.h"
#include "table/field_scanner.h"
#include "util/memory.h"

namespace tabkit {

namespace {

using tabread_detail::kBlank;
using tabread_detail::kComment;
using tabread_detail::kField;
using tabread_detail::kNull;
using tabread_detail::kRecord;

// One block read; the stream is locked once per block at most, so the unlocked variant is
// only a small saving, taken where the C library offers it.
std::size_t read_block(void* buffer, std::FILE* file) {
#if defined(__GLIBC__)
  return fread_unlocked(buffer, 1, ReadBufferSize, file);
#else
  return std::fread(buffer, 1, ReadBufferSize, file);
#endif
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
  classes[0] = ZeroByteClass;
}

// Fresh counters and an empty buffer for a new input.
void reset(TableReader* reader) {
  tabread_detail::restart(reader);
  reader->fieldQuoted = 0;
  reader->fieldZero = 0;
  reader->nullLength = 0;
  reader->cutCount = reader->cutRecord = reader->cutField = 0;
  reader->bytesRead = 0;
}

}  // namespace

namespace tabread_detail {

// A UTF-8 byte-order mark at the start of the input is skipped (the input's first block holds
// it whole: a block read ends short only at the end of the input).
int trd_refill(TableReader* reader) {
  if (!reader->file) return -1;
  std::size_t n = read_block(reader->readBuffer, reader->file);
  if (n == 0) return std::ferror(reader->file) ? -2 : -1;
  const bool first = reader->bytesRead == 0;
  reader->readPos = 0;
  reader->readEnd = n;
  reader->bytesRead += n;
  if (reader->blockHook) reader->blockHook(reader, reader->blockData);
  if (first && n >= 3 && std::memcmp(reader->readBuffer, ByteOrderMark, 3) == 0) {
    reader->readPos = 3;
    if (n == 3) {  // the block held only the mark: it is used up, the next one follows
      reader->readPos = reader->readEnd = 0;
      return trd_refill(reader);
    }
  }
  return 0;
}

int grow_text(TableReader* reader) {
  const std::size_t capacity =
      std::min(std::max(2 * reader->fieldCapacity, FieldBufferSize), reader->fieldMax);
  // Room for the NUL and for the word-wise reads of the value look-up up to the next 8 bytes.
  const std::size_t size = capacity + 16;
  char* text;
  if (reader->fieldText == reader->fieldBuffer) {
    text = static_cast<char*>(mem_malloc(size));
    if (text) std::memcpy(text, reader->fieldBuffer, reader->fieldCapacity);
  } else {
    text = static_cast<char*>(mem_realloc(reader->fieldText, size));
  }
  if (!text) return -1;
  reader->fieldText = text;
  reader->fieldCapacity = capacity;
  return 0;
}

void own_text(TableReader* reader) {
  reader->fieldText = reader->fieldBuffer;
  reader->fieldCapacity = FieldBufferSize;
  reader->fieldText[0] = '\0';
  reader->fieldLength = 0;
}

}  // namespace tabread_detail

TableReader* trd_create() {
  auto* reader = static_cast<TableReader*>(mem_malloc(sizeof(TableReader)));
  if (!reader) return nullptr;
  reader->file = nullptr;
  reader->name = nullptr;
  reader->blockHook = nullptr;
  reader->blockData = nullptr;
  reader->nullTexts = nullptr;
  reader->nullTextCount = 0;
  reader->fieldMax = FieldBufferSize;
  reader->quoteEscape = 0;
  tabread_detail::own_text(reader);
  reset(reader);
  set_defaults(reader->classes);
  tabread_detail::note_specials(reader);
  return reader;
}

void trd_quoteescape(TableReader* reader, int on) { reader->quoteEscape = on != 0; }

TableReader* trd_clone(const TableReader* reader) {
  TableReader* clone = trd_create();
  if (!clone) return nullptr;
  ReaderNullText* texts;
  if (!tabread_detail::copy_nulltexts(reader->nullTexts, reader->nullTextCount, &texts)) {
    trd_delete(clone, 0);
    return nullptr;
  }
  clone->nullTexts = texts;
  clone->nullTextCount = reader->nullTextCount;
  clone->name = reader->name;
  clone->fieldMax = reader->fieldMax;
  clone->quoteEscape = reader->quoteEscape;
  std::memcpy(clone->classes, reader->classes, sizeof clone->classes);
  tabread_detail::note_specials(clone);
  return clone;
}

int trd_delete(TableReader* reader, int close) {
  int result = close ? trd_close(reader) : 0;
  mem_free(const_cast<ReaderNullText*>(reader->nullTexts));
  if (reader->fieldText != reader->fieldBuffer) mem_free(reader->fieldText);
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
  int bits = static_cast<int>(classes & ~CharClass::Append) & ~ZeroByteClass;
  if (!has(classes, CharClass::Append)) {
    for (int& c : reader->classes) c &= ~bits;
  }
  for (int c; (c = esc_decode(characters, &characters)) >= 0;) reader->classes[c] |= bits;
  tabread_detail::note_specials(reader);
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

void trd_setmax(TableReader* reader, std::size_t max) {
  reader->fieldMax = std::clamp(max, FieldBufferSize, MaxTextLength);
}

int trd_getc(TableReader* reader) {
  if (reader->readPos >= reader->readEnd) {
    if (int s = tabread_detail::trd_refill(reader); s < 0) return s;
  }
  return reader->readBuffer[reader->readPos++];
}

int trd_ungetc(TableReader* reader, int c) {
  if (reader->readPos == 0) return -1;
  reader->readBuffer[--reader->readPos] = static_cast<unsigned char>(c);
  return static_cast<unsigned char>(c);
}

ReadResult trd_read(TableReader* reader) { return tabread_detail::scan_field(reader); }

}  // namespace tabkit
