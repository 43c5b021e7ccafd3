// read_state: everything a table read leaves, as text, for the tests that compare the parallel
// reader with the sequential one: the result and message, the tuples, the set (domains in
// identifier order with their capacities, ranges, widths, instances, weight, column map, last
// error) and the reader (counters, byte count, buffer positions, fields cut, field text, and the
// fields it
// reads afterwards, which it consumes).

#ifndef TESTS_SUPPORT_READ_STATE_H_
#define TESTS_SUPPORT_READ_STATE_H_

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "table/table.h"

namespace tabkit {

inline std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}
inline std::uint64_t bits(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

inline std::string read_state(Table* table, TableReader* reader, int result) {
  std::string s = "result " + std::to_string(result) + "\n";
  AttributeSet* set = table->set;
  if (result < 0 || set->lastError < 0)
    s += std::string("message ") + as_errmsg(set, nullptr, 0) + "\n";
  char line[256];
  std::snprintf(line, sizeof line, "table count %d capacity %d total %llx\n", table->count,
                table->capacity, static_cast<unsigned long long>(bits(table->totalWeight)));
  s += line;
  for (int i = 0; i < table->count; ++i) {
    const Tuple* t = table->tuples[i];
    std::snprintf(line, sizeof line, "%d: set %d table %d index %d mark %d weight %x |", i,
                  t->set == set, t->table == table, t->index, t->mark, bits(t->weight));
    s += line;
    for (int a = 0; a < set->count; ++a) s += " " + std::to_string(t->values[a].n);
    s += "\n";
  }
  std::snprintf(line, sizeof line, "set count %d weight %x fields %d lastError %d reader %d\n",
                set->count, bits(set->weight), set->fieldCount, set->lastError,
                set->reader == reader);
  s += line;
  for (int j = 0; j < set->fieldCount; ++j) s += " " + std::to_string(set->columnMap[j]);
  s += "\n";
  if (set->lastError == err_code(ErrorCode::MissingAttribute))
    s += std::string("missing ") + set->missingName + "\n";
  for (int a = 0; a < set->count; ++a) {
    const Attribute* att = set->attributes[a];
    std::snprintf(line, sizeof line,
                  "att %s type %d mark %d values %d capacity %zu min %d max %d width %d length %d "
                  "instance %d:",
                  att->name, static_cast<int>(att->type), att->mark, att->valueCount,
                  att->valueCapacity, att->min.n, att->max.n, att->valueWidth, att->valueLength,
                  att->instance.n);
    s += line;
    for (int v = 0; v < att->valueCount; ++v) s += " " + std::string(att->values[v]->name);
    s += "\n";
  }
  std::snprintf(line, sizeof line,
                "reader lastChar %d lastResult %d length %zu record %zu field %zu quoted %d "
                "zero %d bytes %llu buffer %zu..%zu cut %zu at %zu(%zu) text ",
                reader->lastChar, static_cast<int>(reader->lastResult), reader->fieldLength,
                reader->recordNumber, reader->fieldNumber, reader->fieldQuoted, reader->fieldZero,
                static_cast<unsigned long long>(reader->bytesRead), reader->readPos,
                reader->readEnd, reader->cutCount, reader->cutRecord, reader->cutField);
  s += line + std::string(reader->fieldText) + "\n";
  // What a caller reading on gets.
  for (int k = 0; k < 40; ++k) {
    const ReadResult r = trd_read(reader);
    s += "next " + std::to_string(static_cast<int>(r)) + " " +
         std::to_string(reader->recordNumber) + "(" + std::to_string(reader->fieldNumber) + ") " +
         reader->fieldText + "\n";
    if (r == ReadResult::EndOfFile || r == ReadResult::ReadError) break;
  }
  return s;
}

}  // namespace tabkit

#endif  // TESTS_SUPPORT_READ_STATE_H_
