// The long options both programs share (--csv, --tsv, --null, --threads, --quiet, --help,
// --version, --) and reweigh --classes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "holepunch/holepunch.h"
#include "reweigh/reweigh.h"
#include "tests/support/program_fixtures.h"
#include "tests/support/run_program.h"

using namespace tabkit;

namespace {

// The expected text comes from the program itself: a run without arguments prints the usage, and
// the --help output has to start with exactly that text. The option list follows it. The argument
// sets put --help before, between and after other words, and all of them must end with status 0
// and nothing on standard error.
TEST(LongOptions, HelpIsTheUsageAndTheLongOptions) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const std::string usage = run(program, {}).out;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"},
             {"-a", "--help", "-Z"},
             {"a", "--help"},
             {"-h", "-", "--help"},  // the file names stay unset: nothing checks them
             {"-h", "", "a", "--help"}}) {
      const ProgramResult help = run(program, args);
      EXPECT_EQ(help.status, 0);
      EXPECT_EQ(help.err, "");
      ASSERT_EQ(help.out.rfind(usage, 0), 0u) << help.out;
      // The newline put in front lets the first line after the usage match as well, so an option
      // counts only where it starts a line. The entry "--  " carries two blanks because a bare
      // "--" would already be found in "--csv".
      const std::string lines = "\n" + help.out.substr(usage.size());
      for (const char* option : {"--csv", "--tsv", "--null TEXT", "--threads N", "--quiet",
                                 "--help", "--version", "--  "})
        EXPECT_NE(lines.find(std::string("\n") + option), std::string::npos) << option;
      // Both sides are truth values: the line for --classes must be there for reweigh and must be
      // absent for the other program.
      EXPECT_EQ(lines.find("--classes") != std::string::npos,
                std::string(program.name) == "reweigh");
      // The default separators and the compressed formats, which the usage lines do not name.
      for (const char* note : {"blanks, tabs and commas", "bzip2", "zip archive", ".bz2"})
        EXPECT_NE(lines.find(note), std::string::npos) << note;
    }
  }
}

// The version line is taken from the usage text of the same program, so no version number has to
// be kept up to date here. The last two argument sets give -h a value and name no files, and must
// still print the line and end with status 0.
TEST(LongOptions, VersionLine) {
  for (const Program& program : kPrograms) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"-h", "", "--version"}, {"-h", "-", "--version"}}) {
      const ProgramResult version = run(program, args);
      EXPECT_EQ(version.status, 0);
      EXPECT_EQ(version.err, "");
      EXPECT_EQ(version.out, version_line_of(run(program, {}).out) + "\n");
    }
  }
}

// The status tells the kind of error: 6 for an unknown option or an argument where none is taken,
// 7 for a missing or invalid argument, 8 for a wrong number of file names, 2 for a file that
// cannot be opened. In the last case "--" turns -p5 into a file name, so the run gets as far as
// opening the input a.
TEST(LongOptions, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
    int status;
  } cases[] = {
      {{"--bogus", "a", "b"}, "unknown option --bogus", 6},
      {{"--csv=1", "a", "b"}, "unknown option --csv=1", 6},
      {{"--Help", "a", "b"}, "unknown option --Help", 6},
      {{"--quiet=yes", "a", "b"}, "option --quiet takes no argument", 6},
      {{"a", "b", "--threads"}, "missing option argument", 7},
      {{"a", "b", "--null"}, "missing option argument", 7},
      {{"--threads", "0", "a", "b"},
       "invalid argument '0' of option --threads (a whole number from 1 to 4096)",
       7},
      {{"--threads=x", "a", "b"},
       "invalid argument 'x' of option --threads (a whole number from 1 to 4096)",
       7},
      {{"--threads", "2x", "a", "b"},
       "invalid argument '2x' of option --threads (a whole number from 1 to 4096)",
       7},
      {{"--threads", "-3", "a", "b"},
       "invalid argument '-3' of option --threads (a whole number from 1 to 4096)",
       7},
      {{"--threads", "4097", "a", "b"},
       "invalid argument '4097' of option --threads (a whole number from 1 to 4096)",
       7},
      {{"--threads", "", "a", "b"},
       "invalid argument '' of option --threads (a whole number from 1 to 4096)",
       7},
      {{"--", "a", "b", "c"}, "wrong number of arguments", 8},
      {{"a", "--", "-p5"},
       "cannot open file a (No such file or directory)",
       2},  // -p5 is the output file
  };
  for (const Program& program : kPrograms) {
    const std::string banner = std::string(program.name) + " - ";
    for (const Case& c : cases) {
      // Each case needs at least two arguments, since args[1] is read here for the trace.
      SCOPED_TRACE(std::string(program.name) + " " + c.args[0] + " " + c.args[1]);
      const ProgramResult r = run(program, c.args);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err.rfind(banner, 0), 0u) << r.err;
      // The newline in front demands that the message has a line of its own after the banner, and
      // comparing the end of the text demands that nothing follows it.
      const std::string tail = std::string("\n") + program.name + ": " + c.message + "\n";
      // This has to stop the test on failure: with a shorter text the unsigned subtraction below
      // would wrap around and substr would throw.
      ASSERT_GE(r.err.size(), tail.size());
      EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    }
  }
}

