// attset_read: reading table headers and records into an attribute set, and the messages of
// read errors.
//
// A header call resolves every column to an attribute once and keeps the result as the set's
// column map, so that a record call costs one map look-up per field plus the value conversion
// (for nominal values one hash look-up).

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
#include "table/tabread_impl.h"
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
  set->lastError = err_code(code);
  return err_code(code);
}

// Reads the reader's field text as the value of att: 0 or a negative ErrorCode.
ErrorCode read_value(Attribute* att, const TableReader* reader, const ReadPlan& plan) {
  if (reader->fieldZero) return ErrorCode::InvalidValue;
  const char* const text = reader->fieldText;
  const std::size_t length = reader->fieldLength;
  if (length == 0 && !reader->fieldQuoted) {
    if (plan.noNullValues) return ErrorCode::InvalidValue;
    att->instance = att_null(att->type);
    return ErrorCode::NoError;
  }
  const bool nominal = att->type != AttributeType::Integer && att->type != AttributeType::Real;
  if (nominal) {
    // The cache first (read_record looks there itself), then the domain's table without
    // att_valadd while the domain has a free slot: att_valadd first makes room for a new
    // value, which for a full domain allocates even when the value is known.
    int id = length > 0 ? attset_detail::cached_value(att, text, length) : -1;
    if (id < 0 && static_cast<std::size_t>(att->valueCount) < att->valueCapacity) {
      std::size_t hashed;  // the length of the name the text makes (cut to the name limit)
      const std::uint64_t h = attset_detail::hash_name(text, &hashed);
      if (const DomainValue* v =
              attset_detail::find_value<attset_detail::equal_value_words>(att, text, hashed, h)) {
        id = v->id;
        attset_detail::cache_value(att, text, length, id);
      }
    }
    if (id >= 0) {
      att->instance.n = id;
      return ErrorCode::NoError;
    }
  }
  static constexpr Instance kForbidNew{};
  int r = att_valadd(att, text, plan.noNewValues ? &kForbidNew : nullptr);
  if (r >= 0) {
    if (nominal) attset_detail::cache_value(att, text, length, att->instance.n);
    return ErrorCode::NoError;
  }
  return r == -1 ? ErrorCode::NoMemory : ErrorCode::InvalidValue;
}

// The code of a FormatError of the reader.
ErrorCode quote_error(const TableReader* reader) {
  return reader->lastChar < 0 ? ErrorCode::QuoteNotClosed : ErrorCode::TextAfterQuote;
}

// The error of a reader result below EndOfFile: a read error, a format error of a quoted field,
// or a field text that could not grow.
ErrorCode reader_error(ReadResult r, const TableReader* reader) {
  if (r == ReadResult::FormatError) return quote_error(reader);
  return r == ReadResult::NoMemory ? ErrorCode::NoMemory : ErrorCode::ReadFailed;
}

