// holepunch: inserts null values into chosen columns of a table at random positions.

#include "holepunch/holepunch.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <utility>

#include "cli/cli.h"
#include "holepunch/column_patterns.h"
#include "holepunch/mechanism_run.h"
#include "table/attset.h"
#include "table/table.h"
#include "util/memory.h"
#include "util/random.h"
#include "util/threads.h"

namespace tabkit {

namespace {

enum HolepunchCode : int {
  InvalidPercentage = -9,
  IncludeAndExclude = -10,
  UnknownAttribute = -11,
  NoColumns = -12,
};

constexpr const char* kMessages[] = {
    /*  -9 */ "invalid percentage %g",
    /* -10 */ "both include and exclude used",
    /* -11 */ "unknown attribute '%s'",
    /* -12 */ "no columns to work on",
    /* -13 */ "unknown error",
};

constexpr double kDefaultPercentage = 10;

constexpr CliProgram kProgram = {
    "insert null values into a table",
    "usage: %s [options] infile outfile",
    "-i#      name of attribute to include (multiple attributes possible)\n"
    "-x#      name of attribute to exclude (multiple attributes possible)\n"
    "-p#      percentage of null values to insert    (default: %g%%)\n"
    "-s#      seed value for random number generator (default: time)\n"
    "-m       conserve memory (may slow down operation)\n"
    "-a       align fields in output table           (default: do not align)\n",
    kDefaultPercentage,
    " \\t",
    "infile   table file to read (field names in first record)\n"
    "outfile  table file to write\n",
    {kMessages, static_cast<int>(std::size(kMessages))},
    // The long options of the keyed mechanisms.
    "--rate COLUMNS=PERCENT\n"
    "              the columns get exactly their own percentage of null values;\n"
    "              COLUMNS is a name, a glob pattern or a comma list of them (as\n"
    "              -i and -x take them); other columns only with -i or -x\n"
    "              (--rate 'x_*=20')\n"
    "--mar COLUMNS[=PERCENT] --given DRIVER:WEIGHTS\n"
    "              the chance of a null depends on the driver column's value in the\n"
    "              row: WEIGHTS is VALUE=WEIGHT,... (values not listed weigh 1) or\n"
    "              rising, falling, middle or tails over the ranks of numeric values\n"
    "              (--mar income --given region:north=3,south=1)\n"
    "--mnar COLUMNS[=PERCENT] --given WEIGHTS\n"
    "              the same by the column's own value (--mnar income --given rising)\n"
    "--pattern COLUMNS[=PERCENT] [--given DRIVER:WEIGHTS]\n"
    "              the columns go null together in exactly that share of the rows,\n"
    "              weighted by a driver if given (--pattern income,age=5)\n"
    "--keyed       choose -p's cells by keys of seed, column and row: the same cells\n"
    "              for any split of the table (holepunch --keyed -p10 in out)\n"
    "--mask FILE   write a table of 0 and 1, 1 for every cell made null, with the\n"
    "              output's characters (--mask mask.tab.gz: compressed by its name)\n"
    "--report      print per column the cells, the nulls before, the nulls set, and\n"
    "              the seed, to stderr (holepunch --report -p5 in out)\n"
    "--keep-weights\n"
    "              with -n, write the weights read to the last field (by default\n"
    "              they are dropped) (holepunch -n --keep-weights in out)\n",
};

// Fills map with the ascending indices of the columns to work on and sets *f to their number.
// Names (names, glob patterns or comma lists of them: holepunch/column_patterns.h) are looked up
// from the last given to the first. 0 or the failure code.
int choose_columns(const CliNameList& columns, const AttributeSet* set, int* map, int* f,
                   CliFailure* failure) {
  const int n = set->count;
  if (columns.selection == 0) {
    for (int k = 0; k < n; ++k) map[k] = k;
    *f = n;
  } else {
    // Marks: positive for the columns to work on.
    for (int k = 0; k < n; ++k) map[k] = columns.selection > 0 ? 0 : 1;
    for (int i = columns.count; --i >= 0;) {
      ColumnItem unknown;
      if (cp_choose(
              set, columns.names[i], [&](int k) { map[k] = columns.selection; }, &unknown) < 0) {
        char item[MaxNameLength + 1];
        std::snprintf(item, sizeof item, "%.*s", static_cast<int>(unknown.length), unknown.start);
        return cli_unknown_column(failure, kProgram.messages, UnknownAttribute, item, set);
      }
    }
    if (n == 0) return cli_fail(failure, kProgram.messages, NoColumns);
    *f = 0;
    for (int k = 0; k < n; ++k)
      if (map[k] > 0) map[(*f)++] = k;
  }
  if (*f == 0) return cli_fail(failure, kProgram.messages, NoColumns);
  return 0;
}

// Asks for huge pages for the whole 2 MiB pages inside a large block that is accessed at
// random: with 4 KiB pages nearly every access also misses the TLB, and a prefetch waits for the
// page walk (5,000,000 x 10 table, z = 5,000,000: 0.40 s for the shuffled insertion without,
// 0.22 s with). Only a hint: without it (or where the system has no such pages) nothing changes.
void huge_pages(void* block, std::size_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  const auto start = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(kHuge - 1);
  if (start < end) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

// Calls f(from, to) for the pieces of kPiece elements of [0, n) on all threads: filling the
// large arrays below (their first touch faults their pages in) and nulling the marked cells of
// a table run in parallel, as their order does not matter.
template <std::size_t kPiece = std::size_t{1} << 18, class F>
void for_pieces(std::size_t n, F&& f) {
  const std::size_t pieces = (n + kPiece - 1) / kPiece;
  thr_for(static_cast<int>(pieces), thr_count(), [&](int k) {
    const std::size_t from = static_cast<std::size_t>(k) * kPiece;
    f(from, std::min(n, from + kPiece));
  });
}

// The chosen cells of a table and a bit per cell: bit r f + c stands for column map[c] of
// tuple r. Both modes mark their cells in the bits first (one bit per cell: an array small
// enough to stay mostly in the cache) and then null the marked cells in one pass in table
// order, instead of writing to cells all over the table, each write waiting for two cache
// misses in turn (the tuple reference, then the tuple): on a 5,000,000 x 10 table with
// z = 5,000,000, 0.27 s instead of 1.5 s.
class ChosenCells {
 public:
  ChosenCells(Table* table, const int* map, int f)
      : tuples_(table->tuples),
        map_(map),
        f_(static_cast<std::size_t>(f)),
        n_(f_ * static_cast<std::size_t>(table->count)) {}
  ~ChosenCells() { mem_free(bits_); }

  std::size_t count() const { return n_; }
  Instance& cell(std::size_t q) const { return tuples_[q / f_]->values[map_[q % f_]]; }

  // Allocates the cleared bits: true, or false if memory is exhausted.
  bool clear() {
    const std::size_t words = n_ / 64 + 1;
    bits_ = mem_alloc_n<std::uint64_t>(words);
    if (!bits_) return false;
    huge_pages(bits_, words * sizeof(std::uint64_t));
    for_pieces(words, [this](std::size_t from, std::size_t to) {
      std::fill(bits_ + from, bits_ + to, 0);
    });
    return true;
  }
  void prefetch(std::size_t q) const { __builtin_prefetch(&bits_[q / 64], 1); }
  void mark(std::size_t q) { bits_[q / 64] |= std::uint64_t{1} << (q % 64); }
  // Marks cell q; returns whether it was marked before.
  bool test_and_mark(std::size_t q) {
    const std::uint64_t bit = std::uint64_t{1} << (q % 64);
    const bool was = (bits_[q / 64] & bit) != 0;
    bits_[q / 64] |= bit;
    return was;
  }
  // Sets the marked cells to NullNominal, or with keepNulls only those that are not null.
  // Every word stands for cells of their own, so the words are shared out among the threads
  // (4,096 words, 262,144 cells, a task).
  void null_marked(bool keepNulls) const {
    for_pieces<std::size_t{1} << 12>(
        n_ / 64 + 1, [this, keepNulls](std::size_t from, std::size_t to) {
          for (std::size_t w = from; w < to; ++w) {
            for (std::uint64_t word = bits_[w]; word != 0; word &= word - 1) {
              Instance& v = cell(64 * w + static_cast<std::size_t>(std::countr_zero(word)));
              if (!keepNulls || v.n >= 0) v.n = NullNominal;
            }
          }
        });
  }

 private:
  Tuple* const* tuples_;
  const int* map_;
  std::size_t f_;
  std::size_t n_;
  std::uint64_t* bits_ = nullptr;
};

// The positions a forward shuffle has moved, as an open-addressing table of (position, value)
// pairs; every other position still holds itself. The home slot of a position is its share of
// the table (p x capacity / n), so that the positions 0, 1, 2, ... that the shuffle fixes one
// by one are looked up in ascending slot order, walking the table once; the positions moved to
// are uniform random, so their slots spread as a hash would spread them. Pos holds a position.
template <class Pos>
class SparsePositions {
 public:
  // Room for the positions moved by steps steps. REQUIRES: 0 < steps, 2 steps < n <= kEmpty.
  bool init(std::size_t n, std::size_t steps) {
    capacity_ = 2 * steps;  // a step moves at most one position: load at most 1/2
    slots_ = mem_alloc_n<Slot>(capacity_);
    if (!slots_) return false;
    huge_pages(slots_, capacity_ * sizeof(Slot));
    for_pieces(capacity_, [this](std::size_t from, std::size_t to) {
      std::fill(slots_ + from, slots_ + to, Slot{kEmpty, 0});
    });
    scale_ = static_cast<std::uint64_t>((static_cast<unsigned __int128>(capacity_) << 64) / n);
    return true;
  }
  ~SparsePositions() { mem_free(slots_); }
  void prefetch(std::size_t p) const { __builtin_prefetch(&slots_[home(p)], 1); }
  // The value at position p.
  std::size_t get(std::size_t p) const {
    for (std::size_t s = home(p);; s = next(s)) {
      if (slots_[s].key == p) return slots_[s].value;
      if (slots_[s].key == kEmpty) return p;
    }
  }
  // Stores v at position p and returns the value it held.
  std::size_t exchange(std::size_t p, std::size_t v) {
    for (std::size_t s = home(p);; s = next(s)) {
      Slot& slot = slots_[s];
      if (slot.key == p) return std::exchange(slot.value, static_cast<Pos>(v));
      if (slot.key == kEmpty) {
        slot = Slot{static_cast<Pos>(p), static_cast<Pos>(v)};
        return p;
      }
    }
  }

 private:
  static constexpr Pos kEmpty = static_cast<Pos>(-1);
  struct Slot {
    Pos key, value;
  };
  std::size_t home(std::size_t p) const {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(p) * scale_) >> 64);
  }
  std::size_t next(std::size_t s) const { return s + 1 < capacity_ ? s + 1 : 0; }

  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;
  std::uint64_t scale_ = 0;  // 2^64 capacity / n, rounded down: home slots stay below capacity
};

// All n positions as a plain array.
template <class Pos>
class DensePositions {
 public:
  bool init(std::size_t n, std::size_t /*steps*/) {
    values_ = mem_alloc_n<Pos>(n);
    if (!values_) return false;
    huge_pages(values_, n * sizeof(Pos));
    for_pieces(n, [this](std::size_t from, std::size_t to) {
      for (std::size_t p = from; p < to; ++p) values_[p] = static_cast<Pos>(p);
    });
    return true;
  }
  ~DensePositions() { mem_free(values_); }
  void prefetch(std::size_t p) const { __builtin_prefetch(&values_[p], 1); }
  std::size_t get(std::size_t p) const { return values_[p]; }
  std::size_t exchange(std::size_t p, std::size_t v) {
    return std::exchange(values_[p], static_cast<Pos>(v));
  }

