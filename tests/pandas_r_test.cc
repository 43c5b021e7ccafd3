// The files pandas and R write by default, read by both programs and written back, checked by
// pandas' and R's own readers (Debian's /usr/bin/python3 with pandas, Rscript); each test is
// skipped where its tool is missing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/program_fixtures.h"
#include "tests/support/run_program.h"

using namespace tabkit;

namespace {

const char* const kPython = "/usr/bin/python3";
const char* const kRscript = "/usr/bin/Rscript";

bool have_pandas() {
  return access(kPython, X_OK) == 0 &&
         run_program(kPython, {"python3", "-c", "import pandas"}).status == 0;
}

// Runs a Python script (pandas imported as pd) in dir; its standard output.
std::string python(const TempDir& dir, const std::string& script) {
  const ProgramResult r = run_program(
      kPython,
      {"python3", "-c", "import os, pandas as pd\nos.chdir('" + dir.path() + "')\n" + script});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

std::string rscript(const TempDir& dir, const std::string& script) {
  const ProgramResult r =
      run_program(kRscript, {"Rscript", "-e", "setwd('" + dir.path() + "'); " + script});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

ProgramResult run_in(const Program& program, const TempDir& dir, std::vector<std::string> args) {
  for (std::string& a : args)
    if (a.find('.') != std::string::npos && a[0] != '-') a = dir.file(a);  // file names
  args.insert(args.begin(), "--quiet");
  return run(program, args);
}

// pandas' to_csv writes its index as a first column with an empty name: read, written back
// byte for byte, and with nulls inserted beside the index read back by pandas with the index
// intact, also through bzip2 and zip.
TEST(PandasAndR, PandasDefaultFiles) {
  if (!have_pandas()) GTEST_SKIP() << "no pandas for /usr/bin/python3";
  TempDir dir;
  python(dir,
         "df = pd.DataFrame({'price': [1.5, 2.0, 3.0, 4.25] * 5, 'city': ['a', 'b,c', 'e f', 'd'] "
         "* 5})\n"
         "for name in ['t.csv', 't.csv.bz2', 't.zip']: df.to_csv(name)\n"
         "df.to_csv('t.tsv', sep='\\t')\n");
  for (const Program& program : {kPrograms[0]}) {
    for (const char* dialect : {"--csv", "--tsv"}) {
      const std::string in = std::string("t.") + (dialect[2] == 'c' ? "csv" : "tsv");
      const ProgramResult same = run_in(program, dir, {dialect, "-p0", in, "-"});
      ASSERT_EQ(same.status, 0) << same.err;
      EXPECT_EQ(same.out, read_file(dir.file(in)));
    }
    for (const char* in : {"t.csv", "t.csv.bz2", "t.zip"}) {
      SCOPED_TRACE(in);
      const ProgramResult r =
          run_in(program, dir, {"--csv", "-s1", "-p25", "-x", "", in, "out.csv.bz2"});
      ASSERT_EQ(r.status, 0) << r.err;
      // 25 % of the 40 cells beside the index.
      EXPECT_EQ(python(dir,
                       "d = pd.read_csv('out.csv.bz2', index_col=0)\n"
                       "print(list(d.index) == list(range(20)), list(d.columns), "
                       "int(d.isna().sum().sum()))\n"),
                "True ['price', 'city'] 10\n");
    }
  }
}

// R's write.csv writes row names under a header field "" and NA for missing values; its
// write.table writes no header field for them at all (--row-names) and separates by a space.
// Both read, and what the programs write back reads in R as the data frame it was.
TEST(PandasAndR, RDefaultFiles) {
  if (access(kRscript, X_OK) != 0) GTEST_SKIP() << "no Rscript";
  TempDir dir;
  const std::string frame =
      "d <- data.frame(price = c(1.5, NA, 3, 4.25), city = c('x', 'y,z', NA, 'say \"hi\"'), "
      "row.names = c('r1', 'r2', 'r3', 'r4')); ";
  rscript(dir, frame +
                   "write.csv(d, 'w.csv'); write.table(d[1:3, ], 'w.txt'); "
                   "write.table(data.frame(a = c('x\\\\y \\\"z\\\"', 't\\\\\\\\', 'p q'), "
                   "b = 1:3), 'q.txt')");
  const struct {
    std::vector<std::string> args;
    const char* check;  // R code that prints TRUE for the written file out.*
  } cases[] = {
      {{"--csv", "--null", "NA", "-p0", "w.csv", "out.csv"},
       "e <- read.csv('out.csv', row.names = 1); print(identical(e, d))"},
      {{"--csv", "-f ", "--null", "NA", "--row-names", "-p0", "w.txt", "out.txt"},
       "e <- read.table('out.txt'); print(identical(e, d[1:3, ]))"},
      // Its quotes escaped with a backslash, backslashes in values kept as R keeps them.
      {{"--csv", "-f ", "--null", "NA", "--row-names", "--escape-quotes", "-p0", "q.txt",
        "out.txt"},
       "print(identical(read.table('out.txt'), read.table('q.txt')))"},
      {{"--csv", "--null", "NA", "-s1", "-p100", "-x", "", "w.csv", "out.csv"},
       "e <- read.csv('out.csv', row.names = 1); print(identical(rownames(e), rownames(d)) && "
       "all(is.na(e)))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ProgramResult r = run_in(kPrograms[0], dir, c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rscript(dir, frame + c.check), "[1] TRUE\n") << read_file(dir.file(c.args.back()));
  }
  // reweigh adds its weight column to R's file, which R reads as one more column.
  const ProgramResult w =
      run_in(kPrograms[1], dir, {"--csv", "--null", "NA", "-c", "city", "w.csv", "out.csv"});
  ASSERT_EQ(w.status, 0) << w.err;
  EXPECT_EQ(rscript(dir,
                    "e <- read.csv('out.csv', row.names = 1, check.names = FALSE); "
                    "print(names(e)); print(round(sum(e[['#']]), 4))"),
            "[1] \"price\" \"city\"  \"#\"    \n[1] 4\n");
}

}  // namespace
