// attset_read: reading table headers and records into an attribute set, and the messages of
// read errors.
//
// A header call resolves every column to an attribute once and keeps the result as the set's
// column map, so that a record call costs one map look-up per field plus the value conversion
// (for nominal values one look-up in the column's value cache, else in the domain's hash
// table). The common fields of a record are scanned and looked up in one pass (plain_record).

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "table/attset.h"
#include "table/attset_impl.h"
#include "table/class_masks.h"
#include "table/escape.h"
#include "table/field_scanner.h"
#include "table/read_plan.h"
#include "util/memory.h"

namespace tabkit {

namespace {

using read_detail::make_plan;
using read_detail::ReadPlan;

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
      if (!read_detail::reads(plan, set, index)) att = nullptr;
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

// read_value of the text of length bytes at text, copied into the field text first (which
// read_value then puts into the cache).
[[gnu::noinline]] ErrorCode read_stored(Attribute* att, TableReader* reader, const ReadPlan& plan,
                                        const unsigned char* text, std::size_t length) {
  std::memcpy(reader->fieldText, text, length);
  reader->fieldText[length] = '\0';
  reader->fieldLength = length;
  reader->fieldQuoted = 0;
  reader->fieldZero = 0;
  return read_value(att, reader, plan);
}

// The common fields of a record in one pass, the reader's positions in registers: from column j
// on, the fields that plain_field reads, up to the first other one (read then by scan_field) or
// an error of a value. Where the machine has the vector compares, the fields are found 64 bytes
// at a time as the set bits of the separators' mask (class_masks.h), as long as no other byte
// with a class is among or right after them; plain_end checks the others. Returns the number of
// columns read then (j and the fields read), their values in the instances, with the result of
// the last field in last and 0 or the error of its value in error; the reader's state is that
// after the last field read, as plain_field leaves it.
// With kEvery the plan reads every column up to its end (no marks, no range start): the common
// case, in a version of its own without those tests per field (2 % of holepunch's instructions).
template <bool kEvery>
[[gnu::noinline]] int plain_fields(AttributeSet* set, TableReader* reader, const ReadPlan& plan,
                                   const int* map, int j, int n, ReadResult* last,
                                   ErrorCode* error) {
  using namespace tabread_detail;
  *error = ErrorCode::NoError;
  if (reader->nullTextCount != 0) return j;
  unsigned char* const buffer = reader->readBuffer;
  const unsigned char* const e = buffer + reader->readEnd;
  // The cache reads a text a word at a time, up to a word past its end: in the buffer.
  const unsigned char* const end = std::min<const unsigned char*>(e, buffer + ReadBufferSize - 16);
  // The masks read 64 bytes: a window of them starts before this.
  const unsigned char* const windows = buffer + ReadBufferSize - 64;
  const bool vector = has_class_masks(reader);
  const unsigned char* p = buffer + reader->readPos;
  const bool recordStart = reader->lastResult != ReadResult::EndOfField;
  // The plan in locals: the stores of the values could alias it.
  const int from = kEvery ? 0 : plan.first;
  const auto span = static_cast<unsigned>(plan.end - from);
  const bool useMarks = !kEvery && plan.useMarks;
  const int first = j;
  Attribute* const* const atts = set->attributes;
  // Sets column's value to the text of length bytes (at least 1) at text if the cache knows it;
  // returns null then or if the column is not read, else its attribute (for read_stored).
  const auto cached = [&](int column, const unsigned char* text, std::size_t length)
                          __attribute__((always_inline))
                              ->Attribute* {
    const int index = map ? map[column] : column;
    if (static_cast<unsigned>(index - from) >= span) return nullptr;
    Attribute* const att = atts[index];
    if (useMarks && att->mark < 0) return nullptr;
    const char* const chars = reinterpret_cast<const char*>(text);
    const int id = length <= attset_detail::kNameWord
                       ? attset_detail::cached_short(att, chars, length)
                       : attset_detail::cached_value(att, chars, length);
    if (id < 0) return att;
    att->instance.n = id;
    return nullptr;
  };
  const unsigned char* text = p;  // the last field read; its separator is at p - 1
  ReadResult result = ReadResult::EndOfField;
  bool more = true;  // the last field ended with EndOfField and its value was read
  while (more && j < n) {
    if (vector && p < windows && end - p > 1) {
      // A field of the window is common if no byte from its first to the one after its
      // separator is in trouble: a byte with a class other than a separator, a separator at the
      // start of a field (an empty field, or blanks that merge), a byte at or past the limit.
      const ClassMasks m = class_masks(reader, p);
      const int limit = static_cast<int>(std::min<std::ptrdiff_t>(63, end - p));
      const std::uint64_t valid = (std::uint64_t{1} << limit) - 1;
      const std::uint64_t stops = m.stops & valid;
      const std::uint64_t trouble = m.others | (stops & ((stops << 1) | 1)) | ~valid;
      const int clear = std::countr_zero(trouble);  // at most limit
      // The separators of the common fields, up to the first that ends the record.
      std::uint64_t fields = stops & (((std::uint64_t{1} << clear) - 1) >> 1);
      if (const std::uint64_t records = m.records & fields) fields &= records ^ (records - 1);
      const unsigned char* const w = p;
      // The fields up to one the cache does not know without a call in the loop, so that the
      // positions and the plan stay in registers; that one through read_stored.
      while (fields && j < n) {
        Attribute* missed;
        do {
          const unsigned char* const q = w + std::countr_zero(fields);
          fields &= fields - 1;
          text = p;
          p = q + 1;
          missed = cached(j++, text, static_cast<std::size_t>(q - text));
        } while (!missed && fields && j < n);
        if (missed &&
            (*error = read_stored(missed, reader, plan, text,
                                  static_cast<std::size_t>(p - 1 - text))) != ErrorCode::NoError) {
          more = false;
          break;
        }
      }
      if (p != w) {
        result = (m.records >> (p - 1 - w)) & 1 ? ReadResult::EndOfRecord : ReadResult::EndOfField;
        more = more && result == ReadResult::EndOfField;
        if (!more || j >= n) break;
        if (clear == limit) continue;  // the window is used up: the next one
      }
    }
    ReadResult r;
    const unsigned char* const q = plain_end(reader->classes, p, e, end, j == 0 && recordStart, &r);
    if (!q) break;
    text = p;
    p = q + 1;
    result = r;
    const auto length = static_cast<std::size_t>(q - text);
    Attribute* const missed = cached(j++, text, length);
    more = (!missed ||
            (*error = read_stored(missed, reader, plan, text, length)) == ErrorCode::NoError) &&
           r == ReadResult::EndOfField;
  }
  if (j == first) return j;
  const auto length = static_cast<std::size_t>(p - 1 - text);
  // A short text in one 16-byte copy instead of a call (the field text holds more than that).
  if (length < 16 && buffer + ReadBufferSize - text >= 16)
    std::memcpy(reader->fieldText, text, 16);
  else
    std::memcpy(reader->fieldText, text, length);
  reader->fieldText[length] = '\0';
  reader->fieldLength = length;
  reader->fieldQuoted = 0;
  reader->fieldZero = 0;
  reader->fieldNumber =
      (recordStart ? 0 : reader->fieldNumber) + static_cast<std::size_t>(j - first);
  reader->lastChar = p[-1];
  if (result == ReadResult::EndOfRecord) ++reader->recordNumber;
  reader->lastResult = result;
  reader->readPos = static_cast<std::size_t>(p - buffer);
  *last = result;
  return j;
}

// plain_fields in the version for the plan.
int plain_record(AttributeSet* set, TableReader* reader, const ReadPlan& plan, const int* map,
                 int j, int n, ReadResult* last, ErrorCode* error) {
  return !plan.useMarks && plan.first == 0
             ? plain_fields<true>(set, reader, plan, map, j, n, last, error)
             : plain_fields<false>(set, reader, plan, map, j, n, last, error);
}

// The fields of a record from column *columns on that plain_record leaves, each through
// scan_field, the common ones after it again through plain_record; *columns and *last (the
// result of the last field) as read_record keeps them. Returns 0, EndOfInput or the error of a
// field or value. Apart from read_record, which calls it only for such fields: the set-up of
// scan_field's inlined scan is not paid for a record of common fields.
[[gnu::noinline]] ErrorCode read_fields(AttributeSet* set, TableReader* reader,
                                        const ReadPlan& plan, const int* map, int n, int* columns,
                                        ReadResult* last) {
  Attribute* const* atts = set->attributes;
  int j = *columns;
  ReadResult r = *last;
  for (;;) {
    r = tabread_detail::scan_field(reader);  // inlined here, unlike trd_read
    if (r < ReadResult::EndOfField) [[unlikely]] {
      if (r < ReadResult::EndOfFile) return reader_error(r, reader);
      if (j == 0) return ErrorCode::EndOfInput;
      r = ReadResult::EndOfRecord;  // an empty last field
    }
    int index = map ? map[j] : j;
    ++j;
    if (read_detail::reads(plan, set, index)) {
      Attribute* att = atts[index];
      // A nominal value the cache knows, without the call (an empty field never matches: its
      // length is no value's, quoted ones go to read_value).
      const int id = reader->fieldLength > 0
                         ? attset_detail::cached_value(att, reader->fieldText, reader->fieldLength)
                         : -1;
      if (id >= 0) {
        att->instance.n = id;
      } else if (ErrorCode e = read_value(att, reader, plan); e != ErrorCode::NoError) {
        return e;
      }
    }
    if (j >= n || r != ReadResult::EndOfField) break;
    ErrorCode error;
    if (const int k = plain_record(set, reader, plan, map, j, n, &r, &error); k > j) {
      j = k;
      if (error != ErrorCode::NoError) return error;
      if (j >= n || r != ReadResult::EndOfField) break;
    }
  }
  *columns = j;
  *last = r;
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
  ReadResult r = ReadResult::EndOfRecord;
  ErrorCode error;
  int j = plain_record(set, reader, plan, map, 0, n, &r, &error);  // columns read
  if (error != ErrorCode::NoError) return error;
  if (j == 0 || (j < n && r == ReadResult::EndOfField)) {
    if (const ErrorCode e = read_fields(set, reader, plan, map, n, &j, &r); e != ErrorCode::NoError)
      return e;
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
  thread_local char internal[4 * 2112];
  if (!buffer) {
    buffer = internal;
    size = sizeof internal;
  }
  const int code = set->lastError >= 0 ? err_code(ErrorCode::NoError) : set->lastError;
  const ErrorText& entry = err_entry(code);
  // The reader is looked at only for what the message shows of it: a set's reader may be gone
  // by the time a writing error is reported.
  const TableReader* reader =
      entry.positioned || std::strstr(entry.text, "%s") ? set->reader : nullptr;
  const char* arg = "";
  if (code == err_code(ErrorCode::MissingAttribute) || code == err_code(ErrorCode::Unwritable) ||
      code == err_code(ErrorCode::Unescapable))
    arg = set->missingName;
  else if (reader)
    arg = code == err_code(ErrorCode::ReadFailed) ? reader->name : trd_written(reader);
  if (!reader || !entry.positioned)
    return err_format(buffer, size, code, arg, nullptr, 0, 0,
                      code == err_code(ErrorCode::Unwritable) && set->unwritableValue
                          ? err_unwritable_value
                          : nullptr);
  return err_format(buffer, size, code, arg, reader->name, trd_msgrecord(reader),
                    reader->fieldNumber);
}

}  // namespace tabkit
