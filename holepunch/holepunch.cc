// holepunch: inserts null values into chosen columns of a table at random positions.

#include "holepunch/holepunch.h"

#include <ctime>
#include <iterator>

#include "cli/cli.h"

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

int holepunch_run(const HolepunchOptions&, CliFailure*) { return 0; }

int holepunch_main(int argc, char** argv) {
  return cli_main(kProgram, argc, argv, holepunch_parse, holepunch_run);
}
