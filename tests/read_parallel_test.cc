// read_parallel: tab_readall with 1 to 8 threads against tab_read on random table files.
//
// The chunk size is set to a few bytes, so that every input is cut into many chunks at varied
// places. Each case writes a random file (comments, blank lines, CRLF ends, null fields, long
// fields, NUL bytes, wrong field counts, bad weights and values, a last record with or without
// its newline), reads it in a random mode into a random set (fresh, or with predefined numeric
// and nominal attributes, domains filled to their capacity, marks) once with tab_read and once
// per thread count with tab_readall, and compares everything the read leaves: the result, the
// message, the tuples (values, weights, marks, positions), the set (domains in identifier order
// with their capacities, ranges, widths, instances, weight, column map, last error) and the
// reader (counters, field text, and every field it reads afterwards). Files are read at offsets;
// quoted dialects and streams (a pipe, a gzip stream, a memory stream) in blocks cut at the
// quote parity, with quoted fields holding separators, doubled quotes and line ends, quotes
// inside unquoted fields that break the parity, and fields left open or followed by text.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "table/compress.h"
#include "table/parallel_impl.h"
#include "table/table.h"
#include "tests/support/read_state.h"
#include "util/threads.h"

using namespace tabkit;

namespace {

// A quoted field: separators, blanks, comment characters, doubled quotes (with backslash
// escapes: escaped quotes and backslashes) and line ends inside.
std::string quoted_field(std::mt19937& rng, bool escapes = false) {
  static const char* const kPieces[] = {"a", "12", ",", " ", "\t", "\"\"", "\n", "\r\n", "#", "?"};
  static const char* const kEscapes[] = {"\\\"", "\\\\", "\\n"};
  std::string s = "\"";
  const int n = std::uniform_int_distribution<int>(0, 6)(rng);
  for (int i = 0; i < n; ++i) {
    const int k = std::uniform_int_distribution<int>(0, 9)(rng);
    s += escapes && k < 3 ? kEscapes[k] : kPieces[k == 5 && escapes ? 0 : k];
  }
  return s + "\"";
}

// A random table text; with quotes, some fields are quoted (quoted_field), a few hold a quote
// inside their text (which is text there and breaks the quote parity), and rarely a quoted field
// is followed by text or left open at the end (format errors).
std::string random_text(std::mt19937& rng, int columns, bool header, bool weights, int rows,
                        bool quotes = false, bool escapes = false) {
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const std::string crlf = pick(4) == 0 ? "\r\n" : "\n";
  std::string s;
  auto end_line = [&] { s += pick(20) == 0 ? "\r\n" : crlf; };
  if (header) {
    for (int c = 0; c < columns; ++c) s += (c ? " " : "") + std::string("c") + std::to_string(c);
    if (weights) s += " #";
    end_line();
  }
  const int domain = 1 + pick(40);
  for (int r = 0; r < rows; ++r) {
    switch (pick(60)) {
      case 0: s += "# a comment, with fields\n"; continue;
      case 1: s += "\n"; continue;
      case 2: s += "  \t \n"; continue;
      default: break;
    }
    int n = columns;
    if (pick(200) == 0) n += pick(3) - 1;  // a wrong field count
    for (int c = 0; c < n; ++c) {
      if (c) s += pick(10) == 0 ? " \t " : (pick(2) ? " " : "\t");
      switch (pick(100)) {
        case 0: s += "?"; break;
        case 1: s += "*"; break;
        case 2: s += std::string(1030 + static_cast<std::size_t>(pick(10)), 'L'); break;
        case 3:
          s += "x";
          s += '\0';
          s += "y";
          break;
        case 4: s += "2147483648"; break;  // no Integer value
        case 5: s += "1.5e39"; break;      // no Real value
        default:
          if (quotes && pick(4) == 0) {
            s += quoted_field(rng, escapes);
            if (pick(2000) == 0) s += "x";  // text after the closing quote
          } else if (quotes && pick(300) == 0) {
            s += "5\"in";  // a quote inside an unquoted field
          } else {
            s += std::to_string(pick(domain) - 5);
          }
          break;
      }
    }
    if (weights) {
      static const char* const kWeights[] = {"1", "2", "0.5", "3.25", "-1", "0", "-0", "0.1", "7"};
      s += " ";
      s += pick(300) == 0 ? "w" : kWeights[pick(9)];
    }
    end_line();
  }
  if (pick(3) == 0) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  }
  if (quotes && pick(20) == 0) s += "\"left open\n1 2\n";
  return s;
}

