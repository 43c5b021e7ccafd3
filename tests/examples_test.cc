// The examples of the two programs in the manual pages and the README run as shown from the
// repository root: every command succeeds, and where an example shows its output ("$ command"
// followed by lines), the command prints exactly those lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_program.h"

using namespace tabkit;

namespace {

struct Example {
  std::string command;
  bool showsOutput = false;
  std::string output;  // the lines shown after a "$ " command
};

// A line of a manual page's example block as a shell sees it.
std::string unroff(const std::string& line) {
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      out += line[i];
    } else if (line.compare(i, 4, "\\(aq") == 0) {
      out += '\'';
      i += 3;
    } else if (line[i + 1] == 'e') {
      out += '\\';
      ++i;
    } else {  // \- and the like: the character itself
      out += line[++i];
    }
  }
  return out;
}

// The README runs the programs where the set-up builds them; the test runs its own build.
constexpr std::string_view kBuilt = "build/release/";

bool runs_a_program(std::string command) {
  if (command.rfind(kBuilt, 0) == 0) command.erase(0, kBuilt.size());
  return command.rfind("holepunch ", 0) == 0 || command.rfind("reweigh ", 0) == 0;
}

// The examples of one text: the lines of the blocks (manual page .EX/.EE, or README lines
// indented by four blanks) that are "$ " commands with the lines after them, or in a manual page
// that call a program directly. Other lines of a block (file contents, synopses, build
// commands) are no examples.
std::vector<Example> examples_of(const std::string& text, bool manual) {
  std::vector<Example> examples;
  std::istringstream lines(text);
  bool inBlock = false;
  Example* shown = nullptr;
  for (std::string line; std::getline(lines, line);) {
    if (manual) {
      if (line == ".EX") inBlock = true;
      if (line == ".EE") {
        inBlock = false;
        shown = nullptr;
      }
      if (!inBlock || line == ".EX") continue;
      line = unroff(line);
    } else {
      inBlock = line.rfind("    ", 0) == 0;
      if (!inBlock) {
        shown = nullptr;
        continue;
      }
      line = line.substr(4);
    }
    if (line.rfind("$ ", 0) == 0) {
      // The library's example builds against an installed tree: tests/install/check runs it.
      std::string command = line.substr(2);
      if (command.rfind(kBuilt, 0) == 0) command.erase(0, kBuilt.size());
      shown = nullptr;
      if (runs_a_program(command) || command.rfind("head ", 0) == 0) {
        examples.push_back({command, true, ""});
        shown = &examples.back();
      }
    } else if (shown) {
      shown->output += line + "\n";
    } else if (manual && runs_a_program(line)) {  // the README's are synopses
      examples.push_back({line, false, ""});
    }
  }
  return examples;
}

TEST(DocumentedExamples, RunAsShownFromTheRepositoryRoot) {
  const std::filesystem::path root = std::filesystem::path(EXAMPLES_DIR).parent_path();
  const std::string bin = std::filesystem::path(HOLEPUNCH_BIN).parent_path().string();
  const std::string reweighBin = std::filesystem::path(REWEIGH_BIN).parent_path().string();
  // A scratch root: the examples folder of the repository and room for the files written.
  TempDir dir;
  std::filesystem::create_directory_symlink(root / "examples", dir.file("examples"));
  int count = 0;
  for (const char* document : {"docs/holepunch.1", "docs/reweigh.1", "README.md"}) {
    const bool manual = std::string(document).rfind("docs/", 0) == 0;
    for (const Example& e : examples_of(read_file((root / document).string()), manual)) {
      SCOPED_TRACE(std::string(document) + ": " + e.command);
      ++count;
      ProgramResult r = run_program(
          "/bin/bash",
          {"bash", "-c", "cd \"$1\" && PATH=\"$2:$3:$PATH\" && set -o pipefail && eval \"$4\"",
           "example", dir.path(), bin, reweighBin, e.command});
      EXPECT_EQ(r.status, 0) << r.err;
      if (e.showsOutput) {
        EXPECT_EQ(r.out, e.output);
      }
    }
  }
  EXPECT_GE(count, 8);
}

}  // namespace
