#include "holepunch/holepunch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/program_fixtures.h"
#include "tests/support/run_program.h"
#include "util/arrays.h"
#include "util/random.h"

using namespace tabkit;

namespace {

const char kUsage[] =
    "usage: holepunch [options] infile outfile\n"
    "insert null values into a table\n"
    "version 2.1 (2014.10.24)";
const std::string kOptions =
    "-i#      name of attribute to include (multiple attributes possible)\n"
    "-x#      name of attribute to exclude (multiple attributes possible)\n"
    "-p#      percentage of null values to insert    (default: 10%)\n"
    "-s#      seed value for random number generator (default: time)\n"
    "-m       conserve memory (may slow down operation)\n"
    "-a       align fields in output table           (default: do not align)\n" +
    table_option_lines(" \\t") +
    "infile   table file to read (field names in first record)\n"
    "outfile  table file to write\n";

ProgramResult holepunch(std::vector<std::string> args, const std::string& input = "") {
  return run_named(HOLEPUNCH_BIN, "holepunch", std::move(args), input);
}

// The version line of the banner, notice included, as the usage text shows it.
std::string version_line() { return version_line_of(holepunch({}).out); }

// What the program writes to stderr before a command line error, and the error line.
std::string failure_text(const std::string& message) {
  return "holepunch - insert null values into a table\n" + version_line() +
         "\nholepunch: " + message + "\n";
}

// The banner line ended after the checks, as every run starts on stderr.
std::string banner() {
  return "holepunch - insert null values into a table\n" + version_line() + "\n";
}

// The progress messages of a run that reads a table of n columns and t tuples from in, nulls z
// cells and writes to out.
std::string progress(const std::string& in, const std::string& out, const std::string& shape,
                     size_t z) {
  return banner() + "reading " + in + " ... [" + shape + " tuple(s)] done [t].\n" +
         "inserting null values ... [" + std::to_string(z) + " value(s)] done [t].\n" + "writing " +
         out + " ... [" + shape + " tuple(s)] done [t].\n";
}

// A table of distinct values: header c1 .. cn, cell (r, c) is "v<r>_<c>".
std::string grid(int columns, int rows) {
  std::string text;
  for (int c = 1; c <= columns; ++c) text += (c > 1 ? " c" : "c") + std::to_string(c);
  text += "\n";
  for (int r = 0; r < rows; ++r) {
    for (int c = 1; c <= columns; ++c)
      text += (c > 1 ? " v" : "v") + std::to_string(r) + "_" + std::to_string(c);
    text += "\n";
  }
  return text;
}

using Cells = std::vector<std::vector<std::string>>;
Cells cells(const std::string& text) { return words_by_line(text); }

// The positions (row, column) of the "?" cells; every other cell must be as in the input.
std::set<std::pair<int, int>> holes(const std::string& input, const std::string& output) {
  Cells in = cells(input), out = cells(output);
  std::set<std::pair<int, int>> found;
  EXPECT_EQ(in.size(), out.size());
  for (size_t r = 0; r < in.size() && r < out.size(); ++r) {
    EXPECT_EQ(in[r].size(), out[r].size()) << "row " << r;
    for (size_t c = 0; c < in[r].size() && c < out[r].size(); ++c) {
      if (out[r][c] == "?")
        found.insert({static_cast<int>(r), static_cast<int>(c)});
      else
        EXPECT_EQ(out[r][c], in[r][c]) << "row " << r << " column " << c;
    }
  }
  return found;
}

// Parses a command line in-process; words exclude the program name.
struct Parsed : ParsedCommandLine<HolepunchOptions> {
  explicit Parsed(std::vector<std::string> words)
      : ParsedCommandLine("holepunch", holepunch_parse, std::move(words)) {}
  // The names of -i or -x, in order.
  std::vector<std::string> names() const {
    return {options.columns.names, options.columns.names + options.columns.count};
  }
};

TEST(HolepunchCommandLine, NoArgumentsPrintsUsage) {
  expect_usage(holepunch({}), kUsage, kOptions);
}

TEST(HolepunchCommandLine, ErrorsWithMessagesAndStatus) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
    int status;
  } cases[] = {
      {{"-q"}, "unknown option -q", 6},
      {{"-amq", "a", "b"}, "unknown option -q", 6},
      {{"a", "b", "c", "-q"}, "wrong number of arguments", 8},  // the third name fails at once
      {{"a", "b", "c"}, "wrong number of arguments", 8},
      {{"a"}, "wrong number of arguments", 8},
      {{"-", "-p50"}, "wrong number of arguments", 8},
      {{"a", "b", "-h"}, "missing option argument", 7},
      {{"a", "-i"}, "missing option argument", 7},  // a pending option is reported first
      {{"-ia", "-xb", "a", "b"}, "both include and exclude used", 10},
      {{"-x", "a", "b", "-i"}, "both include and exclude used", 10},  // at the letter
      {{"-p101", "a", "b"}, "invalid percentage 101", 9},
      {{"-p-1", "a", "b"}, "invalid percentage -1", 9},
      {{"-pnan", "a", "b"}, "invalid percentage nan", 9},
      {{"-p100.5", "a", "b"}, "invalid percentage 100.5", 9},
      {{"-p200", "a"}, "wrong number of arguments", 8},  // the count is checked first
      {{"-h", "-", "-", "out"}, "double assignment of standard input", 5},
      {{"-h", "", "", "out"}, "double assignment of standard input", 5},
      {{"-h-", "-p200", "-", "out"}, "invalid percentage 200", 9},
      // Null value characters of which none reads back as null when written.
      {{"-u#", "a", "b"}, "no null value character of '#' can be written", 23},
      {{"-u", "\\t \\n\\r", "a", "b"},
       "no null value character of '\\t \\n\\r' can be written",
       23},
      {{"-u\\0", "a", "b"}, "no null value character of '\\0' can be written", 23},
      {{"-u\t", "a", "b"}, "no null value character of '\\x09' can be written", 23},
      {{"-f;", "-u;", "a", "b"}, "no null value character of ';' can be written", 23},
      {{"-b_", "-C%", "-u_%", "a", "b"}, "no null value character of '_%' can be written", 23},
      {{"-u#", "a"}, "wrong number of arguments", 8},  // checked last
      // A space between the letter and its number: the number became a file name.
      {{"-p", "25", "a", "b"},
       "wrong number of arguments (the number of -p follows the letter: -p25)",
       8},
      {{"-s", "42", "-p", "5", "a", "b"},
       "wrong number of arguments (the number of -s follows the letter: -s42)",
       8},
      {{"-s", "x", "a", "b"}, "wrong number of arguments", 8},
      {{"-p", "25", "a"},
       "cannot open file 25 (No such file or directory; the number of -p follows the letter: "
       "-p25)",
       2},
  };
  for (const Case& c : cases) {
    ProgramResult r = holepunch(c.args);
    std::string line = c.args.empty() ? "" : c.args[0];
    EXPECT_EQ(r.status, c.status) << line;
    EXPECT_EQ(r.err, failure_text(c.message)) << line;
    EXPECT_EQ(r.out, "") << line;
  }
}

