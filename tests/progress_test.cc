// Live progress: under a pseudo-terminal the programs show a share of the input read and erase
// it, so that the lines read as without it; without a terminal stderr is the plain messages.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_fixtures.h"
#include "tests/support/run_program.h"

using namespace tabkit;

namespace {

// What a terminal shows for text: carriage returns, backspaces and line ends applied.
std::string rendered(const std::string& text) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (char c : text) {
    std::string& line = lines.back();
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else if (c == '\b') {
      if (column > 0) --column;
    } else {
      if (column < line.size())
        line[column] = c;
      else
        line += c;
      ++column;
    }
  }
  std::string screen;
  for (std::size_t i = 0; i < lines.size(); ++i) screen += (i ? "\n" : "") + lines[i];
  // Blanks written over erased text at the end of a line are not seen.
  std::string trimmed;
  for (std::size_t start = 0; start < screen.size();) {
    std::size_t end = screen.find('\n', start);
    if (end == std::string::npos) end = screen.size();
    std::string line = screen.substr(start, end - start);
    line.erase(line.find_last_not_of(' ') + 1);
    trimmed += line + (end < screen.size() ? "\n" : "");
    start = end + 1;
  }
  return trimmed;
}

// Runs the program at path with args under a pseudo-terminal (all three standard streams),
// or with standard input from a pipe fed with input in blocks of 64 KiB, pause apart. The
// terminal is read readPauseUs apart (a slow terminal). Returns what the terminal received.
ProgramResult run_on_terminal(const char* path, std::vector<std::string> args,
                              const std::string& input = "", int pauseMs = 0, int readPauseUs = 0) {
  ProgramResult result;
  int feed[2] = {-1, -1};
  if (pauseMs > 0 && ::pipe(feed) != 0) return result;
  int master;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return result;
  if (pid == 0) {
    set_program_sanitizers();  // as every program run of the tests
    if (feed[0] >= 0) {
      ::dup2(feed[0], 0);
      ::close(feed[0]);
      ::close(feed[1]);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(path, argv.data());
    ::_exit(127);
  }
  std::thread feeder;
  if (feed[0] >= 0) {
    ::close(feed[0]);
    feeder = std::thread([&] {
      constexpr std::size_t kBlock = 65536;
      for (std::size_t at = 0; at < input.size(); at += kBlock) {
        const std::size_t n = std::min(kBlock, input.size() - at);
        if (::write(feed[1], input.data() + at, n) != static_cast<ssize_t>(n)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      }
      ::close(feed[1]);
    });
  }
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
    result.out.append(buffer, static_cast<std::size_t>(n));
    if (readPauseUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(readPauseUs));
  }
  if (feeder.joinable()) feeder.join();
  int status;
  ::waitpid(pid, &status, 0);
  ::close(master);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// A table of n rows of ten numbers.
std::string numbers(int n) {
  std::string text = "c0 c1 c2 c3 c4 c5 c6 c7 c8 c9\n";
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < 10; ++c)
      text += std::to_string((r * 7 + c * 13) % 97) + (c < 9 ? " " : "\n");
  return text;
}

TEST(Progress, StreamShowsBytesAndRecordsThenTheUsualLines) {
  TempDir dir;
  const std::string table = numbers(20000);  // about 0.45 MB: 7 blocks
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const std::string out = dir.file(std::string(program.name) + ".tab");
    const std::vector<std::string> args = {program.name, "-s1", "-", out};
    const ProgramResult plain = run_program(program.path, args, table);
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string written = read_file(out);
    const ProgramResult shown = run_on_terminal(program.path, args, table, 60);
    EXPECT_EQ(shown.status, 0);
    EXPECT_NE(shown.out.find(" records\b"), std::string::npos) << shown.out;
    EXPECT_EQ(untimed(rendered(shown.out)), untimed(rendered(plain.err)));
    EXPECT_EQ(read_file(out), written);
    // Without a terminal: the plain messages, no progress text.
    EXPECT_EQ(plain.err.find('\b'), std::string::npos);
  }
}

TEST(Progress, FileShowsPercentThenTheUsualLines) {
  TempDir dir;
  const std::string in = dir.write("big.tab", numbers(200000));  // about 4 MB
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.name);
    const std::string out = dir.file("out.tab");
    const std::vector<std::string> args = {program.name, "-s1", in, out};
    const ProgramResult plain = run_program(program.path, args);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find('\b'), std::string::npos);
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult shown = run_on_terminal(program.path, args);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(untimed(rendered(shown.out)), untimed(rendered(plain.err)));
    // The first update comes after a quarter of a second of reading.
    if (took.count() > 0.6) {
      EXPECT_NE(shown.out.find("%\b"), std::string::npos);
    }
    // --quiet: nothing at all on the terminal.
    EXPECT_EQ(run_on_terminal(program.path, {program.name, "--quiet", "-s1", in, out}).out, "");
  }
}

TEST(Progress, NoneOnTheTerminalThatShowsTheOutput) {
  // Written to the terminal itself, by any name, the table shows without progress text in it,
  // also where the terminal is slow enough for progress to come up while writing.
  TempDir dir;
  const std::string table = numbers(100000);  // about 2 MB
  const std::string in = dir.write("big.tab", table);
  for (const char* out : {"/dev/tty", "-"}) {
    SCOPED_TRACE(out);
    const ProgramResult shown =
        run_on_terminal(HOLEPUNCH_BIN, {"holepunch", "-p0", in, out}, "", 0, 500);
    EXPECT_EQ(shown.status, 0);
    const std::size_t writing = shown.out.find("writing ");
    ASSERT_NE(writing, std::string::npos) << shown.out.substr(0, 300);
    const std::size_t end = shown.out.find("] done", writing);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(shown.out.find('\b', writing), std::string::npos);
    EXPECT_GT(end - writing, table.size());  // the table is on the terminal (with CR LF ends)
  }
}

TEST(Progress, ErrorAfterProgressReadsAsWithout) {
  // A stream that fails late: the progress text is erased before the message.
  const std::string table = numbers(30000) + "1 2 3\n";
  const std::vector<std::string> args = {"holepunch", "-", "/dev/null"};
  const ProgramResult plain = run_program(HOLEPUNCH_BIN, args, table);
  ASSERT_NE(plain.status, 0);
  const ProgramResult shown = run_on_terminal(HOLEPUNCH_BIN, args, table, 60);
  EXPECT_EQ(shown.status, plain.status);
  EXPECT_NE(shown.out.find(" records\b"), std::string::npos);
  EXPECT_EQ(untimed(rendered(shown.out)), untimed(rendered(plain.err)));
}

}  // namespace
