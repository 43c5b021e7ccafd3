// Comma-separated files as other tools write them, through both programs with --csv: a file as
// pandas' to_csv writes it (byte-order mark, NA for missing values, quoted commas, newlines and
// quotes, LF or CRLF line ends) reads, and the output parses (by a small parser of its own
// here, as pandas reads such files) to the same rows apart from the nulls inserted or the
// weight column; empty quoted fields and null texts; a large file with quoted newlines gives
// the same output on 1 and 8 threads and through gzip.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/program_fixtures.h"
#include "tests/support/run_program.h"

using namespace tabkit;

namespace {

using Cell = std::optional<std::string>;  // nullopt: a missing value
using Rows = std::vector<std::vector<Cell>>;

// Parses comma-separated text as pandas reads it: a leading byte-order mark skipped, "\r\n" or
// "\n" ending records outside quotes, doubled quotes inside quotes, an unquoted empty field or
// NA missing. Sets *ok to false on a quote that is not closed.
Rows parse_csv(std::string text, bool* ok) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  Rows rows;
  std::vector<Cell> row;
  std::string field;
  bool quoted = false, inQuotes = false;
  *ok = true;
  auto end_field = [&] {
    row.push_back(!quoted && (field.empty() || field == "NA") ? Cell() : Cell(field));
    field.clear();
    quoted = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inQuotes) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        inQuotes = false;
      }
    } else if (c == '"') {
      inQuotes = quoted = true;
    } else if (c == ',') {
      end_field();
    } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      if (c == '\r') ++i;
      end_field();
      rows.push_back(row);
      row.clear();
    } else {
      field += c;
    }
  }
  if (inQuotes) *ok = false;
  if (!field.empty() || quoted || !row.empty()) {
    end_field();
    rows.push_back(row);
  }
  return rows;
}

Rows parsed(const std::string& text) {
  bool ok;
  Rows rows = parse_csv(text, &ok);
  EXPECT_TRUE(ok) << text;
  return rows;
}

ProgramResult run(const char* program, std::vector<std::string> args) {
  const bool hp = std::string(program) == "holepunch";
  return run_named(hp ? HOLEPUNCH_BIN : REWEIGH_BIN, program, std::move(args));
}

// A file as pandas writes it with to_csv(na_rep="NA", index=False): the mark added by
// encoding="utf-8-sig", quotes only where a field needs them.
const std::string kPandas =
    "\xEF\xBB\xBF"
    "id,name,note,score,cls\n"
    "1,\"Smith, J\",\"said \"\"hi\"\"\",1.5,a\n"
    "2,NA,\"two\nlines\",NA,b\n"
    "3,Lee,,2,a\n"
    "4,\"x,y\",\"a \"\"b\"\", c\",3,b\n"
    "5,\"multi\r\nline\",plain,NA,a\n";

std::string with_crlf(const std::string& text) {
  std::string s;
  bool inQuotes = false;
  for (char c : text) {
    if (c == '"') inQuotes = !inQuotes;
    if (c == '\n' && !inQuotes) s += '\r';
    s += c;
  }
  return s;
}