TEST(HolepunchCommandLine, NumbersReadFromTheRestOfTheWord) {
  Parsed a({"-p25m", "in", "out"});
  ASSERT_EQ(a.code, 0) << a.failure.text;
  EXPECT_EQ(a.options.percentage, 25);
  EXPECT_TRUE(a.options.conserveMemory);

  struct Case {
    const char* word;
    long seed;
  } seeds[] = {{"-s0x10", 16}, {"-s010", 8}, {"-s-1", -1}, {"-s", 0}, {"-s99", 99}};
  for (const Case& c : seeds) {
    Parsed p({c.word, "in", "out"});
    ASSERT_EQ(p.code, 0) << c.word;
    EXPECT_EQ(p.options.seed, c.seed) << c.word;
  }

  // The letters after a number are further options; a string option takes the rest.
  Parsed b({"-s12abc", "-p", "in", "out"});
  ASSERT_EQ(b.code, 0);
  EXPECT_EQ(b.options.seed, 12);
  EXPECT_TRUE(b.options.table.align);
  EXPECT_STREQ(b.options.table.blanks, "c");
  EXPECT_EQ(b.options.percentage, 0);  // "-p" alone

  Parsed later({"-p5", "-p7.5", "-s1", "-s2", "in", "out"});
  EXPECT_EQ(later.options.percentage, 7.5);
  EXPECT_EQ(later.options.seed, 2);
}

