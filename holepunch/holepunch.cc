// holepunch: inserts null values into chosen columns of a table at random positions.

#include "holepunch/holepunch.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "cli/cli.h"
#include "table/attset.h"
#include "table/table.h"
#include "util/arrays.h"
#include "util/memory.h"
#include "util/random.h"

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
};

// Fills map with the ascending indices of the columns to work on and sets *f to their number.
// Names are looked up from the last given to the first. 0 or the failure code.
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
      const int k = as_attid(set, columns.names[i]);
      if (k < 0) return cli_fail(failure, kProgram.messages, UnknownAttribute, columns.names[i]);
      map[k] = columns.selection;
    }
    if (n == 0) return cli_fail(failure, kProgram.messages, NoColumns);
    *f = 0;
    for (int k = 0; k < n; ++k)
      if (map[k] > 0) map[(*f)++] = k;
  }
  if (*f == 0) return cli_fail(failure, kProgram.messages, NoColumns);
  return 0;
}

// Nulls z of the f x t cells: a random permutation of references to all of them, filled from
// the last tuple to the first and within a tuple from the last chosen column to the first,
// decides which. Cells null already count again. Returns z, or -1 if memory is exhausted.
std::int64_t punch_shuffled(Table* table, const int* map, int f, std::size_t z) {
  const int t = table->count;
  const std::size_t cells = static_cast<std::size_t>(f) * static_cast<std::size_t>(t);
  void** insts = mem_alloc_n<void*>(cells > 0 ? cells : 1);
  if (!insts) return -1;
  std::size_t i = 0;
  for (int r = t; --r >= 0;) {
    Instance* values = table->tuples[r]->values;
    for (int c = f; --c >= 0;) insts[i++] = &values[map[c]];
  }
  ptr_shuffle(insts, cells, drand);
  for (i = 0; i < z; ++i) static_cast<Instance*>(insts[i])->n = NullNominal;
  return static_cast<std::int64_t>(z);
}

// Nulls z cells that are not null yet, drawn one at a time (column, then tuple). If the chosen
// columns hold fewer than z such cells, all of them become null without a draw, so the
// insertion always ends. Returns the number of cells set.
std::int64_t punch_drawn(Table* table, const int* map, int f, std::size_t z) {
  const int t = table->count;
  Tuple* const* tuples = table->tuples;
  std::size_t open = 0;  // cells not null yet
  for (int r = 0; r < t; ++r)
    for (int c = 0; c < f; ++c) open += tuples[r]->values[map[c]].n >= 0;
  if (open < z) {
    for (int r = 0; r < t; ++r)
      for (int c = 0; c < f; ++c) tuples[r]->values[map[c]].n = NullNominal;
    return static_cast<std::int64_t>(open);
  }
  for (std::size_t k = 0; k < z;) {
    int c = static_cast<int>(drand() * f);
    if (c >= f) c = f - 1;
    int r = static_cast<int>(drand() * t);
    if (r >= t) r = t - 1;
    Instance& cell = tuples[r]->values[map[c]];
    if (cell.n < 0) continue;
    cell.n = NullNominal;
    ++k;
  }
  return static_cast<std::int64_t>(z);
}

}  // namespace

int holepunch_parse(int argc, char** argv, HolepunchOptions* options, CliFailure* failure) {
  options->seed = static_cast<long>(std::time(nullptr));
  options->percentage = kDefaultPercentage;
  options->columns.conflictCode = IncludeAndExclude;
  const CliOption letters[] = {
      {'i', CliArg::Name, &options->columns, +1},    {'x', CliArg::Name, &options->columns, -1},
      {'p', CliArg::Real, &options->percentage},     {'s', CliArg::Integer, &options->seed},
      {'m', CliArg::Flag, &options->conserveMemory},
  };
  if (int r = cli_scan(argc, argv, letters, std::size(letters), kProgram.messages, &options->table,
                       failure))
    return r;
  const double p = options->percentage;
  if (!(p >= 0 && p <= 100)) return cli_fail(failure, kProgram.messages, InvalidPercentage, p);
  return cli_check_stdin(&options->table, failure);
}

int holepunch_run(const HolepunchOptions& options, CliFailure* failure) {
  const CliTableOptions& files = options.table;
  CliTableRun run;
  if (int r = cli_open_table(files, cli_read_mode(files), &run, failure)) return r;
  if (int r = cli_read_table(&run, run.mode, failure)) return r;
  trd_delete(run.reader, 1);
  run.reader = nullptr;
  cli_read_summary(run);
  Table* table = run.table;
  const int n = run.attset->count;
  const int t = table->count;
  const double w = table->totalWeight;

  std::clock_t start = std::clock();
  std::fputs("inserting null values ... ", stderr);
  int* map = mem_alloc_n<int>(n > 0 ? static_cast<std::size_t>(n) : 1);
  if (!map) return cli_fail(failure, kProgram.messages, CliNoMemory);
  int f;
  if (int r = choose_columns(options.columns, run.attset, map, &f, failure)) return r;
  rseed(static_cast<std::uint32_t>(options.seed));
  const auto z = static_cast<std::size_t>(options.percentage * 0.01 * f * t + 0.4999);
  const std::int64_t nulled =
      options.conserveMemory ? punch_drawn(table, map, f, z) : punch_shuffled(table, map, f, z);
  if (nulled < 0) return cli_fail(failure, kProgram.messages, CliNoMemory);
  std::fprintf(stderr, "[%zu value(s)]", static_cast<std::size_t>(nulled));
  cli_done(start);

  if (int r = cli_write_table(files, table, cli_write_mode(files), &start, failure)) return r;
  cli_summary(n, t, w, w != t, start);
  return 0;
}

int holepunch_main(int argc, char** argv) {
  return cli_main(kProgram, argc, argv, holepunch_parse, holepunch_run);
}
