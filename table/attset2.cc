// attset2: reading table headers and records into an attribute set, the messages of read
// errors, and writing headers and records from an attribute set.
//
// A header call resolves every column to an attribute once and keeps the result as the set's
// column map, so that a record call costs one map look-up per field plus the value conversion
// (for nominal values one hash look-up). Writing goes straight to the stream with unlocked
// character and block writes; only numbers go through a formatting buffer.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "table/attset.h"
#include "table/attset_impl.h"
#include "table/escape.h"
#include "util/memory.h"

namespace tabkit {

namespace {

// What a call does with each attribute, decided once per call from its mode and range.
struct ReadPlan {
  int first;  // the attributes first .. end-1 are read
  int end;
  bool useMarks;
  bool noNewValues;
  bool noNullValues;
  bool weightField;
  bool noNegativeWeights;
};

ReadPlan make_plan(const AttributeSet* set, ReadMode mode, const ReadArgs& args) {
  ReadPlan plan{0,
                set->count,
                has(mode, ReadMode::UseMarks),
                has(mode, ReadMode::NoNewValues),
                has(mode, ReadMode::NoNullValues),
                has(mode, ReadMode::WeightField),
                has(mode, ReadMode::NoNegativeWeights)};
  if (has(mode, ReadMode::AttributeRange)) {
    plan.end = args.first + std::min(set->count - args.first, args.count);
    plan.first = std::max(args.first, 0);  // no attribute has a negative index
  }
  return plan;
}

bool in_range(const ReadPlan& plan, int index) { return index >= plan.first && index < plan.end; }

// Stores the result of a call in the set and returns it.
int finish(AttributeSet* set, ErrorCode code) {
  set->lastError = +code;
  return +code;
}

// Reads the reader's field text as the value of att: 0 or a negative ErrorCode. hash is the
// hash code of the text if the caller has it, else null.
ErrorCode read_value(Attribute* att, const TableReader* reader, const ReadPlan& plan,
                     const std::uint64_t* hash = nullptr) {
  if (reader->fieldLength == 0) {
    if (plan.noNullValues) return ErrorCode::InvalidValue;
    att->instance = att_null(att->type);
    return ErrorCode::NoError;
  }
  // A known nominal value without att_valadd, which would hash the text again. Only while the
  // domain has a free slot: att_valadd first makes room for a new value, which for a full
  // domain allocates even when the value is known.
  if (hash && att->type != AttributeType::Integer && att->type != AttributeType::Real &&
      static_cast<std::size_t>(att->valueCount) < att->valueCapacity) {
    if (const DomainValue* v = attset_detail::find_value<attset_detail::equal_value_words>(
            att, reader->fieldText, reader->fieldLength, *hash)) {
      att->instance.n = v->id;
      return ErrorCode::NoError;
    }
  }
  static constexpr Instance kForbidNew{};
  int r = att_valadd(att, reader->fieldText, plan.noNewValues ? &kForbidNew : nullptr);
  if (r >= 0) return ErrorCode::NoError;
  return r == -1 ? ErrorCode::NoMemory : ErrorCode::InvalidValue;
}

constexpr int kRecordSep = static_cast<int>(CharClass::RecordSeparator);
constexpr int kFieldSep = static_cast<int>(CharClass::FieldSeparator);
constexpr int kBlank = static_cast<int>(CharClass::Blank);
constexpr int kNull = static_cast<int>(CharClass::NullValue);
constexpr int kComment = static_cast<int>(CharClass::Comment);
constexpr int kSeparator = kRecordSep | kFieldSep;

// trd_read for the common field, inline: the field and the blanks after its separator lie in
// the buffer, and its text has at most FieldBufferSize - 1 characters, starts with no blank,
// separator or null value character (nor, at the start of a record, a comment character) and
// ends with no blank. Then it leaves the reader exactly as trd_read would, stores the result
// and the hash code of the text, and returns true; otherwise it returns false with nothing
// changed, and trd_read takes over. (as_read micro-benchmark, 10 columns of 2 to 6
// characters: 25 ms with trd_read per field, 18 ms like this; 24 ms with fields under 8 bytes
// found and hashed without a branch per byte, from eight class look-ups on a word and the hash
// as a sum over the word's bytes: more work per field than the loop's mispredicted exit saves.)
inline bool read_plain_field(TableReader* reader, ReadResult* result, std::uint64_t* hash) {
  const int* const cls = reader->classes;
  const unsigned char* const start = reader->readBuffer + reader->readPos;
  const unsigned char* const end = reader->readBuffer + reader->readEnd;
  if (start == end) return false;
  const bool recordStart = reader->lastResult != ReadResult::EndOfField;
  if (cls[*start] & (kBlank | kSeparator | kNull | (recordStart ? kComment : 0))) return false;
  const unsigned char* const limit =
      end - start < static_cast<std::ptrdiff_t>(FieldBufferSize) ? end : start + FieldBufferSize;
  char* const text = reader->fieldText;
  std::uint64_t h = 0;
  const unsigned char* p = start;
  for (; p < limit && !(cls[*p] & kSeparator); ++p) {
    text[p - start] = static_cast<char>(*p);
    h = attset_detail::hash_step(h, *p);
  }
  if (p == limit || (cls[p[-1]] & kBlank)) return false;
  const std::size_t length = static_cast<std::size_t>(p - start);

  // The separator, and the blanks after a field separator, which merge with it; a record
  // separator among them ends the record.
  int c = *p++;
  int k = cls[c];
  int lastChar = c;
  ReadResult r = ReadResult::EndOfRecord;
  if (k & kFieldSep) {
    while (k & kBlank) {
      lastChar = c;
      if (p == end) return false;
      c = *p++;
      k = cls[c];
    }
    if (k & kSeparator) {
      lastChar = c;
      if (!(k & kRecordSep)) r = ReadResult::EndOfField;
    } else {
      --p;  // the first byte of the next field
      r = ReadResult::EndOfField;
    }
  }

  text[length] = '\0';
  reader->fieldLength = length;
  reader->lastChar = lastChar;
  reader->fieldNumber = recordStart ? 1 : reader->fieldNumber + 1;
  if (r == ReadResult::EndOfRecord) ++reader->recordNumber;
  reader->lastResult = r;
  reader->readPos = static_cast<std::size_t>(p - reader->readBuffer);
  *result = r;
  *hash = h;
  return true;
}

// Converts the field text into the set's weight: 0 or InvalidValue.
ErrorCode read_weight(AttributeSet* set, const TableReader* reader, const ReadPlan& plan) {
  float w = asu_str2wgt(reader->fieldText);
  if (errno != 0 || w != w || (plan.noNegativeWeights && w < 0)) return ErrorCode::InvalidValue;
  set->weight = w;
  return ErrorCode::NoError;
}

// Makes the column map hold column j: 0, or -1 with the map unchanged.
int reserve_column(AttributeSet* set, int j) {
  if (set->mapCapacity > j) return 0;
  std::size_t capacity = attset_detail::grown_capacity(static_cast<std::size_t>(set->mapCapacity),
                                                       static_cast<std::size_t>(j) + 1);
  int* map = mem_realloc_n(set->columnMap, capacity);
  if (!map) return -1;
  set->columnMap = map;
  set->mapCapacity = static_cast<int>(capacity);
  return 0;
}

// Header call: maps every column of the first record to an attribute (creating nominal
// attributes for new names unless NoNewAttributes), and in a DefaultHeader call reads the
// record's fields as values. Returns 0 or a negative ErrorCode.
ErrorCode read_header(AttributeSet* set, TableReader* reader, ReadMode mode, const ReadPlan& plan) {
  for (int i = 0; i < set->count; ++i) set->attributes[i]->inHeader = 0;
  set->fieldCount = 0;
  const bool numbered = has(mode, ReadMode::DefaultHeader);
  const bool noNewAttributes = has(mode, ReadMode::NoNewAttributes);
  int j = 0;  // columns so far
  for (;;) {
    ReadResult r = trd_read(reader);
    if (r == ReadResult::ReadError) return ErrorCode::ReadFailed;
    if (r == ReadResult::EndOfFile) break;
    if (reader->fieldLength == 0 && !numbered) {
      if (j == 0 && r == ReadResult::EndOfRecord) break;  // an empty header record
      return ErrorCode::EmptyField;
    }
    if (plan.weightField && r == ReadResult::EndOfRecord) {
      // The weight column. In a numbered header the record is data: its weight counts.
      if (numbered) {
        ErrorCode e = read_weight(set, reader, plan);
        if (e != ErrorCode::NoError) return e;
      }
      break;
    }
    if (reserve_column(set, j) != 0) return ErrorCode::NoMemory;
    char number[16];
    const char* name = reader->fieldText;
    if (numbered) {
      *std::to_chars(number, number + sizeof number - 1, j + 1).ptr = '\0';
      name = number;
    }
    int index = as_attid(set, name);
    Attribute* att = nullptr;
    if (index >= 0) {
      att = set->attributes[index];
      if (att->inHeader) return ErrorCode::DuplicateAttribute;
      if (!in_range(plan, index) || (plan.useMarks && att->mark < 0)) att = nullptr;
    } else if (!noNewAttributes) {
      att = att_create(name, static_cast<int>(AttributeType::Nominal));
      if (!att) return ErrorCode::NoMemory;
      if (as_attadd(set, att) != 0) {
        att_delete(att);
        return ErrorCode::NoMemory;
      }
    }
    if (att) {
      att->inHeader = -1;
      set->columnMap[j] = att->index;
      if (numbered) {
        ErrorCode e = read_value(att, reader, plan);
        if (e != ErrorCode::NoError) return e;
      }
    } else {
      set->columnMap[j] = -1;
    }
    ++j;
    if (r != ReadResult::EndOfField) break;
  }
  if (numbered && !plan.weightField) set->weight = 1.0f;
  for (int i = plan.first; i < plan.end; ++i) {
    Attribute* att = set->attributes[i];
    if (att->inHeader) continue;
    if (plan.useMarks && att->mark <= 0) {
      if (att->mark == 0) att->mark = -1;
      continue;
    }
    set->missingName = att->name;
    return ErrorCode::MissingAttribute;
  }
  set->fieldCount = j;
  return ErrorCode::NoError;
}

// Record call: reads one record into the instances of the mapped attributes and the set's
// weight. Returns 0, EndOfInput or a negative ErrorCode.
ErrorCode read_record(AttributeSet* set, TableReader* reader, const ReadPlan& plan) {
  int n = set->fieldCount;
  const int* map = set->columnMap;
  if (n <= 0) {
    if (set->count <= 0) {
      switch (trd_read(reader)) {
        case ReadResult::EndOfFile: return ErrorCode::EndOfInput;
        case ReadResult::ReadError: return ErrorCode::ReadFailed;
        default: return ErrorCode::FieldCount;
      }
    }
    n = set->count;  // column j holds attribute j
    map = nullptr;
  }
  Attribute* const* atts = set->attributes;
  ReadResult r = ReadResult::EndOfRecord;
  int j = 0;  // columns read
  while (j < n) {
    std::uint64_t hash = 0;
    const bool plain = read_plain_field(reader, &r, &hash);
    if (!plain) {
      r = trd_read(reader);
      if (r == ReadResult::ReadError) return ErrorCode::ReadFailed;
      if (r == ReadResult::EndOfFile) {
        if (j == 0) return ErrorCode::EndOfInput;
        r = ReadResult::EndOfRecord;  // an empty last field
      }
    }
    int index = map ? map[j] : j;
    ++j;
    if (in_range(plan, index)) {
      Attribute* att = atts[index];
      if (!plan.useMarks || att->mark >= 0) {
        ErrorCode e = read_value(att, reader, plan, plain ? &hash : nullptr);
        if (e != ErrorCode::NoError) return e;
      }
    }
    if (r != ReadResult::EndOfField) break;
  }
  if (plan.weightField) {
    if (r != ReadResult::EndOfField) return ErrorCode::FieldCount;
    r = trd_read(reader);
    if (r == ReadResult::ReadError) return ErrorCode::ReadFailed;
    ErrorCode e = read_weight(set, reader, plan);
    if (e != ErrorCode::NoError) return e;
  } else {
    set->weight = 1.0f;
  }
  if (j < n || r == ReadResult::EndOfField) return ErrorCode::FieldCount;
  return ErrorCode::NoError;
}

// Messages of as_errmsg, indexed by the negated ErrorCode; "#" marks a format error, whose
// message gets the position prefix. The codes -6 to -15 are never produced.
constexpr const char* kMessages[] = {
    "no error",                             //  0 NoError
    "not enough memory",                    // -1 NoMemory
    "cannot open file %s",                  // -2 CannotOpen
    "read error on file %s",                // -3 ReadFailed
    "write error on file %s",               // -4 WriteFailed
    "double assignment of standard input",  // -5 StdinTwice
    "unknown error",                        // -6 .. -15: unused codes
    "unknown error",
    "unknown error",
    "unknown error",
    "unknown error",
    "unknown error",
    "unknown error",
    "unknown error",
    "unknown error",
    "unknown error",
    "#duplicate attribute '%s'",        // -16 DuplicateAttribute
    "#missing attribute '%s'",          // -17 MissingAttribute
    "#wrong number of fields/columns",  // -18 FieldCount
    "#field/column is empty",           // -19 EmptyField
    "#invalid attribute value '%s'",    // -20 InvalidValue
    "unknown error",                    // -21 UnknownError
};
constexpr int kLastMessage = static_cast<int>(sizeof kMessages / sizeof kMessages[0]) - 1;
static_assert(kLastMessage == -+ErrorCode::UnknownError);

}  // namespace

int as_vread(AttributeSet* set, TableReader* reader, ReadMode mode, const ReadArgs& args) {
  if (!reader) {
    mem_free(set->columnMap);
    set->columnMap = nullptr;
    set->mapCapacity = 0;
    set->fieldCount = 0;
    return 0;
  }
  set->reader = reader;
  ReadPlan plan = make_plan(set, mode, args);
  if (has(mode, ReadMode::Header | ReadMode::DefaultHeader))
    return finish(set, read_header(set, reader, mode, plan));
  return finish(set, read_record(set, reader, plan));
}

int as_read(AttributeSet* set, TableReader* reader, ReadMode mode, const ReadArgs& args) {
  return as_vread(set, reader, mode, args);
}

const char* as_errmsg(AttributeSet* set, char* buffer, std::size_t size) {
  // Room for a name and a field of 1024 bytes each, every byte a control byte shown as "\xNN".
  static char internal[4 * 2112];
  if (!buffer) {
    buffer = internal;
    size = sizeof internal;
  }
  const std::size_t room = size;
  if (set->lastError >= 0) {
    std::snprintf(buffer, size, "%s", kMessages[0]);
    return buffer;
  }
  int code = -set->lastError;
  const char* msg = kMessages[code <= kLastMessage ? code : kLastMessage];
  const TableReader* reader = set->reader;
  const char* arg = "";
  if (set->lastError == +ErrorCode::MissingAttribute)
    arg = set->missingName;
  else if (reader)
    arg = set->lastError == +ErrorCode::ReadFailed ? reader->name : reader->fieldText;
  char* out = buffer;
  if (*msg == '#') {
    ++msg;
    if (reader) {
      int n = std::snprintf(out, size, "%s:%zu(%zu): ", reader->name, trd_msgrecord(reader),
                            reader->fieldNumber);
      if (n < 0 || static_cast<std::size_t>(n) >= size) return buffer;  // no room for the message
      out += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  std::snprintf(out, size, msg, arg);
  // The file name and the field text come from the input: control bytes are shown, not sent to
  // the terminal.
  esc_showctl(buffer, room);
  return buffer;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// One block write; the unlocked variant where the C library offers it.
void write_block(const char* block, std::size_t size, std::FILE* file) {
#if defined(__GLIBC__)
  fwrite_unlocked(block, 1, size, file);
#else
  std::fwrite(block, 1, size, file);
#endif
}

// The line being written: collected in a buffer and handed to the stream in one block write
// at the end of the line, when the buffer is full, and before an extra field writer writes to
// the stream itself. Without a stream everything is dropped.
class Output {
 public:
  explicit Output(std::FILE* file) : file_(file) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  std::FILE* file() const { return file_; }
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
  void pad(int c, int count) {
    while (count > 0) {
      const auto n = std::min(static_cast<std::size_t>(count), sizeof buffer_);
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
  }

 private:
  // Makes room for n characters, flushing if need be; false if they would not fit at all.
  bool reserve(std::size_t n) {
    if (static_cast<std::size_t>(buffer_ + sizeof buffer_ - pos_) >= n) return true;
    flush();
    return n <= sizeof buffer_;
  }

  std::FILE* file_;
  char buffer_[4096];
  char* pos_ = buffer_;
};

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

}  // namespace

int as_vwrite(AttributeSet* set, TableWriter* writer, WriteMode mode, const WriteArgs& args) {
  Output out(writer->file);
  int first = 0, end = set->count;
  if (has(mode, WriteMode::AttributeRange)) {
    end = args.first + std::min(set->count - args.first, args.count);
    first = std::max(args.first, 0);  // keeps negative map entries out of the range
  }
  const FieldWriter fieldWriter =
      has(mode, WriteMode::ExtraFieldsBefore | WriteMode::ExtraFieldsAfter) ? args.fieldWriter
                                                                            : nullptr;
  // The column sequence: the header's column order, or the range in increasing order.
  const int* sequence = nullptr;
  int start = first, positions = std::max(end - first, 0);
  if (has(mode, WriteMode::ColumnOrder) && set->fieldCount > 0) {
    sequence = set->columnMap;
    start = 0;
    positions = set->fieldCount;
  }
  const bool header = has(mode, WriteMode::Header);
  const bool useMarks = has(mode, WriteMode::UseMarks);
  const bool toNames = has(mode, WriteMode::AlignToNames);
  const bool align = toNames || has(mode, WriteMode::Align);
  const bool trailer = has(
      mode, WriteMode::WeightField | WriteMode::ExtraFieldsBefore | WriteMode::ExtraFieldsAfter);
  const std::size_t nullLength = std::strlen(writer->nullText);
  const int last = positions - 1;
  char number[64];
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
      if (written) out.put(writer->fieldSep);
      written = true;
      std::size_t length = nullLength;
      if (value[k]) {
        length = static_cast<std::size_t>(value[k]->length);
        out.put(value[k]);
      } else {
        const char* text = writer->nullText;
        if (header) {
          text = att->name;
          length = static_cast<std::size_t>(att->nameLength);
        } else if (att->type == AttributeType::Integer) {
          if (att->instance.n != NullInteger) {
            text = number;
            length = static_cast<std::size_t>(
                std::to_chars(number, number + sizeof number, att->instance.n).ptr - number);
          }
        } else if (att->type == AttributeType::Real) {
          if (att->instance.f == att->instance.f) {
            text = number;
            length = format_real(number, sizeof number, att->precision, att->instance.f);
          }
        }
        out.put(text, length);
      }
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
    if (written) out.put(writer->fieldSep);
    written = true;
    if (header)
      out.put('#');
    else
      out.put(number, format_real(number, sizeof number, set->weightPrecision, set->weight));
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

}  // namespace tabkit
