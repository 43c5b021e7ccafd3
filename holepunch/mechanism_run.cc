// mechanism_run: the keyed insertion of holepunch (columns, drivers, weights, selections), its
// mask and its report.

#include "holepunch/mechanism_run.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "holepunch/column_patterns.h"
#include "holepunch/keyed_selection.h"
#include "holepunch/mechanism_options.h"
#include "holepunch/mechanisms.h"
#include "table/attset.h"
#include "util/memory.h"
#include "util/threads.h"

namespace tabkit {

namespace {

// The stream of the row keys of pattern i: above every column index.
constexpr std::uint64_t kPatternStream = std::uint64_t{1} << 32;

// Cells to set of a percentage of cells cells, as -p rounds: p x 0.01 x cells + 0.4999.
std::uint64_t count_of(double percentage, int columns, int tuples) {
  // The product is a double from its first factor on, so columns times tuples cannot overflow an
  // int. The cast cuts off the fraction, so exactly half a cell rounds down: 10 percent of 1
  // column and 25 rows is 2.5, plus 0.4999 is 2.9999, which gives 2. A NaN percentage must be
  // replaced before the call.
  return static_cast<std::uint64_t>(percentage * 0.01 * columns * tuples + 0.4999);
}

// An array owned until the end of the scope (mem_free).
template <class T>
struct Owned {
  // Null if the allocation failed; users test p before they index.
  T* p = nullptr;
  Owned() = default;
  explicit Owned(std::size_t n) : p(mem_alloc_slots<T>(n)) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { mem_free(p); }
  // Constness covers the pointer only: the elements of a const Owned can still be written.
  T& operator[](std::size_t i) const { return p[i]; }
};

// The uniform mechanism of the -i/-x columns and the marks of the columns of a mechanism.
constexpr int kNone = -2;
// Both marks are negative because a mode of 0 or more is an index into the mechanism entries.
constexpr int kUniform = -1;

// Chooses the columns of text (not those excluded) and calls f(k) for each. 0 or the failure
// code (unknown attribute, status 11).
template <class F>
int choose(const AttributeSet* set, const char* text, const bool* excluded, F&& f,
           CliFailure* failure) {
  // The excluded test sits inside the callback, so naming an excluded column is no error; the
  // column is just skipped. Success therefore does not mean that f was called at all, and callers
  // that need a column must check for one themselves.
  ColumnItem unknown;
  const int r = cp_choose(
      set, text,
      [&](int k) {
        if (!excluded[k]) f(k);
      },
      &unknown);
  if (r >= 0) return 0;
  return cli_fail_text(failure, -11, "unknown attribute '%.*s'", static_cast<int>(unknown.length),
                       unknown.start);
}

// The weights by value id of the driver for an entry's weights. 0 or the failure code.
int driver_weights(const Table* table, int driver, const MechEntry& e, double* byId,
                   CliFailure* failure) {
  const Attribute* att = table->set->attributes[driver];
  ValueCount* counts = nullptr;
  int n = 0;
  const char* bad = nullptr;
  // Only the rank shapes need the driver's values counted and ordered. For a list of values counts
  // stays null and n stays 0, and the weights come from the list alone.
  if (e.weights.shape != WeightShape::Values) {
    const int r = mech_value_counts(table, driver, &counts, &n, &bad);
    if (r == -1) return cli_fail(failure, {}, CliNoMemory);
    if (r != 0)
      return cli_fail_text(failure, HolepunchBadMechanism,
                           "value '%s' of column '%s' is no number (--given '%s')", bad, att->name,
                           e.given);
  }
  // A null pointer counts as exhausted memory even when n is 0, so this relies on mem_alloc_slots
  // giving a non-null pointer for zero slots.
  Owned<double> rank(static_cast<std::size_t>(n));
  if (!rank.p) {
    mem_free(counts);
    return cli_fail(failure, {}, CliNoMemory);
  }
  if (n > 0) mech_rank_weights(e.weights.shape, counts, n, rank.p);
  const ValueWeight* missing = nullptr;
  const int r = mech_weights_by_id(att, e.weights, counts, rank.p, n, byId, &missing, &bad);
  mem_free(counts);
  // An MNAR over several columns may list values that only some of them hold (checked apart);
  // a table without rows holds no value at all.
  if (r == MechUnknownValue && e.kind != MechKind::Mnar && table->count > 0)
    return cli_fail_text(failure, HolepunchBadMechanism,
                         "column '%s' has no value '%.*s' (--given '%s')", att->name,
                         static_cast<int>(missing->length), missing->name, e.given);
  // An unknown value that got past the test above is no failure here: with --mnar a,b and a weight
  // for x, column a may lack x as long as b has it, which holepunch_keyed checks once all columns
  // are known.
  if (r != 0 && r != MechUnknownValue)
    return cli_fail_text(failure, HolepunchBadMechanism,
                         "value '%s' of column '%s' is no number (--given '%s')", bad, att->name,
                         e.given);
  return 0;
}

// The selections of a run with what they need: units, counts, weights, report texts.
struct Selections {
  // Selections filled so far, not the size of the arrays. The destructor frees weights only below
  // count, so a selection must be counted before weigh() stores an array for it.
  int count = 0;
  // The units point into columns and into weight arrays held here, so this object must outlive
  // each use of them, the report step included.
  Owned<KeyedUnits> units;
  Owned<std::uint64_t> z, eligible, set;
  Owned<int> columns;               // the columns of the cell selections and of the patterns
  // A selection that shares the weights of the one before it keeps null here and has the pointer
  // only in its units, so each array is freed once.
  Owned<double*> weights;           // per selection: its weights by value id (owned), or null
  Owned<const MechEntry*> entries;  // per selection: its entry, or null (uniform)
  explicit Selections(std::size_t n, std::size_t columnSlots)
      : units(n), z(n), eligible(n), set(n), columns(columnSlots), weights(n), entries(n) {
    if (weights.p)
      for (std::size_t i = 0; i < n; ++i) weights[i] = nullptr;
  }
  ~Selections() {
    if (weights.p)
      for (int i = 0; i < count; ++i) mem_free(weights[static_cast<std::size_t>(i)]);
  }
  bool ok() const {
    return units.p && z.p && eligible.p && set.p && columns.p && weights.p && entries.p;
  }
};

// Gives selection s the driver of entry e (driver column index d; -1: none). The weights of the
// selection before it are shared if it has the same entry and driver (the columns of one --mar).
int weigh(const Table* table, int d, const MechEntry& e, Selections* sel, int s,
          CliFailure* failure) {
  // Gets the weights from driver_weights, or borrows them from the previous selection, and enters
  // them in the units. The entry is recorded even without a driver, as the report and the failure
  // texts read it.
  const auto i = static_cast<std::size_t>(s);
  sel->entries[i] = &e;
  if (d < 0) return 0;
  const Attribute* att = table->set->attributes[d];
  const double* byId;
  // Only the directly preceding selection is compared. If columns 0 and 2 belong to one --mar and
  // column 1 to another entry, column 2 builds its weights again. An MNAR never shares, since each
  // of its columns is its own driver.
  if (s > 0 && sel->entries[i - 1] == &e && sel->units[i - 1].driver == d) {
    byId = sel->units[i - 1].weights;
  } else {
    double* own = mem_alloc_slots<double>(att->valueCount);
    if (!own) return cli_fail(failure, {}, CliNoMemory);
    // Stored before it is filled, so that the destructor of Selections frees it if driver_weights
    // fails.
    sel->weights[i] = own;
    if (int r = driver_weights(table, d, e, own, failure)) return r;
    byId = own;
  }
  KeyedUnits& u = sel->units[i];
  u.driver = d;
  u.weights = byId;
  u.valueCount = att->valueCount;
  return 0;
}

// The driver column of an entry (-1 without one). 0 or the failure code (status 11).
int driver_of(const AttributeSet* set, const MechEntry& e, int* d, CliFailure* failure) {
  *d = -1;
  // Leaves -1, which weigh() takes as unweighted: the case of a pattern without --given.
  if (!e.driver) return 0;
  *d = as_attid(set, e.driver);
  if (*d < 0) return cli_fail_text(failure, -11, "unknown attribute '%s'", e.driver);
  return 0;
}

// The failure of a selection that cannot choose as many units as asked (status 31).
int too_few(const Table* table, const Selections& sel, int s, CliFailure* failure) {
  // Relies on keyed_select having filled eligible for the failed selection and having left the
  // table unchanged.
  const auto i = static_cast<std::size_t>(s);
  const KeyedUnits& u = sel.units[i];
  const unsigned long long z = sel.z[i], can = sel.eligible[i];
  if (u.unit == KeyUnit::Rows)
    return cli_fail_text(failure, HolepunchTooFew,
                         "pattern '%s': %llu row(s) asked, but only %llu row(s) without a null "
                         "value in its columns%s can be chosen",
                         sel.entries[i]->columns, z, can,
                         u.driver >= 0 ? " and with a positive weight" : "");
  // Only --keyed without other mechanisms puts several columns into one cell selection, so there
  // is no single column to name. With just one column chosen it gets the column message below.
  if (u.columnCount > 1)
    return cli_fail_text(failure, HolepunchTooFew,
                         "%llu null value(s) asked, but only %llu cell(s) are not null", z, can);
  return cli_fail_text(failure, HolepunchTooFew,
                       "column '%s': %llu null value(s) asked, but only %llu cell(s)%s can be "
                       "set",
                       table->set->attributes[u.columns[0]]->name, z, can,
                       u.driver >= 0 ? " with a positive weight" : " that are not null");
}

}  // namespace

// The entry arrays hold pointers into the options' mechanisms. Only the arrays are freed here, and
// the options must live as long as the record is read.
HolepunchRecord::~HolepunchRecord() {
  if (mask) tab_delete(mask, 1);
  mem_free(before);
  mem_free(after);
  mem_free(worked);
  mem_free(entry);
  mem_free(percentage);
  mem_free(patternEntry);
  mem_free(patternRows);
}

// Marks each column with at most one cell mechanism, turns the marks and the patterns into
// selections, and runs them in a single keyed_select call. That call is the only write to the
// table, so on failure the table is unchanged and *nulled is not set. The record may be null; its
// report fields are filled only if its arrays were allocated.
int holepunch_keyed(const HolepunchOptions& options, Table* table, HolepunchRecord* record,
                    std::int64_t* nulled, CliFailure* failure) {
  const HolepunchMechanisms& m = options.mechanisms;
  const AttributeSet* set = table->set;
  const int n = set->count, t = table->count;
  const auto columns = static_cast<std::size_t>(n);
  Owned<int> mode(columns);
  Owned<bool> excluded(columns);
  if (!mode.p || !excluded.p) return cli_fail(failure, {}, CliNoMemory);

  // The -i/-x columns, the names looked up from the last given to the first.
  const CliNameList& names = options.columns;
  for (std::size_t k = 0; k < columns; ++k) {
    excluded[k] = false;
    // Excluding (below 0) starts from all columns, including (above 0) from none. With neither,
    // --keyed alone works on all columns, but as soon as a mechanism is given only the columns it
    // names are used: --rate a=5 leaves the others untouched.
    mode[k] = names.selection < 0 || (names.selection == 0 && m.count == 0) ? kUniform : kNone;
  }
  for (int i = names.count; --i >= 0;) {
    // The marks do not depend on the order, but the first failure ends the loop, so of several
    // unknown names the last one given is reported.
    if (int r = choose(
            set, names.names[i], excluded.p,
            [&](int k) {
              if (names.selection > 0) {
                mode[static_cast<std::size_t>(k)] = kUniform;
              } else {
                mode[static_cast<std::size_t>(k)] = kNone;
                // The mark also holds for the mechanisms below, so an exclusion wins over a --rate
                // or --pattern that names the column.
                excluded[static_cast<std::size_t>(k)] = true;
              }
            },
            failure))
      return r;
  }
  // The mechanisms, later ones over earlier ones; the patterns' columns in their own list.
  int patterns = 0;
  // Patterns may overlap each other and the cell selections, so each one reserves room for all
  // columns: 5 columns and 2 patterns get 5 + 10 = 15 slots in total.
  std::size_t patternSlots = 0;
  for (int i = 0; i < m.count; ++i) {
    const MechEntry& e = m.entries[i];
    if (e.kind == MechKind::Pattern) {
      ++patterns;
      patternSlots += columns;
      continue;
    }
    // A later entry overwrites the mark, so a column named by entries 0 and 1 belongs to entry 1
    // alone. Pattern columns are not marked here, so a column can have a cell mechanism and be
    // part of patterns too.
    if (int r = choose(
            set, e.columns, excluded.p, [&](int k) { mode[static_cast<std::size_t>(k)] = i; },
            failure))
      return r;
  }
  int cellSelections = 0, chosenColumns = 0;
  for (std::size_t k = 0; k < columns; ++k) chosenColumns += mode[k] != kNone;
  // Without entries all chosen columns form one selection, with entries each column has its own:
  // three columns make 1 selection or 3.
  cellSelections = m.count == 0 ? (chosenColumns > 0) : chosenColumns;
  if (cellSelections + patterns == 0 || n == 0)
    return cli_fail_text(failure, -12, "no columns to work on");

  const int total = cellSelections + patterns;
  Selections sel(static_cast<std::size_t>(total), columns + patternSlots);
  if (!sel.ok()) return cli_fail(failure, {}, CliNoMemory);
  const auto seed = static_cast<std::uint64_t>(options.seed);
  // The next free slot of the shared column array. Each selection's columns pointer starts at it,
  // and it then moves past the columns used, so the runs do not overlap.
  int* slot = sel.columns.p;
  if (m.count == 0) {  // --keyed alone: -p over all chosen cells together
    KeyedUnits& u = sel.units[0];
    u = KeyedUnits{};
    u.seed = seed;
    u.columns = slot;
    for (int k = 0; k < n; ++k)
      if (mode[static_cast<std::size_t>(k)] != kNone) slot[u.columnCount++] = k;
    // One count over all cells together: 10 percent of 3 columns and 25 rows is 7.5, which gives
    // 7, while a count per column would give 2 each, so 6. The share of a single column is left to
    // the keys.
    sel.z[0] = count_of(options.percentage, u.columnCount, t);
    sel.entries[0] = nullptr;
    sel.count = 1;
  } else {
    // Selections follow column order, not command line order, so neighbouring columns of one entry
    // are adjacent and weigh() can share their weights.
    for (int k = 0; k < n; ++k) {
      const int e = mode[static_cast<std::size_t>(k)];
      if (e == kNone) continue;
      const auto s = static_cast<std::size_t>(sel.count++);
      KeyedUnits& u = sel.units[s];
      u = KeyedUnits{};
      u.seed = seed;
      *slot = k;
      u.columns = slot++;
      u.columnCount = 1;
      sel.entries[s] = nullptr;
      if (e == kUniform) {
        sel.z[s] = count_of(options.percentage, 1, t);
        continue;
      }
      const MechEntry& entry = m.entries[e];
      // The percentage is of all rows, not of the eligible ones: 20 percent of 50 rows asks for 10
      // new nulls even if 8 cells are null already, and the run fails if fewer than 10 can be
      // chosen.
      sel.z[s] =
          count_of(std::isnan(entry.percentage) ? options.percentage : entry.percentage, 1, t);
      // Stays -1 for a --rate, and weigh() then only records the entry.
      int d = -1;
      if (entry.kind == MechKind::Mnar) d = k;  // the column's own values
      if (entry.kind == MechKind::Mar)
        if (int r = driver_of(set, entry, &d, failure)) return r;
      if (int r = weigh(table, d, entry, &sel, static_cast<int>(s), failure)) return r;
    }
  }
  // Every value an MNAR lists must be held by one of its columns at least.
  for (int i = 0; i < m.count; ++i) {
    // Completes the check that driver_weights skips for an MNAR. Only columns still marked with
    // this entry count, so a value held just by a column that a later mechanism took over is
    // reported as missing.
    const MechEntry& e = m.entries[i];
    if (e.kind != MechKind::Mnar || e.weights.shape != WeightShape::Values || t == 0) continue;
    for (int v = 0; v < e.weights.count; ++v) {
      const ValueWeight& value = e.weights.values[v];
      char name[MaxNameLength + 1];
      // The listed value is a pointer with a length, so it is copied to get the terminated string
      // that att_valid is given.
      std::snprintf(name, sizeof name, "%.*s", static_cast<int>(value.length), value.name);
      bool held = false;
      for (int k = 0; k < n && !held; ++k)
        held = mode[static_cast<std::size_t>(k)] == i && att_valid(set->attributes[k], name) >= 0;
      if (!held)
        return cli_fail_text(failure, HolepunchBadMechanism,
                             "no column of --mnar '%s' has the value '%s' (--given '%s')",
                             e.columns, name, e.given);
    }
  }
  int pattern = 0;
  for (int i = 0; i < m.count; ++i) {
    const MechEntry& e = m.entries[i];
    if (e.kind != MechKind::Pattern) continue;
    // Marks first, then one pass in index order: a column matched twice by the text is entered
    // once, and the indices come out ascending as KeyedUnits requires.
    Owned<bool> in(columns);
    if (!in.p) return cli_fail(failure, {}, CliNoMemory);
    for (std::size_t k = 0; k < columns; ++k) in[k] = false;
    if (int r = choose(
            set, e.columns, excluded.p, [&](int k) { in[static_cast<std::size_t>(k)] = true; },
            failure))
      return r;
    const auto s = static_cast<std::size_t>(sel.count++);
    KeyedUnits& u = sel.units[s];
    u = KeyedUnits{};
    u.seed = seed;
    u.unit = KeyUnit::Rows;
    // The number counts patterns only, so adding a --rate does not change which stream a pattern
    // uses. The second pattern gets 2^32 + 1, and two patterns over the same columns draw
    // different keys.
    u.stream = kPatternStream + static_cast<std::uint64_t>(pattern++);
    u.columns = slot;
    for (int k = 0; k < n; ++k)
      if (in[static_cast<std::size_t>(k)]) slot[u.columnCount++] = k;
    slot += u.columnCount;
    // Reached when the exclusions removed all columns the pattern names. Other selections do not
    // make up for it: the whole run fails.
    if (u.columnCount == 0) return cli_fail_text(failure, -12, "no columns to work on");
    // The share is of rows, whatever the number of columns, hence the 1.
    sel.z[s] = count_of(std::isnan(e.percentage) ? options.percentage : e.percentage, 1, t);
    int d;
    if (int r = driver_of(set, e, &d, failure)) return r;
    if (int r = weigh(table, d, e, &sel, static_cast<int>(s), failure)) return r;
  }

  int failed = -1;
  // All selections go into one call so that each decides on the values before any insertion. Run
  // one after another, a --rate that nulls a cell would make its row ineligible for a pattern over
  // that column.
  const std::int64_t r = keyed_select(table, sel.units.p, sel.z.p, sel.count, thr_count(),
                                      sel.eligible.p, sel.set.p, &failed);
  if (r == -1) return cli_fail(failure, {}, CliNoMemory);
  if (r == KeyTooFew) return too_few(table, sel, failed, failure);
  *nulled = r;

  // What the report shows.
  if (!record || !record->worked) return 0;
  // p numbers the pattern selections. They were appended after the cell selections in command line
  // order, and the record has one slot per pattern entry.
  for (int s = 0, p = 0; s < sel.count; ++s) {
    const auto i = static_cast<std::size_t>(s);
    const KeyedUnits& u = sel.units[i];
    const MechEntry* e = sel.entries[i];
    if (u.unit == KeyUnit::Rows) {
      record->patternEntry[p] = e;
      record->patternRows[p++] = sel.set[i];
      for (int c = 0; c < u.columnCount; ++c) {
        const auto k = static_cast<std::size_t>(u.columns[c]);
        // A column shows one mechanism only: its cell mechanism, whose selections come first in
        // this loop, or else the first pattern that contains it.
        if (record->worked[k]) continue;
        record->worked[k] = true;
        record->entry[k] = e;
        record->percentage[k] = std::isnan(e->percentage) ? options.percentage : e->percentage;
      }
      continue;
    }
    // NaN marks a percentage that holds for several columns together; the report prints it as
    // uniform(all) with the value of -p.
    const double percentage = u.columnCount > 1                 ? NAN
                              : e && !std::isnan(e->percentage) ? e->percentage
                                                                : options.percentage;
    for (int c = 0; c < u.columnCount; ++c) {
      const auto k = static_cast<std::size_t>(u.columns[c]);
      record->worked[k] = true;
      record->entry[k] = e;
      record->percentage[k] = percentage;
    }
  }
  return 0;
}

}  // namespace tabkit