// The output of one plain run is the reference, and the runs with --quiet, --threads and "--" must
// reproduce it byte for byte. Both forms of the thread option are used, with a separate word and
// with "=".
TEST(LongOptions, QuietThreadsAndEndOfOptions) {
  TempDir dir;
  // A copy of the fruit table under a name that looks like an option, so reading it gives the same
  // output as the plain run.
  const std::string dashed = dir.write("-x", read_file(kFruit));
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const ProgramResult plain = run(program, {"-s1", kFruit, "-"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // The same table with --quiet, --threads and through "--": only the messages differ.
    const ProgramResult quiet = run(program, {"--quiet", "-s1", kFruit, "-"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, plain.out);
    const ProgramResult threads = run(program, {"--threads", "3", "-s1", kFruit, "-"});
    EXPECT_EQ(threads.out, plain.out);
    // The number of threads may change neither the table nor the messages; both texts go through
    // untimed before they are compared.
    EXPECT_EQ(untimed(threads.err), untimed(plain.err));
    EXPECT_EQ(run(program, {"--threads=1", "-s1", kFruit, "-"}).out, plain.out);
    // A file named "-x" in the current directory.
    char here[4096];
    // The name must begin with a dash, so a path with a directory in front would not do and the
    // run has to start inside the temporary directory. The current directory belongs to the whole
    // process, so it is saved here and restored right after the run, before any check of the
    // result, or relative paths used later would resolve elsewhere.
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    // After "--" the word -x is the input file, while "-" still stands for standard output, as the
    // comparison with plain.out shows.
    const ProgramResult ended = run(program, {"-s1", "--", "-x", "-"});
    ASSERT_EQ(::chdir(here), 0);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.out, plain.out);
    // Errors are still printed, without the line end that closes a progress line.
    const ProgramResult failed = run(program, {"--quiet", "nofile", "-"});
    EXPECT_EQ(failed.status, 2);
    // The whole error text is compared, so neither a banner nor an empty line may come before the
    // message.
    EXPECT_EQ(failed.err, std::string(program.name) +
                              ": cannot open file nofile (No such file or directory)\n");
  }
}

// What the scan makes of the dialects, the letters after them and --null.
TEST(LongOptions, DialectsAndNullTexts) {
  // A null pointer in a field means that the option was not set, which differs from an empty
  // string: without options comments is null, while --csv sets it to "".
  struct Case {
    std::vector<std::string> words;
    const char* fieldSeps;
    const char* blanks;
    const char* nullValues;
    const char* comments;
    const char* quotes;
    std::vector<std::string> nullTexts;
    const char* written;  // null text written, or null for the null character rule
  } cases[] = {
      {{}, nullptr, nullptr, nullptr, nullptr, nullptr, {}, nullptr},
      {{"--csv"}, ",", "\r", "", "", "\"", {}, ""},
      {{"--tsv"}, "\t", "\r", "", "", "\"", {}, ""},
      {{"--csv", "-C#", "-f;"}, ";", "\r", "", "#", "\"", {}, ""},
      {{"-f;", "--csv"}, ",", "\r", "", "", "\"", {}, ""},  // the dialect sets them all
      {{"--csv", "-u?"}, ",", "\r", "?", "", "\"", {}, nullptr},
      {{"--csv", "--null", "NA", "--null="}, ",", "\r", "", "", "\"", {"NA", ""}, "NA"},
      {{"--null=", "--tsv", "-u", "?"}, "\t", "\r", "?", "", "\"", {""}, ""},
      {{"--null", "-", "-b", " "}, nullptr, " ", nullptr, nullptr, nullptr, {"-"}, "-"},
  };
  // Compares contents when both pointers are set. Otherwise the pointers themselves are compared,
  // so null equals null but does not equal "".
  const auto same = [](const char* a, const char* b) {
    return a && b ? std::string(a) == b : a == b;
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"in", "out"});
    // The parser is called directly, without running a program. Each case gets the two file names
    // appended, so the words in the table hold options alone.
    const ParsedCommandLine<HolepunchOptions> parsed("holepunch", holepunch_parse, words);
    SCOPED_TRACE(::testing::PrintToString(words));
    ASSERT_EQ(parsed.code, 0) << parsed.failure.text;
    const CliTableOptions& t = parsed.options.table;
    EXPECT_TRUE(same(t.fieldSeps, c.fieldSeps));
    EXPECT_TRUE(same(t.blanks, c.blanks));
    EXPECT_TRUE(same(t.nullValues, c.nullValues));
    EXPECT_TRUE(same(t.comments, c.comments));
    EXPECT_TRUE(same(t.quotes, c.quotes));
    // The texts must be kept in the order given: "--null NA --null=" yields "NA" and then "".
    EXPECT_EQ(std::vector<std::string>(t.nullTexts.names, t.nullTexts.names + t.nullTexts.count),
              c.nullTexts);
    // The first --null text is the one written, even if -u is given too. With a dialect and no
    // --null it is the empty text, unless -u names null characters: "--csv -u?" gives a null
    // pointer.
    EXPECT_TRUE(same(cli_null_text(t), c.written));
    EXPECT_EQ(std::string(t.input) + "|" + t.output, "in|out");
  }
}

