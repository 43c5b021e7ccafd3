// output: an output file written to a temporary file and renamed over its target when complete.

#include "cli/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "table/tabwrite.h"
#include "util/memory.h"

namespace tabkit {

namespace {

// The temporary file a signal handler removes, while there is one.
const char* volatile pendingTemporary = nullptr;

// The signals that end the process by default and may come while the output is written: a
// hang-up, an interrupt, a termination, a write beyond the file size limit.
constexpr int kSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGXFSZ};
bool handled[std::size(kSignals)];

void remove_pending(int signal) {
  if (const char* path = pendingTemporary) unlink(path);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Removes the temporary file on the signals of default disposition (those ignored or caught
// stay as they are) until forget_temporary.
void guard_temporary(const char* path) {
  pendingTemporary = path;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction current;
    handled[i] = sigaction(kSignals[i], nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
    if (handled[i]) std::signal(kSignals[i], remove_pending);
  }
}

void forget_temporary() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (handled[i]) std::signal(kSignals[i], SIG_DFL);
    handled[i] = false;
  }
  pendingTemporary = nullptr;
}

// Gives a file stream a large buffer of its own; without memory for it the stream keeps its
// default one.
std::FILE* buffer_file(CliOutput* output, std::FILE* file) {
  output->buffer = twr_bufstream(file);
  return file;
}

std::FILE* open_directly(CliOutput* output, const char* name) {
  std::FILE* file = std::fopen(name, "wb");
  return file ? buffer_file(output, file) : nullptr;
}

// Creates a new temporary file beside output->target, with the permissions a new file gets
// (the process's umask applies). Returns its descriptor, or -1 where none can be made.
int create_temporary(CliOutput* output) {
  const char* target = output->target;
  const char* slash = std::strrchr(target, '/');
  const int folder = slash ? static_cast<int>(slash - target + 1) : 0;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const int n =
        std::snprintf(output->temporary, sizeof output->temporary, "%.*s.%s.%ld-%u.tmp", folder,
                      target, target + folder, static_cast<long>(getpid()), attempt);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof output->temporary) break;
    const int fd = open(output->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  output->temporary[0] = '\0';
  return -1;
}

}  // namespace

int cli_output_folder(const char* name) {
  const char* slash = std::strrchr(name, '/');
  if (!slash || slash == name) return 0;
  std::string folder(name, static_cast<std::size_t>(slash - name));
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::FILE* cli_output_open(CliOutput* output, const char* name) {
  output->replace = false;
  output->buffer = nullptr;
  if (*name == '\0') {
    twr_bufstdout();
    return stdout;
  }
  struct stat link, file;
  const bool exists = stat(name, &file) == 0;
  if (exists && !S_ISREG(file.st_mode)) return open_directly(output, name);
  if (exists && access(name, W_OK) != 0) return nullptr;  // as opening it would fail
  // The file a symbolic link names is replaced, not the link; a link to nothing yet is written
  // through as before.
  if (lstat(name, &link) == 0 && S_ISLNK(link.st_mode)) {
    if (!exists || !realpath(name, output->target)) return open_directly(output, name);
  } else if (std::snprintf(output->target, sizeof output->target, "%s", name) >=
             static_cast<int>(sizeof output->target)) {
    return open_directly(output, name);
  }
  const int fd = create_temporary(output);
  if (fd < 0) return open_directly(output, name);  // e.g. a folder that is not writable
  if (exists) {
    // The owner first: changing it may clear the set-user and set-group bits.
    if (fchown(fd, file.st_uid, file.st_gid) != 0) {
      // Only the super-user may give a file away: the new file keeps the caller as its owner.
    }
    fchmod(fd, file.st_mode & 07777);
  }
  guard_temporary(output->temporary);
  std::FILE* stream = fdopen(fd, "wb");
  if (!stream) {
    close(fd);
    unlink(output->temporary);
    forget_temporary();
    return open_directly(output, name);
  }
  output->replace = true;
  return buffer_file(output, stream);
}

int cli_output_commit(CliOutput* output, std::FILE* stream, bool failed) {
  bool complete = !failed && std::ferror(stream) == 0;
  if (stream == stdout) return std::fflush(stdout) == 0 && complete ? 0 : -1;
  if (std::fclose(stream) != 0) complete = false;
  mem_free(output->buffer);
  output->buffer = nullptr;
  if (output->replace) {
    if (complete && std::rename(output->temporary, output->target) != 0) complete = false;
    if (!complete) unlink(output->temporary);
    forget_temporary();
    output->temporary[0] = '\0';
    output->replace = false;
  }
  return complete ? 0 : -1;
}

}  // namespace tabkit