// The byte counts at the progress calls of a read.
void log_block(TableReader* reader, void* data) {
  static_cast<std::string*>(data)->append(" " + std::to_string(reader->bytesRead));
}

// Where a case's text is read from: the file, or a stream over it.
enum class Source { File, Pipe, Gzip, Memory };

struct Case {
  std::string text;
  ReadMode mode = ReadMode::None;
  ReadArgs args;
  int columns = 1;
  bool firstAlone = false;  // the first record (or header) read by tab_read first
  unsigned setSeed = 0;
  bool quotes = false;     // a quote character
  bool nullTexts = false;  // "NA" and "-3" read as null
  Source source = Source::File;
  bool escapes = false;  // backslash escapes inside quotes
};

// The set a case starts from: empty, or predefined attributes of mixed types, some with values
// (a domain of 16 fills its capacity), with marks.
AttributeSet* make_set(const Case& c) {
  AttributeSet* set = as_create("s", att_delete);
  std::mt19937 rng(c.setSeed);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const bool predefined = !has(c.mode, ReadMode::Header | ReadMode::DefaultHeader) || pick(2);
  if (!predefined) return set;
  for (int a = 0; a < c.columns; ++a) {
    static const int kTypes[] = {1, 1, 1, 4, 8};
    std::string name =
        has(c.mode, ReadMode::DefaultHeader) ? std::to_string(a + 1) : "c" + std::to_string(a);
    Attribute* att = att_create(name.c_str(), kTypes[pick(5)]);
    if (att->type == AttributeType::Nominal) {
      const int values = pick(3) == 0 ? 16 : pick(4);
      for (int v = 0; v < values; ++v) att_valadd(att, std::to_string(v - 5).c_str(), nullptr);
    } else if (pick(3) == 0) {
      att->valueWidth = 0;  // unknown widths stay unknown
    }
    att->mark = pick(4) - 1;
    as_attadd(set, att);
  }
  return set;
}

