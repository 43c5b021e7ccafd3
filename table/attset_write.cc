// attset_write: writing table headers and records from an attribute set.
//
// A line is collected in a line buffer and handed to the stream in one unlocked block write;
// numbers are formatted into a local buffer first. With a writer matched to a reader
// (twr_match), fields that would not read back plain are quoted or, as the first field of a
// line, put behind a blank, and a line with a field that has no such form is not written. Only
// the rare texts that are not ordinary (twr_ordinarytext, marked on domain values when they are
// made) are looked at byte by byte, unless the reader gives ordinary bytes a meaning.

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "table/attset.h"
#include "table/attset_impl.h"
#include "table/range_impl.h"
#include "table/scanner.h"
#include "util/memory.h"

namespace tabkit {

namespace {

// One block write; the unlocked variant where the C library offers it.
void write_block(const char* block, std::size_t size, std::FILE* file) {
#if defined(__GLIBC__)
  fwrite_unlocked(block, 1, size, file);
#else
  std::fwrite(block, 1, size, file);
#endif
}

// The text being written: collected in the caller's buffer and handed to the stream in one
// block write at the end of the line (as_vwrite) or of many lines (RecordWriter), when the
// buffer is full, and before an extra field writer writes to the stream itself. Without a
// stream everything is dropped.
class Output {
 public:
  Output(std::FILE* file, char* buffer, std::size_t size, std::size_t used = 0)
      : file_(file), buffer_(buffer), end_(buffer + size), pos_(buffer + used) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::FILE* file() const { return file_; }
  std::size_t used() const { return static_cast<std::size_t>(pos_ - buffer_); }
  std::size_t room() const { return static_cast<std::size_t>(end_ - pos_); }
  bool flushed() const { return flushed_; }
  // Drops the text from position used on (nothing flushed since then).
  void cut(std::size_t used) { pos_ = buffer_ + used; }
  void put(int c) {
    reserve(1);
    *pos_++ = static_cast<char>(c);
  }
  void put(const char* text, std::size_t length) {
    if (!reserve(length)) {
      if (file_) write_block(text, length, file_);
      return;
    }
    std::memcpy(pos_, text, length);
    pos_ += length;
  }
  // The name of a domain value, copied a word at a time (names are stored padded).
  void put(const DomainValue* v) {
    const auto length = static_cast<std::size_t>(v->length);
    if (!reserve(length + attset_detail::kNameWord)) return put(v->name, length);
    for (std::size_t i = 0; i < length; i += attset_detail::kNameWord)
      std::memcpy(pos_ + i, v->name + i, attset_detail::kNameWord);
    pos_ += length;
  }
  // The write position and the end of the buffer, for a caller that writes to the buffer
  // itself (in locals, which the character stores cannot alias) and then moves the position.
  char* cursor() const { return pos_; }
  const char* end() const { return end_; }
  void move_to(char* pos) { pos_ = pos; }
  // Replaces the last character in the buffer. REQUIRES: one is there.
  void replace_last(int c) { pos_[-1] = static_cast<char>(c); }
  void pad(int c, int count) {
    while (count > 0) {
      const auto n =
          std::min(static_cast<std::size_t>(count), static_cast<std::size_t>(end_ - buffer_));
      reserve(n);
      std::memset(pos_, c, n);
      pos_ += n;
      count -= static_cast<int>(n);
    }
  }
  // Hands the buffered text to the stream.
  void flush() {
    if (file_ && pos_ != buffer_)
      write_block(buffer_, static_cast<std::size_t>(pos_ - buffer_), file_);
    pos_ = buffer_;
    flushed_ = true;
  }

 private:
  // Makes room for n characters, flushing if need be; false if they would not fit at all.
  bool reserve(std::size_t n) {
    if (room() >= n) return true;
    flush();
    return n <= room();
  }