namespace tabkit {

namespace {

// The null cells of each column (counts[0 .. n - 1]).
void count_nulls(const Table* table, std::uint64_t* counts) {
  const AttributeSet* set = table->set;
  for (int k = 0; k < set->count; ++k) {
    const AttributeType type = set->attributes[k]->type;
    std::uint64_t nulls = 0;
    for (int r = 0; r < table->count; ++r) nulls += att_isnull(type, table->tuples[r]->values[k]);
    counts[k] = nulls;
  }
}

// A mask cell whose table cell was not null before the insertion (a null placeholder).
constexpr std::int32_t kOpen = -2;

// The mask table: the table's column names, each with the values 0 and 1, a tuple per tuple;
// kOpen for the cells not null, 0 for the null ones. Null if memory is exhausted.
Table* make_mask(const Table* table) {
  // Until tab_create succeeds the set is freed on its own; afterwards it goes with the mask, which
  // is why the later failures only delete the mask.
  AttributeSet* set = as_create("mask", att_delete);
  Table* mask = set ? tab_create("mask", set, tpl_delete) : nullptr;
  if (!mask) {
    if (set) as_delete(set);
    return nullptr;
  }
  for (int k = 0; k < table->set->count; ++k) {
    Attribute* att = att_create(table->set->attributes[k]->name, 0);
    if (!att || as_attadd(set, att) != 0 || att_valadd(att, "0", nullptr) < 0 ||
        att_valadd(att, "1", nullptr) < 0) {
      // Once added, the attribute belongs to the set and goes with the mask; deleting it here as
      // well would free it twice.
      if (att && att->set != set) att_delete(att);
      tab_delete(mask, 1);
      return nullptr;
    }
  }
  // The loop below writes to mask->tuples[r] for each row, so this call has to supply one separate
  // tuple per table row.
  if (table->count > 0 && tab_tpladdm(mask, nullptr, -table->count) != 0) {
    tab_delete(mask, 1);
    return nullptr;
  }
  for (int r = 0; r < table->count; ++r) {
    const Instance* values = table->tuples[r]->values;
    Instance* marks = mask->tuples[r]->values;
    for (int k = 0; k < table->set->count; ++k)
      marks[k].n = att_isnull(table->set->attributes[k]->type, values[k]) ? 0 : kOpen;
  }
  return mask;
}

// The output name of a file argument: "-" is the standard stream ("").
const char* stream_name(const char* name) { return std::strcmp(name, "-") == 0 ? "" : name; }

}  // namespace

// Must run before the insertion, as the mask and the before counts describe the untouched table.
// The mask depends on --mask and the arrays on --report; whatever is not asked for stays
// unallocated, and the other record functions test for that.
int holepunch_record_begin(const HolepunchOptions& options, const Table* table,
                           HolepunchRecord* record, CliFailure* failure) {
  const HolepunchMechanisms& m = options.mechanisms;
  const int n = table->set->count;
  if (m.mask && !(record->mask = make_mask(table))) return cli_fail(failure, {}, CliNoMemory);
  if (!m.report) return 0;
  record->columns = n;
  for (int i = 0; i < m.count; ++i) record->patterns += m.entries[i].kind == MechKind::Pattern;
  record->before = mem_alloc_slots<std::uint64_t>(n);
  record->after = mem_alloc_slots<std::uint64_t>(n);
  record->worked = mem_alloc_slots<bool>(n);
  record->entry = mem_alloc_slots<const MechEntry*>(n);
  record->percentage = mem_alloc_slots<double>(n);
  record->patternEntry = mem_alloc_slots<const MechEntry*>(record->patterns);
  record->patternRows = mem_alloc_slots<std::uint64_t>(record->patterns);
  // Arrays that were allocated before a failure stay in the record, and its destructor frees them.
  if (!record->before || !record->after || !record->worked || !record->entry ||
      !record->percentage || !record->patternEntry || !record->patternRows)
    return cli_fail(failure, {}, CliNoMemory);
  for (int k = 0; k < n; ++k) {
    record->worked[k] = false;
    record->entry[k] = nullptr;
    record->percentage[k] = NAN;
  }
  count_nulls(table, record->before);
  return 0;
}

// Marks the f columns listed in map as worked on. Their entry stays null and their percentage NaN,
// so the report shows them as uniform(all) with the percentage of -p.
void holepunch_record_columns(const int* map, int f, HolepunchRecord* record) {
  if (!record->worked) return;
  for (int c = 0; c < f; ++c) record->worked[map[c]] = true;
}

// Must run after the insertion, on the same rows in the same order as at holepunch_record_begin,
// because mask and table are matched by row number.
void holepunch_record_end(const Table* table, HolepunchRecord* record) {
  if (record->after) count_nulls(table, record->after);
  if (!record->mask) return;
  const AttributeSet* set = table->set;
  for (int r = 0; r < table->count; ++r) {
    const Instance* values = table->tuples[r]->values;
    Instance* marks = record->mask->tuples[r]->values;
    // Only cells that held a value before are still kOpen; they become 1 if null now, else 0. For
    // a row null, x, y whose second cell was nulled, the marks go from 0, -2, -2 to 0, 1, 0, so
    // old nulls are not reported as inserted.
    for (int k = 0; k < set->count; ++k)
      if (marks[k].n == kOpen) marks[k].n = att_isnull(set->attributes[k]->type, values[k]);
  }
}

int holepunch_write_mask(const HolepunchOptions& options, HolepunchRecord* record,
                         CliFailure* failure) {
  if (!record->mask) return 0;
  std::clock_t start;
  // The mask is written in the mode of the output table, except that its rows carry no weights to
  // write.
  const WriteMode mode = cli_write_mode(options.table) & ~WriteMode::WeightField;
  if (int r = cli_write_table_to(options.table, stream_name(options.mechanisms.mask), record->mask,
                                 mode, &start, failure))
    return r;
  cli_summary(record->mask->set->count, record->mask->count, record->mask->count, false, start);
  return 0;
}

// Needs the after counts, so holepunch_record_end comes first. With patterns among the mechanisms,
// holepunch_keyed must have succeeded too, since nothing else fills the pattern arrays.
void holepunch_print_report(const HolepunchOptions& options, const Table* table,
                            const HolepunchRecord& record) {
  if (!record.worked) return;
  cli_print("# seed %ld\n", options.seed);
  cli_print("column mechanism percent cells before set after\n");
  for (int k = 0; k < record.columns; ++k) {
    if (!record.worked[k]) continue;
    const MechEntry* e = record.entry[k];
    const double p = record.percentage[k];
    const char* name = table->set->attributes[k]->name;
    const unsigned long long before = record.before[k], after = record.after[k];
    char mechanism[MaxNameLength + 16];
    if (!e || e->kind == MechKind::Rate)
      std::snprintf(mechanism, sizeof mechanism, std::isnan(p) ? "uniform(all)" : "uniform");
    else if (e->kind == MechKind::Mar)
      std::snprintf(mechanism, sizeof mechanism, "mar(%s)", e->driver);
    else if (e->kind == MechKind::Mnar)
      std::snprintf(mechanism, sizeof mechanism, "mnar");
    else
      std::snprintf(mechanism, sizeof mechanism, "pattern");
    // An insertion only adds nulls, so the unsigned difference cannot wrap: 3 before and 8 after
    // prints 5 set. That number covers everything that hit the column, so with a pattern on top of
    // a --rate it can exceed the percentage shown.
    cli_print("%s %s %g %d %llu %llu %llu\n", name, mechanism,
              std::isnan(p) ? options.percentage : p, table->count, before, after - before, after);
  }
  // Patterns get lines of their own because a column line names just one mechanism. The count is
  // of rows chosen, not of cells set.
  for (int i = 0; i < record.patterns; ++i) {
    const MechEntry* e = record.patternEntry[i];
    cli_print("# pattern %s%s%s%s: %g%% of %d rows, %llu row(s) chosen\n", e->columns,
              e->driver ? " (mar(" : "", e->driver ? e->driver : "", e->driver ? "))" : "",
              std::isnan(e->percentage) ? options.percentage : e->percentage, table->count,
              static_cast<unsigned long long>(record.patternRows[i]));
  }
}

}  // namespace tabkit
