/*
 * Checks a command line program that changes tuple weights so that the classes of a table get
 * equal or given shares. Most tests run the program as a process and compare its output, its
 * messages and its exit status. Option parsing and the frequency file reader are also called
 * in-process, where their results can be read directly; there the reader reports an error as the
 * negative of the exit status, -14 for status 14. Expected messages start with a banner whose
 * version line comes from a run without arguments, and times are removed before comparing. Tests
 * share only constant texts and helpers, so their order does not matter.
 */
#include "reweigh/reweigh.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "table/attset.h"
#include "table/tabread.h"
#include "tests/support/program_fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {

const char kUsage[] =
    "usage: reweigh [options] [-q frqfile] [-d|-h hdrfile] tabfile outfile\n"
    "balance or adapt class frequencies\n"
    "version 2.1 (2014.10.24)";
// A string built at start-up, because the lines of the general table options come from a call and
// sit in the middle of the text.
const std::string kOptions =
    "-c#      name of class attribute                (default: last attribute)\n"
    "-s#      sum of tuple weights in output table   (default: as in input)\n"
    "         (-2: lower, -1: boost, 0: shift weights)\n"
    "-q       adjust to relative frequencies in frqfile\n"
    "frqfile  file containing value/relative frequency pairs\n"
    "-R       reduce by combining equal tuples       (default: do not reduce)\n"
    "-a       align fields of output table           (default: single separator)\n" +
    table_option_lines(" \\t,") +
    "tabfile  table file to read (field names in first record)\n"
    "outfile  file to write output table to\n";

// Each call is a separate process, so nothing carries over between two runs except files.
ProgramResult reweigh(std::vector<std::string> args, const std::string& input = "") {
  return run_named(REWEIGH_BIN, "reweigh", std::move(args), input);
}

// The banner as written before any message: description and version line with its notice.
std::string banner() {
  // Calling the program without arguments yields the version line, so its notice is not repeated
  // in the tests. Each use of the banner costs one more run.
  return "reweigh - balance or adapt class frequencies\n" + version_line_of(reweigh({}).out);
}

// Parses a command line in-process; words exclude the program name.
struct Parsed : ParsedCommandLine<ReweighOptions> {
  // The parsing is done by the time the object exists. Tests look at code first, since the options
  // are meaningful only when it is 0.
  explicit Parsed(std::vector<std::string> words)
      : ParsedCommandLine("reweigh", reweigh_parse, std::move(words)) {}
};

TEST(ReweighCommandLine, NoArgumentsPrintsUsage) { expect_usage(reweigh({}), kUsage, kOptions); }

