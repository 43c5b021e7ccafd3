#include "holepunch/holepunch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

const char kUsage[] =
    "usage: holepunch [options] infile outfile\n"
    "insert null values into a table\n"
    "version 2.1 (2014.10.24)";
const char kOptions[] =
    "-i#      name of attribute to include (multiple attributes possible)\n"
    "-x#      name of attribute to exclude (multiple attributes possible)\n"
    "-p#      percentage of null values to insert    (default: 10%)\n"
    "-s#      seed value for random number generator (default: time)\n"
    "-m       conserve memory (may slow down operation)\n"
    "-a       align fields in output table           (default: do not align)\n"
    "-w       do not write attribute names to output file\n"
    "-r#      record     separators                  (default: \"\\n\")\n"
    "-f#      field      separators                  (default: \" \\t\")\n"
    "-b#      blank      characters                  (default: \" \\t\\r\")\n"
    "-u#      null value characters                  (default: \"?*\")\n"
    "-C#      comment    characters                  (default: \"#\")\n"
    "-n       number of tuple occurrences in last field\n"
    "-d       use default header (field names = field numbers)\n"
    "-h       read table header  (field names) from hdrfile\n"
    "hdrfile  file containing table header (field names)\n"
    "infile   table file to read (field names in first record)\n"
    "outfile  table file to write\n";

ProgramResult holepunch(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), "holepunch");
  return run_program(HOLEPUNCH_BIN, args, input);
}

// The version line of the banner, notice included, as the usage text shows it.
std::string version_line() {
  std::string out = holepunch({}).out;
  size_t start = out.find("version ");
  return out.substr(start, out.find('\n', start) - start);
}

// What the program writes to stderr before a command line error, and the error line.
std::string failure_text(const std::string& message) {
  return "holepunch - insert null values into a table\n" + version_line() +
         "\nholepunch: " + message + "\n";
}

// Parses a command line in-process; words exclude the program name.
struct Parsed {
  HolepunchOptions options;
  CliFailure failure;
  int code;
  explicit Parsed(std::vector<std::string> words) : storage(std::move(words)) {
    storage.insert(storage.begin(), "holepunch");
    for (auto& w : storage) argv.push_back(w.data());
    code = holepunch_parse(static_cast<int>(argv.size()), argv.data(), &options, &failure);
  }
  std::vector<std::string> names() const {
    return {options.columns.names, options.columns.names + options.columns.count};
  }
  std::vector<std::string> storage;
  std::vector<char*> argv;
};

TEST(HolepunchCommandLine, NoArgumentsPrintsUsage) {
  ProgramResult r = holepunch({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.rfind(kUsage, 0), 0u) << r.out;
  // The version line ends with a notice of our own; the option lines follow it.
  EXPECT_EQ(r.out.substr(r.out.find('\n', sizeof kUsage - 1) + 1), kOptions);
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
