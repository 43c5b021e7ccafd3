// table_io: reading and writing whole tables through the record reader and writer.

#include <cstdio>

#include "table/attset_impl.h"
#include "table/table.h"
#include "table/table_impl.h"
#include "table/tuple_arena.h"
#include "util/memory.h"

namespace tabkit {

namespace {

// Appends a tuple of the set's current values and weight: one record allocation and the copy
// of the instances, the array growing only when it is full. The tuple is made first, so that a
// failure leaves the table as it was. 0 or -1.
int append_current(Table* table) {
  const AttributeSet* set = table->set;
  const int n = set->count;
  Tuple* t = table_detail::arena_tuple(&table->records, static_cast<std::size_t>(n));
  if (!t) return -1;
  if (table->count >= table->capacity && tab_resize(table, table->count + 1) < 0) {
    table_detail::release_tuple(t);
    return -1;
  }
  Attribute* const* atts = set->attributes;
  for (int i = 0; i < n; ++i) t->values[i] = atts[i]->instance;
  t->set = table->set;
  t->table = table;
  t->index = table->count;
  t->weight = set->weight;
  table->tuples[table->count++] = t;
  table->totalWeight += t->weight;
  return 0;
}

}  // namespace

int tab_vread(Table* table, TableReader* reader, ReadMode mode, const ReadArgs& args) {
  AttributeSet* set = table->set;
  int r = as_vread(set, reader, mode, args);
  if (r < 0) return r;
  if (r > 0) return 0;
  // A plain header call reads names only; a record call or a default header (whose first
  // record holds values) leaves a record in the instances. A default header of no columns
  // met the end of the input at once: there is no first record to append.
  const ReadMode header = mode & (ReadMode::Header | ReadMode::DefaultHeader);
  const bool empty_default = has(header, ReadMode::DefaultHeader) && set->fieldCount == 0;
  if (header != ReadMode::Header && !empty_default && append_current(table) < 0) return -1;
  if (has(mode, ReadMode::FirstRecordOnly)) return 0;
  const ReadMode records =
      mode & ~(ReadMode::Header | ReadMode::DefaultHeader | ReadMode::FirstRecordOnly);
  while ((r = as_vread(set, reader, records, args)) == 0)
    if (append_current(table) < 0) return -1;
  return r < 0 ? r : 0;
}

int tab_read(Table* table, TableReader* reader, ReadMode mode, const ReadArgs& args) {
  return tab_vread(table, reader, mode, args);
}

int tab_vwrite(Table* table, TableWriter* writer, WriteMode mode, const WriteArgs& args) {
  AttributeSet* set = table->set;
  if (has(mode, WriteMode::Header)) {
    // Aligned columns are made wide enough for their names, in the header and the records.
    if (has(mode, WriteMode::Align)) mode |= WriteMode::AlignToNames;
    const int r = as_vwrite(set, writer, mode, args);
    if (r < 0) return r;
  }
  const WriteMode records = mode & ~WriteMode::Header;
  Tuple* const* tuples = table->tuples;
  const int n = table->count;
  int i = 0;
  // The lines straight from the tuples while they are the set's; the instances end with the
  // values of the last tuple written, as if each had been put there for as_vwrite.
  if (attset_detail::RecordWriter lines; n > 0 && lines.start(set, writer, records, args)) {
    for (; i < n && tuples[i]->set == set; ++i) {
      table_detail::prefetch_ahead(tuples, i, n);
      if (const int r = lines.write(tuples[i]->values, tuples[i]->weight); r < 0) {
        lines.flush();
        tpl_toas(tuples[i]);
        return r;
      }
    }
    lines.flush();
    if (i > 0) tpl_toas(tuples[i - 1]);
  }
  for (; i < n; ++i) {
    table_detail::prefetch_ahead(tuples, i, n);
    tpl_toas(tuples[i]);
    const int r = as_vwrite(set, writer, records, args);
    if (r < 0) return r;
  }
  return writer->file ? std::ferror(writer->file) : 0;
}

int tab_write(Table* table, TableWriter* writer, WriteMode mode, const WriteArgs& args) {
  return tab_vwrite(table, writer, mode, args);
}

}  // namespace tabkit
