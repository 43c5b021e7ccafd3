// Tests of reweigh's resampled rows (--resample), whole weights and seeds.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_fixtures.h"
#include "tests/support/run_program.h"

using namespace tabkit;

namespace {

// Runs the program as a process of its own with input on its standard input, which a test names by
// the file argument "-". Status, output and messages come back separately.
ProgramResult reweigh(std::vector<std::string> args, const std::string& input = "") {
  return run_named(REWEIGH_BIN, "reweigh", std::move(args), input);
}

// The records of a table text (the header dropped), split into fields.
std::vector<std::vector<std::string>> records(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(text);
  std::string line;
  // The header line is read and dropped; an empty text simply gives no records.
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<std::string> r;
    // Splitting at white space skips runs of blanks, so this fits only tables without empty
    // fields.
    for (std::string f; fields >> f;) r.push_back(f);
    out.push_back(r);
  }
  return out;
}

// Rows (or, with weights, the sum of the last field) per value of field `field`.
std::map<std::string, double> totals(const std::string& text, size_t field, bool weights) {
  std::map<std::string, double> t;
  // A missing key starts at 0. A class without rows has no entry at all, so comparing whole maps
  // also finds a class that vanished or one too many.
  for (const auto& r : records(text)) t[r[field]] += weights ? std::stod(r.back()) : 1;
  return t;
}

// Classes a (6 rows), b (3), c (1 row of weight 2 read with -n) and an id per row.
const char kTable[] =
    "id c #\n1 a 1\n2 a 1\n3 a 1\n4 a 1\n5 b 1\n6 a 1\n7 b 1\n8 a 1\n9 b 1\n10 c 2\n";

// The class weights are 6, 3 and 2, as the single c row counts as two rows. Raising therefore
// writes that one row six times, and a total of 7 gives shares of 2.33 with the row left over
// going to a.
TEST(ReweighResample, ClassTotalsAreExactlyTheTargets) {
  const TempDir dir;
  const std::string table = dir.write("t.tab", kTable);
  // With the frequencies 2, 1 and 1 a total of 8 gives 4, 2 and 2. Raising shares 3 times 6 rows
  // as 9, 4.5 and 4.5, and the tie goes to b, the earlier class.
  const std::string frq = dir.write("t.frq", "a 2\nb 1\n");  // c: 1
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, double> want;
  } cases[] = {
      {{"--resample", "lower"}, {{"a", 2}, {"b", 2}, {"c", 2}}},
      {{"--resample=raise"}, {{"a", 6}, {"b", 6}, {"c", 6}}},
      {{"--resample", "total"}, {{"a", 4}, {"b", 4}, {"c", 3}}},  // 11 rows: 2 more to a and b
      {{"--resample", "7"}, {{"a", 3}, {"b", 2}, {"c", 2}}},
      {{"--resample", "8", "-q", frq}, {{"a", 4}, {"b", 2}, {"c", 2}}},
      {{"--resample", "raise", "-q", frq}, {{"a", 9}, {"b", 5}, {"c", 4}}},  // 18: 2:1:1 of 18
  };
  for (const Case& c : cases) {
    // The short and the long spelling of the seed option are both used, and the totals must not
    // depend on the seed.
    for (const char* seed : {"-S1", "-S2", "--seed=77"}) {
      std::vector<std::string> args = c.args;
      // -n makes the last field the tuple weight; without it the # column would be read as an
      // ordinary column and the c row would count once.
      args.insert(args.end(), {"-n", seed, table, "-"});
      const ProgramResult r = reweigh(args);
      // args[1] exists even for the one-word case, because -n has been appended by now.
      ASSERT_EQ(r.status, 0) << args[0] << args[1] << r.err;
      EXPECT_EQ(r.out.substr(0, 5), "id c\n");  // no weight field
      EXPECT_EQ(totals(r.out, 1, false), c.want) << args[0] << " " << args[1] << " " << seed;
    }
  }
}

TEST(ReweighResample, WholeWeightsHaveExactClassTotals) {
  struct Case {
    const char* sum;
    std::map<std::string, double> want;
  } cases[] = {{"-s0", {{"a", 4}, {"b", 4}, {"c", 3}}},
               {"-s-1", {{"a", 6}, {"b", 6}, {"c", 6}}},
               {"-s-2", {{"a", 2}, {"b", 2}, {"c", 2}}},
               {"-s100", {{"a", 34}, {"b", 33}, {"c", 33}}}};
  for (const Case& c : cases) {
    const ProgramResult r = reweigh({"--whole-weights", c.sum, "-n", "-S3", "-", "-"}, kTable);
    ASSERT_EQ(r.status, 0) << c.sum << r.err;
    EXPECT_EQ(totals(r.out, 1, true), c.want) << c.sum;
    // The totals could also come out whole from fractional weights, so each weight is checked by
    // itself for a decimal point.
    for (const auto& rec : records(r.out)) EXPECT_EQ(rec.back().find('.'), std::string::npos);
  }
}