TEST(CsvFiles, PandasFileThroughBothPrograms) {
  enum class Expect { Same, NullsInNote, WeightColumn };
  struct Case {
    const char* program;
    std::vector<std::string> args;
    Expect expect;
  } cases[] = {
      {"holepunch", {"-p0"}, Expect::Same},
      {"holepunch", {"-p60", "-s3", "-i", "note"}, Expect::NullsInNote},
      {"reweigh", {"-c", "cls"}, Expect::WeightColumn},
      {"reweigh", {"-c", "cls", "-w"}, Expect::WeightColumn},
  };
  TempDir dir;
  for (const std::string& text : {kPandas, with_crlf(kPandas)}) {
    const std::string in = dir.write("in.csv", text);
    const Rows input = parsed(text);
    ASSERT_EQ(input.size(), 6u);
    for (const Case& c : cases) {
      std::vector<std::string> args = {"--csv", "--null", "NA"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.insert(args.end(), {in, "-"});
      SCOPED_TRACE(c.program + ::testing::PrintToString(args));
      const ProgramResult r = run(c.program, args);
      ASSERT_EQ(r.status, 0) << r.err;
      const Rows output = parsed(r.out);
      const bool noHeader = c.args.back() == "-w";
      ASSERT_EQ(output.size(), input.size() - (noHeader ? 1 : 0)) << r.out;
      int nulls = 0;
      for (std::size_t i = 0; i < output.size(); ++i) {
        const std::vector<Cell>& want = input[i + (noHeader ? 1 : 0)];
        std::vector<Cell> got = output[i];
        if (c.expect == Expect::WeightColumn) {
          ASSERT_EQ(got.size(), want.size() + 1);
          if (i == 0 && !noHeader) {
            EXPECT_EQ(got.back(), Cell("#"));
          } else {
            EXPECT_GT(std::stod(got.back().value_or("0")), 0) << r.out;
          }
          got.pop_back();
        }
        if (c.expect == Expect::NullsInNote && i > 0 && !got[2] && want[2]) {
          got[2] = want[2];
          ++nulls;
        }
        EXPECT_EQ(got, want) << r.out;
      }
      if (c.expect == Expect::NullsInNote) {
        EXPECT_GT(nulls, 0);
      }
      // A file without carriage returns comes out as it went in, but for the mark and the
      // empty field, a null written as NA.
      if (c.expect == Expect::Same && text == kPandas) {
        std::string expected = text.substr(3);
        expected.replace(expected.find("Lee,,"), 5, "Lee,NA,");
        EXPECT_EQ(r.out, expected);
      }
    }
  }
}

// Empty quoted fields are values, empty unquoted ones null; a quoted null text is a value, and
// so it is written quoted; null values are written as the first --null text.
TEST(CsvFiles, EmptyQuotedFieldsAndNullTexts) {
  TempDir dir;
  const std::string in =
      dir.write("in.csv", "a,b\n\"\",x\n,y\nNA,z\n\"NA\",w\n\" \"\"q\"\" \",v\n");
  struct Case {
    std::vector<std::string> options;
    const char* holepunch;  // -p0 output
  } cases[] = {
      {{"--csv"}, "a,b\n\"\",x\n,y\nNA,z\nNA,w\n\" \"\"q\"\" \",v\n"},
      {{"--csv", "--null", "NA"}, "a,b\n\"\",x\nNA,y\nNA,z\n\"NA\",w\n\" \"\"q\"\" \",v\n"},
      {{"--csv", "--null=", "--null", "NA"}, "a,b\n\"\",x\n,y\n,z\n\"NA\",w\n\" \"\"q\"\" \",v\n"},
      {{"--csv", "-u?"}, "a,b\n\"\",x\n?,y\nNA,z\nNA,w\n\" \"\"q\"\" \",v\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-p0", in, "-"});
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProgramResult h = run("holepunch", args);
    EXPECT_EQ(h.status, 0) << h.err;
    EXPECT_EQ(h.out, c.holepunch);
    // reweigh writes the same cells, with the weight column.
    args = c.options;
    args.insert(args.end(), {"-c", "b", in, "-"});
    const ProgramResult r = run("reweigh", args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (const char* s = c.holepunch; *s; ++s) {
      if (*s == '\n') expected += expected.rfind('\n') == std::string::npos ? ",#" : ",1";
      expected += *s;
    }
    EXPECT_EQ(r.out, expected);
  }
}

// A null text that would not read back as null is refused before reading (status 23), in both
// programs; one that reads back, or one read but not written, is taken.
TEST(CsvFiles, NullTextsThatDoNotReadBack) {
  struct Case {
    std::vector<std::string> options;
    const char* refused;  // the text named in the message, or null: accepted
  } cases[] = {
      {{"--null="}, ""},  // an empty field between blank separators
      {{"--null", "a b"}, "a b"},
      {{"--csv", "--null", "x,y"}, "x,y"},
      {{"--csv", "--null", "\"q"}, "\"q"},
      {{"--null", "#na"}, "#na"},
      {{"--csv", "-b", " ", "--null", "NA "}, "NA "},
      {{"--csv", "--null", "NA "}, nullptr},  // no blank in the dialect
      {{"--null=", "-f,"}, nullptr},
      {{"--null", "NA", "--null="}, nullptr},
      {{"--csv", "--null="}, nullptr},
      {{"--tsv", "--null", "n a"}, nullptr},
      {{"-C", "", "--null", "#na"}, nullptr},
  };
  TempDir dir;
  const std::string in = dir.write("in", "a b\n1 ?\n");
  for (const char* program : {"holepunch", "reweigh"}) {
    for (const Case& c : cases) {
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"--quiet", in, "-"});
      SCOPED_TRACE(program + ::testing::PrintToString(args));
      const ProgramResult r = run(program, args);
      if (c.refused) {
        EXPECT_EQ(r.status, 23);
        EXPECT_EQ(r.err, std::string(program) + ": null text '" + c.refused +
                             "' cannot be written: it would not read back as a null value\n");
        EXPECT_EQ(r.out, "");
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
      }
    }
  }
}