TEST(HolepunchCommandLine, DefaultsAndTheTime) {
  long before = static_cast<long>(std::time(nullptr));
  Parsed p({"in", "out"});
  long after = static_cast<long>(std::time(nullptr));
  ASSERT_EQ(p.code, 0);
  EXPECT_GE(p.options.seed, before);
  EXPECT_LE(p.options.seed, after);
  EXPECT_EQ(p.options.percentage, 10);
  EXPECT_FALSE(p.options.conserveMemory);
  EXPECT_EQ(p.options.columns.selection, 0);
  EXPECT_EQ(p.options.table.header, nullptr);
  EXPECT_EQ(p.options.table.recordSeps, nullptr);
  EXPECT_STREQ(p.options.table.input, "in");
  EXPECT_STREQ(p.options.table.output, "out");
}

TEST(HolepunchCommandLine, ColumnNames) {
  Parsed joined({"-iname", "in", "out"});
  Parsed apart({"-i", "name", "in", "out"});
  EXPECT_EQ(joined.names(), std::vector<std::string>{"name"});
  EXPECT_EQ(apart.names(), std::vector<std::string>{"name"});
  EXPECT_EQ(apart.options.columns.selection, 1);

  // The word after a string option is its argument, whatever it is.
  Parsed dash({"-i", "-x", "in", "-i", "-", "out"});
  ASSERT_EQ(dash.code, 0) << dash.failure.text;
  EXPECT_EQ(dash.names(), (std::vector<std::string>{"-x", "-"}));
  EXPECT_STREQ(dash.options.table.input, "in");
  EXPECT_STREQ(dash.options.table.output, "out");

  Parsed excluded({"in", "-xa", "-x", "b", "-ax", "c", "out"});
  EXPECT_EQ(excluded.names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(excluded.options.columns.selection, -1);
  EXPECT_TRUE(excluded.options.table.align);

  Parsed conflict({"-ia", "-xb", "a", "b"});
  EXPECT_EQ(conflict.code, -10);
  EXPECT_STREQ(conflict.failure.text, "both include and exclude used");
}

TEST(HolepunchCommandLine, FilesFlagsAndCharacters) {
  Parsed p({"-anwd", "-h", "hdr", "-r;", "-f", ":", "-b\\t", "-u", "", "-C%", "-", ""});
  ASSERT_EQ(p.code, 0) << p.failure.text;
  const CliTableOptions& t = p.options.table;
  EXPECT_TRUE(t.align && t.noHeader && t.weightField && t.defaultHeader);
  EXPECT_STREQ(t.header, "hdr");
  EXPECT_STREQ(t.recordSeps, ";");
  EXPECT_STREQ(t.fieldSeps, ":");
  EXPECT_STREQ(t.blanks, "\\t");  // escape sequences are decoded by the reader
  EXPECT_STREQ(t.nullValues, "");
  EXPECT_STREQ(t.comments, "%");
  EXPECT_STREQ(t.input, "");  // "-" and the empty word are the standard streams
  EXPECT_STREQ(t.output, "");

  Parsed header({"-h-", "in", "out"});
  ASSERT_EQ(header.code, 0);
  EXPECT_STREQ(header.options.table.header, "");

  Parsed unknown({"-amz", "in", "out"});
  EXPECT_EQ(unknown.code, -6);
  EXPECT_STREQ(unknown.failure.text, "unknown option -z");
}

}  // namespace