 private:
  Pos* values_ = nullptr;
};

// Runs the first z steps of the forward shuffle of the n = f x t positions (as ptr_shuffle:
// step i draws one value r and swaps positions i and i + trunc((n - i) r)) and marks the cell
// of the value each step fixes. Position p of the shuffle is the cell filled p-th: tuples from
// the last to the first, within a tuple the chosen columns from the last to the first, which
// makes it cell n - 1 - p. Returns false if memory is exhausted. REQUIRES: 0 < z < n.
//
// The slots of the positions moved to are scattered over the whole table of positions, and so
// are the bits of the cells fixed, so the steps run as a pipeline: the values drawn do not
// depend on the table, so a step's slot is prefetched kAhead steps before its swap, and the bit
// of the cell it fixes kAhead steps before it is set. The swaps stay in step order.
template <class Positions>
bool mark_shuffled(ChosenCells& cells, std::size_t z) {
  constexpr std::size_t kAhead = 16;
  const std::size_t n = cells.count();
  Positions positions;
  if (!positions.init(n, z)) return false;
  // The steps in flight, by step modulo 2 kAhead: the position drawn, then the cell fixed.
  std::size_t target[2 * kAhead], fixed[2 * kAhead];
  for (std::size_t s = 0; s < z + 2 * kAhead; ++s) {
    if (s >= 2 * kAhead) cells.mark(fixed[(s - 2 * kAhead) % (2 * kAhead)]);
    if (s >= kAhead && s - kAhead < z) {  // step i: the swap
      const std::size_t i = s - kAhead;
      const std::size_t j = target[i % (2 * kAhead)];
      const std::size_t here = positions.get(i);
      const std::size_t q = n - 1 - (j == i ? here : positions.exchange(j, here));
      fixed[i % (2 * kAhead)] = q;
      cells.prefetch(q);
    }
    if (s < z) {  // step s: the draw
      const std::size_t m = n - s;
      auto j = static_cast<std::size_t>(static_cast<double>(m) * drand());
      if (j > m - 1) j = m - 1;
      target[s % (2 * kAhead)] = s + j;
      positions.prefetch(s + j);
    }
  }
  return true;
}

}  // namespace

