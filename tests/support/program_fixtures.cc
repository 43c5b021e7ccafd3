// program_fixtures: program runs, usage checks and texts for the program tests.

#include "tests/support/program_fixtures.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace tabkit {

ProgramResult run_named(const char* path, const char* name, std::vector<std::string> args,
                        const std::string& input) {
  // The name becomes args[0], ahead of the real arguments. The vector is taken by value, so the
  // caller's list stays as it was.
  args.insert(args.begin(), name);
  return run_program(path, args, input);
}

void expect_usage(const ProgramResult& run, const std::string& head, const std::string& options) {
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // With position 0, rfind matches only at the start, which makes this a prefix test. It is an
  // ASSERT because the next step relies on the head being there.
  ASSERT_EQ(run.out.rfind(head, 0), 0u) << run.out;
  // The version line ends with a notice of our own; the option lines follow it.
  EXPECT_EQ(run.out.substr(run.out.find('\n', head.size()) + 1), options);
}

// The separators are inserted as they are, so they must be passed in the escaped form the program
// prints, such as a backslash and a t for a tab.
std::string table_option_lines(const std::string& fieldSeps) {
  return "-w       do not write attribute names to output file\n"
         "-r#      record     separators                  (default: \"\\n\")\n"
         "-f#      field      separators                  (default: \"" +
         fieldSeps +
         "\")\n"
         "-b#      blank      characters                  (default: \" \\t\\r\")\n"
         "-u#      null value characters                  (default: \"?*\")\n"
         "-C#      comment    characters                  (default: \"#\")\n"
         "-n       number of tuple occurrences in last field\n"
         "-d       use default header (field names = field numbers)\n"
         "-h       read table header  (field names) from hdrfile\n"
         "hdrfile  file containing table header (field names)\n";
}

std::string version_line_of(const std::string& usage) {
  const size_t start = usage.find("version ");
  // Stops before the newline; if none follows, the rest of the text is returned.
  return usage.substr(start, usage.find('\n', start) - start);
}

std::string untimed(const std::string& err) {
  // Run times vary, so "[0.03s]" becomes "[t]" before texts are compared. Exactly two decimals are
  // required; "[1.5s]" stays.
  return std::regex_replace(err, std::regex(R"(\[[0-9]+\.[0-9][0-9]s\])"), "[t]");
}

std::vector<std::vector<std::string>> words_by_line(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    // The row is added before its words are read, so a blank line gives an empty row and row
    // numbers match line numbers: "a b\n\nc" gives {a, b}, {}, {c}.
    rows.emplace_back();
    for (std::string w; words >> w;) rows.back().push_back(w);
  }
  return rows;
}

}  // namespace tabkit
