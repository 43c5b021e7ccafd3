// Robustness of the two programs: running out of memory anywhere, write and read errors, the
// message table entries not covered by the programs' own tests, and bad or large input.
// Large inputs are made in a temporary directory at test time.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_fixtures.h"
#include "tests/support/run_program.h"

using namespace tabkit;

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

struct Program {
  const char* name;
  const char* path;
  const char* failalloc;  // the build with allocation failure on request
};
const Program kHolepunch{"holepunch", HOLEPUNCH_BIN, HOLEPUNCH_FAILALLOC_BIN};
const Program kReweigh{"reweigh", REWEIGH_BIN, REWEIGH_FAILALLOC_BIN};

ProgramResult run(const Program& p, std::vector<std::string> args, const std::string& input = "") {
  return run_named(p.path, p.name, std::move(args), input);
}

// Runs the program with its standard output on path (a file that cannot be a pipe).
ProgramResult run_to(const Program& p, const std::string& path, std::vector<std::string> args) {
  std::vector<std::string> shell = {"bash", "-c", "exec -a \"$0\" \"$1\" \"${@:2}\" >\"$OUT\"",
                                    p.name, p.path};
  shell.insert(shell.end(), args.begin(), args.end());
  setenv("OUT", path.c_str(), 1);
  ProgramResult r = run_program("/bin/bash", shell);
  unsetenv("OUT");
  return r;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The last line of the program's standard error, the message of a failure.
std::string error_line(const Program& p, const std::string& message) {
  return std::string("\n") + p.name + ": " + message + "\n";
}

// ---------------------------------------------------------------------------------------------
// Out of memory: the k-th allocation fails, for k = 1, 2, ... until a run has no failing
// allocation. Every run with a failure ends with "not enough memory" and status 1, except where
// the program has a way around the missing memory (the large stream buffer of an output file:
// the stream keeps its own; a faster way of combining tuples that falls back to a slower one):
// such a run must end as the run without a failure, with the same output.

struct AllocRun {
  ProgramResult result;
  bool failed;
};

AllocRun run_failing(const Program& p, std::size_t k, const std::vector<std::string>& args,
                     const std::string& input) {
  setenv("TABKIT_FAIL_ALLOC", std::to_string(k).c_str(), 1);
  setenv("TABKIT_ALLOC_REPORT", "1", 1);
  AllocRun r{run_named(p.failalloc, p.name, args, input), false};
  unsetenv("TABKIT_FAIL_ALLOC");
  unsetenv("TABKIT_ALLOC_REPORT");
  // The report line ends standard error: "\nallocations: n, failed: yes|no\n".
  const std::size_t at = r.result.err.rfind("\nallocations: ");
  EXPECT_NE(at, std::string::npos) << r.result.err;
  if (at != std::string::npos) {
    r.failed = r.result.err.find("failed: yes", at) != std::string::npos;
    r.result.err.erase(at);
  }
  return r;
}

// Returns the number of allocation sites the run went through.
std::size_t expect_out_of_memory_handled(const Program& p, const std::vector<std::string>& args,
                                         const std::string& input, const std::string& outFile,
                                         int* fallbacks) {
  const ProgramResult reference = run(p, args, input);
  EXPECT_EQ(reference.status, 0) << reference.err;
  const std::string expected = outFile.empty() ? reference.out : read_file(outFile);
  *fallbacks = 0;
  for (std::size_t k = 1; k < 100000; ++k) {
    AllocRun r = run_failing(p, k, args, input);
    if (!r.failed) {
      EXPECT_EQ(r.result.status, 0) << r.result.err;
      return k - 1;
    }
    const std::string output = outFile.empty() ? r.result.out : read_file(outFile);
    if (r.result.status == 0) {
      ++*fallbacks;
      EXPECT_EQ(output, expected) << "allocation " << k;
      continue;
    }
    EXPECT_EQ(r.result.status, 1) << "allocation " << k << ": " << r.result.err;
    EXPECT_TRUE(ends_with(r.result.err, error_line(p, "not enough memory")))
        << "allocation " << k << ": " << r.result.err;
  }
  ADD_FAILURE() << "no run without a failing allocation";
  return 0;
}

TEST(ProgramsOutOfMemory, EveryAllocationFailsCleanly) {
  TempDir dir;
  const std::string table = "x y c\n1 a p\n2 b q\n1 a p\n3 c p\n";
  const std::string in = dir.write("in.tab", table);
  const std::string weighted = dir.write("w.tab", "1 a p 2\n2 b q 0.5\n3 c p 1\n");
  const std::string header = dir.write("names", "x y c w\n");
  const std::string frq = dir.write("frq", "p 2\nq 1\n");
  const std::string strata = dir.write("strata.frq", "a p 2\nb q 1\n");
  const std::string out = dir.file("out.tab");
  struct Case {
    const Program* program;
    std::vector<std::string> args;
    std::string outFile;  // empty: standard output
  } cases[] = {
      {&kHolepunch, {"-s1", "-p50", in, "-"}, ""},
      {&kHolepunch, {"-s1", "-mp50", "-ix", "-iy", in, out}, out},
      {&kHolepunch, {"-s1", "-p30", "-xc", "-n", "-h", header, weighted, "-"}, ""},
      {&kHolepunch, {"-s1", "-p30", "-d", "-a", in, "-"}, ""},
      {&kHolepunch, {"-s1", "--keyed", "-p50", in, "-"}, ""},
      {&kHolepunch,
       {"-s1", "--mar", "y=50", "--given", "x:1=3", "--pattern", "x,c=50", "--mnar", "c", "--given",
        "p=2", "--mask", dir.file("mask.tab"), "--report", in, out},
       out},
      {&kReweigh, {"-R", in, "-"}, ""},
      {&kReweigh, {"-q", frq, "-s10", in, out}, out},
      {&kReweigh, {"-n", "-h", header, "-cc", "-a", weighted, "-"}, ""},
      {&kReweigh, {"-d", "-s-1", in, "-"}, ""},
      {&kReweigh,
       {"-cy", "-cc", "-q", strata, "--resample=raise", "-S1", "--classes=json", in, out},
       out},
      {&kReweigh, {"-cy,c", "--whole-weights", "-S2", "--classes", in, "-"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program->name) + " " + c.args[0] + " " + c.args[1]);
    int fallbacks = 0;
    std::size_t sites = expect_out_of_memory_handled(*c.program, c.args, "", c.outFile, &fallbacks);
    EXPECT_GT(sites, 10u);
    // An output file has a stream buffer of its own, which the stream can do without.
    if (!c.outFile.empty()) {
      EXPECT_GE(fallbacks, 1);
    }
    std::string line = c.program->name;
    for (const std::string& a : c.args) line += " " + a.substr(a.rfind('/') + 1);
    std::printf("%s: %zu allocation sites, %d done without\n", line.c_str(), sites, fallbacks);
  }
}

// ---------------------------------------------------------------------------------------------
// Write and read errors

TEST(ProgramsWriteErrors, FullDeviceAsFileOrStandardOutput) {
  TempDir dir;
  // A small table fails when the output is closed, a large one (beyond the stream buffer)
  // while it is written.
  std::string large = "x c\n";
  for (int i = 0; i < 200000; ++i) large += std::to_string(i) + " c" + std::to_string(i % 7) + "\n";
  const std::string small = dir.write("small.tab", "x c\n1 a\n2 b\n");
  const std::string big = dir.write("large.tab", large);
  for (const Program* p : {&kHolepunch, &kReweigh}) {
    for (const std::string& in : {small, big}) {
      SCOPED_TRACE(std::string(p->name) + " " + in);
      std::vector<std::string> options;
      if (p == &kHolepunch) options.push_back("-p0");
      std::vector<std::string> args = options;
      args.insert(args.end(), {in, "/dev/full"});
      ProgramResult named = run(*p, args);
      EXPECT_EQ(named.status, 4);
      EXPECT_TRUE(ends_with(
          named.err, "writing /dev/full ... " + error_line(*p, "write error on file /dev/full")))
          << named.err;
      args = options;
      args.insert(args.end(), {in, "-"});
      ProgramResult redirected = run_to(*p, "/dev/full", args);
      EXPECT_EQ(redirected.status, 4);
      EXPECT_TRUE(ends_with(
          redirected.err, "writing <stdout> ... " + error_line(*p, "write error on file <stdout>")))
          << redirected.err;
    }
  }
}

TEST(ProgramsStandardStreams, ClosedDescriptorsDoNotBecomeTheOutput) {
  // A closed standard descriptor would be the next file opened: the header file or the output
  // file. The programs open /dev/null on it first, so the output holds the table only.
  TempDir dir;
  const std::string in = dir.write("in.tab", "x c\n1 a\n2 b\n");
  const std::string names = dir.write("names", "x c\n");
  const std::string values = dir.write("values", "1 a\n2 b\n");
  const std::string out = dir.file("out.tab");
  for (const Program* p : {&kHolepunch, &kReweigh}) {
    const std::string expected = p == &kHolepunch ? "x c\n1 a\n2 b\n" : "x c #\n1 a 1\n2 b 1\n";
    for (const char* closing : {"0<&-", "1>&-", "2>&-", "0<&- 1>&- 2>&-"}) {
      SCOPED_TRACE(std::string(p->name) + " " + closing);
      std::remove(out.c_str());
      std::vector<std::string> shell = {"bash", "-c",
                                        std::string("exec -a \"$0\" \"$1\" \"${@:2}\" ") + closing,
                                        p->name, p->path};
      if (p == &kHolepunch) shell.push_back("-p0");
      shell.insert(shell.end(), {"-h", names, values, out});
      ProgramResult r = run_program("/bin/bash", shell);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_file(out), expected);
    }
  }
}

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProgramsOutputFile, FailedWriteLeavesTheOldFile) {
  // The output file is the input file, and writing stops part-way at the file size limit: the
  // input stays whole and no temporary file is left, whether the limit's signal is ignored (a
  // write error) or ends the process; also where the name leaves no room in a file name for
  // the temporary file's additions.
  TempDir dir;
  std::string table = "x y c\n";
  for (int i = 0; i < 50000; ++i)
    table += std::to_string(i) + " v" + std::to_string(i % 9) + " c\n";
  ASSERT_GT(table.size(), 2u * 200 * 1024);  // twice the limit
  for (const std::string& name : {std::string("big.tab"), std::string(250, 'L') + ".tab"})
    for (const Program* p : {&kHolepunch, &kReweigh}) {
      const std::string in = dir.file(name);
      for (const char* signal : {"trap '' XFSZ;", ""}) {
        SCOPED_TRACE(std::string(p->name) + " " + signal + " " + std::to_string(name.size()));
        dir.write(name, table);
        const std::string script =
            std::string("ulimit -f 200; ") + signal + " exec -a \"$0\" \"$1\" \"${@:2}\"";
        std::vector<std::string> shell = {"bash", "-c", script, p->name, p->path};
        if (p == &kHolepunch) shell.push_back("-s1");
        shell.insert(shell.end(), {in, in});
        ProgramResult r = run_program("/bin/bash", shell);
        if (*signal) {
          EXPECT_EQ(r.status, 4);
          EXPECT_TRUE(ends_with(r.err, error_line(*p, "write error on file " + in))) << r.err;
        } else {
          EXPECT_EQ(r.status, 128 + SIGXFSZ) << r.err;
        }
        EXPECT_EQ(read_file(in), table);
        EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{name});
      }
      std::remove(in.c_str());
    }
  const std::string in = dir.write("big.tab", table);
  // A new file that cannot be written whole is not made at all.
  ProgramResult r =
      run_program("/bin/bash", {"bash", "-c", "ulimit -f 200; trap '' XFSZ; exec \"$@\"",
                                "holepunch", HOLEPUNCH_BIN, in, dir.file("new.tab")});
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"big.tab"});
}