  std::FILE* file_;
  char* const buffer_;
  char* const end_;
  char* pos_;
  bool flushed_ = false;
};

// Size of the line buffer of as_vwrite.
constexpr std::size_t kLineBuffer = 4096;

// Formats a float widened to double as "%.*g" into buffer (NUL-terminated, cut to size - 1
// characters); returns the length. std::to_chars with a precision is defined to give printf's
// text, at a fraction of its cost (tab_write micro-benchmark with the weight field: 28 ms with
// snprintf, 17 ms like this); snprintf remains for texts too long for the buffer.
std::size_t format_real(char* buffer, std::size_t size, int precision, float value) {
  const double d = value;
  auto [end, ec] = std::to_chars(buffer, buffer + size - 1, d, std::chars_format::general,
                                 precision < 0 ? 6 : precision);
  if (ec == std::errc()) {
    *end = '\0';
    return static_cast<std::size_t>(end - buffer);
  }
  int n = std::snprintf(buffer, size, "%.*g", precision, d);
  return n < 0 ? 0 : std::min(static_cast<std::size_t>(n), size - 1);
}

// Whether a text (n bytes) written first in its record would lose its start on reading: it
// starts with a comment character, or with a byte-order mark (skipped at the start of a file;
// any first field is treated so, as the writer does not know where the file starts).
bool first_needs_care(const TableWriter* writer, const char* text, std::size_t n) {
  return n > 0 && ((writer->fieldClasses[static_cast<unsigned char>(text[0])] & WriteComment) ||
                   (n >= 3 && std::memcmp(text, ByteOrderMark, 3) == 0));
}

// Which texts the record writer hands to put_matched: none (a writer not matched to a reader),
// those that are not ordinary (twr_ordinarytext; the others read back plain anywhere), or all.
enum class Checks { None, Unordinary, All };

Checks checks_of(const TableWriter* writer) {
  if (!writer->matched) return Checks::None;
  return writer->ordinaryPlain && writer->nullTextCount == 0 ? Checks::Unordinary : Checks::All;
}

// Whether the writer checks a text that is ordinary or not.
bool checked(Checks checks, bool ordinary) {
  return checks == Checks::All || (checks == Checks::Unordinary && !ordinary);
}

// Results of put_matched and put_first_null for a field that no form reads back as written.
constexpr long kCommentFirst = -1;  // first in its record, it would lose its start: no blank
constexpr long kUnescapable = -2;   // only the backslash escapes keep it from being quoted
constexpr long kNoForm = -3;        // it would not read back plain: no quote character

// Whether text (n bytes; ordinary: an ordinary text) reads back as itself unquoted with the
// matched reader, written as the first field of its record if first.
bool reads_back(const TableWriter* writer, const unsigned char* text, std::size_t n, bool first,
                bool ordinary) {
  const unsigned char* const cls = writer->fieldClasses;
  if (n == 0) return false;
  if (!(ordinary && writer->ordinaryPlain)) {
    unsigned any = 0, all = WriteNull;
    for (std::size_t i = 0; i < n; ++i) {
      any |= cls[text[i]];
      all &= cls[text[i]];
    }
    if ((any & WriteQuoted) || all || ((cls[text[0]] | cls[text[n - 1]]) & WriteBlank) ||
        (first && first_needs_care(writer, reinterpret_cast<const char*>(text), n)))
      return false;
  }
  for (int i = 0; i < writer->nullTextCount; ++i) {
    const ReaderNullText& null = writer->nullTexts[i];
    if (null.length == n && std::memcmp(null.text, text, n) == 0) return false;
  }
  return true;
}

// Writes text (n bytes; ordinary: an ordinary text) so that the matched reader reads it back as
// itself: plain, quoted with the inner quote characters doubled (or escaped with a backslash),
// or, as a first field starting with a comment character or a byte-order mark without a quote
// character, behind a blank. Returns the number of characters written, or kCommentFirst,
// kUnescapable or kNoForm if no form reads back (nothing written).
long put_matched(Output& out, const TableWriter* writer, const char* text, std::size_t n,
                 bool first, bool ordinary) {
  const int q = writer->quoteChar;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  if (q < 0) {
    if (!reads_back(writer, bytes, n, false, ordinary)) return kNoForm;
    const bool lead = first && first_needs_care(writer, text, n);
    if (lead) {
      if (writer->leadChar < 0) return kCommentFirst;
      out.put(writer->leadChar);
    }
    out.put(text, n);
    return static_cast<long>(n) + (lead ? 1 : 0);
  }
  if (reads_back(writer, bytes, n, first, ordinary)) {
    out.put(text, n);
    return static_cast<long>(n);
  }
  // With backslash escapes, a backslash before a quote or at the end cannot be quoted: it
  // would escape the quote.
  if (writer->quoteEscape && n > 0 && text[n - 1] == '\\') return kUnescapable;
  for (std::size_t i = 0; writer->quoteEscape && i + 1 < n; ++i)
    if (text[i] == '\\' && static_cast<unsigned char>(text[i + 1]) == q) return kUnescapable;
  long written = 2;
  out.put(q);
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (writer->quoteEscape) {  // a quote as \q (the backslashes were checked above)
      if (c == q) {
        out.put('\\');
        ++written;
      }
      out.put(text[i]);
      continue;
    }
    out.put(text[i]);
    if (c == q) {
      out.put(q);
      ++written;
    }
  }
  out.put(q);
  return written + static_cast<long>(n);
}

// Writes the null text (n bytes) as the first field of a record so that the matched reader reads
// it back as a null value: as it is, or where the record would start with a comment character
// (the text's first character, or for an empty text the separator after it) behind a blank,
// which needs a writer without a quote character (a quoted field is a value). Returns the
// number of characters written, or kCommentFirst if no form reads back (nothing written).
long put_first_null(Output& out, const TableWriter* writer, std::size_t n) {
  const unsigned char* const cls = writer->fieldClasses;
  const auto byte = [](int c) { return static_cast<unsigned char>(c); };
  const bool comment = (n > 0 ? cls[byte(writer->nullText[0])]
                              : cls[byte(writer->fieldSep)] | cls[byte(writer->recordSep)]) &
                       WriteComment;
  if (comment) {
    if (writer->quoteChar >= 0 || writer->leadChar < 0) return kCommentFirst;
    out.put(writer->leadChar);
  }
  out.put(writer->nullText, n);
  return static_cast<long>(n) + (comment ? 1 : 0);
}

// Writes a field's text (n bytes; ordinary: an ordinary text), in a form that the matched
// reader reads back where the writer checks it (first: as the first field of its line).
// Returns what put_matched returns.
long put_text(Output& out, const TableWriter* writer, Checks checks, const char* text,
              std::size_t n, bool ordinary, bool first) {
  if (checked(checks, ordinary)) [[unlikely]]
    return put_matched(out, writer, text, n, first, ordinary);
  out.put(text, n);
  return static_cast<long>(n);
}

// Writes a record's field: the value x of att (v its value record, for a nominal value that is
// not null), or the null text, checked as checks says (first: as the first field of its line).
// Returns the number of characters written, or kCommentFirst or kNoForm if no form reads back
// (nothing written). Inline in the record writers' loops: a call per field took a fifth more
// instructions (tab_write_matched micro-benchmark).
[[gnu::always_inline]] inline long put_value(Output& out, const TableWriter* writer,
                                             std::size_t nullLength, const Attribute* att,
                                             Instance x, const DomainValue* v, Checks checks,
                                             bool first) {
  if (v) {
    const auto length = static_cast<std::size_t>(v->length);
    if (checked(checks, v->ordinary)) [[unlikely]]
      return put_matched(out, writer, v->name, length, first, v->ordinary);
    out.put(v);
    return static_cast<long>(length);
  }
  char number[64];
  const char* text = writer->nullText;
  std::size_t length = nullLength;
  if (att->type == AttributeType::Integer) {
    if (x.n != NullInteger) {
      text = number;
      length =
          static_cast<std::size_t>(std::to_chars(number, number + sizeof number, x.n).ptr - number);
    }
  } else if (att->type == AttributeType::Real) {
    if (x.f == x.f) {
      text = number;
      length = format_real(number, sizeof number, att->precision, x.f);
    }
  }
  if (text != writer->nullText) return put_text(out, writer, checks, text, length, true, first);
  if (first && checks != Checks::None) [[unlikely]]
    return put_first_null(out, writer, length);
  out.put(text, length);
  return static_cast<long>(length);
}

// The text of a weight: a whole number where it is one, else with the set's precision, into
// number (64 bytes); returns its length.
std::size_t format_weight(char* number, const AttributeSet* set, float weight) {
  const std::size_t length = scn_fmtwhole(number, weight);
  return length ? length : format_real(number, 64, set->weightPrecision, weight);
}

// Stores the failure of a record the matched reader would not read back: column the name of the
// column of the field, cause what put_matched or put_first_null returned.
int unwritable(AttributeSet* set, const char* column, long cause) {
  set->missingName = column;
  set->unwritableValue = cause == kNoForm;
  set->lastError = err_code(cause == kUnescapable ? ErrorCode::Unescapable : ErrorCode::Unwritable);
  return set->lastError;
}

// The columns a record write goes through: the header's column order (sequence, positions
// entries) with ColumnOrder and a header map, else the range of AttributeRange (all columns
// without it) in increasing order from start (sequence null). A negative first of the range
// counts as 0, which keeps negative map entries out of it.
struct ColumnSequence {
  const int* sequence = nullptr;
  int start = 0;
  int positions = 0;
  int first = 0;  // the range, also with a header order
  int end = 0;
};
ColumnSequence column_sequence(const AttributeSet* set, WriteMode mode, const WriteArgs& args) {
  ColumnSequence c;
  c.end = set->count;
  if (has(mode, WriteMode::AttributeRange)) {
    const range_detail::Clipped r = range_detail::clip_range(args.first, args.count, set->count);
    c.first = r.begin;
    c.end = r.end;
  }
  c.start = c.first;
  c.positions = std::max(c.end - c.first, 0);
  if (has(mode, WriteMode::ColumnOrder) && set->fieldCount > 0) {
    c.sequence = set->columnMap;
    c.start = 0;
    c.positions = set->fieldCount;
  }
  return c;
}

}  // namespace

