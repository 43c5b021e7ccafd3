// Compressed table files in the programs: input recognised by its first bytes (file or
// standard input), output compressed by the name's ending, corrupt input a read error.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
                                             6)}};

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

}  // namespace
