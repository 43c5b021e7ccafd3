// attset: typed attributes with value domains, attribute sets, and reading and writing table
// headers and records through an attribute set.
//
// An Attribute is one column: a name, a type, a current value (its Instance), a value range and,
// for nominal attributes, a value domain of named values with identifiers 0, 1, 2, ... found by
// hash. An AttributeSet is the ordered list of the columns of a table with lookup by name; it
// owns its attributes (deleted through its delete function) and carries the per-record state of
// reading and writing: the weight of the record read last, the column map of the header read
// last, and the last read error with the reader it happened on.
//
// attribute.cc, attribute_ops.cc, attset.cc and attset_ops.cc implement attributes, sets and
// their editing; attset_read.cc the record reader (as_read, as_errmsg) and attset_write.cc the
// record writer (as_write).
//
// Growable tables (values, attributes, column map) grow by 16 slots while they have at most 16
// and by half their size beyond; values and attributes shrink to one and a half times their
// count (at least 16) once the capacity exceeds twice the count. Names and value names are cut
// to 1024 characters (or the limit set by att_setnamemax); their hash is h = h * 251 + c over
// the (unsigned) bytes.

#ifndef TABLE_ATTSET_H_
#define TABLE_ATTSET_H_

#include <bit>
#include <cstddef>
#include <cstdint>

#include "../util/arrays.h"
#include "errors.h"
#include "flags.h"
#include "tabread.h"
#include "tabwrite.h"

