#include "reweigh/reweigh.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

const char kUsage[] =
    "usage: reweigh [options] [-q frqfile] [-d|-h hdrfile] tabfile outfile\n"
    "balance or adapt class frequencies\n"
    "version 2.1 (2014.10.24)";
const char kOptions[] =
    "-c#      name of class attribute                (default: last attribute)\n"
    "-s#      sum of tuple weights in output table   (default: as in input)\n"
    "         (-2: lower, -1: boost, 0: shift weights)\n"
    "-q       adjust to relative frequencies in frqfile\n"
    "frqfile  file containing value/relative frequency pairs\n"
    "-R       reduce by combining equal tuples       (default: do not reduce)\n"
    "-a       align fields of output table           (default: single separator)\n"
    "-w       do not write attribute names to output file\n"
    "-r#      record     separators                  (default: \"\\n\")\n"
    "-f#      field      separators                  (default: \" \\t,\")\n"
    "-b#      blank      characters                  (default: \" \\t\\r\")\n"
    "-u#      null value characters                  (default: \"?*\")\n"
    "-C#      comment    characters                  (default: \"#\")\n"
    "-n       number of tuple occurrences in last field\n"
    "-d       use default header (field names = field numbers)\n"
    "-h       read table header  (field names) from hdrfile\n"
    "hdrfile  file containing table header (field names)\n"
    "tabfile  table file to read (field names in first record)\n"
    "outfile  file to write output table to\n";

ProgramResult reweigh(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), "reweigh");
  return run_program(REWEIGH_BIN, args, input);
}

// The banner as written before any message: description and version line with its notice.
std::string banner() {
  std::string out = reweigh({}).out;
  size_t start = out.find("version ");
  return "reweigh - balance or adapt class frequencies\n" +
         out.substr(start, out.find('\n', start) - start);
}

// Parses a command line in-process; words exclude the program name.
struct Parsed {
  ReweighOptions options;
  CliFailure failure;
  int code;
  explicit Parsed(std::vector<std::string> words) : storage(std::move(words)) {
    storage.insert(storage.begin(), "reweigh");
    for (auto& w : storage) argv.push_back(w.data());
    code = reweigh_parse(static_cast<int>(argv.size()), argv.data(), &options, &failure);
  }
  std::vector<std::string> storage;
  std::vector<char*> argv;
};

TEST(ReweighCommandLine, NoArgumentsPrintsUsage) {
  ProgramResult r = reweigh({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.rfind(kUsage, 0), 0u) << r.out;
  EXPECT_EQ(r.out.substr(r.out.find('\n', sizeof kUsage - 1) + 1), kOptions);
}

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
      // A weight sum must be a finite float; it is checked after the other checks.
      {{"-snan", "a", "b"}, "invalid weight sum nan", 22},
      {{"-sinf", "a", "b"}, "invalid weight sum inf", 22},
      {{"-s-inf", "a", "b"}, "invalid weight sum -inf", 22},
      {{"-s1e39", "a", "b"}, "invalid weight sum 1e+39", 22},
      {{"-s-3.5e38", "a", "b"}, "invalid weight sum -3.5e+38", 22},
      {{"-snan", "a"}, "wrong number of arguments", 8},
  };
  for (const Case& c : cases) {
    ProgramResult r = reweigh(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, banner() + "\nreweigh: " + c.message + "\n") << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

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
  EXPECT_EQ(defaults.options.classColumn, nullptr);
  EXPECT_EQ(defaults.options.frequencyFile, nullptr);
  EXPECT_EQ(defaults.options.weightSum, 0);
  EXPECT_FALSE(defaults.options.reduce);
  EXPECT_STREQ(defaults.options.table.input, "");

  Parsed empty({"-q", "", "-c", "-R", "in", "out"});
  ASSERT_EQ(empty.code, 0);
  EXPECT_STREQ(empty.options.frequencyFile, "");
  EXPECT_STREQ(empty.options.classColumn, "-R");
  EXPECT_FALSE(empty.options.reduce);
}

}  // namespace
