// run_program: runs a built program as a child process and captures what it did.

#ifndef TESTS_SUPPORT_RUN_PROGRAM_H_
#define TESTS_SUPPORT_RUN_PROGRAM_H_

#include <string>
#include <utility>
#include <vector>

namespace tabkit {

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal number if the child was killed
  std::string out;  // standard output
  std::string err;  // standard error
};

// The sanitizer settings of every program run in the tests (set_program_sanitizers): reports
// end the run with status 86. Leak detection is off: the programs leave their table, set and
// arrays to the end of the process, by design (freeing millions of tuples one by one would
// cost time for nothing), so every successful run would report them. The library's own leaks
// are found by the in-process tests, which run with leak detection on.
void set_program_sanitizers();

// Runs program with args (args[0] is passed as the program name seen by the child), feeding
// input on its standard input, with the sanitizer settings of set_program_sanitizers.
ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input = "");

// Temporary directory removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes content to a file in the directory and returns its path.
  std::string write(const std::string& name, const std::string& content) const;
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string read_file(const std::string& path);

// A zip archive of the members (name, content; a name ending in "/" is a folder) as Python's
// zipfile writes it (deflated, or stored), made with /usr/bin/python3; "" when that interpreter
// or its zipfile module is missing.
std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& members,
                        bool stored = false);

}  // namespace tabkit

#endif  // TESTS_SUPPORT_RUN_PROGRAM_H_