std::int64_t holepunch_shuffled(Table* table, const int* map, int f, std::size_t z) {
  ChosenCells cells(table, map, f);
  const std::size_t n = cells.count();
  if (z >= n) {  // every cell; the draws would decide nothing
    for (std::size_t q = 0; q < n; ++q) cells.cell(q).n = NullNominal;
    return static_cast<std::int64_t>(n);
  }
  if (z == 0) return 0;
  if (!cells.clear()) return -1;
  // Sparse while its table (two slots of two positions per step) is smaller than the dense
  // array of all n positions.
  const bool dense = n <= 4 * z;
  bool done;
  if (n - 1 < UINT32_MAX)
    done = dense ? mark_shuffled<DensePositions<std::uint32_t>>(cells, z)
                 : mark_shuffled<SparsePositions<std::uint32_t>>(cells, z);
  else
    done = dense ? mark_shuffled<DensePositions<std::uint64_t>>(cells, z)
                 : mark_shuffled<SparsePositions<std::uint64_t>>(cells, z);
  if (!done) return -1;
  cells.null_marked(false);
  return static_cast<std::int64_t>(z);
}

std::int64_t holepunch_drawn(Table* table, const int* map, int f, std::size_t z) {
  ChosenCells cells(table, map, f);
  const std::size_t n = cells.count();
  if (z == 0) return 0;
  if (!cells.clear()) return -1;
  const int t = table->count;
  std::size_t open = 0;  // cells not null yet; the null ones are marked
  for (std::size_t r = 0, q = 0; r < static_cast<std::size_t>(t); ++r) {
    const Instance* values = table->tuples[r]->values;
    for (int c = 0; c < f; ++c, ++q) {
      if (values[map[c]].n < 0)
        cells.mark(q);
      else
        ++open;
    }
  }
  if (open < z) {
    for (std::size_t q = 0; q < n; ++q) cells.cell(q).n = NullNominal;
    return static_cast<std::int64_t>(open);
  }
  // The draws do not depend on the table: they are made kAhead ahead of their test, so that
  // the bits they test can be prefetched. Draws left over at the end go unused.
  constexpr std::size_t kAhead = 16;
  std::size_t drawn[kAhead];
  for (std::size_t s = 0, k = 0; k < z; ++s) {
    if (s >= kAhead) k += !cells.test_and_mark(drawn[s % kAhead]);
    int c = static_cast<int>(drand() * f);
    if (c >= f) c = f - 1;
    int r = static_cast<int>(drand() * t);
    if (r >= t) r = t - 1;
    drawn[s % kAhead] =
        static_cast<std::size_t>(r) * static_cast<std::size_t>(f) + static_cast<std::size_t>(c);
    cells.prefetch(drawn[s % kAhead]);
  }
  cells.null_marked(true);
  return static_cast<std::int64_t>(z);
}