TEST(ProgramsOutputFile, DescriptorNamesAreWrittenThrough) {
  // A name of an open descriptor writes into the file behind it, at its offset and in its
  // append mode: the file is neither replaced nor truncated, with messages on the same file too.
  TempDir dir;
  const std::string in = dir.write("in.tab", "x c\n1 a\n");
  const std::string log = dir.file("log");
  ASSERT_EQ(symlink("/dev/stdout", dir.file("link").c_str()), 0);
  struct Case {
    const Program* program;
    std::string name;
    const char* redirect;  // of the program, to the log file
  } cases[] = {
      {&kHolepunch, "/dev/stdout", ">>"},          {&kHolepunch, "/dev/fd/1", "2>&1 >>"},
      {&kReweigh, "/proc/self/fd/1", "2>&1 >>"},   {&kReweigh, dir.file("link"), ">>"},
      {&kHolepunch, "/dev/stderr", "--quiet 2>>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.redirect);
    // With "2>&1 >>", the standard error joins the log after the output.
    std::string redirect = c.redirect;
    const bool both = redirect.rfind("2>&1", 0) == 0;
    if (both) redirect = ">>";
    const std::string script = "echo keep > '" + log + "'; exec -a \"$0\" \"$1\" \"${@:2}\" " +
                               redirect + " '" + log + "'" + (both ? " 2>&1" : "");
    ProgramResult r = run_program(
        "/bin/bash", {"bash", "-c", script, c.program->name, c.program->path, in, c.name});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string written = read_file(log);
    EXPECT_EQ(written.rfind("keep\n", 0), 0u) << written;
    const std::string table = c.program == &kHolepunch ? "x c\n1 a\n" : "x c #\n1 a 1\n";
    EXPECT_NE(written.find(table), std::string::npos) << written;
    EXPECT_EQ(written.find("reading") != std::string::npos, both) << written;
  }
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"in.tab", "link", "log"}));
}