// The rows of the --classes table: name, then the five numbers.
struct ClassRow {
  std::string name;
  int tuples;
  // before and after are sums of weights, the two shares are percentages.
  double before, after, shareBefore, shareAfter;
};
// Reads the rows between the heading and the "writing " line, or up to the end of the text if
// there is no such line. The search needs a newline before "class ", so a text that begins with
// the table must be passed with one in front.
std::vector<ClassRow> class_rows(const std::string& err) {
  std::vector<ClassRow> rows;
  std::istringstream lines(err.substr(err.find("\nclass ") + 1));
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line) && line.rfind("writing ", 0) != 0) {
    ClassRow row;
    std::istringstream cells(line);
    char percent;
    // Reading a number stops at the percent sign, which has to be taken out before the next number
    // can be read. The sign after the last share is left unread.
    cells >> row.name >> row.tuples >> row.before >> row.after >> row.shareBefore >> percent >>
        row.shareAfter;
    EXPECT_TRUE(cells) << line;
    rows.push_back(row);
  }
  return rows;
}

TEST(ReweighClasses, BeforeAndAfterBalancing) {
  TempDir dir;
  // Skewed: 6 a of weight 1, 1 b of weight 10, 3 c of weight 1, a null class of weight 2.
  const std::string skewed = dir.write("skewed.tab",
                                       "x cls w\n1 a 1\n2 a 1\n3 a 1\n4 a 1\n5 a 1\n6 a 1\n"
                                       "7 b 10\n8 c 1\n9 c 1\n1 c 1\n2 ? 2\n");
  const std::string skewedUnweighted =
      dir.write("plain.tab", "x cls\n1 a\n2 a\n3 a\n4 a\n5 a\n6 a\n7 b\n8 c\n9 c\n1 c\n");
  const std::string frequencies = dir.write("f.frq", "c 1\nb 3\n");
  // The rows come in the order in which the classes first appear in the table, but classes listed
  // in a frequency file go first in the order of that file: "c 1, b 3" gives c, b and then a.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> order;  // class names in order, "total" last
    std::vector<int> tuples;
    std::vector<double> before;
  } cases[] = {
      {{kFruit},
       {"cherry", "apple", "melon", "plum", "pear", "total"},
       {3, 6, 4, 3, 4, 20},
       {3, 6, 4, 3, 4, 20}},
      {{"-n", skewed}, {"a", "b", "c", "(null)", "total"}, {6, 1, 3, 1, 11}, {6, 10, 3, 2, 21}},
      {{"-q", frequencies, "-s100", skewedUnweighted},
       {"c", "b", "a", "total"},
       {3, 1, 6, 10},
       {3, 1, 6, 10}},
      {{"-R", "-s-1", skewedUnweighted}, {"a", "b", "c", "total"}, {6, 1, 3, 10}, {6, 1, 3, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--classes");
    args.push_back("-");
    const ProgramResult r = run(kPrograms[1], args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<ClassRow> rows = class_rows(r.err);
    // The loop below indexes the expected lists by row, so a different number of rows must end the
    // test here.
    ASSERT_EQ(rows.size(), c.order.size()) << r.err;
    // The written total: the weights in the last field of the output.
    double written = 0;
    // The first line holds the column names and is skipped; in the others the weight is what
    // follows the last blank.
    std::istringstream out(r.out);
    std::string line;
    std::getline(out, line);
    while (std::getline(out, line)) written += std::stod(line.substr(line.rfind(' ') + 1));
    double after = 0, shareBefore = 0, shareAfter = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].name, c.order[i]);
      EXPECT_EQ(rows[i].tuples, c.tuples[i]);
      EXPECT_DOUBLE_EQ(rows[i].before, c.before[i]);
      // The last row is the total. Its name, count and weight before are checked above, but it
      // must stay out of the sums it is compared with.
      if (i + 1 == rows.size()) break;
      after += rows[i].after;
      shareBefore += rows[i].shareBefore;
      shareAfter += rows[i].shareAfter;
    }
    const ClassRow& total = rows.back();
    // The numbers were read back from printed text, so the sums are compared with a tolerance
    // relative to their size.
    EXPECT_NEAR(after, total.after, 1e-4 * total.after);
    EXPECT_NEAR(total.after, written, 1e-4 * written);
    EXPECT_NEAR(shareBefore, 100, 0.05);
    EXPECT_NEAR(shareAfter, 100, 0.05);
    EXPECT_EQ(total.shareAfter, 100);
    // The columns are aligned: every line of the table as long as the heading.
    const std::size_t heading = r.err.find("\nclass ") + 1;
    const std::size_t width = r.err.find('\n', heading) - heading;
    std::istringstream table(r.err.substr(heading));
    // One line more than there are rows, because the heading is read again as the first line.
    for (std::size_t i = 0; i <= rows.size() && std::getline(table, line); ++i)
      EXPECT_EQ(line.size(), width) << line;
  }
  // --quiet keeps the table, which was asked for, and drops the rest.
  const ProgramResult quiet = run(kPrograms[1], {"--quiet", "--classes", kFruit, "-"});
  // With --quiet the table is the first thing on standard error, so no newline comes before it and
  // the next check adds one for class_rows. It finds five classes and the total.
  EXPECT_EQ(quiet.err.rfind("class ", 0), 0u) << quiet.err;
  EXPECT_EQ(class_rows("\n" + quiet.err).size(), 6u);
  // Without the option no table.
  const ProgramResult plain = run(kPrograms[1], {kFruit, "-"});
  EXPECT_EQ(plain.err.find("\nclass "), std::string::npos);
}

// With the default of 1 for a the frequencies add up to 3 + 1 + 1 = 5, so b gets 3/5 = 60 percent
// and c and a get 20 each. That c has two rows does not raise its share.
TEST(ReweighClasses, ClassesWithFrequenciesBalanced) {
  // The frequency file gives 3 b to 1 c: the after shares follow it (a defaults to 1).
  TempDir dir;
  const std::string table = dir.write("t.tab", "x cls\n1 a\n2 b\n3 c\n4 c\n");
  const std::string frequencies = dir.write("f.frq", "b 3\nc 1\n");
  const ProgramResult r = run(kPrograms[1], {"--classes", "-q", frequencies, table, "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<ClassRow> rows = class_rows(r.err);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].name, "b");
  EXPECT_NEAR(rows[0].shareAfter, 60, 0.01);
  EXPECT_EQ(rows[1].name, "c");
  EXPECT_NEAR(rows[1].shareAfter, 20, 0.01);
  EXPECT_EQ(rows[2].name, "a");
  EXPECT_NEAR(rows[2].shareAfter, 20, 0.01);
}

}  // namespace