// The cases also fix the order of the checks: "-snan a" fails for the number of files (8) and not
// for the sum (22), and a bad sum comes before a bad null character. In "-Rm" the R is accepted
// and the m is the unknown letter. "-s 4" leaves the 4 as a third file name, because -s reads only
// the rest of its own word. 1e39 is a valid double but beyond the largest float, about 3.4e38.
TEST(ReweighCommandLine, ErrorsWithMessagesAndStatus) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
    int status;
  } cases[] = {
      {{"-x"}, "unknown option -x", 6},
      {{"-i", "a", "b"}, "unknown option -i", 6},
      {{"-Rm", "a", "b"}, "unknown option -m", 6},
      {{"-p50", "a", "b"}, "unknown option -p", 6},
      {{"a", "b", "-c"}, "missing option argument", 7},
      {{"a", "-q"}, "missing option argument", 7},
      {{"a", "b", "c"}, "wrong number of arguments", 8},
      {{"a"}, "wrong number of arguments", 8},
      {{"-h", "-", "-", "out"}, "double assignment of standard input", 5},
      // An empty frequency file name is the standard input as well.
      {{"-q", "", "-", "out"}, "double assignment of standard input", 5},
      {{"-q", "", "", "out"}, "double assignment of standard input", 5},
      {{"-q", "", "-h", "-", "in", "out"}, "double assignment of standard input", 5},
      // A weight sum must be a finite float; it is checked after the other checks.
      {{"-snan", "a", "b"}, "invalid weight sum nan", 22},
      {{"-sinf", "a", "b"}, "invalid weight sum inf", 22},
      {{"-s-inf", "a", "b"}, "invalid weight sum -inf", 22},
      {{"-s1e39", "a", "b"}, "invalid weight sum 1e+39", 22},
      {{"-s-3.5e38", "a", "b"}, "invalid weight sum -3.5e+38", 22},
      {{"-snan", "a"}, "wrong number of arguments", 8},
      {{"-s", "4", "a", "b"},
       "wrong number of arguments (the number of -s follows the letter: -s4)",
       8},
      // Null value characters of which none can be written; checked after the weight sum.
      {{"-u#", "a", "b"}, "no null value character of '#' can be written", 23},
      {{"-u,", "-snan", "a", "b"}, "invalid weight sum nan", 22},
  };
  for (const Case& c : cases) {
    ProgramResult r = reweigh(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    // The whole error output is compared, so a second message or a progress line would fail too.
    EXPECT_EQ(r.err, banner() + "\nreweigh: " + c.message + "\n") << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

// The number ends at the first character that cannot belong to it, and the rest of the word is
// read as further option letters: "-s-1.5R" gives -1.5 and sets reduce. Without digits, as in
// "-sR", the sum is 0. 3.4e38 is just below the float limit and still accepted.
TEST(ReweighCommandLine, WeightSumReadFromTheRestOfTheWord) {
  struct Case {
    const char* word;
    double sum;
    bool reduce;
  } cases[] = {{"-s-1", -1, false}, {"-sR", 0, true},       {"-s-1.5R", -1.5, true},
               {"-s", 0, false},    {"-s2e3", 2000, false}, {"-s3.4e38", 3.4e38, false},
               {"-s-2", -2, false}};
  for (const Case& c : cases) {
    Parsed p({c.word, "in", "out"});
    ASSERT_EQ(p.code, 0) << c.word << ": " << p.failure.text;
    EXPECT_EQ(p.options.weightSum, c.sum) << c.word;
    EXPECT_EQ(p.options.reduce, c.reduce) << c.word;
  }
}

TEST(ReweighCommandLine, NamesAndFiles) {
  // Options may stand between the file names, an argument may be joined to its letter or follow as
  // the next word, and "-aw" sets two flags at once.
  Parsed p({"-cclass", "-q", "-", "-h", "-", "in", "-aw", "out"});
  ASSERT_EQ(p.code, 0) << p.failure.text;
  EXPECT_STREQ(p.options.classColumn, "class");
  EXPECT_STREQ(p.options.frequencyFile, "-");  // taken as given
  EXPECT_STREQ(p.options.table.header, "");    // "-" is the standard input
  EXPECT_STREQ(p.options.table.input, "in");
  EXPECT_STREQ(p.options.table.output, "out");
  EXPECT_TRUE(p.options.table.align);
  EXPECT_TRUE(p.options.table.noHeader);

  Parsed defaults({"-", "-"});
  ASSERT_EQ(defaults.code, 0);
  // A null pointer means not given. It has to stay distinct from an empty string, which for a file
  // means the standard input.
  EXPECT_EQ(defaults.options.classColumn, nullptr);
  EXPECT_EQ(defaults.options.frequencyFile, nullptr);
  EXPECT_EQ(defaults.options.weightSum, 0);
  EXPECT_FALSE(defaults.options.reduce);
  EXPECT_STREQ(defaults.options.table.input, "");

  Parsed empty({"-q", "", "-c", "-R", "in", "out"});
  ASSERT_EQ(empty.code, 0);
  EXPECT_STREQ(empty.options.frequencyFile, "");
  // The word after -c is its argument even if it looks like an option, so reduce must stay false.
  EXPECT_STREQ(empty.options.classColumn, "-R");
  EXPECT_FALSE(empty.options.reduce);
}

}  // namespace

namespace {

// The frequency file reader on text, for a class column with the values a, b, c.
struct Frequencies {
  // -1 marks a value without a record in the file. A frequency cannot be negative, so it cannot be
  // confused with a given 0.
  double frqs[3] = {-1, -1, -1};
  CliFailure failure;
  // The number of pairs read, or a negative error code; failure then holds the message.
  int result;
  // Does the whole read in the constructor and releases the reader and the attribute at its end,
  // so the tests look only at frqs, result and failure. Without quotes the reader keeps its
  // default characters.
  explicit Frequencies(const std::string& text, const char* quotes = nullptr) {
    Attribute* att = att_create("class", AttributeType::Nominal);
    for (const char* v : {"a", "b", "c"}) att_valadd(att, v, nullptr);
    TableReader* reader = trd_create();
    if (quotes) trd_chars(reader, CharClass::Quote, quotes);
    // The text is opened read-only, so the cast does not lead to writes into the constant string.
    // It must outlive the stream, which it does as the caller's argument.
    std::FILE* stream = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    // The name given here is the one that starts the positions in the messages, as in "frq:2(1)".
    EXPECT_EQ(trd_open(reader, stream, "frq"), 0);
    result = reweigh_read_frequencies(reader, att, frqs, &failure);
    trd_delete(reader, 1);
    att_delete(att);
  }
};

// Blank lines, comments and a record with a null value are skipped and not counted. "a," has an
// empty second field and gives 0, whereas "a" alone lacks the field and is an error in the next
// test. Values may come in another order than in the column, as frqs is indexed by value and not
// by record.
TEST(ReweighFrequencies, Pairs) {
  struct Case {
    const char* text;
    int pairs;
    double a, b, c;
  } cases[] = {
      {"a 2\nb 1\n", 2, 2, 1, -1},
      {"\n  \n# comment\na 2\n\n? \nc 0.5\n# end\n", 2, 2, -1, 0.5},  // skipped records
      {"a,\n", 1, 0, -1, -1},                                         // empty: 0
      {"b 1e3", 1, -1, 1000, -1},                                     // no final newline
      {"c 0\nb 3\na 1\n", 3, 1, 3, 0},
      {"", 0, -1, -1, -1},
  };
  for (const Case& c : cases) {
    Frequencies f(c.text);
    EXPECT_EQ(f.result, c.pairs) << c.text << f.failure.text;
    EXPECT_EQ(f.frqs[0], c.a) << c.text;
    EXPECT_EQ(f.frqs[1], c.b) << c.text;
    EXPECT_EQ(f.frqs[2], c.c) << c.text;
  }
}

TEST(ReweighFrequencies, ErrorsArePositioned) {
  struct Case {
    const char* text;
    int code;
    const char* message;
    const char* quotes = nullptr;
  } cases[] = {
      {"a 2\na 3\n", -14, "frq:2(1): duplicate attribute value 'a'"},
      {"a\n", -12, "frq:1(1): attribute value expected"},
      {", 2\n", -12,
       "frq:1(1): attribute value expected (the first line looks like a header line: a "
       "frequency file holds value and frequency pairs only; remove it, e.g. with tail -n +2)"},
      {"colour count\nb 2\n", -13,
       "frq:1(1): unknown attribute value 'colour' (the first line looks like a header line: "
       "a frequency file holds value and frequency pairs only; remove it, e.g. with tail -n "
       "+2)"},
      {"b 2\nc count\n", -16, "frq:2(2): invalid number count"},
      {"a 2\n\nb", -12, "frq:3(1): attribute value expected"},
      {"a 2 x\n", -11, "frq:1(2): wrong number of fields/columns"},
      {"b 2,\n", -11, "frq:1(2): wrong number of fields/columns"},
      {"a -1\n", -16, "frq:1(2): invalid number -1"},
      {"a 1x\n", -16, "frq:1(2): invalid number 1x"},
      {"a nan\n", -16, "frq:1(2): invalid number nan"},
      {"a inf\n", -16, "frq:1(2): invalid number inf"},
      {"a 1e999\n", -16, "frq:1(2): invalid number 1e999"},
      {"# c\nb 1\nz 1\n", -13, "frq:3(1): unknown attribute value 'z'"},
      // Quoted fields that do not read, as in a table (statuses 25 and 26).
      {"a 1\n\"b 2\n", -25, "frq:2(1): quote not closed before the end of the input", "\""},
      {"a 1\n\"b\"x 2\n", -26, "frq:2(1): text after the closing quote of 'b'", "\""},
      {"\"b\" \"2\"\n", 1, "", "\""},
  };
  for (const Case& c : cases) {
    Frequencies f(c.text, c.quotes);
    // The code and the text are checked separately, as a right message with a wrong code would
    // give the program a wrong exit status.
    EXPECT_EQ(f.result, c.code) << c.text;
    EXPECT_STREQ(f.failure.text, c.message) << c.text;
  }
}

const char kClasses[] = "x c\n1 a\n2 a\n3 a\n4 b\n5 b\n";  // a: 3, b: 2

TEST(ReweighRun, Balancing) {
  struct Case {
    const char* sum;
    const char* a;  // new weight of each a tuple, then of each b tuple
    const char* b;
    const char* total;  // shown in the summary
  } cases[] = {
      {"-s0", "0.833333", "1.25", ""},                                // the total stays
      {"-s10", "1.66667", "2.5", "/10"}, {"-s-1", "1", "1.5", "/6"},  // boost to the heavier class
      {"-s-2", "0.666667", "1", "/4"},                                // lower to the lighter class
      {"-s-1.5", "1", "2", "/7"},                                     // boost with whole factors
      {"-s-2.5", "1", "1", ""},                                       // lower with whole factors
  };
  for (const Case& c : cases) {
    ProgramResult r = reweigh({c.sum, "-", "-"}, kClasses);
    ASSERT_EQ(r.status, 0) << c.sum << r.err;
    std::string a = c.a, b = c.b;
    EXPECT_EQ(r.out,
              "x c #\n1 a " + a + "\n2 a " + a + "\n3 a " + a + "\n4 b " + b + "\n5 b " + b + "\n")
        << c.sum;
    // Comparing the complete error output also fixes the order of the steps: read, balance, write.
    EXPECT_EQ(untimed(r.err), banner() + "\nreading <stdin> ... [2 attribute(s), 5 tuple(s)] " +
                                  "done [t].\nbalancing class frequencies ... [2 class(es)] " +
                                  "done [t].\nwriting <stdout> ... [2 attribute(s), 5" + c.total +
                                  " tuple(s)] done [t].\n")
        << c.sum;
  }
}

// Weight sums in double: reducing 1000 rows of 0.1 gives 100 (not 99.9991), as without -R;
// whole-number weights are written with all their digits; whole factors that become 0 are
// named in a warning.
TEST(ReweighRun, WeightsKeepTheirCounts) {
  // A thousand floats of 0.1 would drift from 100 if summed in float. Class B is boosted to the
  // sum of A, so a wrong sum would show in its weight as well.
  std::string tenths = "x c w\n";
  for (int i = 0; i < 1000; ++i) tenths += "a A 0.1\n";
  tenths += "b B 1\n";
  ProgramResult r = reweigh({"-n", "-R", "-s-1", "-", "-"}, tenths);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x c #\na A 100\nb B 100\n");
  r = reweigh({"-n", "-s-1", "-", "-"}, tenths);
  ASSERT_EQ(r.status, 0) << r.err;
  // The last 9 characters are the whole final line with the line breaks around it.
  EXPECT_EQ(r.out.substr(r.out.size() - 9), "\nb B 100\n");

  // Class b is lowered to the 1234567 of class a. With the usual six digits that weight would not
  // be written exactly.
  r = reweigh({"-n", "-s-2", "-", "-"}, "x c w\n1 a 1234567\n2 b 16777216\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x c #\n1 a 1234567\n2 b 1234567\n");

  // The lightest class, b, has one tuple, so the factor of each class is 1 divided by its number
  // of tuples.
  std::string lower = "x c\n";
  for (int i = 0; i < 10; ++i) lower += "1 a\n";
  lower += "2 b\n3 c\n3 c\n3 c\n3 c\n3 c\n3 c\n";  // factors 0.1 -> 0, 1, 1/6 -> 0
  r = reweigh({"-s-2.5", "-", "-"}, lower);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n1 a 0\n2 b 1\n3 c 0\n"), std::string::npos) << r.out;
  // The warning must stand between the balancing and the writing line and name only the classes
  // that lost all their weight, so b is not in it.
  EXPECT_NE(untimed(r.err).find("balancing class frequencies ... [3 class(es)] done [t].\n"
                                "warning: whole class factor 0 (all weights 0) for class(es) a, "
                                "c\nwriting"),
            std::string::npos)
      << r.err;
  r = reweigh({"-s-2", "-", "-"}, lower);  // no whole factors: no warning
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

// Reading counts the pairs in the file (2), balancing the classes of the table (3), so the two
// numbers in the messages differ. c is not in the file and takes part with frequency 1.
TEST(ReweighRun, FrequencyFile) {
  TempDir dir;
  std::string in = dir.write("in.tab", "x c\n1 a\n2 b\n3 c\n4 c\n");
  std::string frq = dir.write("frq", "a 2\n# b once\nb 1\n");
  ProgramResult r = reweigh({"-q", frq, in, "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Frequencies 2, 1 and 1 (c not given) share the total 4.
  EXPECT_EQ(r.out, "x c #\n1 a 2\n2 b 1\n3 c 0.5\n4 c 0.5\n");
  EXPECT_EQ(untimed(r.err), banner() + "\nreading " + in + " ... [2 attribute(s), 4 tuple(s)] " +
                                "done [t].\nreading " + frq + " ... [2 class(es)] done [t].\n" +
                                "balancing class frequencies ... [3 class(es)] done [t].\n" +
                                "writing <stdout> ... [2 attribute(s), 4 tuple(s)] done [t].\n");

  // Frequency 0 removes all weight from a. The total 4 is shared by b and c, each with the default
  // 1: 2 for the b tuple and 1 for each of the two c tuples.
  r = reweigh({"-q", dir.write("zero", "a,\n"), in, "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "x c #\n1 a 0\n2 b 2\n3 c 1\n4 c 1\n");

  // Errors of form are found after the table's header, before its records are read; those of
  // values when the file is read after the table.
  struct Case {
    const char* text;
    const char* message;  // after the file name
    int status;
    // An early error interrupts the line that reports reading the table, so neither its counts nor
    // a line for the frequency file appear. That needs no knowledge of the values in the table,
    // while an unknown or repeated value does.
    bool early;
  } cases[] = {
      {"a 2\na 3\n", ":2(1): duplicate attribute value 'a'", 14, false},
      {"d 1\n", ":1(1): unknown attribute value 'd'", 13, false},
      {"a\n", ":1(1): attribute value expected", 12, true},
      {"a 2 x\n", ":1(2): wrong number of fields/columns", 11, true},
      {"a 1e999\n", ":1(2): invalid number 1e999", 16, true},
      {"class,count\na 1\n",
       ":1(2): invalid number count (the first line looks like a header line: a frequency file "
       "holds value and frequency pairs only; remove it, e.g. with tail -n +2)",
       16, true},
  };
  for (const Case& c : cases) {
    std::string bad = dir.write("bad", c.text);
    r = reweigh({"-q", bad, in, "-"});
    EXPECT_EQ(r.status, c.status) << c.text;
    const std::string read =
        c.early ? "\n" : "[2 attribute(s), 4 tuple(s)] done [t].\nreading " + bad + " ... \n";
    EXPECT_EQ(untimed(r.err),
              banner() + "\nreading " + in + " ... " + read + "reweigh: " + bad + c.message + "\n")
        << c.text;
    // The error comes before any output, so not even a header has been written.
    EXPECT_EQ(r.out, "");
  }
  // Status 2 is for a file that cannot be opened, and the message carries the reason given by the
  // system.
  std::string missing = dir.file("missing");
  r = reweigh({"-q", missing, in, "-"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("\nreweigh: cannot open file " + missing + " (No such file or directory)\n"),
            std::string::npos);
}

// The input always comes from the standard input. -R merges the two equal tuples and so writes 2
// tuples with total 3, shown as 2/3. With -n the weights 3 and 1 become 2 each, shown as 2/4. -d
// numbers the columns, and -h takes their names from a file. For "-u," followed by "*" the comma
// is a separator, so a null is written as "*".
TEST(ReweighRun, TableOptions) {
  TempDir dir;
  std::string header = dir.write("names", "x c\n");
  struct Case {
    std::vector<std::string> options;
    const char* input;
    const char* output;
    const char* summary;  // tuples (and total) written
  } cases[] = {
      {{"-w"}, "x c\n1 a\n2 b\n2 b\n", "1 a 1.5\n2 b 0.75\n2 b 0.75\n", "3"},
      {{"-R"}, "x c\n2 b\n1 a\n2 b\n", "x c #\n2 b 1.5\n1 a 1.5\n", "2/3"},  // by value ids
      {{"-cx"}, "x c\n1 a\n2 b\n2 a\n", "x c #\n1 a 1.5\n2 b 0.75\n2 a 0.75\n", "3"},
      {{"-n"}, "x c w\n1 a 3\n2 b 1\n", "x c #\n1 a 2\n2 b 2\n", "2/4"},
      {{"-d"}, "1 a\n2 b\n2 b\n", "1 2 #\n1 a 1.5\n2 b 0.75\n2 b 0.75\n", "3"},
      {{"-h", header}, "1 a\n2 b\n2 b\n", "x c #\n1 a 1.5\n2 b 0.75\n2 b 0.75\n", "3"},
      {{"-a"}, "xx c\n1 a\n2 bbb\n", "xx c   #\n1  a   1\n2  bbb 1\n", "2"},
      // A null value as the first -u character that reads back as null.
      {{"-u,*"}, "x c\n* a\n2 a\n", "x c #\n* a 1\n2 a 1\n", "2"},
  };
  // The two file arguments are added last, so the options stay free of them and the summary always
  // names the standard output.
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-", "-"});
    ProgramResult r = reweigh(args, c.input);
    ASSERT_EQ(r.status, 0) << c.options[0] << r.err;
    EXPECT_EQ(r.out, c.output) << c.options[0];
    std::string last = "writing <stdout> ... [2 attribute(s), " + std::string(c.summary) +
                       " tuple(s)] done [t].\n";
    std::string err = untimed(r.err);
    // Only the end of the messages is compared. The minimum keeps the subtraction of unsigned
    // sizes from wrapping around when the error output is shorter than the expected line.
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), last.size())), last) << c.options[0];
  }
}

// An unknown class column lists the columns there are and suggests a close name, also when only
// the case differs; an empty table has none to list. Two weights of 3e38 are valid floats, but
// their sum 6e38 is not, so combining fails. In the last case ten such tuples sum to 3e39, and the
// single b tuple would need half of it, 1.5e39.
TEST(ReweighRun, Errors) {
  struct Case {
    std::vector<std::string> args;
    const char* input;
    const char* tail;
    int status;
  } cases[] = {
      {{"-czz", "-", "-"},
       kClasses,
       "\nreweigh: unknown class attribute 'zz' (columns: 'x', 'c')\n",
       10},
      {{"-cX", "-", "-"},
       kClasses,
       "\nreweigh: unknown class attribute 'X' (did you mean 'x'? columns: 'x', 'c')\n",
       10},
      {{"-", "-"}, "", "\nreweigh: no (class) attribute found\n", 9},
      {{"-cx", "-", "-"}, "", "\nreweigh: unknown class attribute 'x'\n", 10},
      {{"-cpirce", "-", "-"},
       "city price\nx 1\n",
       "\nreweigh: unknown class attribute 'pirce' (did you mean 'price'? columns: 'city', "
       "'price')\n",
       10},
      {{"-n", "-", "-"}, "x c w\n1 a -1\n", "\nreweigh: <stdin>:2(3): invalid attribute value", 20},
      // A weight made null is shown as written.
      {{"-n", "--null", "NA", "-", "-"},
       "x c w\n1 a NA \n",
       "\nreweigh: <stdin>:2(3): invalid attribute value 'NA'\n",
       20},
      {{"-n", "-d", "-", "-"},
       "1 a ?*\n",
       "\nreweigh: <stdin>:1(3): invalid attribute value '?*'\n",
       20},
      {{"-", "-"},
       "x c\n1 a\n2\n",
       "\nreweigh: <stdin>:3(1): wrong number of fields/columns\n",
       18},
      {{"-", "/dev/full"}, kClasses, "\nreweigh: write error on file /dev/full\n", 4},
      // Weights beyond the float range after combining or balancing: nothing is written.
      {{"-n", "-R", "-", "-"},
       "x c w\na A 3e38\na A 3e38\nb B 1\n",
       "\nreweigh: combined weight out of range\n",
       24},
      {{"-n", "-", "-"},
       "x c w\na A 3e38\na A 3e38\na A 3e38\na A 3e38\na A 3e38\na A 3e38\na A 3e38\na A 3e38\n"
       "a A 3e38\na A 3e38\nb B 1e-30\n",
       "\nreweigh: balanced weight out of range\n",
       24},
  };
  for (const Case& c : cases) {
    ProgramResult r = reweigh(c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.tail;
    // The tail starts with a line break, so the message must begin a line of its own, and where it
    // ends with one, nothing may follow on that line.
    EXPECT_NE(r.err.find(c.tail), std::string::npos) << r.err;
    // A failed run must leave the standard output empty, including the case that writes to a full
    // device instead.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
