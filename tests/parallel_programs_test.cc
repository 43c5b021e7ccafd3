// parallel_programs: the programs on tables large enough for the parallel reader and writer
// give, with --threads 8, the output, messages and exit status they give with --threads 1:
// plain runs of both programs, a weighted table, and format errors early and late in the file
// (the message names the same record and field).

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/program_fixtures.h"

using namespace tabkit;

namespace {

// A table of about 1.3 MB (above the size the programs read in parallel), with comments and
// blank lines; weighted adds a weight field, and bad puts a field of a third column into
// record badRecord (counting from the header as 1), 0 for none.
std::string big_table(bool weighted, int badRecord) {
  std::mt19937 rng(5);
  std::string s = weighted ? "a b c #\n" : "a b c\n";
  int record = 1;
  for (int r = 0; r < 100000; ++r) {
    ++record;
    if (r % 997 == 0) {
      s += "# a comment\n";
      continue;
    }
    s += "v" + std::to_string(rng() % 50) + " w" + std::to_string(rng() % 7) + " c" +
         std::to_string(rng() % 3);
    if (weighted) s += " " + std::to_string(1 + rng() % 4);
    if (record == badRecord) s += " extra";
    s += "\n";
  }
  return s;
}

struct ProgramRun {
  const char* path;
  const char* name;
  std::vector<std::string> args;
};

TEST(ParallelPrograms, SameResultsWithOneAndEightThreads) {
  TempDir dir;
  const struct {
    bool weighted;
    int badRecord;
  } kTables[] = {{false, 0}, {true, 0}, {false, 3}, {false, 99000}, {true, 60001}};
  for (const auto& table : kTables) {
    const std::string in = dir.write("in.tab", big_table(table.weighted, table.badRecord));
    const ProgramRun kRuns[] = {
        {HOLEPUNCH_BIN, "holepunch", {"-s3", "-p10", in, dir.file("out.tab")}},
        {REWEIGH_BIN, "reweigh", {in, dir.file("out.tab")}},
        {REWEIGH_BIN, "reweigh", {"-R", in, dir.file("out.tab")}},
    };
    for (const ProgramRun& run : kRuns) {
      SCOPED_TRACE(std::string(run.name) + " weighted " + std::to_string(table.weighted) +
                   " bad record " + std::to_string(table.badRecord));
      std::vector<std::string> results;
      for (const char* threads : {"--threads=1", "--threads=8"}) {
        std::vector<std::string> args = run.args;
        args.insert(args.begin(), threads);
        if (table.weighted) args.insert(args.begin(), "-n");
        std::remove(dir.file("out.tab").c_str());
        const ProgramResult r = run_named(run.path, run.name, args);
        results.push_back(std::to_string(r.status) + "\n" + untimed(r.err) + "\n" + r.out + "\n" +
                          read_file(dir.file("out.tab")));
      }
      EXPECT_EQ(results[0], results[1]);
      if (table.badRecord > 0) {
        EXPECT_NE(results[0].find("wrong number"), std::string::npos);
      }
    }
  }
}

}  // namespace