// The case's text as a stream of its source (path: the text's file, its gzip copy beside it
// with ".gz"), and for a pipe the thread writing into it.
std::FILE* open_source(const Case& c, const char* path, std::thread* writer) {
  switch (c.source) {
    case Source::File: return std::fopen(path, "rb");
    case Source::Memory:  // fmemopen needs a byte
      if (c.text.empty()) return std::fopen(path, "rb");
      return fmemopen(const_cast<char*>(c.text.data()), c.text.size(), "rb");
    case Source::Gzip: {
      int error = 0;
      std::FILE* raw = std::fopen((std::string(path) + ".gz").c_str(), "rb");
      return raw ? cmp_openr(raw, &error) : nullptr;
    }
    case Source::Pipe: break;
  }
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  *writer = std::thread([fd = fds[1], &c] {
    for (std::size_t done = 0; done < c.text.size();) {
      const ssize_t n = ::write(fd, c.text.data() + done, c.text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  return fdopen(fds[0], "rb");
}

// Reads the case's text from its source with tab_read, or with tab_readall under threads
// threads.
std::string read_case(const Case& c, const char* path, int threads) {
  AttributeSet* set = make_set(c);
  Table* table = tab_create("t", set, tpl_delete);
  TableReader* reader = trd_create();
  std::thread writer;
  std::FILE* stream = open_source(c, path, &writer);
  EXPECT_NE(stream, nullptr);
  EXPECT_EQ(trd_open(reader, stream, path), 0);
  std::string blocks = "blocks";
  reader->blockHook = log_block;
  reader->blockData = &blocks;
  if (c.quotes) trd_chars(reader, CharClass::Quote, "\"");
  trd_quoteescape(reader, c.escapes);
  static const char* const kNullTexts[] = {"NA", "-3"};
  if (c.nullTexts) {
    EXPECT_EQ(trd_nulltexts(reader, kNullTexts, 2), 0);
  }
  int r = 0;
  ReadMode mode = c.mode;
  if (c.firstAlone) {
    r = tab_read(table, reader, mode | ReadMode::FirstRecordOnly, c.args);
    mode &= ~(ReadMode::Header | ReadMode::DefaultHeader);
  }
  if (r == 0) {
    if (threads == 0) {
      r = tab_read(table, reader, mode, c.args);
    } else {
      r = tab_readall(table, reader, mode, &c.args, threads);
    }
  }
  std::string s = read_state(table, reader, r) + blocks + "\n";
  if (writer.joinable()) {
    char rest[4096];
    while (std::fread(rest, 1, sizeof rest, stream) > 0) {
    }
    writer.join();
  }
  trd_delete(reader, 1);
  tab_delete(table, 1);
  return s;
}

class ReadParallel : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/read_parallel_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override {
    parallel_detail::set_read_sizes(0, 0);
    std::remove(path_.c_str());
    std::remove((path_ + ".gz").c_str());
  }
  void write(const std::string& text) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::FILE* gz = cmp_openw(std::fopen((path_ + ".gz").c_str(), "wb"), ".gz");
    ASSERT_NE(gz, nullptr);
    std::fwrite(text.data(), 1, text.size(), gz);
    ASSERT_EQ(std::fclose(gz), 0);
  }
  // Every thread count against tab_read.
  void check(const Case& c) {
    write(c.text);
    const std::string expected = read_case(c, path_.c_str(), 0);
    for (int threads = 1; threads <= 8; ++threads) {
      const std::string got = read_case(c, path_.c_str(), threads);
      ASSERT_EQ(got, expected) << "threads " << threads << ", mode " << static_cast<int>(c.mode)
                               << ", source " << static_cast<int>(c.source) << ", text:\n"
                               << c.text.substr(0, 2000);
    }
  }
  std::string path_;
};

// The random cases in groups by the header the file has and by the weight field, each group a
// test of its own with its own seed (the other mode flags, the set, the text, the chunk sizes
// drawn per case), so that a failure names the kind of file and the groups run side by side.
struct ModeGroup {
  const char* name;
  int header;  // 0: none, 1: Header, 2: DefaultHeader
  bool weights;
};

class RandomFiles : public ReadParallel, public ::testing::WithParamInterface<ModeGroup> {};

TEST_P(RandomFiles, EveryThreadCountAsSequential) {
  const ModeGroup& group = GetParam();
  std::mt19937 rng(20261221u + static_cast<unsigned>(3 * group.header + group.weights));
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int i = 0; i < 67; ++i) {
    parallel_detail::set_read_sizes(1 + pick(64), 1 + pick(300));
    Case c;
    c.columns = 1 + pick(5);
    ReadMode mode = ReadMode::None;
    if (group.header == 1) mode |= ReadMode::Header;
    if (group.header == 2) mode |= ReadMode::DefaultHeader;
    if (group.weights) mode |= ReadMode::WeightField;
    static const ReadMode kFlags[] = {ReadMode::NoNewAttributes, ReadMode::NoNewValues,
                                      ReadMode::AttributeRange,  ReadMode::UseMarks,
                                      ReadMode::NoNullValues,    ReadMode::NoNegativeWeights};
    for (ReadMode f : kFlags)
      if (pick(5) == 0) mode |= f;
    c.mode = mode;
    c.args = {pick(3), 1 + pick(4)};
    c.firstAlone = pick(4) == 0;
    c.setSeed = static_cast<unsigned>(rng());
    c.quotes = pick(3) == 0;
    c.escapes = c.quotes && pick(3) == 0;
    c.nullTexts = pick(4) == 0;
    c.source = static_cast<Source>(pick(3) == 0 ? 1 + pick(3) : 0);
    c.text = random_text(rng, c.columns, group.header == 1, group.weights,
                         pick(5) == 0 ? pick(5) : 20 + pick(400), c.quotes, c.escapes);
    if (pick(8) == 0) c.text = "\xEF\xBB\xBF" + c.text;  // a byte-order mark
    // A text beyond the first blocks (but not on a stream that cannot seek, where a failed
    // read leaves the stream after the blocks read ahead).
    if (pick(10) == 0 && (c.source == Source::File || c.source == Source::Memory))
      c.text += std::string(70000 + static_cast<std::size_t>(pick(70000)), '\n');
    SCOPED_TRACE("case " + std::to_string(i));
    check(c);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    ReadParallel, RandomFiles,
    ::testing::Values(ModeGroup{"NoHeader", 0, false}, ModeGroup{"NoHeaderWeights", 0, true},
                      ModeGroup{"Header", 1, false}, ModeGroup{"HeaderWeights", 1, true},
                      ModeGroup{"DefaultHeader", 2, false},
                      ModeGroup{"DefaultHeaderWeights", 2, true}),
    [](const ::testing::TestParamInfo<ModeGroup>& group) { return std::string(group.param.name); });

// Two reads of different files at once on two threads, each with its own thread count: each
// gives what tab_read gives.
TEST_F(ReadParallel, TwoReadsAtOnce) {
  parallel_detail::set_read_sizes(1, 64);
  std::mt19937 rng(5);
  Case cases[2];
  std::string paths[2] = {path_, path_ + ".second"};
  for (int k = 0; k < 2; ++k) {
    Case& c = cases[k];
    c.columns = 2 + k;
    c.mode = k == 0 ? ReadMode::Header : ReadMode::DefaultHeader | ReadMode::WeightField;
    c.setSeed = static_cast<unsigned>(rng());
    c.text = random_text(rng, c.columns, k == 0, k == 1, 3000);
    std::FILE* f = std::fopen(paths[k].c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.text.data(), 1, c.text.size(), f);
    std::fclose(f);
  }
  const std::string expected[2] = {read_case(cases[0], paths[0].c_str(), 0),
                                   read_case(cases[1], paths[1].c_str(), 0)};
  std::string got[2][3];
  std::thread second([&] {
    for (int round = 0; round < 3; ++round)
      got[1][round] = read_case(cases[1], paths[1].c_str(), 5);
  });
  for (int round = 0; round < 3; ++round)
    got[0][round] = read_case(cases[0], paths[0].c_str(), 2 + 2 * round);
  second.join();
  std::remove(paths[1].c_str());
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(got[0][round], expected[0]) << "round " << round;
    EXPECT_EQ(got[1][round], expected[1]) << "round " << round;
  }
}

// Fixed shapes at the chunk edges: a comment record, a blank line, a CRLF end or a last record
// without a newline where a chunk starts or ends, and an error in a later chunk whose record
// number counts the records (comments too) of the chunks before.
TEST_F(ReadParallel, ChunkEdgeShapes) {
  const char* const kTexts[] = {
      "a b\n1 2\n# c\n3 4\n\n5 6\n7 8",
      "a b\r\n1 2\r\n3 4\r\n5 6\r\n7 8\r\n",
      "a b\n1 2\n3 4\n# one\n# two\n5 6 7\n8 9\n",
      "a b\n1 2\n3 4\n5\n",
      "a b\n1 2\n3 4\n5 6\n7 8\n9 10\n11 12\n13 14\n15 ?\n",
  };
  for (const char* text : kTexts) {
    for (int chunk = 1; chunk <= 12; ++chunk) {
      parallel_detail::set_read_sizes(1, chunk);
      for (ReadMode mode : {ReadMode::Header, ReadMode::Header | ReadMode::NoNullValues}) {
        Case c{text, mode, {}, 2, false, 1};
        SCOPED_TRACE(std::string(text) + " chunk " + std::to_string(chunk));
        check(c);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// An input of only a byte-order mark, from every source: its first block is used up, and the
// reader ends holding none.
TEST_F(ReadParallel, OnlyAByteOrderMark) {
  parallel_detail::set_read_sizes(1, 1);
  for (Source source : {Source::File, Source::Pipe, Source::Gzip, Source::Memory}) {
    Case c{"\xEF\xBB\xBF", ReadMode::None, {}, 1, false, 1};
    c.source = source;
    check(c);
  }
}

// Quoted fields at the chunk edges, read from a file, a pipe and a gzip stream: line ends and
// doubled quotes inside quotes, a quote inside an unquoted field (the parity is wrong from
// there on: a chunk ends inside quotes and is cut again; with no line end inside quotes after
// it, only the cuts made far past their target at an odd parity end chunks), a comment record
// holding a quote, and failures in a later chunk: a field left open, text after a closing
// quote, a wrong field count after a quoted line end (its record number counts records, not
// lines). Each also with backslash escapes, where a doubled quote closes the field, and two texts
// of escapes: an escaped quote before a line end, an escaped backslash before a closing quote
// (the quotes after no backslash are odd there).
TEST_F(ReadParallel, QuotedChunkEdgeShapes) {
  const char* const kTexts[] = {
      "a b\n\"1\n2\" 3\n\"x\"\"\ny\" 4\n5 6\n\"\" \"\"\"\"\n",
      "a b\n5\"in 1\n\"q\n\" 2\n3 4\n\"r\ns\" 5\n6 7\n",
      "a b\n# \"c\n1 2\n\"#\" 3\n\"\n\" \"\n\"\n",
      "a b\n1 \"2\n\"\n3 4\n5 6\n\"7 8\n9 10\n",
      "a b\n1 2\n\"3\n\" 4\n\"5\"x 6\n7 8\n",
      "a b\n\"1\n\" 2\n\"3\n\" 4\n5\n6 7\n",
      "a b\n1\"x 2\n\"3\" 4\n5 6\n7 8\n9 10\n11 12\n13 14\n15 16\n17 18\n",
      "a b\n\"1\\\"\n2\" 3\n\"\\\"\" 4\n5 \"\\\n\"\n6 7\n",
      "a b\n\"x\\\\\" 1\n\"\n\" 2\n3 4\n5 6\n\"7\n\" 8\n9 10\n",
  };
  for (const char* text : kTexts) {
    for (bool escapes : {false, true}) {
      for (Source source : {Source::File, Source::Pipe, Source::Gzip}) {
        for (int chunk = 1; chunk <= 14; ++chunk) {
          parallel_detail::set_read_sizes(1, chunk);
          Case c{text, ReadMode::Header, {}, 2, false, 1, true};
          c.source = source;
          c.escapes = escapes;
          SCOPED_TRACE(std::string(text) + " chunk " + std::to_string(chunk) +
                       (escapes ? " escapes" : ""));
          check(c);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// A quoted text of many blocks through a pipe, in chunks of about 200 kB (blocks of four reader
// blocks): the blocks read ahead, the window and the progress calls of a long read, with quoted
// line ends wherever the blocks and chunks end; then the same text with a field left open near
// its end.
TEST_F(ReadParallel, LongQuotedPipe) {
  parallel_detail::set_read_sizes(1, 200000);
  std::mt19937 rng(27);
  Case c;
  c.columns = 3;
  c.mode = ReadMode::Header | ReadMode::WeightField;
  c.firstAlone = false;
  c.setSeed = 3;
  c.quotes = true;
  c.source = Source::Pipe;
  c.text = "c0 c1 c2 #\n";
  while (c.text.size() < (std::size_t{3} << 19)) {
    c.text += quoted_field(rng) + " " + std::to_string(rng() % 50) + " " + quoted_field(rng) + " " +
              std::to_string(rng() % 4) + "\n";
  }
  check(c);
  c.text.insert(c.text.size() - 1000, "\"open ");
  check(c);
}

}  // namespace
