// run_program: fork/exec with pipes for the three standard streams.

#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tabkit {

// Runs a program in a forked child with its three standard streams on pipes, and makes the files
// and zip archives that tests feed to programs. The child applies the sanitizer settings between
// fork and exec, so the test process keeps its own environment. The parent then feeds input and
// drains both outputs in one poll loop, and reaps the child only once all three pipes are closed.
// The zip maker goes through the same runner, passing its members to a Python script on standard
// input.
void set_program_sanitizers() {
  setenv("ASAN_OPTIONS", "exitcode=86:detect_leaks=0", 1);
  setenv("UBSAN_OPTIONS", "exitcode=86:print_stacktrace=1:halt_on_error=1", 1);
}

ProgramResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // An inherited write end of the input pipe would keep the child from ever seeing the end of
    // its own input.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    set_program_sanitizers();
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails; _exit skips the exit handlers and the stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // The reads below report end of file only when no write end is left open, the parent's copies
  // included.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // A child may exit without reading all its input; write then fails with EPIPE instead of killing
  // the test process.
  signal(SIGPIPE, SIG_IGN);
  ProgramResult result;
  size_t written = 0;
  int in_fd = in[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // A blocking write of a large input could wait on a child that is itself waiting for its
    // output to be drained.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open || in_fd >= 0) {
    pollfd fds[3];
    nfds_t n = 0;
    if (out_open) fds[n++] = {out[0], POLLIN, 0};
    if (err_open) fds[n++] = {err[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // An error such as EPIPE counts as everything written, which closes the pipe and lets the
        // loop end.
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      if (r <= 0) {
        close(fds[i].fd);
        (fds[i].fd == out[0] ? out_open : err_open) = false;
      } else {
        (fds[i].fd == out[0] ? result.out : result.err).append(buf, static_cast<size_t>(r));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by SIGABRT (6) gives 134.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/tabkit-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failure without throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const {
  std::string p = file(name);
  // The temporary stream is closed at the end of this statement, so the content is in the file
  // before the path is returned.
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& members,
                        bool stored) {
  static const char kScript[] =
      "import io, sys, zipfile\n"
      "data = sys.stdin.buffer.read(); out = io.BytesIO(); p = 0\n"
      "method = zipfile.ZIP_STORED if sys.argv[1] == 'stored' else zipfile.ZIP_DEFLATED\n"
      "with zipfile.ZipFile(out, 'w', method) as z:\n"
      "  while p < len(data):\n"
      "    n = int(data[p:p + 10]); name = data[p + 10:p + 10 + n].decode(); p += 10 + n\n"
      "    m = int(data[p:p + 10]); z.writestr(name, data[p + 10:p + 10 + m]); p += 10 + m\n"
      "sys.stdout.buffer.write(out.getvalue())\n";
  if (access("/usr/bin/python3", X_OK) != 0) return "";
  std::string input;
  auto field = [&input](const std::string& text) {
    // Ten digits and the terminating null: "a.tab" is sent as "0000000005a.tab".
    char size[11];
    std::snprintf(size, sizeof size, "%010zu", text.size());
    input += size + text;
  };
  for (const auto& [name, content] : members) {
    field(name);
    field(content);
  }
  ProgramResult made = run_program(
      "/usr/bin/python3", {"python3", "-c", kScript, stored ? "stored" : "deflated"}, input);
  return made.status == 0 ? made.out : "";
}

}  // namespace tabkit
