// compress_bench: compression and decompression throughput of the compressed streams.
//
// usage: compress_bench table [workdir]
// Reads the table into memory, then for gzip, zstd and xz writes it through cmp_openwc to a
// file in workdir (default /tmp) and reads that file back through cmp_openr in the table
// reader's 64 KiB requests, checking the bytes. Prints the wall time and the throughput in MB
// of table text per second for both directions, and the compressed size, with the thread
// count in use (TABKIT_THREADS sets it).

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "table/compress.h"
#include "util/threads.h"

using namespace tabkit;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s table [workdir]\n", argv[0]);
    return 2;
  }
  std::string text;
  if (std::FILE* in = std::fopen(argv[1], "rb")) {
    std::vector<char> block(1 << 16);
    for (std::size_t n; (n = std::fread(block.data(), 1, block.size(), in)) > 0;)
      text.append(block.data(), n);
    std::fclose(in);
  } else {
    std::perror(argv[1]);
    return 1;
  }
  const std::string dir = argc == 3 ? argv[2] : "/tmp";
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("%.1f MB of text, %d threads\n", mb, thr_count());
  const struct {
    Codec codec;
    const char* suffix;
  } codecs[] = {{Codec::Gzip, ".gz"}, {Codec::Zstd, ".zst"}, {Codec::Xz, ".xz"}};
  for (const auto& c : codecs) {
    const std::string path = dir + "/compress_bench" + c.suffix;
    auto start = std::chrono::steady_clock::now();
    std::FILE* out = cmp_openwc(std::fopen(path.c_str(), "wb"), c.codec);
    if (!out || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
        std::fclose(out) != 0) {
      std::fprintf(stderr, "%s: cannot write\n", path.c_str());
      return 1;
    }
    const double packing = seconds_since(start);
    start = std::chrono::steady_clock::now();
    int error = 0;
    std::FILE* in = cmp_openr(std::fopen(path.c_str(), "rb"), &error);
    std::vector<char> block(1 << 16);
    std::size_t at = 0;
    bool same = in != nullptr;
    for (std::size_t n; in && (n = fread_unlocked(block.data(), 1, block.size(), in)) > 0;) {
      same = same && at + n <= text.size() && std::memcmp(block.data(), &text[at], n) == 0;
      at += n;
    }
    const double unpacking = seconds_since(start);
    if (!same || at != text.size() || !in || std::ferror(in)) {
      std::fprintf(stderr, "%s: read back differs\n", path.c_str());
      return 1;
    }
    std::fclose(in);
    long size = 0;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      std::fseek(f, 0, SEEK_END);
      size = std::ftell(f);
      std::fclose(f);
    }
    std::remove(path.c_str());
    std::printf("%-5s compress %6.2f s %7.1f MB/s   decompress %6.2f s %7.1f MB/s   size %5.1f%%\n",
                c.suffix + 1, packing, mb / packing, unpacking, mb / unpacking,
                100.0 * static_cast<double>(size) / static_cast<double>(text.size()));
  }
  return 0;
}