// Converts the field text into the set's weight: 0 or InvalidValue.
ErrorCode read_weight(AttributeSet* set, const TableReader* reader, const ReadPlan& plan) {
  if (reader->fieldZero) return ErrorCode::InvalidValue;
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
  const bool emptyNames = has(mode, ReadMode::EmptyNames | ReadMode::RowNames);
  // Row names: the first column, which the header does not name, is the column "".
  bool rowNames = has(mode, ReadMode::RowNames) && !numbered;
  int j = 0;  // columns so far
  for (;;) {
    ReadResult r = ReadResult::EndOfField;
    if (!rowNames) {
      r = trd_read(reader);
      if (r < ReadResult::EndOfFile) return reader_error(r, reader);
      if (r == ReadResult::EndOfFile) break;
      if (reader->fieldZero) return ErrorCode::InvalidValue;
      if (reader->fieldLength == 0 && !numbered) {
        if (j == 0 && r == ReadResult::EndOfRecord) break;  // an empty header record
        if (!emptyNames) return ErrorCode::EmptyField;
      }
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
    const char* name = rowNames ? "" : reader->fieldText;
    rowNames = false;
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
      const ReadResult r = trd_read(reader);
      if (r < ReadResult::EndOfFile) return reader_error(r, reader);
      return r == ReadResult::EndOfFile ? ErrorCode::EndOfInput : ErrorCode::FieldCount;
    }
    n = set->count;  // column j holds attribute j
    map = nullptr;
  }
  Attribute* const* atts = set->attributes;
  ReadResult r = ReadResult::EndOfRecord;
  int j = 0;  // columns read
  while (j < n) {
    r = tabread_detail::scan_field(reader);  // inlined here, unlike trd_read
    if (r < ReadResult::EndOfField) [[unlikely]] {
      if (r < ReadResult::EndOfFile) return reader_error(r, reader);
      if (j == 0) return ErrorCode::EndOfInput;
      r = ReadResult::EndOfRecord;  // an empty last field
    }
    int index = map ? map[j] : j;
    ++j;
    if (in_range(plan, index)) {
      Attribute* att = atts[index];
      if (!plan.useMarks || att->mark >= 0) {
        // A nominal value the cache knows, without the call (an empty field never matches:
        // its length is no value's, quoted ones go to read_value).
        const int id = reader->fieldLength > 0 ? attset_detail::cached_value(att, reader->fieldText,
                                                                             reader->fieldLength)
                                               : -1;
        if (id >= 0) {
          att->instance.n = id;
        } else if (ErrorCode e = read_value(att, reader, plan); e != ErrorCode::NoError) {
          return e;
        }
      }
    }
    if (r != ReadResult::EndOfField) break;
  }
  if (plan.weightField) {
    if (r != ReadResult::EndOfField) return ErrorCode::FieldCount;
    r = trd_read(reader);
    if (r < ReadResult::EndOfFile) return reader_error(r, reader);
    ErrorCode e = read_weight(set, reader, plan);
    if (e != ErrorCode::NoError) return e;
  } else {
    set->weight = 1.0f;
  }
  if (j < n || r == ReadResult::EndOfField) return ErrorCode::FieldCount;
  return ErrorCode::NoError;
}

// Messages of as_errmsg, indexed by the negated ErrorCode; "#" marks a format error, whose
// message gets the position prefix. The codes -6 to -15 and -22 to -24 are never produced.
constexpr const char* kMessages[] = {
    err_shared[0],    //  0 NoError
    err_shared[1],    // -1 NoMemory
    err_shared[2],    // -2 CannotOpen
    err_shared[3],    // -3 ReadFailed
    err_shared[4],    // -4 WriteFailed
    err_shared[5],    // -5 StdinTwice
    "unknown error",  // -6 .. -15: unused codes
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
    "unknown error",                    // -22 to -24: programs' own statuses
    "unknown error",
    "unknown error",
    "#quote not closed before the end of the input",  // -25 QuoteNotClosed
    "#text after the closing quote of '%s'",          // -26 TextAfterQuote
    // -27 Unwritable
    ("a field of the first column '%s' would read back as a comment: no blank or quote "
     "character to write it"),
    // -28 Unescapable
    ("a field of column '%s' cannot be written with backslash escapes: it ends in a backslash "
     "or has one before a quote"),
};
constexpr int kLastMessage = static_cast<int>(sizeof kMessages / sizeof kMessages[0]) - 1;
static_assert(kLastMessage == -err_code(ErrorCode::Unescapable));
static_assert(err_sharedcount == 6);  // the entries above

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
  const char* msg = kMessages[code <= kLastMessage ? code : -err_code(ErrorCode::UnknownError)];
  const TableReader* reader = set->reader;
  const char* arg = "";
  if (set->lastError == err_code(ErrorCode::MissingAttribute) ||
      set->lastError == err_code(ErrorCode::Unwritable) ||
      set->lastError == err_code(ErrorCode::Unescapable))
    arg = set->missingName;
  else if (reader)
    arg = set->lastError == err_code(ErrorCode::ReadFailed) ? reader->name : reader->fieldText;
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

}  // namespace tabkit
