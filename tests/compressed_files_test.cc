// Compressed table files in the programs: input recognised by its first bytes (file or
// standard input), output compressed by the name's ending, corrupt input a read error, zip
// archives of one table, formats the programs do not read refused by name.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "table/compress.h"
#include "tests/support/program_fixtures.h"
#include "tests/support/run_program.h"

using namespace tabkit;

namespace {

struct Codec {
  const char* ending;
  std::string magic;
};
const Codec kCodecs[] = {{".gz", "\x1f\x8b"},
                         {".zst", "\x28\xb5\x2f\xfd"},
                         {".xz", std::string("\xfd"
                                             "7zXZ\0",
                                             6)},
                         {".bz2", "BZh91AY&SY"}};

TEST(CompressedFiles, RoundTripsInBothPrograms) {
  TempDir dir;
  for (const Program& program : kPrograms) {
    const ProgramResult plain = run(program, {"-s1", kFruit, "-"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const Codec& codec : kCodecs) {
      SCOPED_TRACE(std::string(program.name) + " " + codec.ending);
      const std::string packed = dir.file(std::string("out.tab") + codec.ending);
      const ProgramResult written = run(program, {"-s1", kFruit, packed});
      ASSERT_EQ(written.status, 0) << written.err;
      std::string expected = untimed(plain.err);
      expected.replace(expected.find("<stdout>"), 8, packed);
      EXPECT_EQ(untimed(written.err), expected);
      const std::string bytes = read_file(packed);
      EXPECT_EQ(bytes.substr(0, codec.magic.size()), codec.magic);
      // Read back by the program itself, from the file and from standard input; holepunch
      // -p0 and reweigh without -n pass the values on unchanged.
      const ProgramResult fromFile = run(kPrograms[0], {"-p0", packed, "-"});
      EXPECT_EQ(fromFile.status, 0) << fromFile.err;
      EXPECT_EQ(fromFile.out, plain.out);
      const ProgramResult fromStdin = run(kPrograms[0], {"-p0", "-", "-"}, bytes);
      EXPECT_EQ(fromStdin.out, plain.out);
      // A compressed input read by both programs gives what the plain one gives.
      const ProgramResult again = run(program, {"-s1", packed, "-"});
      EXPECT_EQ(again.out, run(program, {"-s1", "-", "-"}, plain.out).out);
    }
  }
}

TEST(CompressedFiles, CorruptInputIsAReadErrorAndWritesNothing) {
  TempDir dir;
  for (const Codec& codec : kCodecs) {
    const std::string packed = dir.file(std::string("t.tab") + codec.ending);
    ASSERT_EQ(run(kPrograms[0], {"-p0", kFruit, packed}).status, 0);
    const std::string bytes = read_file(packed);
    const struct {
      const char* what;
      std::string bytes;
    } inputs[] = {
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"damaged", bytes.substr(0, 12) + std::string(40, '\x55') + bytes.substr(52)},
        {"magic only", codec.magic},
    };
    for (const auto& input : inputs) {
      for (const Program& program : kPrograms) {
        SCOPED_TRACE(std::string(program.name) + " " + codec.ending + " " + input.what);
        const std::string in = dir.write(std::string("bad") + codec.ending, input.bytes);
        const std::string out = dir.file("never.tab");
        const ProgramResult r = run(program, {in, out});
        EXPECT_EQ(r.status, 3);
        const std::string line = std::string("\n") + program.name + ": read error on file " + in;
        EXPECT_NE(r.err.find(line + " ("), std::string::npos) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_FALSE(std::filesystem::exists(out));
        const ProgramResult piped = run(program, {"-", out}, input.bytes);
        EXPECT_EQ(piped.status, 3);
        EXPECT_NE(piped.err.find(": read error on file <stdin> ("), std::string::npos) << piped.err;
      }
    }
  }
}

// One flipped bit in the compressed data is a read error naming the damage (or changes nothing),
// also
// where the decoded garbage would fail the parse first: the decoder is run on to its checksum.
TEST(CompressedFiles, OneFlippedBitIsAReadError) {
  TempDir dir;
  std::string table = read_file(kFruit);
  while (table.size() < 200000) table += table.substr(table.find('\n') + 1);
  const std::string plain = dir.write("t.tab", table);
  const ProgramResult intact = run(kPrograms[0], {"--quiet", "-p0", plain, "-"});
  for (const Codec& codec : kCodecs) {
    const std::string packed = dir.file(std::string("t.tab") + codec.ending);
    ASSERT_EQ(run(kPrograms[0], {"-p0", plain, packed}).status, 0);
    const std::string bytes = read_file(packed);
    for (int i = 1; i <= 8; ++i) {
      SCOPED_TRACE(std::string(codec.ending) + " flip " + std::to_string(i));
      std::string flipped = bytes;
      flipped[bytes.size() * static_cast<std::size_t>(i) / 10] ^= static_cast<char>(1 << (i % 8));
      const std::string in = dir.write(std::string("bad") + codec.ending, flipped);
      const ProgramResult r = run(kPrograms[0], {"--quiet", "-p0", in, "-"});
      if (r.status == 0) {  // a bit the data does not depend on (bzip2 has some)
        EXPECT_EQ(r.out, intact.out);
        continue;
      }
      EXPECT_EQ(r.status, 3) << r.err;
      EXPECT_NE(r.err.find(": read error on file " + in + " ("), std::string::npos) << r.err;
    }
  }
}

// A parse failure in compressed input whose data checks out whole is the parse error alone;
// where the data could not be checked to its end (more than 64 MiB follow), the message says
// that the input is compressed and may be damaged.
TEST(CompressedFiles, ParseFailureInCompressedInputSaysWhatIsKnown) {
  TempDir dir;
  std::string big = "a b\n1 2\n1\n";
  big.reserve(70u << 20);
  while (big.size() < (70u << 20)) big += "1 2\n3 4\n5 6\n7 8\n";
  const struct {
    std::string text;
    const char* note;
  } cases[] = {
      {"a b\n1 2\n1\n3 4\n", ""},
      {big, " (the input is gzip-compressed and may be damaged)"},
  };
  for (const auto& c : cases) {
    const std::string plain = dir.write("t.tab", c.text);
    const std::string packed = dir.file("t.tab.gz");
    std::FILE* f = cmp_openwc(std::fopen(packed.c_str(), "wb"), tabkit::Codec::Gzip);
    ASSERT_NE(f, nullptr);
    std::fwrite(c.text.data(), 1, c.text.size(), f);
    ASSERT_EQ(std::fclose(f), 0);
    // One thread: with more, the parallel read may have decoded further before the failure
    // shows, and the 64 MiB are counted from there.
    const ProgramResult r = run(kPrograms[0], {"--quiet", "--threads", "1", "-p0", packed, "-"});
    EXPECT_EQ(r.status, 18);
    EXPECT_EQ(r.err, "holepunch: " + packed +
                         ":3(1): wrong number of fields/columns (2 fields expected, 1 found)" +
                         c.note + "\n");
  }
}

// A zip archive of one table is read like the table, from a file and from standard input; an
// archive of several files and formats the programs do not read are refused with their names,
// status 2 as for a file that cannot be opened, and nothing written.
TEST(CompressedFiles, ZipArchivesAndOtherFormats) {
  TempDir dir;
  const std::string table = read_file(kFruit);
  const std::string one = zip_archive({{"fruit.tab", table}});
  if (one.empty()) GTEST_SKIP() << "no /usr/bin/python3 with zipfile";
  const ProgramResult expected = run(kPrograms[1], {"--quiet", kFruit, "-"});
  const std::string zip = dir.write("fruit.zip", one);
  EXPECT_EQ(run(kPrograms[1], {"--quiet", zip, "-"}).out, expected.out);
  EXPECT_EQ(run(kPrograms[1], {"--quiet", "-", "-"}, one).out, expected.out);
  const struct {
    const char* name;
    std::string bytes;
    const char* format;
  } refused[] = {
      {"two.zip", zip_archive({{"a.tab", table}, {"b.tab", table}}), "zip archive of 2 files"},
      {"t.xlsx", zip_archive({{"xl/workbook.xml", "<w/>"}}), "Excel workbook (xlsx)"},
      {"t.parquet", std::string("PAR1\x15\x04\x15\x10", 8), "Parquet"},
  };
  for (const auto& c : refused) {
    for (const Program& program : kPrograms) {
      SCOPED_TRACE(std::string(program.name) + " " + c.name);
      const std::string in = dir.write(c.name, c.bytes);
      const std::string out = dir.file("never.tab");
      const ProgramResult r = run(program, {"--quiet", in, out});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, std::string(program.name) + ": unsupported file format: " + c.format + " (" +
                           in + ")\n");
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

}  // namespace
