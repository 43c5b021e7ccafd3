// Tests of holepunch's keyed mechanisms as a program: rates per column and column patterns,
// MAR, MNAR, row patterns, the mask, the report, kept weights and the refused inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/program_fixtures.h"
#include "tests/support/run_program.h"

using namespace tabkit;

namespace {

// Each call is a separate run of the program, so tests pass state between runs only through files.
// input is what a run reads when its table argument is "-".
ProgramResult holepunch(std::vector<std::string> args, const std::string& input = "") {
  return run_named(HOLEPUNCH_BIN, "holepunch", std::move(args), input);
}

using Grid = std::vector<std::vector<std::string>>;  // the header first

// A table of rows rows: x_1, x_2 and y cycle through 3, 4 and 5 values, d through a, b, c, and
// n holds the row number.
std::string table(int rows) {
  // x_1 and d both repeat every 3 rows, so p0 goes with a, p1 with b and p2 with c. Expected
  // counts below follow from these cycles; changing a period changes them.
  std::string text = "x_1 x_2 y d n\n";
  for (int r = 0; r < rows; ++r)
    text += "p" + std::to_string(r % 3) + " q" + std::to_string(r % 4) + " r" +
            std::to_string(r % 5) + " " + "abc"[r % 3] + " " + std::to_string(r) + "\n";
  return text;
}

// The null cells of each column of an output table, by column name.
std::map<std::string, int> nulls_by_column(const Grid& grid) {
  // A column without nulls gets no entry, so comparing the whole map with an expected one also
  // proves that no other column was touched.
  std::map<std::string, int> nulls;
  // Row 0 is the header, which supplies the keys. A row must not have more fields than the header,
  // or grid[0][c] reads past its end.
  for (std::size_t r = 1; r < grid.size(); ++r)
    for (std::size_t c = 0; c < grid[r].size(); ++c)
      if (grid[r][c] == "?") ++nulls[grid[0][c]];
  return nulls;
}

TEST(HolepunchMechanisms, EachColumnGetsItsOwnCount) {
  TempDir dir;
  const std::string in = dir.write("in.tab", table(40)), out = dir.file("out.tab");
  // An empty nulls map does not mean that no nulls are expected: it marks the case whose count is
  // checked over all chosen cells together.
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, int> nulls;
  };
  // Counts are percentages of the 40 rows: x_1=25 gives 10, and a pattern at 25 percent sets 10
  // rows in both of its columns. Where neither the mechanism nor -p names a percentage, 10 percent
  // applies, hence the 4 nulls of n under --mnar n and of y next to --rate x_1=50.
  const Case cases[] = {
      {{"--rate", "x_1=25"}, {{"x_1", 10}}},
      {{"--rate=x_*=10", "--rate", "x_2=50"}, {{"x_1", 4}, {"x_2", 20}}},  // the later wins
      {{"--rate", "x_*,y=5"}, {{"x_1", 2}, {"x_2", 2}, {"y", 2}}},
      // -x leaves its columns out of the mechanisms too; the others get -p.
      {{"--rate", "x_*=50", "-x", "x_2", "-p20"}, {{"x_1", 20}, {"y", 8}, {"d", 8}, {"n", 8}}},
      {{"-i", "y", "--rate", "x_1=50"}, {{"x_1", 20}, {"y", 4}}},
      // --keyed alone: -p's count over all chosen cells together, by keys.
      {{"--keyed", "-p30", "-i", "x_*"}, {}},
      {{"--mar", "y=20", "--given", "d:a=0,b=2"}, {{"y", 8}}},
      {{"--mnar", "n", "--given", "rising"}, {{"n", 4}}},
      {{"--pattern", "x_1,y=25"}, {{"x_1", 10}, {"y", 10}}},
      {{"--pattern", "x_2,d", "--given", "n:tails", "--rate", "y=5"},
       {{"x_2", 4}, {"d", 4}, {"y", 2}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    // The seed is fixed so that a failure can be repeated, and the two file names go last, after
    // the options.
    args.insert(args.end(), {"-s11", in, out});
    const ProgramResult r = holepunch(args);
    std::string label;
    for (const std::string& o : c.options) label += o + " ";
    ASSERT_EQ(r.status, 0) << label << r.err;
    const Grid grid = words_by_line(read_file(out));
    const std::map<std::string, int> nulls = nulls_by_column(grid);
    // With --keyed alone the split between x_1 and x_2 depends on the keys, so only the sum is
    // fixed: 30 percent of 2 columns times 40 rows is 24.
    if (c.nulls.empty()) {  // the joint count
      int total = 0;
      for (const auto& [name, count] : nulls) total += count;
      EXPECT_EQ(total, 24) << label;
      // count() on a map tells whether the key is present, so a sum of 0 means that none of the
      // three columns left out by -i has a null.
      EXPECT_EQ(nulls.count("y") + nulls.count("d") + nulls.count("n"), 0u) << label;
      continue;
    }
    EXPECT_EQ(nulls, c.nulls) << label;
    // The program reports one total over all mechanisms and columns. The last case, for instance,
    // sets 4 + 4 + 2 cells and must report 10.
    int set = 0;
    for (const auto& [name, count] : c.nulls) set += count;
    EXPECT_NE(r.err.find("[" + std::to_string(set) + " value(s)]"), std::string::npos) << r.err;
  }
}

TEST(HolepunchMechanisms, DriversDecideWhereNullsGo) {
  TempDir dir;
  const std::string in = dir.write("in.tab", table(300)), out = dir.file("out.tab");
  // A weight of 0 keeps every row of a value free of nulls, in every mechanism that weighs.
  const std::vector<std::vector<std::string>> runs = {
      {"--mar", "y=30", "--given", "d:a=0"},
      {"--pattern", "x_1,y=30", "--given", "d:a=0"},
      {"--mnar", "d=30", "--given", "a=0"},
  };
  for (const auto& options : runs) {
    // Several seeds vary the selection, since a single one could miss the rows of weight 0 by
    // chance.
    for (int seed = 0; seed < 5; ++seed) {
      std::vector<std::string> args = options;
      args.insert(args.end(), {"-s" + std::to_string(seed), in, out});
      const ProgramResult r = holepunch(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const Grid grid = words_by_line(read_file(out));
      // The value of d must come from the input table: under --mnar d the output shows "?" in
      // exactly the rows of interest.
      const Grid input = words_by_line(table(300));
      int nulls = 0;
      for (std::size_t row = 1; row < grid.size(); ++row) {
        // Fields 2 and 3 are y and d. Each run sets nulls in just one of them, the pattern's y
        // standing for its x_1 as well, so a row counts once.
        const bool hit = grid[row][2] == "?" || grid[row][3] == "?";
        nulls += hit;
        EXPECT_FALSE(hit && input[row][3] == "a") << options[0] << " row " << row;
      }
      // 30 percent of 300 rows is 90. Value a fills 100 rows, which leaves 200 with a positive
      // weight, enough to reach the full count.
      EXPECT_EQ(nulls, 90) << options[0];
    }
  }
  // Rank shapes: rising puts the nulls of n among the large values, falling among the small.
  for (const auto& [shape, large] : {std::pair{"rising", true}, std::pair{"falling", false}}) {
    // Here the column drives its own nulls by the rank of its numbers, so --given names a shape
    // without value weights.
    ASSERT_EQ(holepunch({"--mnar", "n=10", "--given", shape, "-s3", in, out}).status, 0);
    const Grid grid = words_by_line(read_file(out));
    int upper = 0;
    // Row 1 holds n = 0, so rows 151 to 300 hold the upper half, 150 to 299. The comparisons bind
    // before &&, and the resulting bool adds 0 or 1.
    for (std::size_t row = 1; row < grid.size(); ++row) upper += grid[row][4] == "?" && row > 150;
    // 30 nulls, the chance of the upper half 3/4 per draw: 12 and 18 lie beyond 5 deviations.
    EXPECT_TRUE(large ? upper > 18 : upper < 12) << shape << " " << upper;
  }
}

TEST(HolepunchMechanisms, SameCellsOnAnyThreadCount) {
  TempDir dir;
  // The table is far larger than in the other tests, to give several threads rows to share.
  std::string text = table(70000);
  const std::string in = dir.write("in.tab", text);
  const std::vector<std::vector<std::string>> runs = {
      {"--mar", "x_*", "--given", "d:a=1,b=3,c=9"},
      {"--mnar", "n", "--given", "middle", "--pattern", "y,d=15"},
      {"--keyed", "-p35"},
  };
  for (const auto& options : runs) {
    std::string first;
    // The run with one thread comes first and its file becomes the reference. Seed and options
    // stay the same, so the thread count is the only difference between the two outputs.
    for (const char* threads : {"1", "8"}) {
      std::vector<std::string> args = options;
      const std::string out = dir.file(std::string("out") + threads);
      args.insert(args.end(), {"-s99", "--threads", threads, in, out});
      ASSERT_EQ(holepunch(args).status, 0);
      // An empty first means that no run has been stored yet. This works because an output table
      // has at least its header line.
      if (first.empty())
        first = read_file(out);
      else
        EXPECT_EQ(read_file(out), first) << options[0];
    }
  }
}

TEST(HolepunchMechanisms, MaskReportAndKeptWeights) {
  TempDir dir;
  // The second record has a null in c before the run, which separates cells the program sets from
  // cells that merely are null. The weight 0.5 would show any rewriting of the weights.
  const std::string input = "a b c #\nx 1 p 2\ny 2 ? 0.5\nz 3 r 3\nx 4 s 1\n";
  const std::string in = dir.write("in.tab", input), out = dir.file("out.tab"),
                    mask = dir.file("mask.tab.gz");
  // No -s is given, so the seed differs from run to run and the checks below may not depend on
  // which cells are picked.
  ProgramResult r = holepunch(
      {"-n", "--keep-weights", "--rate", "a,c=50", "--mask", mask, "--report", "--quiet", in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  const Grid output = words_by_line(read_file(out)), source = words_by_line(input);
  // The weights as read, in the last field headed "#"; the mask (gzip-compressed by its name)
  // holds 1 exactly where a cell became null.
  ASSERT_EQ(output.size(), 5u);
  // holepunch itself serves to unpack the mask: with -p0 it sets no nulls and copies the table to
  // the standard output.
  const ProgramResult plain = holepunch({"-p0", "--quiet", mask, "-"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const Grid marks = words_by_line(plain.out);
  ASSERT_EQ(marks.size(), 5u);
  // The weight field is no column of the mask, although the output table keeps it.
  EXPECT_EQ(marks[0], (std::vector<std::string>{"a", "b", "c"}));
  for (std::size_t row = 1; row < 5; ++row) {
    EXPECT_EQ(output[row].back(), source[row].back());
    // The null read in the second record must not be marked with 1, even if c is among the picked
    // columns there.
    for (std::size_t c = 0; c < 3; ++c)
      EXPECT_EQ(marks[row][c] == "1", output[row][c] == "?" && source[row][c] != "?") << row;
  }
  // "# seed " is 7 characters long, so the seed runs from position 7 to the line end. It is pasted
  // into the expected text, which fixes everything but its value. Half of 4 cells is 2 per column;
  // c starts with 1 null and so ends with 3.
  EXPECT_EQ(r.err, "# seed " + std::string(r.err.substr(7, r.err.find('\n') - 7)) +
                       "\ncolumn mechanism percent cells before set after\n"
                       "a uniform 50 4 0 2 2\nc uniform 50 4 1 2 3\n");
  // The seed the report gives (the clock's) repeats the run.
  const std::string seed = r.err.substr(7, r.err.find('\n') - 7);
  const std::string again = dir.file("again.tab");
  // This run leaves out --mask, --report and --quiet, so equal files also show that these options
  // have no influence on the choice of cells.
  ASSERT_EQ(holepunch({"-n", "--keep-weights", "--rate", "a,c=50", "-s" + seed, in, again}).status,
            0);
  EXPECT_EQ(read_file(again), read_file(out));
}

TEST(HolepunchMechanisms, BadInputIsRefusedBeforeWriting) {
  TempDir dir;
  // All refused runs below share out.tab, and nothing may create it: a single run that wrote it
  // would make the later existence checks fail too.
  const std::string in = dir.write("in.tab", table(20)),
                    nulls = dir.write("nulls.tab", "a b\n1 ?\n2 3\n"), out = dir.file("out.tab");
  struct Case {
    std::vector<std::string> options;
    std::string message;
    int status;
  };
  // Statuses group the causes: 11 for unknown columns, 9 for percentages out of range, 30 for
  // options that do not fit together or the data, 31 for counts that cannot be met. With 20 rows,
  // y asks for 10 percent, or 2. In the pattern case only p2 keeps a positive weight, in rows 2,
  // 5, 8, 11, 14 and 17, hence 6 for 10 asked.
  const Case cases[] = {
      {{"--mar", "y", "--given", "zz:a=1"}, "unknown attribute 'zz'", 11},
      {{"--pattern", "x_1,zz"}, "unknown attribute 'zz'", 11},
      {{"--rate", "x_9*=5"}, "unknown attribute 'x_9*'", 11},
      {{"--rate", "y=101"}, "invalid percentage 101", 9},
      {{"--pattern", "y=-1"}, "invalid percentage -1", 9},
      {{"--rate", "y"}, "--rate 'y' gives no percentage (--rate COLUMNS=PERCENT)", 30},
      {{"--mar", "y"}, "--mar 'y' needs a --given after it", 30},
      {{"--given", "d:a=1", "--mar", "y"},
       "--given 'd:a=1' follows no --mar, --mnar or --pattern of its own",
       30},
      {{"--mar", "y", "--given", "a=1"},
       "--given 'a=1' of --mar 'y' names no driver column (--given DRIVER:WEIGHTS)",
       30},
      {{"--mar", "y", "--given", "d:q=2"}, "column 'd' has no value 'q' (--given 'd:q=2')", 30},
      {{"--mnar", "y", "--given", "tails"},
       "value 'r0' of column 'y' is no number (--given 'tails')",
       30},
      {{"--mar", "y", "--given", "d:a=0,b=0,c=0"},
       "column 'y': 2 null value(s) asked, but only 0 cell(s) with a positive weight can be set",
       31},
      {{"--pattern", "y,d=50", "--given", "x_1:p0=0,p1=0"},
       "pattern 'y,d': 10 row(s) asked, but only 6 row(s) without a null value in its columns "
       "and with a positive weight can be chosen",
       31},
      {{"--keep-weights"}, "--keep-weights keeps the weights read with -n: -n is not given", 30},
      {{"--mask", "-", "--rate", "y=5", in, "-"},
       "--mask and the output table cannot both be the standard output",
       30},
  };
  // A weight must be a finite number not below 0. 2e999 is well formed but exceeds the range of a
  // double, and the empty string checks a missing number.
  for (const char* weight : {"-1", "nan", "inf", "x", "", "2e999"}) {
    const std::string given = std::string("d:a=") + weight;
    const ProgramResult r = holepunch({"--mar", "y", "--given", given, in, out});
    EXPECT_EQ(r.status, 30) << given;
    EXPECT_NE(r.err.find("invalid value weight 'a=" + std::string(weight) + "'"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::ifstream(out).good());
  }
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    // A case ending in "-" brings its own input and output, because it needs the standard output
    // as its table.
    if (args.back() != "-") args.insert(args.end(), {in, out});
    const ProgramResult r = holepunch(args);
    EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
    // The leading newline demands that the message starts a line of its own, and the trailing one
    // that nothing follows it.
    const std::string line = "\nholepunch: " + c.message + "\n";
    // Only the tail of the error output is compared. The minimum keeps the start position from
    // wrapping around when the output is shorter than the expected line; the comparison then
    // simply fails.
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), line.size())), line);
    // This matters most for the case that writes its table to "-", where the check of out.tab
    // proves nothing.
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::ifstream(out).good()) << c.message;
  }
  // The keyed count never includes cells that are null already.
  const ProgramResult r = holepunch({"--keyed", "-p100", nulls, out});
  // Of the 2 times 2 cells one is null, so 100 percent asks for 4 where 3 are open. The run is
  // refused instead of setting fewer.
  EXPECT_EQ(r.status, 31);
  EXPECT_NE(r.err.find("4 null value(s) asked, but only 3 cell(s) are not null"), std::string::npos)
      << r.err;
  EXPECT_FALSE(std::ifstream(out).good());
}

TEST(HolepunchMechanisms, ATableWithoutRowsGetsNoNulls) {
  // No value of a driver is held, none is asked for either.
  const ProgramResult r = holepunch({"--quiet", "--mar", "a", "--given", "b:x=1", "--mnar", "b",
                                     "--given", "q=2", "--pattern", "a,b", "-", "-"},
                                    "a b\n");
  // The same kind of unknown value is an error with status 30 when the table has rows, as d:q=2
  // shows above.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a b\n");
}

TEST(HolepunchMechanisms, HelpShowsEveryOption) {
  const ProgramResult r = holepunch({"--help"});
  ASSERT_EQ(r.status, 0);
  for (const char* option : {"--rate", "--mar", "--mnar", "--given", "--pattern", "--keyed",
                             "--mask", "--report", "--keep-weights"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

}  // namespace
