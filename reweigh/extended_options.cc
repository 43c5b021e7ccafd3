// extended_options: the checks of reweigh's options of resampling, seeds, weight digits, the
// weight field's name and the --classes format.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reweigh/reweigh.h"
#include "table/resample.h"
#include "table/tabread.h"
#include "util/memory.h"

namespace tabkit {

namespace {

// "invalid argument 'TEXT' of option --NAME (WHAT)", the status of an invalid argument.
int invalid(CliFailure* failure, const char* name, const char* text, const char* what) {
  char message[2 * MaxNameLength + 256];
  std::snprintf(message, sizeof message, "invalid argument '%s' of option --%s (%s)", text, name,
                what);
  return cli_pass(failure, ReweighInvalidArgument, message);
}

// A whole number written in decimal digits only, at most limit.
bool whole_number(const char* text, unsigned long long limit, unsigned long long* value) {
  if (text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end;
  *value = std::strtoull(text, &end, 10);
  return *end == '\0' && errno == 0 && *value <= limit;
}

// The target of --resample as a weight sum of tab_resample: lower -2, raise -1, total 0, N rows.
bool resample_target(const char* text, double* sum) {
  unsigned long long n;
  if (std::strcmp(text, "lower") == 0)
    *sum = -2;
  else if (std::strcmp(text, "raise") == 0)
    *sum = -1;
  else if (std::strcmp(text, "total") == 0)
    *sum = 0;
  else if (whole_number(text, static_cast<unsigned long long>(ResampleMaxRows), &n) && n > 0)
    *sum = static_cast<double>(n);
  else
    return false;
  return true;
}

// Whether name, written as the last header field, reads back as that one field: not empty, no
// record or field separator, blank, quote or null text, and no comment character first.
bool readable_name(const CliTableOptions& table, const char* name) {
  const std::size_t n = std::strlen(name);
  if (n == 0 || n > MaxNameLength) return false;
  TableReader* reader = trd_create();
  if (!reader) return false;
  trd_allchs(reader, table.recordSeps, table.fieldSeps, table.blanks, table.nullValues,
             table.comments);
  if (table.quotes) trd_chars(reader, CharClass::Quote, table.quotes);
  const CharClass anywhere =
      CharClass::RecordSeparator | CharClass::FieldSeparator | CharClass::Blank | CharClass::Quote;
  bool readable = !has(trd_class(reader, static_cast<unsigned char>(name[0])), CharClass::Comment);
  bool allNull = true;
  for (std::size_t i = 0; i < n && readable; ++i) {
    const CharClass c = trd_class(reader, static_cast<unsigned char>(name[i]));
    readable = !has(c, anywhere);
    allNull = allNull && has(c, CharClass::NullValue);
  }
  trd_delete(reader, 0);
  return readable && !allNull;
}

// A seed of its own for a run without one: the clock and the process id mixed, below 2^32 so
// that it is short to type back.
std::uint64_t fresh_seed() {
  const auto now = std::chrono::system_clock::now().time_since_epoch().count();
  std::uint64_t z = static_cast<std::uint64_t>(now) ^ (static_cast<std::uint64_t>(getpid()) << 32);
  z = (z ^ (z >> 33)) * 0xff51afd7ed558ccdu;
  return (z ^ (z >> 33)) & 0xffffffffu;
}

}  // namespace

int reweigh_check_extensions(ReweighOptions* options, CliFailure* failure) {
  if (const char* f = options->classesFormat; f && *f && std::strcmp(f, "text") != 0 &&
                                              std::strcmp(f, "csv") != 0 &&
                                              std::strcmp(f, "json") != 0)
    return invalid(failure, "classes", f, "text, csv or json");
  if (options->digits > 9) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld", options->digits);
    return invalid(failure, "digits", text, "a whole number from 1 to 9");
  }
  if (options->resample) {
    if (!resample_target(options->resample, &options->resampleSum))
      return invalid(failure, "resample", options->resample,
                     "lower, raise, total or a whole number of rows");
    if (options->wholeWeights)
      return cli_pass(failure, ReweighInvalidArgument,
                      "options --resample and --whole-weights exclude each other");
    if (options->weightSum != 0)
      return cli_pass(failure, ReweighInvalidArgument,
                      "options -s and --resample exclude each other (--resample sets the total)");
  }
  if (options->wholeWeights) {
    const double s = options->weightSum;
    if (s > 0 && (std::floor(s) != s || s > static_cast<double>(ResampleMaxRows))) {
      char text[96];
      std::snprintf(text, sizeof text, "invalid weight sum %g (--whole-weights: a whole number)",
                    s);
      return cli_pass(failure, ReweighInvalidWeightSum, text);
    }
  }
  if (options->seedText) {
    unsigned long long seed;
    if (!whole_number(options->seedText, ~0ull, &seed))
      return invalid(failure, "seed", options->seedText, "a whole number from 0 to 2^64 - 1");
    options->seed = seed;
  } else {
    options->seed = fresh_seed();
  }
  if (options->weightName && !readable_name(options->table, options->weightName))
    return invalid(failure, "weight-name", options->weightName,
                   "a name that reads back as one field");
  return 0;
}

}  // namespace tabkit
