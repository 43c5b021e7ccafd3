// reweigh: balances or adapts the class frequencies of a table by rescaling tuple weights.

#include "reweigh/reweigh.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "cli/cli.h"

namespace {

enum ReweighCode : int {
  NoClassAttribute = -9,
  UnknownClassAttribute = -10,
  FieldCount = -11,
  ValueExpected = -12,
  UnknownValue = -13,
  DuplicateValue = -14,
  InvalidNumber = -16,
};

constexpr const char* kMessages[] = {
    /*  -9 */ "no (class) attribute found",
    /* -10 */ "unknown class attribute '%s'",
    /* -11 */ "%s:%d(%d): wrong number of fields/columns",
    /* -12 */ "%s:%d(%d): attribute value expected",
    /* -13 */ "%s:%d(%d): unknown attribute value '%s'",
    /* -14 */ "%s:%d(%d): duplicate attribute value '%s'",
    /* -15 */ "%s:%d(%d): number expected",
    /* -16 */ "%s:%d(%d): invalid number %s",
    /* -17 */ "unknown error",
};

constexpr CliProgram kProgram = {
    "balance or adapt class frequencies",
    "usage: %s [options] [-q frqfile] [-d|-h hdrfile] tabfile outfile",
    "-c#      name of class attribute                (default: last attribute)\n"
    "-s#      sum of tuple weights in output table   (default: as in input)\n"
    "         (-2: lower, -1: boost, 0: shift weights)\n"
    "-q       adjust to relative frequencies in frqfile\n"
    "frqfile  file containing value/relative frequency pairs\n"
    "-R       reduce by combining equal tuples       (default: do not reduce)\n"
    "-a       align fields of output table           (default: single separator)\n",
    0,
    " \\t,",
    "tabfile  table file to read (field names in first record)\n"
    "outfile  file to write output table to\n",
    {kMessages, static_cast<int>(std::size(kMessages))},
};

}  // namespace

int reweigh_parse(int argc, char** argv, ReweighOptions* options, CliFailure* failure) {
  const CliOption letters[] = {
      {'c', CliArg::Text, &options->classColumn},
      {'q', CliArg::Text, &options->frequencyFile},
      {'s', CliArg::Real, &options->weightSum},
      {'R', CliArg::Flag, &options->reduce},
  };
  if (int r = cli_scan(argc, argv, letters, std::size(letters), kProgram.messages, &options->table,
                       failure))
    return r;
  if (int r = cli_check_stdin(&options->table, failure)) return r;
  // A weight sum must be a weight itself: finite and within the range of a float.
  const double s = options->weightSum;
  if (!std::isfinite(s) || std::fabs(s) > MaxFloat) {
    char text[64];
    std::snprintf(text, sizeof text, "invalid weight sum %g", s);
    return cli_pass(failure, ReweighInvalidWeightSum, text);
  }
  return 0;
}

int reweigh_run(const ReweighOptions&, CliFailure*) { return 0; }

int reweigh_main(int argc, char** argv) {
  return cli_main(kProgram, argc, argv, reweigh_parse, reweigh_run);
}