namespace {

TEST(HolepunchRun, NumberOfNullValues) {
  struct Case {
    int columns, rows;
    std::vector<std::string> options;
    size_t z;
  } cases[] = {
      {4, 10, {}, 4},            // 10 % of 40
      {3, 5, {"-p50"}, 7},       // 7.5 + 0.4999, truncated
      {3, 5, {"-p100"}, 15},     // every cell
      {3, 5, {"-p0"}, 0},        // none
      {3, 5, {"-p"}, 0},         // an empty number is 0
      {2, 3, {"-p16.6"}, 1},     // 0.996 + 0.4999
      {2, 3, {"-p8.3"}, 0},      // 0.498 + 0.4999
      {2, 5, {"-p15.0005"}, 1},  // 1.50005 + 0.4999: just above a half rounds down
      {2, 5, {"-p15.002"}, 2},   // 1.5002 + 0.4999
      {5, 0, {"-p100"}, 0},      // header only
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (const char* mode : {"-s5", "-ms5"}) {
      std::string input = grid(c.columns, c.rows);
      std::string in = dir.write("in.tab", input), out = dir.file("out.tab");
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {mode, in, out});
      ProgramResult r = holepunch(args);
      std::string label = std::to_string(c.columns) + "x" + std::to_string(c.rows) + " " + mode;
      ASSERT_EQ(r.status, 0) << label << r.err;
      std::string shape = std::to_string(c.columns) + " attribute(s), " + std::to_string(c.rows);
      EXPECT_EQ(untimed(r.err), progress(in, out, shape, c.z)) << label;
      EXPECT_EQ(holes(input, read_file(out)).size(), c.z) << label;
      EXPECT_EQ(r.out, "");
    }
  }
}

