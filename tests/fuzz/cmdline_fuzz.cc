// cmdline_fuzz: the command line parsers of holepunch and reweigh on arbitrary words.
//
// Input: a byte choosing the program (even: holepunch, odd: reweigh), then the words of the
// command line after the program name, separated by zero bytes. The parser must accept the
// line with settings that the run can rely on, or fail with one of the program's command line
// codes and a message.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "holepunch/holepunch.h"
#include "holepunch/mechanism_options.h"
#include "reweigh/reweigh.h"
#include "table/attset.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tabkit;

namespace {

// The file names of an accepted line: both given, "-" turned into the empty name, and the
// standard input not assigned twice. A line asking for the help text or the version names none.
void check_files(const CliTableOptions& table) {
  if (table.request != CliRequest::Run) return;
  FUZZ_CHECK(table.input && table.output);
  FUZZ_CHECK(std::strcmp(table.input, "-") != 0 && std::strcmp(table.output, "-") != 0);
  if (table.header) {
    FUZZ_CHECK(std::strcmp(table.header, "-") != 0);
    FUZZ_CHECK(table.header[0] != '\0' || table.input[0] != '\0');
  }
}

void check_failure(int r, const CliFailure& failure) {
  FUZZ_CHECK(r == failure.code);
  FUZZ_CHECK(failure.text[0] != '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const bool reweigh = in.byte() & 1;
  std::vector<std::string> words{reweigh ? "reweigh" : "holepunch"};
  while (!in.rest().empty() && words.size() < 64) words.push_back(in.text());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  CliFailure failure;
  if (reweigh) {
    ReweighOptions options;
    const int r = reweigh_parse(argc, argv.data(), &options, &failure);
    if (r == 0) {
      check_files(options.table);
      // A help or version request ends the scan before the values are checked.
      if (options.table.request == CliRequest::Run)
        FUZZ_CHECK(std::isfinite(options.weightSum) && std::fabs(options.weightSum) <= MaxFloat);
    } else {
      check_failure(r, failure);
      // CliCannotOpen: a lone number option's number named a file that is not there ("-s 4 in").
      FUZZ_CHECK((r <= -5 && r >= -8) || r == ReweighInvalidWeightSum || r == CliNoNullText ||
                 r == -1 || r == CliCannotOpen);
    }
    return 0;
  }
  HolepunchOptions options;
  const int r = holepunch_parse(argc, argv.data(), &options, &failure);
  if (r == 0) {
    check_files(options.table);
    if (options.table.request == CliRequest::Run)
      FUZZ_CHECK(options.percentage >= 0 && options.percentage <= 100);
    const CliNameList& columns = options.columns;
    FUZZ_CHECK((columns.count > 0) == (columns.selection != 0));
    FUZZ_CHECK(columns.count < argc);
    for (int i = 0; i < columns.count; ++i) FUZZ_CHECK(columns.names[i]);
  } else {
    check_failure(r, failure);
    FUZZ_CHECK((r <= -5 && r >= -10) || r == CliNoNullText || r == HolepunchBadMechanism ||
               r == -1 || r == CliCannotOpen);
  }
  return 0;
}