int as_vwrite(AttributeSet* set, TableWriter* writer, WriteMode mode, const WriteArgs& args) {
  char line[kLineBuffer];
  Output out(writer->file, line, sizeof line);
  const FieldWriter fieldWriter =
      has(mode, WriteMode::ExtraFieldsBefore | WriteMode::ExtraFieldsAfter) ? args.fieldWriter
                                                                            : nullptr;
  const auto [sequence, start, positions, first, end] = column_sequence(set, mode, args);
  const bool header = has(mode, WriteMode::Header);
  bool skipName = header && has(mode, WriteMode::RowNames);  // a first name "" is left out
  const bool useMarks = has(mode, WriteMode::UseMarks);
  const bool toNames = has(mode, WriteMode::AlignToNames);
  const bool align = toNames || has(mode, WriteMode::Align);
  const bool trailer = has(
      mode, WriteMode::WeightField | WriteMode::ExtraFieldsBefore | WriteMode::ExtraFieldsAfter);
  const std::size_t nullLength = std::strlen(writer->nullText);
  // With a matched writer: the header's names and every value that is not ordinary checked.
  const Checks checks = checks_of(writer);
  const int last = positions - 1;
  bool written = false;  // a field is on the line
  // The columns go in chunks: first the value records of a chunk's nominal cells are looked
  // up, then the fields are written. The look-ups (attribute, value table, value record) are
  // independent of each other, but each field's write waits for the length of its text; done
  // in the same pass, every field would wait for its whole chain of loads in turn.
  // (tab_write micro-benchmark, 10 columns of 2 to 6 characters: 11 ms with putc_unlocked per
  // character right after each look-up, 8 ms with the line buffer and the chunks.)
  constexpr int kChunk = 32;
  Attribute* chunk[kChunk];
  const DomainValue* value[kChunk];
  for (int p0 = 0; p0 < positions; p0 += kChunk) {
    const int count = std::min(kChunk, positions - p0);
    for (int k = 0; k < count; ++k) {
      const int i = sequence ? sequence[p0 + k] : start + p0 + k;
      Attribute* att = i >= first && i < end ? set->attributes[i] : nullptr;
      if (att && useMarks && att->mark < 0) att = nullptr;
      chunk[k] = att;
      value[k] = att && !header && att->type != AttributeType::Integer &&
                         att->type != AttributeType::Real && att->instance.n >= 0
                     ? att->values[att->instance.n]
                     : nullptr;
    }
    for (int k = 0; k < count; ++k) {
      Attribute* att = chunk[k];
      if (!att) continue;
      if (skipName) {
        skipName = false;
        if (att->nameLength == 0) continue;
      }
      const bool firstField = !written;
      if (written) out.put(writer->fieldSep);
      written = true;
      const auto nameLength = static_cast<std::size_t>(att->nameLength);
      // An empty name beside others is written as the empty field it was read from.
      const bool emptyName = nameLength == 0 && (positions > 1 || trailer);
      const long n = header ? put_text(out, writer, emptyName ? Checks::None : checks, att->name,
                                       nameLength, false, firstField)
                            : put_value(out, writer, nullLength, att, att->instance, value[k],
                                        checks, firstField);
      if (n < 0) return unwritable(set, att->name, n);
      const auto length = static_cast<std::size_t>(n);
      if (align && (p0 + k != last || trailer)) {
        int w = att->valueWidth > 0 ? att->valueWidth : att_valwd(att, 0);  // no call when known
        if (toNames) w = std::max(w, att->nameWidth);
        out.pad(writer->padChar, w - static_cast<int>(length));
      }
    }
  }
  if (fieldWriter && has(mode, WriteMode::ExtraFieldsBefore)) {
    if (written) out.put(writer->fieldSep);
    written = true;
    out.flush();
    fieldWriter(set, writer, mode);
  }
  if (has(mode, WriteMode::WeightField)) {
    const bool firstField = !written;
    if (written) out.put(writer->fieldSep);
    written = true;
    char number[64];
    const char* const name = set->weightName ? set->weightName : "#";
    const std::size_t length = header ? std::strlen(name) : format_weight(number, set, set->weight);
    if (const long n =
            put_text(out, writer, checks, header ? name : number, length, !header, firstField);
        n < 0)
      return unwritable(set, name, n);
  }
  if (fieldWriter && has(mode, WriteMode::ExtraFieldsAfter)) {
    if (written) out.put(writer->fieldSep);
    out.flush();
    fieldWriter(set, writer, mode);
  }
  out.put(writer->recordSep);
  out.flush();
  return out.file() ? std::ferror(out.file()) : 0;
}

