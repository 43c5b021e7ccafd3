// progress: live progress text on a terminal, updated from the reader's block hook or from a
// counting stream under the writer.

#include "cli/progress.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

namespace tabkit {

namespace {

constexpr double kInterval = 0.25;  // seconds between updates, and before the first

struct Display {
  bool active = false;
  TableReader* reader = nullptr;  // while reading
  int rawFd = -1;
  bool compressed = false;
  std::uint64_t size = 0;     // of the regular raw file; 0: a stream
  std::uint64_t written = 0;  // bytes written through the counting stream
  double next = 0;            // time of the next update
  int shown = 0;              // characters of the text on screen
};
Display g_display;

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// "12.3 MB" and the like into text.
void format_bytes(char* text, std::size_t size, std::uint64_t bytes) {
  const double b = static_cast<double>(bytes);
  if (b >= 1e9)
    std::snprintf(text, size, "%.1f GB", b / 1e9);
  else if (b >= 1e6)
    std::snprintf(text, size, "%.1f MB", b / 1e6);
  else
    std::snprintf(text, size, "%.0f kB", b / 1e3);
}

// Replaces the text on screen by text (empty: erases it), leaving the cursor after it.
void show(const char* text) {
  char line[256];
  std::size_t n = 0;
  const auto put = [&](char c, int times) {
    for (int i = 0; i < times && n < sizeof line; ++i) line[n++] = c;
  };
  put('\b', g_display.shown);
  int length = 0;
  for (const char* s = text; *s; ++s, ++length) put(*s, 1);
  // Blanks over the rest of a longer text before, and back to the end of the new one.
  const int rest = g_display.shown - length;
  put(' ', rest);
  put('\b', rest);
  std::fwrite(line, 1, n, stderr);
  std::fflush(stderr);
  g_display.shown = length;
}

// Updates the text if its time has come: one look at the clock per call.
void update() {
  const double t = now();
  if (t < g_display.next) return;
  g_display.next = t + kInterval;
  char text[96], bytes[32];
  if (TableReader* reader = g_display.reader) {
    std::uint64_t position = reader->bytesRead;
    if (g_display.compressed) {
      const off_t raw = lseek(g_display.rawFd, 0, SEEK_CUR);
      position = raw > 0 ? static_cast<std::uint64_t>(raw) : 0;
    }
    if (g_display.size > 0) {
      const double share =
          100.0 * static_cast<double>(position) / static_cast<double>(g_display.size);
      std::snprintf(text, sizeof text, "%.0f%%", share < 100 ? share : 100);
    } else {
      format_bytes(bytes, sizeof bytes, reader->bytesRead);
      std::snprintf(text, sizeof text, "%s, %zu records", bytes, reader->recordNumber - 1);
    }
  } else {
    format_bytes(bytes, sizeof bytes, g_display.written);
    std::snprintf(text, sizeof text, "%s", bytes);
  }
  show(text);
}

// The reader's hook; it stays set after the display ended (the reader may be gone by then,
// so it is not touched again) and then does nothing.
void block_read(TableReader* reader, void* /*data*/) {
  if (g_display.active && g_display.reader == reader) update();
}

// The counting stream: writes go on to the stream below, the count is shown.
ssize_t count_write(void* cookie, const char* data, std::size_t size) {
  auto* below = static_cast<std::FILE*>(cookie);
  const std::size_t n = std::fwrite(data, 1, size, below);
  if (g_display.active && !g_display.reader) {
    g_display.written += n;
    update();
  }
  return n == size ? static_cast<ssize_t>(n) : -1;
}

int count_close(void* cookie) {
  auto* below = static_cast<std::FILE*>(cookie);
  if (below == stdout || below == stderr) return std::fflush(below) == 0 ? 0 : -1;
  return std::fclose(below) == 0 ? 0 : -1;
}

void start(TableReader* reader) {
  cli_progress_end();
  g_display = Display{};
  g_display.active = true;
  g_display.reader = reader;
  g_display.next = now() + kInterval;
}

}  // namespace

bool cli_progress_terminal() {
  static const bool terminal = isatty(STDERR_FILENO) == 1;
  return terminal;
}

bool cli_progress_shares(int fd) {
  struct stat out, err;
  if (isatty(fd) != 1 || !cli_progress_terminal() || fstat(fd, &out) != 0 ||
      fstat(STDERR_FILENO, &err) != 0)
    return false;
  // The same terminal device, or /dev/tty (device 5, 0) while standard error is the controlling
  // terminal it stands for.
  return out.st_rdev == err.st_rdev ||
         (out.st_rdev == makedev(5, 0) && tcgetpgrp(STDERR_FILENO) != -1);
}

void cli_progress_read(TableReader* reader, int rawFd, bool compressed) {
  start(reader);
  g_display.rawFd = rawFd;
  g_display.compressed = compressed;
  struct stat status;
  if (fstat(rawFd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    g_display.size = static_cast<std::uint64_t>(status.st_size);
  reader->blockHook = block_read;
  reader->blockData = nullptr;
}

std::FILE* cli_progress_write(std::FILE* stream) {
  constexpr std::size_t kBuffer = 65536;  // a call below, and a look at the clock, per 64 KiB
  std::FILE* counted = fopencookie(stream, "w", {nullptr, count_write, nullptr, count_close});
  if (!counted) return stream;
  std::setvbuf(counted, nullptr, _IOFBF, kBuffer);
  start(nullptr);
  return counted;
}

void cli_progress_end() {
  if (!g_display.active) return;
  if (g_display.shown > 0) show("");
  g_display = Display{};
}

}  // namespace tabkit