int holepunch_insert(Table* table, const HolepunchOptions& options, std::int64_t* nulled,
                     CliFailure* failure) {
  if (options.mechanisms.keyedRun())
    return holepunch_keyed(options, table, nullptr, nulled, failure);
  int* map = mem_alloc_slots<int>(table->set->count);
  if (!map) return cli_fail(failure, kProgram.messages, CliNoMemory);
  int f;
  int r = choose_columns(options.columns, table->set, map, &f, failure);
  if (r == 0) {
    rseed(static_cast<std::uint32_t>(options.seed));
    const auto z = static_cast<std::size_t>(options.percentage * 0.01 * f * table->count + 0.4999);
    *nulled = options.conserveMemory ? holepunch_drawn(table, map, f, z)
                                     : holepunch_shuffled(table, map, f, z);
    if (*nulled < 0) r = cli_fail(failure, kProgram.messages, CliNoMemory);
  }
  mem_free(map);
  return r;
}

int holepunch_parse(int argc, char** argv, HolepunchOptions* options, CliFailure* failure) {
  options->seed = static_cast<long>(std::time(nullptr));
  options->percentage = kDefaultPercentage;
  options->columns.conflictCode = IncludeAndExclude;
  // The option letters, then the long options of the mechanisms.
  CliOption letters[5 + HolepunchMechanismOptionCount] = {
      {'i', CliArg::Name, &options->columns, +1},    {'x', CliArg::Name, &options->columns, -1},
      {'p', CliArg::Real, &options->percentage},     {'s', CliArg::Integer, &options->seed},
      {'m', CliArg::Flag, &options->conserveMemory},
  };
  holepunch_mechanism_options(&options->mechanisms, letters + 5);
  if (int r = cli_scan(argc, argv, letters, std::size(letters), kProgram.messages, &options->table,
                       failure))
    return r;
  // A help or version request ends the scan before the file names: nothing further to check.
  if (options->table.request != CliRequest::Run) return 0;
  const double p = options->percentage;
  if (!(p >= 0 && p <= 100)) return cli_fail(failure, kProgram.messages, InvalidPercentage, p);
  if (int r = cli_check_stdin(&options->table, failure)) return r;
  if (int r = cli_check_null(&options->table, failure)) return r;
  return holepunch_check_mechanisms(argc, argv, options->table, &options->mechanisms, failure);
}

