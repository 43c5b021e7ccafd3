// program_fixtures: program runs, usage checks and texts for the program tests.

#include "tests/support/program_fixtures.h"

#include <gtest/gtest.h>

#include <regex>

ProgramResult run_named(const char* path, const char* name, std::vector<std::string> args,
                        const std::string& input) {
  args.insert(args.begin(), name);
  return run_program(path, args, input);
}

void expect_usage(const ProgramResult& run, const char* head, const char* options) {
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  const std::string prefix = head;
  ASSERT_EQ(run.out.rfind(prefix, 0), 0u) << run.out;
  // The version line ends with a notice of our own; the option lines follow it.
  EXPECT_EQ(run.out.substr(run.out.find('\n', prefix.size()) + 1), options);
}

std::string version_line_of(const std::string& usage) {
  const size_t start = usage.find("version ");
  return usage.substr(start, usage.find('\n', start) - start);
}

std::string untimed(const std::string& err) {
  return std::regex_replace(err, std::regex(R"(\[[0-9]+\.[0-9][0-9]s\])"), "[t]");
}
