// gentable: writes a deterministic benchmark table and its class frequency file.
//
// usage: gentable [-n rows] [-c columns] [-s seed] [-d distinct] [-q freqfile] outfile
// Writes a header record and rows of space-separated short nominal values (see
// bench/tablegen.h) to outfile ("-" for standard output), and with -q the class frequency file
// for reweigh -q. With -d, the rows repeat that many distinct rows (a table of many equal rows);
// the number of distinct rows in the table is then reported on standard error. The same
// options give the same bytes on every run and machine.

#include <unistd.h>  // getopt

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/tablegen.h"

using namespace tabkit;

namespace {

[[noreturn]] void usage(const char* prgname) {
  std::fprintf(stderr,
               "usage: %s [-n rows] [-c columns] [-s seed] [-d distinct] [-q freqfile] outfile\n",
               prgname);
  std::exit(2);
}

[[noreturn]] void fail(const char* what, const char* name) {
  std::fprintf(stderr, "gentable: %s %s: %s\n", what, name, std::strerror(errno));
  std::exit(1);
}

unsigned long long number(const char* text, const char* prgname) {
  char* end;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (errno || end == text || *end || text[0] == '-') usage(prgname);
  return v;
}

std::FILE* open_out(const char* name) {
  if (std::strcmp(name, "-") == 0) return stdout;
  std::FILE* f = std::fopen(name, "wb");
  if (!f) fail("cannot create", name);
  return f;
}

void write_all(std::FILE* f, const std::string& text, const char* name) {
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) fail("cannot write", name);
}

void close_out(std::FILE* f, const char* name) {
  if ((f == stdout ? std::fflush(f) : std::fclose(f)) != 0) fail("cannot write", name);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long long rows = 1000, columns = 10, seed = 1, distinct = 0;
  const char* freqName = nullptr;
  for (int c; (c = getopt(argc, argv, "n:c:s:d:q:")) != -1;) {
    switch (c) {
      case 'n': rows = number(optarg, argv[0]); break;
      case 'c': columns = number(optarg, argv[0]); break;
      case 's': seed = number(optarg, argv[0]); break;
      case 'd': distinct = number(optarg, argv[0]); break;
      case 'q': freqName = optarg; break;
      default: usage(argv[0]);
    }
  }
  if (optind != argc - 1 || columns < 2 || columns > 10000 || distinct > 100000000) usage(argv[0]);
  const char* outName = argv[optind];

  TableGenerator gen(static_cast<int>(columns), seed);
  std::FILE* out = open_out(outName);
  std::string buffer;
  buffer.reserve(1 << 20);
  gen.header(buffer);
  if (distinct > 0) {
    const std::size_t found = gen.repeat(static_cast<std::size_t>(distinct));
    std::fprintf(stderr, "gentable: %llu distinct rows\n",
                 static_cast<unsigned long long>(found < rows ? found : rows));
  }
  for (unsigned long long i = 0; i < rows; ++i) {
    gen.row(buffer);
    if (buffer.size() >= (1 << 20) - 65536) {
      write_all(out, buffer, outName);
      buffer.clear();
    }
  }
  write_all(out, buffer, outName);
  close_out(out, outName);

  if (freqName) {
    std::string text;
    gen.frequencies(text);
    std::FILE* f = open_out(freqName);
    write_all(f, text, freqName);
    close_out(f, freqName);
  }
  return 0;
}
