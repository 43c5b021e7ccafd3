// program_fixtures: running the table programs and parsing their command lines in tests.
//
// A run of a built program under a given program name, the checks of its usage text, the
// version line read from that text, standard error with its timings blanked out, and a command
// line parsed in-process through a program's parse function. A parsed command line owns the
// words its options point into, so it is built in place and never copied.

#ifndef TESTS_SUPPORT_PROGRAM_FIXTURES_H_
#define TESTS_SUPPORT_PROGRAM_FIXTURES_H_

#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "tests/support/run_program.h"

namespace tabkit {

// Runs the program at path with args, the program name name before them, feeding input.
ProgramResult run_named(const char* path, const char* name, std::vector<std::string> args,
                        const std::string& input = "");

// A built program: its path and the name it runs under.
struct Program {
  const char* path;
  const char* name;
};
// Both programs, holepunch first.
inline constexpr Program kPrograms[] = {{HOLEPUNCH_BIN, "holepunch"}, {REWEIGH_BIN, "reweigh"}};

// Runs program with args, feeding input.
inline ProgramResult run(const Program& program, std::vector<std::string> args,
                         const std::string& input = "") {
  return run_named(program.path, program.name, std::move(args), input);
}

// The example table of the repository.
inline const std::string kFruit = EXAMPLES_DIR "/fruit.tab";

// Checks the result of a run without arguments: status 0, nothing on standard error, and on
// standard output the usage text: head (synopsis, description and the version up to its notice),
// the rest of the version line, then exactly the option lines.
void expect_usage(const ProgramResult& run, const std::string& head, const std::string& options);

// The usage lines of the table options, the same in both programs from -w to hdrfile but for
// the default field separators, given as the -f line shows them.
std::string table_option_lines(const std::string& fieldSeps);

// The version line of a usage text ("version ..." with its notice), without its line end.
std::string version_line_of(const std::string& usage);

// Standard error with the timings ("[0.00s]") replaced by "[t]".
std::string untimed(const std::string& err);

// The blank-separated words of each line of a text: the cells of a table as a program wrote it.
std::vector<std::vector<std::string>> words_by_line(const std::string& text);

// A command line parsed in-process by parse: words exclude the program name, prgname.
template <class Options>
struct ParsedCommandLine {
  using Parse = int (*)(int argc, char** argv, Options* options, CliFailure* failure);

  ParsedCommandLine(const char* prgname, Parse parse, std::vector<std::string> words)
      : storage(std::move(words)) {
    storage.insert(storage.begin(), prgname);
    for (auto& w : storage) argv.push_back(w.data());
    code = parse(static_cast<int>(argv.size()), argv.data(), &options, &failure);
  }
  ParsedCommandLine(const ParsedCommandLine&) = delete;
  ParsedCommandLine& operator=(const ParsedCommandLine&) = delete;

  Options options;
  CliFailure failure;
  int code;
  std::vector<std::string> storage;  // the words, the program name first
  std::vector<char*> argv;
};

}  // namespace tabkit

#endif  // TESTS_SUPPORT_PROGRAM_FIXTURES_H_
