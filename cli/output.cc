// output: an output file written to a temporary file and renamed over its target when complete.

#include "cli/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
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
// (the process's umask applies). Its name is ".<name>.<pid>-<attempt>.tmp", the target's name
// cut so that the whole fits in a file name (unique by the process number and attempt all the
// same). Returns its descriptor, or -1 where none can be made.
int create_temporary(CliOutput* output) {
  const char* target = output->target;
  const char* slash = std::strrchr(target, '/');
  const int folder = slash ? static_cast<int>(slash - target + 1) : 0;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    const int tail =
        std::snprintf(suffix, sizeof suffix, ".%ld-%u.tmp", static_cast<long>(getpid()), attempt);
    const int base = std::min(static_cast<int>(std::strlen(target + folder)), NAME_MAX - 1 - tail);
    const int n = std::snprintf(output->temporary, sizeof output->temporary, "%.*s.%.*s%s", folder,
                                target, base, target + folder, suffix);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof output->temporary) break;
    const int fd = open(output->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  output->temporary[0] = '\0';
  return -1;
}

// The folder part of path ("." for a bare name) into folder (PATH_MAX bytes).
void folder_of(const char* path, char* folder) {
  const char* slash = std::strrchr(path, '/');
  if (!slash)
    std::snprintf(folder, PATH_MAX, ".");
  else
    std::snprintf(folder, PATH_MAX, "%.*s", static_cast<int>(slash == path ? 1 : slash - path),
                  path);
}

constexpr long kProcMagic = 0x9fa0;  // f_type of the proc file system

// Whether name is a descriptor's link of the proc file system, or reaches one through symbolic
// links (/dev/stdout, /dev/fd/1, /proc/self/fd/1): then stores in *fd the descriptor of this
// process it names, or -1 for another process's.
bool names_descriptor(const char* name, int* fd) {
  char path[PATH_MAX], folder[PATH_MAX], link[PATH_MAX];
  std::snprintf(path, sizeof path, "%s", name);
  for (int hops = 0; hops < 40; ++hops) {  // the kernel's bound on a chain of links
    folder_of(path, folder);
    struct statfs fs;
    if (statfs(folder, &fs) == 0 && fs.f_type == kProcMagic) {
      // A link in /proc/<pid>/fd or /proc/<pid>/task/<tid>/fd, named by its descriptor.
      char real[PATH_MAX], own[64], ownTask[64];
      std::snprintf(own, sizeof own, "/proc/%ld/fd", static_cast<long>(getpid()));
      std::snprintf(ownTask, sizeof ownTask, "/proc/%ld/task/", static_cast<long>(getpid()));
      const char* last = std::strrchr(path, '/');
      last = last ? last + 1 : path;
      char* end;
      const long n = std::strtol(last, &end, 10);
      const bool mine =
          realpath(folder, real) &&
          (std::strcmp(real, own) == 0 || (std::strncmp(real, ownTask, std::strlen(ownTask)) == 0 &&
                                           std::strcmp(std::strrchr(real, '/'), "/fd") == 0));
      *fd = mine && *last >= '0' && *last <= '9' && *end == '\0' && n <= INT_MAX
                ? static_cast<int>(n)
                : -1;
      return true;
    }
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    const ssize_t n = readlink(path, link, sizeof link - 1);
    if (n < 0) return false;
    link[n] = '\0';
    if (link[0] == '/')
      std::snprintf(path, sizeof path, "%s", link);
    else if (std::snprintf(path, sizeof path, "%s/%s", folder, link) >=
             static_cast<int>(sizeof path))
      return false;
  }
  return false;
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
  // A descriptor's name: the open file is written as it is, through that descriptor where it is
  // this process's (its offset and append mode kept: "> /dev/stdout" within ">> log").
  if (int fd; names_descriptor(name, &fd)) {
    if (fd < 0) return open_directly(output, name);
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    std::FILE* stream = copy >= 0 ? fdopen(copy, "wb") : nullptr;
    if (!stream && copy >= 0) close(copy);
    return stream ? buffer_file(output, stream) : nullptr;
  }
  struct stat link, file;
  const bool exists = stat(name, &file) == 0;
  if (exists && !S_ISREG(file.st_mode)) return open_directly(output, name);  // device, FIFO, socket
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
