// Tests of reweigh with several class columns, the --classes formats, the digits and the name
// of the weight field.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/program_fixtures.h"
#include "tests/support/run_program.h"

using namespace tabkit;

namespace {

// The words exclude the program name. input feeds the standard input, and stays empty for tests
// that read the table from a file.
ProgramResult reweigh(std::vector<std::string> args, const std::string& input = "") {
  return run_named(REWEIGH_BIN, "reweigh", std::move(args), input);
}

// Columns label and site, and ab holding both ("x/1"; "?" where one is null).
const char kTable[] =
    "label site ab\nx 1 x/1\ny 1 y/1\nx 2 x/2\nx 1 x/1\n? 1 ?\ny 2 y/2\ny 1 y/1\nx ? ?\n"
    "x 2 x/2\nx 1 x/1\nz 2 z/2\nx 1 x/1\n";

// Strata of two columns give the result of the single column holding the combined value, for
// weights in every mode, with frequency files, -R and resampled rows.
TEST(ReweighStrata, TwoColumnsEqualACombinedColumn) {
  // The combined column is the reference: c is run on ab, and the runs on label and site must
  // match it byte for byte. A tuple with a null in either column has a null ab, so it must belong
  // to no stratum. The strata weigh 4 (x/1), 2 (y/1), 2 (x/2), 1 (y/2) and 1 (z/2).
  const TempDir dir;
  const std::string table = dir.write("t.tab", kTable);
  // A record holds one value per class column and then the frequency. The comment and the blank
  // line must not count as pairs, so both files give the same three frequencies and leave out x/2
  // and y/1.
  const std::string pairs = dir.write("pairs.frq", "x 1 3\ny 2 0.5\n# comment\n\nz 2 2\n");
  const std::string combined = dir.write("combined.frq", "x/1 3\ny/2 0.5\nz/2 2\n");
  // The modes cover fixed sums, the lower and raise modes, whole factors, combining equal tuples,
  // the class table and both ways to whole numbers.
  const std::vector<std::vector<std::string>> modes = {
      {},
      {"-s-1"},
      {"-s-2"},
      {"-s100"},
      {"-s-1.5"},
      {"-R"},
      {"--classes"},
      {"--resample=lower"},
      {"--resample=raise"},
      {"--resample=9"},
      {"--whole-weights", "-s-1"},
      {"--resample=total", "-R"},
  };
  for (const auto& mode : modes) {
    for (bool frequencies : {false, true}) {
      // The same strata in two spellings, as repeated -c options and as one comma list. All three
      // runs share the seed 4, without which the resampling modes could choose different rows.
      std::vector<std::string> strata = {"-c", "label", "-c", "site", "-S4"};
      std::vector<std::string> list = {"-c", "label,site", "-S4"};
      std::vector<std::string> single = {"-c", "ab", "-S4"};
      if (frequencies) {
        strata.insert(strata.end(), {"-q", pairs});
        list.insert(list.end(), {"-q", pairs});
        single.insert(single.end(), {"-q", combined});
      }
      for (auto* args : {&strata, &list, &single}) {
        args->insert(args->end(), mode.begin(), mode.end());
        // --quiet keeps progress lines out of the error output, so that it can be compared as a
        // whole below.
        args->insert(args->end(), {"--quiet", table, "-"});
      }
      const ProgramResult a = reweigh(strata), b = reweigh(list), c = reweigh(single);
      const std::string what = (mode.empty() ? "" : mode[0]) + (frequencies ? " -q" : "");
      // The reference run has to succeed first, as comparing with a failed one would prove
      // nothing.
      ASSERT_EQ(c.status, 0) << what << c.err;
      EXPECT_EQ(a.status, 0) << what << a.err;
      EXPECT_EQ(a.out, c.out) << what;
      EXPECT_EQ(b.out, c.out) << what;
      // The --classes table names a stratum by its values, the column by its value.
      std::string err = a.err;
      // Each replacement has the length of what it replaces, so the aligned columns of the table
      // keep their places. The loop ends because "x/1" no longer contains "x 1".
      for (size_t at; (at = err.find("x 1")) != std::string::npos;) err.replace(at, 3, "x/1");
      for (size_t at; (at = err.find("y 1")) != std::string::npos;) err.replace(at, 3, "y/1");
      for (size_t at; (at = err.find("x 2")) != std::string::npos;) err.replace(at, 3, "x/2");
      for (size_t at; (at = err.find("y 2")) != std::string::npos;) err.replace(at, 3, "y/2");
      for (size_t at; (at = err.find("z 2")) != std::string::npos;) err.replace(at, 3, "z/2");
      EXPECT_EQ(err, c.err) << what;
    }
  }
}

// A -c name that is a column is taken whole, commas and all.
TEST(ReweighStrata, ACommaNameThatIsAColumnIsOneColumn) {
  // With tabs as separators the comma is part of the name. Taken as a list it would name the
  // columns a and b, which do not exist. The total 3 is split into 1.5 per class: one x tuple of
  // 1.5 and two y tuples of 0.75.
  const ProgramResult r =
      reweigh({"--quiet", "--tsv", "-c", "a,b", "-", "-"}, "a,b\tc\nx\t1\ny\t1\ny\t2\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a,b\tc\t#\nx\t1\t1.5\ny\t1\t0.75\ny\t2\t0.75\n");
}

// Positions are record and field, as in 2(2). A value unknown in its column is reported at its own
// field, while a combination that does not occur is reported at the last class field with all its
// values: z occurs only with site 2, so "z 1" fails at field 2. The trailing comma in "label,"
// leaves an empty second name, which is looked up like any other.
TEST(ReweighStrata, ErrorsWriteNothing) {
  const TempDir dir;
  const std::string table = dir.write("t.tab", kTable);
  const std::string out = dir.file("out.tab");
  struct Case {
    std::vector<std::string> args;
    const char* frequencies;  // file contents, or null
    const char* message;
    int status;
  } cases[] = {
      {{"-c", "label", "-c", "zone"}, nullptr, "unknown class attribute 'zone'", 10},
      {{"-c", "label,zone"}, nullptr, "unknown class attribute 'zone'", 10},
      {{"-c", "label,"}, nullptr, "unknown class attribute ''", 10},
      {{"-c", "label", "-c", "site"},
       "x 1 2\ny 3\n",
       "f.frq:2(2): wrong number of fields/columns",
       11},
      {{"-c", "label", "-c", "site"},
       "x 1 2 4\n",
       "f.frq:1(3): wrong number of fields/columns",
       11},
      {{"-c", "label", "-c", "site"}, "x\n", "f.frq:1(1): wrong number of fields/columns", 11},
      {{"-c", "label", "-c", "site"}, "w 1 2\n", "f.frq:1(1): unknown attribute value 'w'", 13},
      // Both values occur, but not together.
      {{"-c", "label", "-c", "site"}, "z 1 2\n", "f.frq:1(2): unknown attribute value 'z 1'", 13},
      {{"-c", "label", "-c", "site"},
       "x 1 2\nx 1 3\n",
       "f.frq:2(2): duplicate attribute value '1'",
       14},
      {{"-c", "label", "-c", "site"}, "x 1 -2\n", "f.frq:1(3): invalid number -2", 16},
      {{"--classes=xml"},
       nullptr,
       "invalid argument 'xml' of option --classes (text, csv or json)",
       7},
      {{"--digits", "10"}, nullptr, "invalid argument '10' of option --digits", 7},
      {{"--digits", "0"}, nullptr, "invalid argument '0' of option --digits", 7},
      {{"--weight-name", "a b"}, nullptr, "invalid argument 'a b' of option --weight-name", 7},
      {{"--weight-name", ""}, nullptr, "invalid argument '' of option --weight-name", 7},
      {{"--weight-name", "#w"}, nullptr, "invalid argument '#w' of option --weight-name", 7},
      {{"--weight-name", "?"}, nullptr, "invalid argument '?' of option --weight-name", 7},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Each case overwrites the same file, so the messages can name f.frq throughout.
    if (c.frequencies) args.insert(args.end(), {"-q", dir.write("f.frq", c.frequencies)});
    args.insert(args.end(), {table, out});
    const ProgramResult r = reweigh(args);
    EXPECT_EQ(r.status, c.status) << c.message;
    // Searching instead of comparing leaves out the directory before f.frq and the progress lines.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A failed run must not leave an output file; one left behind by an earlier case would fail
    // here as well.
    EXPECT_FALSE(std::ifstream(out).good()) << c.message;
  }
}

// The --classes table as CSV and JSON; as text, aligned by characters with control bytes shown.
TEST(ReweighStrata, ClassTableFormats) {
  // The first value holds a two-byte UTF-8 character and a control byte, so that each format shows
  // how it treats both.
  const std::string table = "c n\nn\xc3\xa9\x01 1\nb 1\nb 1\n";
  // CSV keeps the control byte as it is and writes percentages with the digits of a double, unlike
  // the two decimals of the text form.
  const ProgramResult csv = reweigh({"--quiet", "--classes=csv", "-c", "c", "-", "-"}, table);
  EXPECT_EQ(csv.err,
            "c,tuples,weight_before,weight_after,percent_before,percent_after\n"
            "n\xc3\xa9\x01,1,1,1.5,33.333333333333336,50\n"
            "b,2,2,1.5,66.66666666666667,50\n");
  // Both b tuples have the value 1 in n, so adding that column still gives two classes. JSON
  // escapes the control byte and leaves the UTF-8 character as it is.
  const ProgramResult json =
      reweigh({"--quiet", "--classes=json", "-c", "c", "-c", "n", "-", "-"}, table);
  EXPECT_EQ(json.err,
            "{\"columns\": [\"c\", \"n\"], \"classes\": [{\"values\": [\"n\xc3\xa9\\u0001\", "
            "\"1\"], \"tuples\": 1, \"weight_before\": 1, \"weight_after\": 1.5, "
            "\"percent_before\": 33.333333333333336, \"percent_after\": 50}, {\"values\": [\"b\", "
            "\"1\"], \"tuples\": 2, \"weight_before\": 2, \"weight_after\": 1.5, "
            "\"percent_before\": 66.66666666666667, \"percent_after\": 50}], \"total\": "
            "{\"tuples\": 3, \"weight_before\": 3, \"weight_after\": 3, \"percent_before\": 100, "
            "\"percent_after\": 100}}\n");
  // The first name takes six places, as the accented letter counts once and the control byte
  // becomes four visible characters. Padding by bytes would shift its row by one place.
  const ProgramResult text = reweigh({"--quiet", "--classes", "-c", "c", "-", "-"}, table);
  EXPECT_EQ(text.err,
            "class   tuples  weight before  weight after  share before  share after\n"
            "n\xc3\xa9\\x01       1              1           1.5        33.33%       50.00%\n"
            "b            2              2           1.5        66.67%       50.00%\n"
            "total        3              3             3       100.00%      100.00%\n");
  // A null class is a row of its own, with empty class fields in CSV.
  const ProgramResult nulls = reweigh({"--quiet", "--classes=csv", "-", "-"}, "c\na\n?\n");
  EXPECT_EQ(nulls.err,
            "c,tuples,weight_before,weight_after,percent_before,percent_after\n"
            "a,1,1,2,50,100\n,1,1,0,50,0\n");
}

// Nine digits write weights that read back as the same floats; the weight field gets its own
// name, which -n reads like any other; a second weight field read without -n names -n.
TEST(ReweighStrata, DigitsAndTheWeightName) {
  const std::string table = "c\na\nb\nb\n";
  EXPECT_EQ(reweigh({"--quiet", "-", "-"}, table).out, "c #\na 1.5\nb 0.75\nb 0.75\n");
  // Each class gets 1, so a b tuple gets a third. As a float that is 0.333333343 in nine digits,
  // which reads back to the same float.
  const ProgramResult digits =
      reweigh({"--quiet", "--digits", "9", "-s2", "-", "-"}, "c\na\nb\nb\nb\n");
  EXPECT_EQ(digits.out, "c #\na 1\nb 0.333333343\nb 0.333333343\nb 0.333333343\n");
  const ProgramResult named = reweigh({"--quiet", "--weight-name", "w", "-", "-"}, table);
  EXPECT_EQ(named.out, "c w\na 1.5\nb 0.75\nb 0.75\n");
  // The column w is taken as the weight and written back under the default name #. The sum 6 gives
  // 3 per class.
  const ProgramResult again = reweigh({"--quiet", "-n", "-s6", "-", "-"}, named.out);
  EXPECT_EQ(again.out, "c #\na 3\nb 1.5\nb 1.5\n");
  const ProgramResult twice = reweigh({"--quiet", "-", "-"}, "c # #\na 1 1\n");
  EXPECT_EQ(twice.status, 16);
  EXPECT_NE(twice.err.find("duplicate attribute '#' (the weight field? -n reads the last field "
                           "as the weight)"),
            std::string::npos)
      << twice.err;
  // The comma inside the value must be quoted again on output, or the record would have three
  // fields.
  const ProgramResult csv =
      reweigh({"--quiet", "--csv", "--weight-name", "weight", "-", "-"}, "c\n\"a,b\"\nd\n");
  EXPECT_EQ(csv.out, "c,weight\n\"a,b\",1\nd,1\n");
}

}  // namespace