int as_write(AttributeSet* set, TableWriter* writer, WriteMode mode, const WriteArgs& args) {
  return as_vwrite(set, writer, mode, args);
}

namespace attset_detail {

namespace {

// The buffer of a RecordWriter; a line starts with at least kLineBuffer bytes of room, so that
// a line of up to that size is never handed to the stream in parts.
constexpr std::size_t kRecordBuffer = std::size_t{64} << 10;

}  // namespace

RecordWriter::~RecordWriter() {
  mem_free(columns_);
  mem_free(buffer_);
}

bool RecordWriter::start(AttributeSet* set, TableWriter* writer, WriteMode mode,
                         const WriteArgs& args) {
  if (has(mode, WriteMode::Header | WriteMode::Align | WriteMode::AlignToNames |
                    WriteMode::ExtraFieldsBefore | WriteMode::ExtraFieldsAfter))
    return false;
  // The columns as as_vwrite goes through them.
  const auto [sequence, start, positions, first, end] = column_sequence(set, mode, args);
  mem_free(columns_);
  columns_ = mem_alloc_slots<Column>(positions);
  if (!buffer_) buffer_ = static_cast<char*>(mem_malloc(kRecordBuffer));
  if (!columns_ || !buffer_) return false;
  count_ = 0;
  for (int k = 0; k < positions; ++k) {
    const int i = sequence ? sequence[k] : start + k;
    const Attribute* att = i >= first && i < end ? set->attributes[i] : nullptr;
    if (att && !(has(mode, WriteMode::UseMarks) && att->mark < 0))
      columns_[count_++] = {
          att, att->index, att->type != AttributeType::Integer && att->type != AttributeType::Real};
  }
  set_ = set;
  writer_ = writer;
  weightField_ = has(mode, WriteMode::WeightField);
  nullLength_ = std::strlen(writer->nullText);
  nullWord_ = 0;
  if (nullLength_ < kNameWord) std::memcpy(&nullWord_, writer->nullText, nullLength_);
  used_ = 0;
  for (WeightText& w : weights_) w.length = 0;
  return true;
}

int RecordWriter::write(const Instance* values, float weight) {
  Output out(writer_->file, buffer_, kRecordBuffer, used_);
  if (out.room() < kLineBuffer) out.flush();
  const std::size_t line = out.used();
  const auto fail = [&](const char* column, long cause) {
    if (!out.flushed()) out.cut(line);
    used_ = out.used();
    return unwritable(set_, column, cause);
  };
  const Checks checks = checks_of(writer_);
  // Every field with the separator behind it, the last one then the record's (or the weight's).
  // A name that needs no check (an ordinary one, or any where the writer checks none) goes
  // straight from its domain value, copied a word at a time (the names are stored padded), and
  // so does a null text of less than a word that needs no check (all but a first field's), where
  // there is room for them and the separator; others through put_value. The members in
  // locals: the character stores could alias them.
  const bool straight = checks != Checks::All;
  const bool unchecked = checks == Checks::None;
  const char separator = static_cast<char>(writer_->fieldSep);
  const Column* const columns = columns_;
  const int count = count_;
  const std::size_t nullLength = nullLength_;
  const std::uint64_t nullWord = nullWord_;
  const bool nullStraight = straight && nullLength < kNameWord;
  char* pos = out.cursor();
  const char* const end = out.end();
  const auto value_of = [&](const Column& c, Instance x) -> const DomainValue* {
    return c.nominal && x.n >= 0 ? c.att->values[x.n] : nullptr;
  };
  // The fields that go straight in a loop without a call, so that the positions stay in
  // registers; each other one after it through put_value.
  for (int k = 0; k < count; ++k) {
    for (; k < count; ++k) {
      const Column& c = columns[k];
      const DomainValue* const v = value_of(c, values[c.index]);
      if (v) {
        const auto length = static_cast<std::size_t>(v->length);
        if (!straight || !(v->ordinary || unchecked) ||
            static_cast<std::size_t>(end - pos) <= length + kNameWord)
          break;
        std::memcpy(pos, v->name, kNameWord);
        for (std::size_t j = kNameWord; j < length; j += kNameWord)
          std::memcpy(pos + j, v->name + j, kNameWord);
        pos += length;
      } else {
        if (!c.nominal || !nullStraight || (k == 0 && !unchecked) ||
            static_cast<std::size_t>(end - pos) <= kNameWord)
          break;
        std::memcpy(pos, &nullWord, kNameWord);
        pos += nullLength;
      }
      *pos++ = separator;
    }
    if (k == count) break;
    const Column& c = columns[k];
    const Instance x = values[c.index];
    out.move_to(pos);
    if (const long n =
            put_value(out, writer_, nullLength, c.att, x, value_of(c, x), checks, k == 0);
        n < 0)
      return fail(c.att->name, n);
    out.put(separator);
    pos = out.cursor();
  }
  out.move_to(pos);
  if (weightField_) {
    // The texts of the weights met last, by their bits: a table has few distinct weights,
    // and the text of a fraction takes a long conversion.
    std::uint32_t bits;
    std::memcpy(&bits, &weight, sizeof bits);
    WeightText& kept = weights_[(bits * 0x9E3779B1u) >> (32 - kWeightBits)];
    char number[64];
    const char* text = kept.text;
    std::size_t length = kept.length;
    if (length == 0 || kept.bits != bits) {
      text = number;
      length = format_weight(number, set_, weight);
      if (length < sizeof kept.text) {  // longer ones, of high precisions, are not kept
        kept.bits = bits;
        kept.length = static_cast<unsigned char>(length);
        std::memcpy(kept.text, number, length);
      }
    }
    if (const long n = put_text(out, writer_, checks, text, length, true, count_ == 0); n < 0)
      return fail(set_->weightName ? set_->weightName : "#", n);
    out.put(writer_->recordSep);
  } else if (count_ > 0) {
    out.replace_last(writer_->recordSep);
  } else {
    out.put(writer_->recordSep);
  }
  used_ = out.used();
  return 0;
}

void RecordWriter::flush() {
  Output out(writer_->file, buffer_, kRecordBuffer, used_);
  out.flush();
  used_ = 0;
}

}  // namespace attset_detail

}  // namespace tabkit