int holepunch_run(const HolepunchOptions& options, CliFailure* failure) {
  const CliTableOptions& files = options.table;
  CliTableRun run;
  if (int r = cli_open_table(files, cli_read_mode(files), &run, failure)) return r;
  // The header first: the chosen columns are checked before the records are read.
  const ReadMode headers = ReadMode::Header | ReadMode::DefaultHeader;
  if (has(run.mode, headers)) {
    if (int r = cli_read_table(&run, run.mode | ReadMode::FirstRecordOnly, failure)) return r;
    run.mode &= ~headers;
  }
  for (int i = options.columns.count; --i >= 0;) {  // the last given first, as they are chosen
    ColumnItem unknown;
    if (cp_choose(
            run.attset, options.columns.names[i], [](int) {}, &unknown) < 0) {
      char item[MaxNameLength + 1];
      std::snprintf(item, sizeof item, "%.*s", static_cast<int>(unknown.length), unknown.start);
      return cli_unknown_column(failure, kProgram.messages, UnknownAttribute, item, run.attset);
    }
  }
  if (int r = cli_read_table(&run, run.mode, failure)) return r;
  trd_delete(run.reader, 1);
  run.reader = nullptr;
  cli_read_summary(run);
  Table* table = run.table;
  const int n = run.attset->count;
  const int t = table->count;
  const double w = table->totalWeight;

  std::clock_t start = std::clock();
  cli_note("inserting null values ... ");
  const HolepunchMechanisms& mechanisms = options.mechanisms;
  HolepunchRecord record;
  if (int r = holepunch_record_begin(options, table, &record, failure)) return r;
  std::int64_t nulled;
  if (int r = mechanisms.keyedRun() ? holepunch_keyed(options, table, &record, &nulled, failure)
                                    : holepunch_insert(table, options, &nulled, failure))
    return r;
  if (record.worked && !mechanisms.keyedRun()) {  // the report's columns
    int* map = mem_alloc_slots<int>(n);
    int f;
    if (!map) return cli_fail(failure, kProgram.messages, CliNoMemory);
    if (choose_columns(options.columns, table->set, map, &f, failure) == 0)
      holepunch_record_columns(map, f, &record);
    mem_free(map);
  }
  holepunch_record_end(table, &record);
  cli_note("[%zu value(s)]", static_cast<std::size_t>(nulled));
  cli_done(start);

  WriteMode mode = cli_write_mode(files);
  if (mechanisms.keepWeights) mode |= WriteMode::WeightField;
  if (int r = cli_write_table(files, table, mode, &start, failure)) return r;
  cli_summary(n, t, w, w != t, start);
  if (int r = holepunch_write_mask(options, &record, failure)) return r;
  if (mechanisms.report) holepunch_print_report(options, table, record);
  return 0;
}

int holepunch_main(int argc, char** argv) {
  return cli_main(kProgram, argc, argv, holepunch_parse, holepunch_run);
}

}  // namespace tabkit
