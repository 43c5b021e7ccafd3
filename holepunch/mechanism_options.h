// mechanism_options: the options of holepunch's keyed mechanisms (a rate per column, MAR, MNAR,
// row patterns, keyed uniform nulls) and of its mask, report and kept weights, checked into an
// ordered list of mechanisms before the table is read.
//
//   --rate COLUMNS=PERCENT     the columns get their own percentage, uniformly
//   --mar COLUMNS[=PERCENT]    with --given DRIVER:WEIGHTS: nulls by the driver column's values
//   --mnar COLUMNS[=PERCENT]   with --given WEIGHTS: nulls by the column's own values
//   --pattern COLUMNS[=PERCENT] the columns go null together in a share of the rows; an optional
//                              --given DRIVER:WEIGHTS weighs the rows
//   --keyed                    -p by keys (the same cells for any partitioning)
//   --mask FILE, --report, --keep-weights
// COLUMNS is a name, a glob pattern or a comma list (holepunch/column_patterns.h); WEIGHTS a
// weight text (holepunch/mechanisms.h); a percentage not given is that of -p. --given belongs to
// the --mar, --mnar or --pattern right before it on the command line.

#ifndef HOLEPUNCH_MECHANISM_OPTIONS_H_
#define HOLEPUNCH_MECHANISM_OPTIONS_H_

#include "cli/cli.h"
#include "holepunch/mechanisms.h"

namespace tabkit {

// Statuses of the mechanisms' failures: a bad option argument or weight, and a mechanism that
// cannot choose as many cells or rows as asked.
inline constexpr int HolepunchBadMechanism = 30;
inline constexpr int HolepunchTooFew = 31;

enum class MechKind : int { Rate, Mar, Mnar, Pattern };

// One mechanism of the command line.
struct MechEntry {
  MechKind kind;
  char* columns;          // the column text without "=PERCENT" (owned)
  double percentage;      // NaN: that of -p
  char* driver;           // Mar, Pattern with --given: the driver column text (owned), else null
  const char* given;      // the --given argument, or null
  DriverWeights weights;  // of the --given argument
};

struct HolepunchMechanisms {
  CliNameList rates, mar, mnar, patterns, given;  // as scanned
  bool keyed = false;                             // --keyed
  bool report = false;                            // --report
  bool keepWeights = false;                       // --keep-weights
  const char* mask = nullptr;                     // --mask FILE
  MechEntry* entries = nullptr;                   // in command line order (owned)
  int count = 0;
  HolepunchMechanisms() = default;
  HolepunchMechanisms(const HolepunchMechanisms&) = delete;
  HolepunchMechanisms& operator=(const HolepunchMechanisms&) = delete;
  ~HolepunchMechanisms();
  // Whether the keyed selection replaces the default insertion.
  bool keyedRun() const { return keyed || count > 0; }
};

// The long option entries of the mechanisms (for cli_scan), into m.
inline constexpr int HolepunchMechanismOptionCount = 9;
void holepunch_mechanism_options(HolepunchMechanisms* m, CliOption* options);
// Turns the scanned lists into m->entries in command line order (argv gives the order) and
// checks them: percentages (status 9), --given after its mechanism, weight texts (status 30);
// --keep-weights needs -n. Returns 0 or the failure code.
int holepunch_check_mechanisms(int argc, char** argv, const CliTableOptions& table,
                               HolepunchMechanisms* m, CliFailure* failure);

}  // namespace tabkit

#endif  // HOLEPUNCH_MECHANISM_OPTIONS_H_
