// mechanism_run: holepunch's keyed mechanisms on the table read, and the mask and report of
// every run.
//
// The columns worked on: with a mechanism (--rate, --mar, --mnar, --pattern), the -i columns
// (none without -i; all but the -x columns with -x) get uniform nulls at -p, and every
// column a mechanism names gets that mechanism (the last one naming it wins); -x columns are
// left out of every mechanism and pattern. Each such column gets exactly its own count, z =
// percentage x 0.01 x t + 0.4999 truncated (t tuples), among its cells that are not null and have
// a positive weight. Each pattern chooses its own count of rows (the same rounding), among the
// rows where none of its columns is null, and nulls its columns there. With --keyed alone, -p's
// count over all chosen cells together is chosen by keys. All choices are made on the table as
// read, by the keys of holepunch/keyed_selection.h with the seed; a cell chosen by a column and
// by a pattern becomes null once. Everything runs on thr_count() threads.
//
// The selections, for a caller that processes the table in parts and must choose the same
// cells (t is then the rows of the whole table): the key seed is the -s value as a 64-bit
// number (two's complement); with --keyed alone one Cells selection over all chosen columns,
// z = -p x 0.01 x f x t + 0.4999; else one Cells selection per column (its stream is its index),
// in column order, unweighted (uniform), with driver = the --mar driver, or the column itself
// (--mnar), then one Rows selection per --pattern in command line order, the i-th (from 0) with
// the stream 2^32 + i. Weights by value: those of mech_weights_by_id, with the shapes' counts of
// the whole table.

#ifndef HOLEPUNCH_MECHANISM_RUN_H_
#define HOLEPUNCH_MECHANISM_RUN_H_

#include <cstdint>

#include "holepunch/holepunch.h"
#include "holepunch/mechanism_options.h"

namespace tabkit {

// The mask and report of a run: the cells null before the insertion, what each mechanism did.
struct HolepunchRecord {
  Table* mask = nullptr;  // with --mask: 0/1 per cell, 1 for a cell the run made null (owned)
  // With --report (the arrays owned), per column: null cells before and after, whether a
  // mechanism worked on it, which (null: uniform) and with which percentage (NaN: -p's count
  // over all chosen cells together); per pattern: its entry and the rows chosen.
  int columns = 0;
  std::uint64_t* before = nullptr;
  std::uint64_t* after = nullptr;
  bool* worked = nullptr;
  const MechEntry** entry = nullptr;
  double* percentage = nullptr;
  int patterns = 0;
  const MechEntry** patternEntry = nullptr;
  std::uint64_t* patternRows = nullptr;
  HolepunchRecord() = default;
  HolepunchRecord(const HolepunchRecord&) = delete;
  HolepunchRecord& operator=(const HolepunchRecord&) = delete;
  ~HolepunchRecord();
};

// Before the insertion: the mask table (placeholders for the cells not null) and the null
// counts per column, as the options ask. 0 or the failure code.
int holepunch_record_begin(const HolepunchOptions& options, const Table* table,
                           HolepunchRecord* record, CliFailure* failure);
// Notes the default insertion's columns (map[0 .. f - 1]) for the report.
void holepunch_record_columns(const int* map, int f, HolepunchRecord* record);
// After the insertion: the mask's 1s and the counts after.
void holepunch_record_end(const Table* table, HolepunchRecord* record);
// With --mask: writes the mask with the output's characters and dialect. 0 or the failure code.
int holepunch_write_mask(const HolepunchOptions& options, HolepunchRecord* record,
                         CliFailure* failure);
// With --report: the report to the standard error stream (also with --quiet): the seed as a
// comment line, then a table with a line per column worked on and per pattern.
void holepunch_print_report(const HolepunchOptions& options, const Table* table,
                            const HolepunchRecord& record);

// The keyed insertion: resolves the columns, drivers and weights, chooses and nulls the cells
// (keyed_select). *nulled receives the number of cells set; record (may be null) what the
// report shows. Shares nothing between calls: calls on different tables may run at once. 0 or the
// failure code (nothing has changed then): unknown columns (status 11), no columns (12), weights
// that name values the driver does not hold or driver values that are no numbers (30), a count that
// the eligible cells or rows cannot meet (31).
int holepunch_keyed(const HolepunchOptions& options, Table* table, HolepunchRecord* record,
                    std::int64_t* nulled, CliFailure* failure);

}  // namespace tabkit

#endif  // HOLEPUNCH_MECHANISM_RUN_H_