TEST(ProgramsOutputFile, ReplacedFileKeepsPermissionsAndLinks) {
  TempDir dir;
  const std::string in = dir.write("in.tab", "x c\n1 a\n");
  const std::string out = dir.write("out.tab", "old\n");
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  ProgramResult r = run(kHolepunch, {"-p0", in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(out), "x c\n1 a\n");
  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A new file gets the permissions of any new file.
  const std::string made = dir.write("made", "");
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  const mode_t usual = st.st_mode & 07777;
  r = run(kReweigh, {in, dir.file("new.tab")});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(stat(dir.file("new.tab").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, usual);

  // Through a symbolic link, the file it names is replaced and the link stays.
  ASSERT_EQ(symlink("out.tab", dir.file("link").c_str()), 0);
  r = run(kReweigh, {in, dir.file("link")});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_file(out), "x c #\n1 a 1\n");
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"in.tab", "link", "made", "new.tab", "out.tab"}));
}

TEST(ProgramsReadErrors, DirectoryAsInput) {
  // A directory opens but cannot be read: the read error names the file.
  TempDir dir;
  const std::string in = dir.write("in.tab", "x c\n1 a\n");
  const std::string& folder = dir.path();
  struct Case {
    const Program* program;
    std::vector<std::string> args;
  } cases[] = {
      {&kHolepunch, {folder, "-"}},
      {&kHolepunch, {"-h", folder, in, "-"}},
      {&kHolepunch, {"-d", folder, "-"}},
      {&kReweigh, {folder, "-"}},
      {&kReweigh, {"-h", folder, in, "-"}},
      {&kReweigh, {"-q", folder, in, "-"}},  // the frequency file
  };
  for (const Case& c : cases) {
    ProgramResult r = run(*c.program, c.args);
    EXPECT_EQ(r.status, 3) << c.args[0];
    EXPECT_TRUE(ends_with(r.err, "reading " + folder + " ... " +
                                     error_line(*c.program, "read error on file " + folder)))
        << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// ---------------------------------------------------------------------------------------------
// Message table entries (program messages and passed-on record reader messages) that the
// programs' own tests do not reach; each checks message and status exactly. The entries never
// raised ("unknown error", reweigh's "number expected") have no case.

TEST(ProgramsMessages, RemainingEntries) {
  TempDir dir;
  const std::string good = dir.write("good.tab", "x c\n1 a\n");
  struct Case {
    const Program* program;
    std::vector<std::string> args;
    std::string input;  // the table file
    std::string message;
    int status;
  } cases[] = {
      {&kHolepunch, {}, "a b a\n1 2 3\n", "in:1(3): duplicate attribute 'a'", 16},
      {&kHolepunch, {}, "a ? c\n", "in:1(2): field/column is empty", 19},
      {&kHolepunch, {"-n"}, "a b w\n1 2 x\n", "in:2(3): invalid attribute value 'x'", 20},
      {&kHolepunch, {"-n"}, "a b w\n1 2 ?\n", "in:2(3): invalid attribute value '?'", 20},
      {&kReweigh, {}, "a b a\n1 2 3\n", "in:1(3): duplicate attribute 'a'", 16},
      {&kReweigh, {}, "a ? c\n", "in:1(2): field/column is empty", 19},
      {&kReweigh, {"-n"}, "a b w\n1 2 1e99\n", "in:2(3): invalid attribute value '1e99'", 20},
  };
  for (const Case& c : cases) {
    const std::string in = dir.write("in", c.input);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {in, "-"});
    ProgramResult r = run(*c.program, args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_TRUE(ends_with(r.err, error_line(*c.program, dir.path() + "/" + c.message))) << r.err;
  }
}

TEST(ProgramsMessages, ControlBytesAreShownEscaped) {
  // Names and texts from the command line or the input reach the terminal with their bytes below
  // 32 and 127 as \xNN, in the programs' own messages and in the record reader's.
  TempDir dir;
  const std::string good = dir.write("good.tab", "x c\n1 a\n");
  const std::string esc = dir.write("esc\x1b.tab", "a b\n1\n");
  const std::string frq = dir.write("frq", "\x1bx 1\n");
  struct Case {
    const Program* program;
    std::vector<std::string> args;
    std::string input;  // standard input
    std::string message;
    int status;
  } cases[] = {
      {&kHolepunch,
       {"-i\x1b[31mRED", good, "-"},
       "",
       "unknown attribute '\\x1b[31mRED' (columns: 'x', 'c')",
       11},
      {&kHolepunch, {"-\x01", good, "-"}, "", "unknown option -\\x01", 6},
      {&kHolepunch,
       {dir.file("no\nfile"), "-"},
       "",
       "cannot open file " + dir.path() + "/no\\x0afile (No such file or directory)",
       2},
      {&kHolepunch,
       {"-n", "-", "-"},
       "a b w\n1 2 \x1b[0m\n",
       "<stdin>:2(3): invalid attribute value '\\x1b[0m'",
       20},
      {&kHolepunch,
       {esc, "-"},
       "",
       dir.path() +
           "/esc\\x1b.tab:2(1): wrong number of fields/columns (2 fields expected, 1 found)",
       18},
      {&kReweigh,
       {"-c\x7f", good, "-"},
       "",
       "unknown class attribute '\\x7f' (columns: 'x', 'c')",
       10},
      {&kReweigh, {"-q", frq, good, "-"}, "", frq + ":1(1): unknown attribute value '\\x1bx'", 13},
      {&kReweigh, {"-", "-"}, "a\x01 b a\x01\n", "<stdin>:1(3): duplicate attribute 'a\\x01'", 16},
      {&kHolepunch, {"--\x1b[31mRED", good, "-"}, "", "unknown option --\\x1b[31mRED", 6},
      {&kReweigh,
       {"--threads=\x01", good, "-"},
       "",
       "invalid argument '\\x01' of option --threads (a whole number from 1 to 4096)",
       7},
  };
  // Nothing on stderr but printable bytes and line ends: the messages, the progress lines
  // (with the file names) and the tables.
  const auto printable = [](const std::string& err) {
    return std::all_of(err.begin(), err.end(), [](char c) {
      return c == '\n' || (static_cast<unsigned char>(c) >= 32 && c != 127);
    });
  };
  for (const Case& c : cases) {
    ProgramResult r = run(*c.program, c.args, c.input);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_TRUE(ends_with(r.err, error_line(*c.program, c.message))) << r.err;
    EXPECT_TRUE(printable(r.err)) << r.err;
  }
  // The --classes table aligns the names as shown.
  const std::string classes = dir.write("cls\x02.tab", "x c\n1 \x1b\x1b\n2 bb\n");
  ProgramResult t = run(kReweigh, {"--classes", classes, "-"});
  EXPECT_EQ(t.status, 0) << t.err;
  EXPECT_TRUE(printable(t.err)) << t.err;
  EXPECT_NE(t.err.find("\n\\x1b\\x1b       1  "), std::string::npos) << t.err;
  EXPECT_NE(t.err.find("\nbb             1  "), std::string::npos) << t.err;
  // Messages without such bytes are as they were.
  ProgramResult r = run(kHolepunch, {"-iRED", good, "-"});
  EXPECT_TRUE(
      ends_with(r.err, error_line(kHolepunch, "unknown attribute 'RED' (columns: 'x', 'c')")))
      << r.err;
}

// ---------------------------------------------------------------------------------------------
// Bad and large input: the specified result or a specified error, never a crash or a hang.

TEST(ProgramsBadInput, UnusualBytesAndLineEnds) {
  TempDir dir;
  std::string high;  // every byte from 128 to 255, as column names and values
  for (int c = 128; c < 256; ++c) high += static_cast<char>(c);
  struct Case {
    const char* what;
    std::string input;
    std::string holepunch;  // holepunch -p0 output
    std::string reweigh;    // reweigh output
  } cases[] = {
      {"bytes 128-255", high + " b\n" + high + " " + high + "\n",
       high + " b\n" + high + " " + high + "\n", high + " b #\n" + high + " " + high + " 1\n"},
      {"CRLF", "a b\r\nx y\r\nz y\r\n", "a b\nx y\nz y\n", "a b #\nx y 1\nz y 1\n"},
      {"no final newline", "a b\nx y", "a b\nx y\n", "a b #\nx y 1\n"},
      // A first field that starts with a comment character is written behind a blank.
      {"comment character first", "\t#c c1\n\t#x 1\nb 2\n", " #c c1\n #x 1\nb 2\n",
       " #c c1 #\n #x 1 1\nb 2 1\n"},
  };
  for (const Case& c : cases) {
    const std::string in = dir.write("in", c.input);
    ProgramResult h = run(kHolepunch, {"-p0", in, "-"});
    EXPECT_EQ(h.status, 0) << c.what << h.err;
    EXPECT_EQ(h.out, c.holepunch) << c.what;
    ProgramResult r = run(kReweigh, {in, "-"});
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_EQ(r.out, c.reweigh) << c.what;
  }
  // A zero byte inside a field, which would cut the value name and merge distinct values, is
  // an invalid value; one that a blank or separator class holds is no field text.
  for (const Program* program : {&kHolepunch, &kReweigh}) {
    const std::string in = dir.write("in", std::string("a b\nx\0y 1\nx\0z 2\nx 3\n", 20));
    ProgramResult z = run(*program, {in, "-"});
    EXPECT_EQ(z.status, 20);
    EXPECT_TRUE(ends_with(z.err, error_line(*program, in + ":2(1): invalid attribute value 'x'")))
        << z.err;
    const std::string blank = dir.write("in", std::string("a b\nx\0 1\n", 9));
    EXPECT_EQ(run(*program, {"-b\\0", blank, "-"}).status, 0);
  }
  // CRLF with weights: the carriage return is a blank, trimmed from the weight.
  ProgramResult r = run(kReweigh, {"-n", dir.write("w", "a b w\r\nx y 2\r\nz y 2\r\n"), "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a b #\nx y 2\nz y 2\n");
}

TEST(ProgramsBadInput, FirstFieldsReadBack) {
  // A null value written first in its record reads back as null, not as a comment: behind a
  // blank where the null text, or the separator after an empty one, is a comment character;
  // with a quote character (which would make it a value) no form reads back. A first name or
  // value that starts with a byte-order mark (behind the file's own, which reading skips) is
  // quoted or written behind a blank, so that it keeps its mark.
  TempDir dir;
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::vector<std::string> options;
    std::string input;
    int status;
    std::string output;  // of holepunch -s1 with the options (up to the failure)
  } cases[] = {
      {{"-p50", "-C?"}, "a b c\n1 2 3\n4 5 6\n7 8 9\n", 0, "a b c\n ? ? 3\n4 ? 6\n7 8 ?\n"},
      {{"-p100", "-i", "a", "--null=", "-f,", "-C,"}, "a,b\n1,2\n3,4\n", 0, "a,b\n ,2\n ,4\n"},
      {{"-p100", "-i", "a", "--csv", "-f;", "-C;"}, "a;b\n1;2\n", 27, "a;b\n"},
      {{"-p0"}, bom + bom + "id x\n" + bom + " 1\n", 0, " " + bom + "id x\n " + bom + " 1\n"},
      {{"-p0", "--csv"}, bom + bom + ",b\n1,2\n", 0, "\"" + bom + "\",b\n1,2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-s1", "--quiet", dir.write("in", c.input), "-"});
    const ProgramResult r = run(kHolepunch, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.output);
    if (c.status != 0) continue;
    // Read back with the same options, the output is the same: no record became a comment.
    args = c.options;
    args.insert(args.end(), {"-p0", "--quiet", dir.write("out", r.out), "-"});
    EXPECT_EQ(run(kHolepunch, args).out, c.output);
  }
}

TEST(ProgramsBadInput, LongFieldsAreKeptWhole) {
  // Names, values and --null texts of any length are kept and compared whole: two values that
  // share their first 1500 characters stay two classes, and a long null text reads as null.
  TempDir dir;
  const std::string name(1500, 'n'), one = name + "1", two = name + "2";
  const std::string table = name + " c\nx " + one + "\ny " + two + "\nz " + two + "\n";
  const std::string in = dir.write("in", table);
  ProgramResult h = run(kHolepunch, {"-p0", in, "-"});
  EXPECT_EQ(h.status, 0) << h.err;
  EXPECT_EQ(h.out, table);
  EXPECT_EQ(h.err.find("warning"), std::string::npos) << h.err;
  ProgramResult r = run(kReweigh, {"-c", "c", in, "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, name + " c #\nx " + one + " 1.5\ny " + two + " 0.75\nz " + two + " 0.75\n");
  for (const char* quotes : {"", "--csv"}) {
    SCOPED_TRACE(quotes);
    const std::string nulls = dir.write("nulls", "c\n" + one + "\nv\n" + two + "\n");
    std::vector<std::string> args = {"-s1", "-p100", "-m", "--null", one, nulls, "-"};
    if (*quotes) args.insert(args.begin(), quotes);
    ProgramResult m = run(kHolepunch, args);
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.err.find("[2 value(s)]"), std::string::npos) << m.err;  // v and two only
    EXPECT_EQ(m.out, "c\n" + one + "\n" + one + "\n" + one + "\n");
  }
}

TEST(ProgramsBadInput, EmptyTables) {
  // An empty file (or one of a byte-order mark only) has no columns. A file of blanks only is one
  // record with one empty field: an empty header record, or with a default header one column with a
  // null value (with -n that field is the weight, which is missing).
  TempDir dir;
  const std::string blanks(1 << 20, ' ');
  const std::string bom = "\xEF\xBB\xBF";  // a byte-order mark: the same as an empty file
  struct Case {
    const Program* program;
    std::vector<std::string> args;
    const std::string& text;
    int status;
    std::string tail;  // of stderr on failure, of stdout on success
  } cases[] = {
      {&kHolepunch, {"-p10"}, "", 12, error_line(kHolepunch, "no columns to work on")},
      {&kHolepunch, {"-p10"}, bom, 12, error_line(kHolepunch, "no columns to work on")},
      {&kReweigh, {}, bom, 9, error_line(kReweigh, "no (class) attribute found")},
      {&kHolepunch, {"-d"}, "", 12, error_line(kHolepunch, "no columns to work on")},
      {&kHolepunch, {"-p10"}, blanks, 12, error_line(kHolepunch, "no columns to work on")},
      {&kHolepunch, {"-p0", "-d"}, blanks, 0, "1\n?\n"},
      {&kReweigh, {"-d", "-n"}, "", 9, error_line(kReweigh, "no (class) attribute found")},
      {&kReweigh, {}, blanks, 9, error_line(kReweigh, "no (class) attribute found")},
      {&kReweigh, {"-d"}, blanks, 0, "1 #\n? 0\n"},
      {&kReweigh, {"-d", "-n"}, blanks, 20, "in:1(1): invalid attribute value ''\n"},
  };
  const std::string in = dir.file("in");
  for (const Case& c : cases) {
    dir.write("in", c.text);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {in, "-"});
    ProgramResult r = run(*c.program, args);
    EXPECT_EQ(r.status, c.status) << c.program->name << " " << c.text.size() << r.err;
    EXPECT_TRUE(ends_with(c.status == 0 ? r.out : r.err, c.tail))
        << c.program->name << " " << c.text.size() << ": " << r.err << r.out;
  }
}

TEST(ProgramsBadInput, ExtremeFrequencies) {
  // Only the ratios of the frequencies count, also where their sum overflows or its reciprocal
  // would.
  TempDir dir;
  const std::string in = dir.write("in.tab", "x c\n1 a\n2 b\n3 b\n");
  struct Case {
    const char* frequencies;
    const char* weights;  // of the three tuples
  } cases[] = {
      {"a 1e308\nb 1e308\n", "1.5 0.75 0.75"},
      {"a 1.5e308\nb 1.7e308\n", "1.40625 0.796875 0.796875"},
      {"a 1e-320\nb 1e-320\n", "1.5 0.75 0.75"},
      {"a 1e300\nb 2e300\n", "1 1 1"},
      {"a 1e308\nb 1e-320\n", "3 0 0"},
  };
  for (const Case& c : cases) {
    ProgramResult r = run(kReweigh, {"-q", dir.write("frq", c.frequencies), in, "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected = "x c #\n";
    std::size_t start = 0;
    for (const char* row : {"1 a ", "2 b ", "3 b "}) {
      std::size_t end = std::string(c.weights).find(' ', start);
      expected += row + std::string(c.weights).substr(start, end - start) + "\n";
      start = end + 1;
    }
    EXPECT_EQ(r.out, expected) << c.frequencies;
  }
}

TEST(ProgramsBadInput, HugeFieldManyColumnsManyRecords) {
  TempDir dir;
  // A field of 1 MB is kept whole.
  const std::string field(1 << 20, 'x');
  ProgramResult r = run(kHolepunch, {"-p0", dir.write("field", "a b\n" + field + " y\n"), "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a b\n" + field + " y\n");

  // 100,000 columns in one record.
  std::string names, values;
  for (int i = 0; i < 100000; ++i) {
    names += (i ? " c" : "c") + std::to_string(i);
    values += (i ? " v" : "v") + std::to_string(i % 10);
  }
  const std::string wide = names + "\n" + values + "\n";
  r = run(kHolepunch, {"-p0", dir.write("wide", wide), "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, wide);
  r = run(kReweigh, {dir.write("wide", wide), "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, names + " #\n" + values + " 1\n");

  // 1,000,000 records of one character.
  std::string tall = "c\n";
  for (int i = 0; i < 1000000; ++i) tall += static_cast<char>('a' + i % 2), tall += '\n';
  const std::string in = dir.write("tall", tall);
  r = run(kHolepunch, {"-s7", "-p50", in, "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[500000 value(s)]"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.size(), tall.size());
  r = run(kReweigh, {"-R", in, "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "c #\na 500000\nb 500000\n");
}

}  // namespace