// Aligned output pads with a blank that reading trims: the dialects trim none, so -a needs one
// given with -b, and then the aligned output reads back as the unaligned one (quoted fields,
// empty quoted fields and the nulls just inserted included).
TEST(CsvFiles, AlignedOutputReadsBack) {
  TempDir dir;
  const std::string in = dir.write("in.csv", "id,name,v\n1,\"\",x\n2,\"a, b\",\n3,c,NA\n");
  for (const char* program : {"holepunch", "reweigh"}) {
    for (const std::vector<std::string>& refused :
         {std::vector<std::string>{"--csv"}, {"--tsv"}, {"-b", ""}}) {
      std::vector<std::string> args = refused;
      args.insert(args.end(), {"-a", "--quiet", in, "-"});
      SCOPED_TRACE(program + ::testing::PrintToString(args));
      const ProgramResult r = run(program, args);
      EXPECT_EQ(r.status, 23);
      EXPECT_NE(r.err.find("fields cannot be aligned with"), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
    std::vector<std::string> options = {"--csv", "-b", " ", "--null", "NA", "--quiet"};
    if (std::string(program) == "holepunch") options.insert(options.end(), {"-s1", "-p50"});
    const auto with = [&](std::vector<std::string> args, const std::string& from) {
      args.insert(args.begin(), options.begin(), options.end());
      args.insert(args.end(), {from, "-"});
      return run(program, args);
    };
    const ProgramResult plain = with({}, in);
    const ProgramResult aligned = with({"-a"}, in);
    ASSERT_EQ(aligned.status, 0) << aligned.err;
    EXPECT_NE(aligned.out, plain.out);
    // Read back without change (no nulls, no new weights), the aligned output is the plain one.
    options = {"--csv", "-b", " ", "--null", "NA", "--quiet"};
    const ProgramResult back = run("holepunch", [&] {
      std::vector<std::string> args = options;
      args.insert(args.end(), {"-p0", dir.write("aligned.csv", aligned.out), "-"});
      return args;
    }());
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, plain.out) << aligned.out;
  }
}

// A file of a few megabytes with quoted newlines (the parallel reader cuts it into chunks, some
// inside quotes) and null texts: the same output on 1 and 8 threads, the input's own bytes for
// -p0, and the same again through a gzip output read back.
TEST(CsvFiles, LargeQuotedFileOnAllThreadsAndGzip) {
  std::string text = "id,text,cls\n";
  const char* const kTexts[] = {"plain", "\"with, comma\"",    "\"line\nbreak\"",
                                "NA",    "\"say \"\"hi\"\"\"", "\"a\n\nb, \"\"c\"\"\""};
  for (int i = 0; i < 100000; ++i)
    text += std::to_string(i) + "," + kTexts[i * 7 % 6] + "," + "abc"[i % 3] + "\n";
  TempDir dir;
  const std::string in = dir.write("in.csv", text);
  for (const char* program : {"holepunch", "reweigh"}) {
    SCOPED_TRACE(program);
    std::vector<std::string> args = {"--csv", "--null", "NA", "--quiet"};
    if (std::string(program) == "holepunch") args.push_back("-p0");
    std::vector<std::string> one = args, eight = args;
    one.insert(one.end(), {"--threads", "1", in, "-"});
    eight.insert(eight.end(), {"--threads", "8", in, "-"});
    const ProgramResult r1 = run(program, one);
    ASSERT_EQ(r1.status, 0) << r1.err;
    const ProgramResult r8 = run(program, eight);
    ASSERT_EQ(r8.status, 0) << r8.err;
    EXPECT_TRUE(r1.out == r8.out);
    if (std::string(program) == "holepunch") {
      EXPECT_TRUE(r1.out == text);
    }
    // gzip out, gzip in.
    const std::string packed = dir.file("out.csv.gz");
    std::vector<std::string> gz = args;
    gz.insert(gz.end(), {in, packed});
    ASSERT_EQ(run(program, gz).status, 0);
    const ProgramResult back = run("holepunch", {"--csv", "--null", "NA", "-p0", packed, "-"});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(back.out == r1.out);
  }
}

// A record of the wrong length gives both counts, read again from the file (also when the
// chunked reader found it), and the dialect under which header and record agree; a dialect that
// reads every record as one field while the header holds the other's separators is warned of.
TEST(CsvFiles, FieldCountsAndDialectHints) {
  TempDir dir;
  std::string big = "a b c\n";
  while (big.size() < (600u << 10)) big += "1 2 3\n";
  const std::size_t bigRecords = static_cast<std::size_t>(std::count(big.begin(), big.end(), '\n'));
  big += "4 5 6 7\n";
  const struct {
    std::vector<std::string> options;
    std::string text;
    int status;
    std::string tail;  // of standard error
  } cases[] = {
      {{},
       "id,name,score\n1,\"Smith, J\",2\n",
       18,
       ":2(3): wrong number of fields/columns (3 fields expected, 4 found; 3 and 3 with --csv)\n"},
      {{},
       "a b c\n1 2\n",
       18,
       ":2(2): wrong number of fields/columns (3 fields expected, 2 found)\n"},
      {{"--csv"}, "a;b\n1;2;3\n", 0, ""},
      {{"--csv"},
       "a,b\n1,2\n3\n",
       18,
       ":3(1): wrong number of fields/columns (2 fields expected, 1 found)\n"},
      {{"--tsv"},
       "a,b\n1,2\n",
       0,
       "warning: every record is one field, but the header holds commas: is the file "
       "comma-separated (--csv)?\n"},
      {{"--csv"},
       "a\tb\n1\t2\n",
       0,
       "warning: every record is one field, but the header holds tabs: is the file "
       "tab-separated (--tsv)?\n"},
      {{"--threads", "8"},
       big,
       18,
       ":" + std::to_string(bigRecords + 1) +
           "(3): wrong number of fields/columns (3 fields expected, 4 found)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    const std::string in = dir.write("in.txt", c.text);
    std::vector<std::string> args = {"--quiet", "-p0"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {in, dir.file("out.txt")});
    const ProgramResult r = run("holepunch", args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.tail.size())), c.tail) << r.err;
    if (c.status == 0 && c.tail.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
  // From standard input nothing is read again: the message is as before.
  const ProgramResult piped =
      run_named(HOLEPUNCH_BIN, "holepunch", {"--quiet", "-p0", "-", "-"}, "a b c\n1 2\n");
  EXPECT_EQ(piped.err, "holepunch: <stdin>:2(2): wrong number of fields/columns\n");
}

}  // namespace