// The same seed chooses the same rows with any number of threads; the seed a run makes for
// itself is reported and repeats the run.
TEST(ReweighResample, SeedsRepeatRunsOnAnyThreadCount) {
  // The ids are unique, so the output shows exactly which rows were chosen. x has 12000 rows, y
  // 16000 and z 32000, so lowering drops rows of y and z, and raising repeats rows of x and y.
  std::string text = "id c\n";
  for (int i = 0; i < 60000; ++i)
    text += std::to_string(i) + (i % 5 == 0 ? " x\n" : i % 3 == 0 ? " y\n" : " z\n");
  const TempDir dir;
  const std::string table = dir.write("big.tab", text);
  for (const char* mode : {"lower", "raise", "total"}) {
    const ProgramResult one = reweigh({"--threads", "1", "--resample", mode, "-S9", table, "-"});
    const ProgramResult eight = reweigh({"--threads", "8", "--resample", mode, "-S9", table, "-"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.out, eight.out) << mode;
    // The seed given is reported too, in the same place from which the made one is read below.
    EXPECT_NE(untimed(one.err).find("[3 class(es), seed 9] done"), std::string::npos) << one.err;
    const ProgramResult other = reweigh({"--resample", mode, "-S10", table, "-"});
    EXPECT_NE(one.out, other.out) << mode;
  }
  // No seed is given, so the program makes one; its value is unknown here and has to be taken from
  // the message.
  const ProgramResult fresh = reweigh({"--resample", "lower", table, "-"});
  const size_t at = fresh.err.find("seed ");
  ASSERT_NE(at, std::string::npos) << fresh.err;
  // The 5 is the length of "seed ": the digits run from there up to the closing bracket.
  const std::string seed = fresh.err.substr(at + 5, fresh.err.find(']', at) - at - 5);
  EXPECT_EQ(reweigh({"--resample", "lower", "--seed", seed, table, "-"}).out, fresh.out);
}

// Each message is searched for within the error output, so a case may give only its beginning.
// 18446744073709551616 is 2^64, one more than a 64-bit seed can hold, and 281474976710657 is 2^48
// + 1. In the last case each of the ten ids is a class of one row, which would need the weight
// 40000000, above 2^24 = 16777216.
TEST(ReweighResample, BadArgumentsWriteNothing) {
  const TempDir dir;
  const std::string table = dir.write("t.tab", kTable);
  const std::string out = dir.file("out.tab");
  struct Case {
    std::vector<std::string> args;
    const char* message;
    int status;
  } cases[] = {
      {{"--resample", "2.5"},
       "invalid argument '2.5' of option --resample (lower, raise, total or a whole number of "
       "rows)",
       7},
      {{"--resample=half"}, "invalid argument 'half' of option --resample", 7},
      {{"--resample", "0"}, "invalid argument '0' of option --resample", 7},
      {{"--resample", "lower", "-s10"}, "options -s and --resample exclude each other", 7},
      {{"--resample", "lower", "--whole-weights"},
       "options --resample and --whole-weights exclude each other",
       7},
      {{"--whole-weights", "-s2.5"},
       "invalid weight sum 2.5 (--whole-weights: a whole number)",
       22},
      {{"--resample", "lower", "-Sx"}, "invalid argument 'x' of option --seed", 7},
      {{"--seed", "-1"}, "invalid argument '-1' of option --seed", 7},
      {{"--seed", "18446744073709551616"}, "invalid argument '18446744073709551616' of option", 7},
      {{"--resample", "281474976710657"}, "invalid argument '281474976710657'", 7},
      // Raising to 2^24 and more rows per tuple cannot be whole float weights.
      {{"--whole-weights", "-s400000000", "-c", "id"}, "whole weight out of range", 24},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-n", table, out});
    const ProgramResult r = reweigh(args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The directory is shared by the cases, so no run may have created the file, not even an empty
    // one.
    EXPECT_FALSE(std::ifstream(out).good()) << c.message;
  }
}

}  // namespace