// Which cells are nulled follows from the seed: a shuffle of references filled from the last
// tuple to the first and from the last chosen column to the first, or (-m) draws of a column
// and then a tuple, skipping cells that are null already.
TEST(HolepunchRun, CellsFollowFromTheSeed) {
  const int columns = 4, rows = 10, seed = 7;
  const std::vector<int> chosen = {1, 3};  // -ic2 -ic4
  const size_t z = 6;                      // 30 % of 20
  TempDir dir;
  std::string input = grid(columns, rows);
  std::string in = dir.write("in.tab", input);

  std::vector<std::pair<int, int>> refs;  // (row in the file, column)
  for (int r = rows; --r >= 0;)
    for (size_t c = chosen.size(); c-- > 0;) refs.push_back({r + 1, chosen[c]});
  std::vector<void*> order;
  for (auto& ref : refs) order.push_back(&ref);
  rseed(seed);
  ptr_shuffle(order.data(), order.size(), drand);
  std::set<std::pair<int, int>> shuffled;
  for (size_t i = 0; i < z; ++i) shuffled.insert(*static_cast<std::pair<int, int>*>(order[i]));

  rseed(seed);
  std::set<std::pair<int, int>> drawn;
  while (drawn.size() < z) {
    const auto c = static_cast<size_t>(drand() * static_cast<double>(chosen.size()));
    int r = static_cast<int>(drand() * rows);
    drawn.insert({r + 1, chosen[c]});
  }

  for (auto [mode, expected] : {std::pair{"-s7", shuffled}, std::pair{"-ms7", drawn}}) {
    std::string out = dir.file("out.tab");
    ProgramResult r = holepunch({mode, "-p30", "-ic4", "-ic2", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(holes(input, read_file(out)), expected) << mode;
    // The same seed gives the same table again.
    std::string again = dir.file("again.tab");
    ASSERT_EQ(holepunch({mode, "-p30", "-ic4", "-ic2", in, again}).status, 0);
    EXPECT_EQ(read_file(again), read_file(out)) << mode;
  }
}

// The seed is read as strtol reads it, a value beyond the range of a long becoming the largest
// or smallest long, and its low 32 bits are used.
TEST(HolepunchRun, SeedBeyondTheRangeOfLong) {
  TempDir dir;
  std::string in = dir.write("in.tab", grid(4, 10));
  auto output = [&](const char* seed) {
    std::string out = dir.file(std::string("out") + seed);
    EXPECT_EQ(holepunch({seed, "-p30", in, out}).status, 0) << seed;
    return read_file(out);
  };
  EXPECT_EQ(output("-s99999999999999999999"), output("-s4294967295"));
  EXPECT_EQ(output("-s-99999999999999999999"), output("-s0"));
  EXPECT_EQ(output("-s4294967296"), output("-s0"));
  EXPECT_NE(output("-s4294967295"), output("-s0"));
}

TEST(HolepunchRun, ColumnSelection) {
  TempDir dir;
  std::string input = grid(4, 3);
  std::string in = dir.write("in.tab", input), out = dir.file("out.tab");
  auto columns_hit = [&](std::vector<std::string> options) {
    options.insert(options.end(), {"-p100", in, out});
    ProgramResult r = holepunch(options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<int> hit;
    for (auto [row, column] : holes(input, read_file(out))) hit.insert(column);
    return hit;
  };
  EXPECT_EQ(columns_hit({"-ic2", "-i", "c4"}), (std::set<int>{1, 3}));
  EXPECT_EQ(columns_hit({"-xc1", "-xc3", "-xc1"}), (std::set<int>{1, 3}));
  EXPECT_EQ(columns_hit({}), (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(holes(input, read_file(out)).size(), 12u);  // -p100 nulls every cell

  // Unknown names are found in the header, before the records are read, with the columns and
  // the nearest name where one is near.
  const std::string header = banner() + "reading " + in + " ... ";
  const std::string read =
      header + "[4 attribute(s), 3 tuple(s)] done [t].\n" + "inserting null values ... ";
  const std::string columns = "columns: 'c1', 'c2', 'c3', 'c4')";
  struct Case {
    std::vector<std::string> options;
    const std::string& before;  // standard error before the message
    std::string message;
    int status;
  } cases[] = {
      {{"-ic1", "-ifoo", "-ic2", "-ibar"}, header, "unknown attribute 'bar' (" + columns, 11},
      {{"-xc1", "-xfoo"}, header, "unknown attribute 'foo' (" + columns, 11},
      {{"-iC5"}, header, "unknown attribute 'C5' (did you mean 'c1'? " + columns, 11},
      {{"-xc1", "-xc2", "-xc3", "-xc4"}, read, "no columns to work on", 12},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {in, out});
    ProgramResult r = holepunch(args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_EQ(untimed(r.err), c.before + "\nholepunch: " + c.message + "\n");
  }

  // A table without columns leaves nothing to work on; names are looked up first.
  std::string empty = dir.write("empty.tab", "");
  std::string none = banner() + "reading " + empty + " ... [0 attribute(s), 0 tuple(s)] done " +
                     "[t].\ninserting null values ... \nholepunch: ";
  ProgramResult r = holepunch({empty, out});
  EXPECT_EQ(r.status, 12);
  EXPECT_EQ(untimed(r.err), none + "no columns to work on\n");
  r = holepunch({"-ia", empty, out});
  EXPECT_EQ(r.status, 11);
  EXPECT_EQ(untimed(r.err),
            banner() + "reading " + empty + " ... \nholepunch: unknown attribute 'a'\n");
}

// Cells that are null already: the default mode may pick them again; -m nulls z cells that
// were not null before, or every such cell when there are fewer than z.
TEST(HolepunchRun, TableWithNulls) {
  TempDir dir;
  const std::string input = "a b c\n1 ? 3\n4 5 6\n? 8 9\n10 11 *\n";  // 3 of 12 null
  std::string in = dir.write("in.tab", input), out = dir.file("out.tab");
  struct Case {
    const char* options;
    size_t reported;
    size_t minHoles, maxHoles;
  } cases[] = {
      {"-p50", 6, 6, 9},     {"-mp50", 6, 9, 9},   {"-p100", 12, 12, 12},
      {"-mp100", 9, 12, 12}, {"-mp75", 9, 12, 12}, {"-mp70", 8, 11, 11},
  };
  for (const Case& c : cases) {
    for (const char* seed : {"-s1", "-s2", "-s3"}) {
      ProgramResult r = holepunch({c.options, seed, in, out});
      ASSERT_EQ(r.status, 0) << c.options << r.err;
      EXPECT_NE(r.err.find("[" + std::to_string(c.reported) + " value(s)]"), std::string::npos)
          << c.options << r.err;
      size_t n = holes("a b c\n1 ? 3\n4 5 6\n? 8 9\n10 11 ?\n", read_file(out)).size();
      EXPECT_GE(n, c.minHoles) << c.options << seed;
      EXPECT_LE(n, c.maxHoles) << c.options << seed;
    }
  }
}

TEST(HolepunchRun, ReadingAndWritingOptions) {
  TempDir dir;
  std::string out = dir.file("out.tab");
  struct Case {
    std::vector<std::string> options;
    std::string input, output;
    const char* shape;  // columns and tuples (with the total weight) of the summaries
  } cases[] = {
      // Weights are read but not written; the summaries show the total weight.
      {{"-n"}, "x y w\na b 2\nc d 0.5\n", "x y\na b\nc d\n", "2 attribute(s), 2/2.5"},
      {{"-n"}, "x y w\na b 1\nc d 1\n", "x y\na b\nc d\n", "2 attribute(s), 2"},
      {{"-d"}, "a b\nc d\n", "1 2\na b\nc d\n", "2 attribute(s), 2"},
      {{"-a"}, "a bbbb c\nxxxxx y z\n", "a     bbbb c\nxxxxx y    z\n", "3 attribute(s), 1"},
      {{"-w"}, "a b\nc d\n", "c d\n", "2 attribute(s), 1"},
      {{"-aw"}, "a bbbb\nxx y\nz q\n", "xx y\nz  q\n", "2 attribute(s), 2"},
      {{"-f,", "-u."}, "a,b\n1,.\n", "a,b\n1,.\n", "2 attribute(s), 1"},
      {{"-r;", "-C%"}, "a b;%c d;1 2;", "a b;1 2;", "2 attribute(s), 1"},
      {{"-b_"}, "_a_ b__\n_1_ 2\n", "a b\n1 2\n", "2 attribute(s), 1"},
  };
  for (const Case& c : cases) {
    std::string in = dir.write("in.tab", c.input);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-p0", in, out});
    ProgramResult r = holepunch(args);
    ASSERT_EQ(r.status, 0) << c.options[0] << r.err;
    EXPECT_EQ(read_file(out), c.output) << c.options[0];
    EXPECT_EQ(untimed(r.err), progress(in, out, c.shape, 0)) << c.options[0];
  }
}

TEST(HolepunchRun, NullValuesReadBackWithTheSameOptions) {
  // Null values are written as the first -u character that the same options read as a null
  // value: no separator, blank, comment character or zero byte. Reading the output again with
  // the same options gives the same table.
  TempDir dir;
  std::string out = dir.file("out.tab");
  struct Case {
    std::vector<std::string> options;
    std::string input, output;
  } cases[] = {
      {{"-u#*"}, "a b\n1 *\n# c\n2 3\n", "a b\n1 *\n2 3\n"},
      {{"-u", "\\t\\0 \\n."}, "a b\n1 .\n", "a b\n1 .\n"},
      {{"-f;", "-u;?"}, "a;b\n1;?\n", "a;b\n1;?\n"},
      {{"-C%", "-u#"}, "a b\n1 #\n%x\n", "a b\n1 #\n"},  // # is no comment character here
      {{"-u\\\\"}, "a b\n1 \\\n", "a b\n1 \\\n"},        // the backslash itself
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-p0", dir.write("in.tab", c.input), out});
    ProgramResult r = holepunch(args);
    ASSERT_EQ(r.status, 0) << c.options[0] << r.err;
    EXPECT_EQ(read_file(out), c.output) << c.options[0];
    args = c.options;
    args.insert(args.end(), {"-p0", out, "-"});
    r = holepunch(args);
    ASSERT_EQ(r.status, 0) << c.options[0] << r.err;
    EXPECT_EQ(r.out, c.output) << c.options[0];
  }
}

TEST(HolepunchRun, HeaderFile) {
  TempDir dir;
  std::string header = dir.write("names", "x y\n"), out = dir.file("out.tab");
  std::string in = dir.write("in.tab", "1 2\n3 4\n");
  for (const char* d : {"-p0", "-dp0"}) {  // -d has no effect with a header file
    ProgramResult r = holepunch({d, "-h", header, in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), "x y\n1 2\n3 4\n");
    std::string names = "reading " + header + " ... [2 attribute(s)] done [t].\n";
    std::string rest = progress(in, out, "2 attribute(s), 2", 0).substr(banner().size());
    EXPECT_EQ(untimed(r.err), banner() + names + rest);
  }
  // The header from standard input.
  ProgramResult r = holepunch({"-p0", "-h-", in, out}, "p q\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out), "p q\n1 2\n3 4\n");
  EXPECT_EQ(untimed(r.err).rfind(banner() + "reading <stdin> ... [2 attribute(s)] done", 0), 0u);
}

TEST(HolepunchRun, StandardStreams) {
  ProgramResult r = holepunch({"-p100", "-", "-"}, "a b\n1 2\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a b\n? ?\n");
  EXPECT_EQ(untimed(r.err), progress("<stdin>", "<stdout>", "2 attribute(s), 1", 2));
  r = holepunch({"-p0", "", ""}, "a b\n1 2\n");
  EXPECT_EQ(r.out, "a b\n1 2\n");
}

TEST(HolepunchRun, FileErrors) {
  TempDir dir;
  const std::string kNoFile = " (No such file or directory)\n";
  std::string in = dir.write("in.tab", "a b\n1 2\n");
  std::string missing = dir.file("missing.tab");
  struct Case {
    std::vector<std::string> args;
    std::string stderrTail;
    int status;
  } cases[] = {
      // The reason is strerror's.
      {{missing, "-"}, "\nholepunch: cannot open file " + missing + kNoFile, 2},
      {{"-h", missing, in, "-"}, "\nholepunch: cannot open file " + missing + kNoFile, 2},
      // A missing output folder is found before the table is read.
      {{in, dir.file("no/such/dir")},
       "warranty\n\nholepunch: cannot open file " + dir.file("no/such/dir") + kNoFile,
       2},
      {{in, "/dev/full"}, "writing /dev/full ... \nholepunch: write error on file /dev/full\n", 4},
      {{dir.write("bad.tab", "a b\n1 2\n3\n"), "-"},
       "\nholepunch: " + dir.file("bad.tab") +
           ":3(1): wrong number of fields/columns (2 fields expected, 1 found)\n",
       18},
  };
  for (const Case& c : cases) {
    ProgramResult r = holepunch(c.args);
    EXPECT_EQ(r.status, c.status) << c.stderrTail;
    ASSERT_GE(r.err.size(), c.stderrTail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - c.stderrTail.size()), c.stderrTail);
  }
}

}  // namespace