namespace tabkit {

// ---------------------------------------------------------------------------------------------
// Attributes and value domains

enum class AttributeType : int { Nominal = 1, Integer = 4, Real = 8 };

// One 32-bit value cell, read as an int (Nominal, Integer) or a float (Real) by the type.
union Instance {
  std::int32_t n;
  float f;
};

inline constexpr std::int32_t NullNominal = -1;  // any negative identifier is null
inline constexpr std::int32_t NullInteger = INT32_MIN;
inline constexpr float NullReal = std::bit_cast<float>(0x7fc00000u);  // any NaN is null
inline constexpr float MaxFloat = 3.4028234663852886e38f;

// Role of an attribute; any other value means neither input nor target.
enum class AttributeDirection : int { Input = 2, Target = 4 };

inline constexpr std::size_t MaxNameLength = 1024;

// Sets the most characters of a name or value name that are kept and compared, process-wide,
// from MaxNameLength (the default) to MaxTextLength (out of range values are taken to the nearer
// end); the names made and looked up after the call follow it. Call it before other threads use
// the library, and before making the sets and attributes it is to apply to: names made under
// one limit are not looked up under another.
void att_setnamemax(std::size_t max);

// One value of a nominal domain; the name is stored in the same allocation.
struct DomainValue {
  int id;              // identifier = position in the attribute's values
  bool ordinary;       // the name is not empty and has ordinary bytes only (twr_ordinary)
  std::uint64_t hash;  // hash code of the name
  DomainValue* next;   // next value in the same hash bucket
  int length;          // strlen(name), kept so that writing needs no strlen per field
  char name[];         // NUL-terminated, at most the name limit's characters (att_setnamemax)
};

struct AttributeSet;
struct ValueCacheSlot;

struct Attribute {
  char* name;  // owned copy, at most the name limit's characters
  AttributeType type;
  int direction;               // an AttributeDirection value; Input initially
  float weight;                // 1.0; carried along by cloning
  int mark;                    // negative = skip, 0 = optional, positive = required (UseMarks)
  int inHeader;                // scratch flag of header reading: -1 once seen in the header
  int precision;               // significant digits of written Real values; 6
  std::size_t valueCapacity;   // slots of values and of valueBuckets
  int valueCount;              // values in the domain (0 for Integer and Real)
  DomainValue** values;        // value with identifier i at position i
  DomainValue** valueBuckets;  // hash buckets; second half of the allocation of values
  Instance min;                // smallest value added (Nominal: 0)
  Instance max;                // largest value added (Nominal: identifier added last)
  int nameWidth;               // written width of the name (scn_fmtlen)
  int nameLength;              // length of the stored name
  int valueWidth;              // largest written width of a value; <= 0: unknown
  int valueLength;             // largest plain length of a value
  Instance instance;           // current value
  int index;                   // position in the set, -1 while in none
  std::uint64_t hash;          // hash code of the name
  AttributeSet* set;           // the set the attribute belongs to (not owned), or null
  Attribute* nextInBucket;     // next attribute in the same bucket of the set's name table
  // The record reader's cache of nominal values read: 2^valueCacheBits slots (attset_impl.h),
  // null until a record read; dropped by every change of the domain but an addition.
  ValueCacheSlot* valueCache;
  int valueCacheBits;
};

// Null test by type.
inline bool att_isnull(AttributeType type, Instance value) {
  switch (type) {
    case AttributeType::Integer: return value.n == NullInteger;
    case AttributeType::Real: return value.f != value.f;
    default: return value.n < 0;
  }
}
// The null value of a type (any type number other than Integer and Real is nominal).
inline Instance att_null(AttributeType type) {
  Instance v;
  if (type == AttributeType::Real)
    v.f = NullReal;
  else
    v.n = type == AttributeType::Integer ? NullInteger : NullNominal;
  return v;
}

// Creates a free attribute: type 4 gives Integer, 8 Real, any other number Nominal. Null if
// memory is exhausted. Owned by the caller until added to a set; freed by att_delete.
Attribute* att_create(const char* name, int type);
// Makes a value the instance, parsing text if given, and extends the range or domain. value is
// used without text (Integer, Real); for Nominal, a non-null value forbids new values.
// Returns 0 stored (Nominal: new value added), 1 (Nominal) known value, -1 out of memory,
// -2 invalid value (errno set), -3 (Nominal) unknown name and new values not allowed.
int att_valadd(Attribute* att, const char* text, const Instance* value);
// valueWidth (plain 0) or valueLength (plain non-zero), recomputed first if unknown.
int att_valwd(Attribute* att, int plain);
// Identifier of a value name, or -1.
int att_valid(const Attribute* att, const char* name);

// Conversions. The asu_str2* functions return the null value with errno non-zero on failure
// (trailing characters, no number, out of range: ERANGE); errno is 0 on success. A NaN text
// yields a NaN with errno 0.
float asu_int2flt(std::int32_t i);
std::int32_t asu_flt2int(float x);
std::int32_t asu_str2int(const char* text);
float asu_str2flt(const char* text);
float asu_str2wgt(const char* text);

// ---------------------------------------------------------------------------------------------
// Attribute sets

using AttributeDeleter = void (*)(Attribute* att);

struct AttributeSet {
  char* name;                 // owned copy, at most the name limit's characters
  std::size_t capacity;       // slots of attributes and of buckets
  int count;                  // number of attributes
  Attribute** attributes;     // attribute with index i at position i
  Attribute** buckets;        // name hash table; second half of the allocation of attributes
  AttributeDeleter deleteFn;  // deletes every attribute the set drops
  float weight;               // weight of the record read last; 1.0
  int weightPrecision;        // significant digits of the written weight; 6
  const char* weightName;     // header name of the written weight field (not owned); null: "#"
  int mapCapacity;            // slots of columnMap
  int fieldCount;             // columns of the header read last, 0 if none
  int* columnMap;             // attribute index of each header column, negative = skipped
  int lastError;              // result of the last as_read (an ErrorCode value)
  const char* missingName;    // name reported by MissingAttribute and Unwritable (not owned)
  bool unwritableValue;       // Unwritable for a field with no form that reads back (else one
                              // that would read as a comment): err_unwritable_value's message
  TableReader* reader;        // reader of the last as_read (not owned), for messages
};

// A new empty set, or null if memory is exhausted. Free it with as_delete.
[[nodiscard]] AttributeSet* as_create(const char* name, AttributeDeleter deleteFn);
// Takes the attribute out of its set (if any), then frees it with its domain.
void att_delete(Attribute* att);
// Deletes every attribute (last to first, detached first) through deleteFn, then the set.
void as_delete(AttributeSet* set);
// 0, or -1 if memory is exhausted (the old name is kept).
int as_rename(AttributeSet* set, const char* name);
// 0 if both sets describe the same columns (types, ranges, value lists), 1 otherwise.
int as_cmp(const AttributeSet* set1, const AttributeSet* set2);
// Appends att (taking it out of another set first): 0, 1 name already in the set (nothing
// changes), -1 out of memory.
int as_attadd(AttributeSet* set, Attribute* att);
// Appends n attributes: 0, -2 a name is already in the set (nothing added), -1 out of memory.
int as_attaddm(AttributeSet* set, Attribute** atts, int n);
// index >= 0: removes and returns that attribute (the caller owns it; the column map is freed).
// index < 0: deletes all attributes and returns null.
Attribute* as_attrem(AttributeSet* set, int index);
// Index of the attribute of that name, or -1.
int as_attid(const AttributeSet* set, const char* name);
// Calls fn(attribute, data) for every attribute in index order.
void as_apply(AttributeSet* set, void (*fn)(Attribute* att, void* data), void* data);

// ---------------------------------------------------------------------------------------------
// Reading headers and records

enum class ReadMode : int {
  None = 0,
  Header = 0x0001,             // the call reads a header record of attribute names
  DefaultHeader = 0x0002,      // columns named 1, 2, ...; the first record holds values
  NoNewAttributes = 0x0004,    // unknown header names are skipped
  NoNewValues = 0x0008,        // a nominal value not in the domain is an error
  AttributeRange = 0x0010,     // only the attributes of ReadArgs' range are read
  UseMarks = 0x0020,           // attributes with a negative mark are skipped
  FirstRecordOnly = 0x0040,    // tab_read: just the header or first record
  NoNullValues = 0x0100,       // an empty field is an error
  WeightField = 0x1000,        // every record ends with its weight
  NoNegativeWeights = 0x2000,  // a negative weight is an error
  EmptyNames = 0x4000,         // an empty header field is the column name "" (not an error)
  RowNames = 0x8000,           // the header names the columns after the first, which is ""
};
template <>
struct EnableFlags<ReadMode> : std::true_type {};

// The results of as_read (ErrorCode, err_code) are those of errors.h.

// Attribute range of the AttributeRange mode: index of the first attribute and number of
// attributes (cut at the end of the set).
struct ReadArgs {
  int first = 0;
  int count = 0;
};

// One header call (Header or DefaultHeader in mode) or one record call, as the mode says.
// Returns 0, EndOfInput (record calls), or a negative ErrorCode; the result is also stored in
// lastError. With a null reader: frees the column map and returns 0.
int as_vread(AttributeSet* set, TableReader* reader, ReadMode mode, const ReadArgs& args);
int as_read(AttributeSet* set, TableReader* reader, ReadMode mode, const ReadArgs& args = {});
// Formats the message of lastError into buffer (size characters with the NUL), with the position
// prefix "name:record(field): " for format errors, and returns buffer; with a null buffer an
// internal one of 8448 characters is used, one per thread (overwritten by the thread's next such
// call, so that threads with sets of their own may call it at once). Bytes below 32
// and the byte 127 of the name and the field text are shown as "\xNN".
// REQUIRES: the reader of the failing call still exists.
const char* as_errmsg(AttributeSet* set, char* buffer, std::size_t size);

// ---------------------------------------------------------------------------------------------
// Writing headers and records

enum class WriteMode : int {
  None = 0,
  Header = 0x0001,             // write the attribute names instead of the instances
  AttributeRange = 0x0010,     // only the attributes of WriteArgs' range are written
  UseMarks = 0x0020,           // attributes with a negative mark are not written
  ColumnOrder = 0x0200,        // columns in the order of the header read last
  Align = 0x0400,              // pad fields to the column width
  AlignToNames = 0x0800,       // the column width covers the name too (implies padding)
  WeightField = 0x1000,        // write the weight (header: "#") after the attributes
  ExtraFieldsBefore = 0x4000,  // call the FieldWriter before the weight field
  ExtraFieldsAfter = 0x8000,   // call the FieldWriter after the weight field
  RowNames = 0x10000,          // header: the first column's name is left out when it is ""
};
template <>
struct EnableFlags<WriteMode> : std::true_type {};

// Writes extra fields of a line itself; mode tells a header line from a record.
using FieldWriter = void (*)(AttributeSet* set, TableWriter* writer, WriteMode mode);

// Extra arguments of as_write: the range of AttributeRange and the FieldWriter of the extra
// field modes.
struct WriteArgs {
  int first = 0;
  int count = 0;
  FieldWriter fieldWriter = nullptr;
};

// Writes one header or record line ended by recordSep. Returns 0, or the stream's error
// indicator after the line (non-zero if any write on it has failed so far), or Unwritable
// (also kept in lastError, nothing of the line written) if the writer is matched to a reader
// (twr_match) that would read the line back as a comment and no form of its first field reads
// back.
int as_vwrite(AttributeSet* set, TableWriter* writer, WriteMode mode, const WriteArgs& args);
int as_write(AttributeSet* set, TableWriter* writer, WriteMode mode, const WriteArgs& args = {});

// ---------------------------------------------------------------------------------------------
// Attribute value operations

// Range selection of the cut and copy operations.
enum class CopyMode : int {
  None = 0,
  AttributeRange = 0x0010,  // only positions first .. first + count - 1 (cut at the end)
  UseMarks = 0x0020,        // attributes with a negative mark are left alone
};
template <>
struct EnableFlags<CopyMode> : std::true_type {};

// A clone of the attribute in no set (domain or range, direction, weight, mark, precision,
// instance copied), or null if memory is exhausted.
Attribute* att_clone(const Attribute* att);
// 0 renamed (or already so named), -2 name taken in the set, -1 out of memory.
int att_rename(Attribute* att, const char* name);
// Converts to type (an AttributeType, or -1: the narrowest numeric type all value names parse
// as); map (one Instance per old identifier, or null) receives what each value converts to, the
// null value for a name that is no number. A nominal attribute made numeric keeps the widths of
// its former names. 0, or -1 not possible (nothing changes).
int att_convert(Attribute* att, int type, Instance* map);
// 0 same values; -1 types, value counts or value names differ; 1 numeric ranges differ.
int att_cmp(const Attribute* att1, const Attribute* att2);
// Removes value id (id >= 0; later identifiers and the instance move down, an instance of id
// becomes null) or all values (id < 0).
void att_valrem(Attribute* att, int id);
// Exchanges two values; the instance follows its value. REQUIRES: valid identifiers.
void att_valexg(Attribute* att, int id1, int id2);
// Moves the block of count values at offset to start at position (position before the block)
// or end there (position behind it); offset, count and position are cut to the domain, and the
// instance follows its value.
void att_valmove(Attribute* att, int offset, int count, int position);
// Moves a range of values from src to dst (or deletes them if dst is null). 0, -1.
int att_valcut(Attribute* dst, Attribute* src, CopyMode mode, int first = 0, int count = 0);
// Copies a range of values (or the numeric range) of src into dst. 0, -1 (dst unchanged).
int att_valcopy(Attribute* dst, const Attribute* src, CopyMode mode, int first = 0, int count = 0);
// Sorts the values by cmp on their names (ascending for dir >= 0; cmp gets the two names and a
// null data pointer); map (or null) receives old → new identifiers (mapdir >= 0) or new → old
// (mapdir < 0). The instance follows its value.
void att_valsort(Attribute* att, int dir, CompareFunction cmp, int* map, int mapdir);

// ---------------------------------------------------------------------------------------------
// Attribute set rearrangement

// Give every attribute the direction or mark; save and restore all marks (arrays of count ints).
void as_setdir(AttributeSet* set, int direction);
void as_setmark(AttributeSet* set, int mark);
void as_save(const AttributeSet* set, int* marks);
void as_restore(AttributeSet* set, const int* marks);
// The reorderings below discard the column map, whose indices would name other attributes.
// Exchanges two attributes. REQUIRES: valid indices.
void as_attexg(AttributeSet* set, int index1, int index2);
// Moves a block of attributes as att_valmove moves values.
void as_attmove(AttributeSet* set, int offset, int count, int position);
// New position i receives the attribute at old position perm[i]. REQUIRES: perm holds every
// index once.
void as_attperm(AttributeSet* set, const int* perm);
// Moves a range of attributes to the end of dst (or deletes them through src's deleteFn if dst
// is null or already has the name); with UseMarks, those with a negative mark stay. 0, or -1
// out of memory (nothing changes).
int as_attcut(AttributeSet* dst, AttributeSet* src, CopyMode mode, int first = 0, int count = 0);
// Appends clones of a range of src's attributes to dst, skipping names dst has (and negative
// marks with UseMarks). 0, or -1 out of memory (dst unchanged).
int as_attcopy(AttributeSet* dst, const AttributeSet* src, CopyMode mode, int first = 0,
               int count = 0);
// A clone of the whole set (attributes, weight settings, column map), or null if memory is
// exhausted.
AttributeSet* as_clone(const AttributeSet* set);
// Chooses the target attribute (by name; else with mode != 0 the one of direction Target, or
// with mode > 0 the last) and deletes every attribute that is neither an input nor the target.
// Returns the target's new index, the number kept without a target, or -1 (no unique target,
// nothing changes).
int as_target(AttributeSet* set, const char* name, int mode);

}  // namespace tabkit

#endif  // TABLE_ATTSET_H_
