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
// reader (counters, field text, and every field it reads afterwards).

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "table/parallel_impl.h"
#include "table/table.h"
#include "util/threads.h"

using namespace tabkit;

namespace {

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}
std::uint64_t bits(double d) {
  std::uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  return u;
}

// Everything a read leaves, as text lines (a difference shows in the test output).
std::string state(Table* table, TableReader* reader, int result) {
  std::string s = "result " + std::to_string(result) + "\n";
  AttributeSet* set = table->set;
  if (result < 0 || set->lastError < 0)
    s += std::string("message ") + as_errmsg(set, nullptr, 0) + "\n";
  char line[256];
  std::snprintf(line, sizeof line, "table count %d capacity %d total %llx\n", table->count,
                table->capacity, static_cast<unsigned long long>(bits(table->totalWeight)));
  s += line;
  for (int i = 0; i < table->count; ++i) {
    const Tuple* t = table->tuples[i];
    std::snprintf(line, sizeof line, "%d: set %d table %d index %d mark %d weight %x |", i,
                  t->set == set, t->table == table, t->index, t->mark, bits(t->weight));
    s += line;
    for (int a = 0; a < set->count; ++a) s += " " + std::to_string(t->values[a].n);
    s += "\n";
  }
  std::snprintf(line, sizeof line, "set count %d weight %x fields %d lastError %d reader %d\n",
                set->count, bits(set->weight), set->fieldCount, set->lastError,
                set->reader == reader);
  s += line;
  for (int j = 0; j < set->fieldCount; ++j) s += " " + std::to_string(set->columnMap[j]);
  s += "\n";
  if (set->lastError == err_code(ErrorCode::MissingAttribute))
    s += std::string("missing ") + set->missingName + "\n";
  for (int a = 0; a < set->count; ++a) {
    const Attribute* att = set->attributes[a];
    std::snprintf(line, sizeof line,
                  "att %s type %d mark %d values %d capacity %zu min %d max %d width %d length %d "
                  "instance %d:",
                  att->name, static_cast<int>(att->type), att->mark, att->valueCount,
                  att->valueCapacity, att->min.n, att->max.n, att->valueWidth, att->valueLength,
                  att->instance.n);
    s += line;
    for (int v = 0; v < att->valueCount; ++v) s += " " + std::string(att->values[v]->name);
    s += "\n";
  }
  std::snprintf(line, sizeof line,
                "reader lastChar %d lastResult %d length %zu record %zu field %zu text ",
                reader->lastChar, static_cast<int>(reader->lastResult), reader->fieldLength,
                reader->recordNumber, reader->fieldNumber);
  s += line + std::string(reader->fieldText) + "\n";
  // Read to the end, every byte has been taken from the stream.
  if (set->lastError == err_code(ErrorCode::EndOfInput))
    s += "bytes " + std::to_string(reader->bytesRead) + "\n";
  // What a caller reading on gets.
  for (int k = 0; k < 40; ++k) {
    const ReadResult r = trd_read(reader);
    s += "next " + std::to_string(static_cast<int>(r)) + " " +
         std::to_string(reader->recordNumber) + "(" + std::to_string(reader->fieldNumber) + ") " +
         reader->fieldText + "\n";
    if (r == ReadResult::EndOfFile || r == ReadResult::ReadError) break;
  }
  return s;
}

// A random table text.
std::string random_text(std::mt19937& rng, int columns, bool header, bool weights, int rows) {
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
        default: s += std::to_string(pick(domain) - 5); break;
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
  return s;
}

struct Case {
  std::string text;
  ReadMode mode;
  ReadArgs args;
  int columns;
  bool firstAlone;  // the first record (or header) read by tab_read first
  unsigned setSeed;
  void (*setup)(TableReader* reader) = nullptr;  // reader settings other than the defaults
};

// The comma-separated dialect of the programs' --csv with the null text NA.
void csv_reader(TableReader* reader) {
  static const char* const kNull[] = {"NA"};
  trd_allchs(reader, "\n", ",", "\r", "", "");
  trd_chars(reader, CharClass::Quote, "\"");
  trd_nulltexts(reader, kNull, 1);
}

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

// Reads the case's file (path) with tab_read, or with tab_readall under threads threads.
std::string read_case(const Case& c, const char* path, int threads) {
  AttributeSet* set = make_set(c);
  Table* table = tab_create("t", set, tpl_delete);
  TableReader* reader = trd_create();
  if (c.setup) c.setup(reader);
  EXPECT_EQ(trd_open(reader, nullptr, path), 0);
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
      thr_setcount(threads);
      r = tab_readall(table, reader, mode, &c.args);
      thr_setcount(0);
    }
  }
  std::string s = state(table, reader, r);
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
    parallel_detail::set_write_sizes(0, 0);
    std::remove(path_.c_str());
  }
  void write(const std::string& text) {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // Every thread count against tab_read.
  void check(const Case& c) {
    write(c.text);
    const std::string expected = read_case(c, path_.c_str(), 0);
    for (int threads = 1; threads <= 8; ++threads) {
      const std::string got = read_case(c, path_.c_str(), threads);
      ASSERT_EQ(got, expected) << "threads " << threads << ", mode " << static_cast<int>(c.mode)
                               << ", text:\n"
                               << c.text.substr(0, 2000);
    }
  }
  std::string path_;
};

TEST_F(ReadParallel, RandomFilesAllModes) {
  std::mt19937 rng(20261221);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int i = 0; i < 400; ++i) {
    parallel_detail::set_read_sizes(1 + pick(64), 1 + pick(300));
    Case c;
    c.columns = 1 + pick(5);
    ReadMode mode = ReadMode::None;
    const int header = pick(3);
    if (header == 1) mode |= ReadMode::Header;
    if (header == 2) mode |= ReadMode::DefaultHeader;
    static const ReadMode kFlags[] = {ReadMode::NoNewAttributes,  ReadMode::NoNewValues,
                                      ReadMode::AttributeRange,   ReadMode::UseMarks,
                                      ReadMode::NoNullValues,     ReadMode::WeightField,
                                      ReadMode::NoNegativeWeights};
    for (ReadMode f : kFlags)
      if (pick(5) == 0) mode |= f;
    c.mode = mode;
    c.args = {pick(3), 1 + pick(4)};
    c.firstAlone = pick(4) == 0;
    c.setSeed = static_cast<unsigned>(rng());
    c.text = random_text(rng, c.columns, header == 1, has(mode, ReadMode::WeightField),
                         pick(5) == 0 ? pick(5) : 20 + pick(400));
    SCOPED_TRACE("case " + std::to_string(i));
    check(c);
    if (HasFatalFailure()) return;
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

// Comma-separated files with quoted fields: chunk edges inside quotes (quoted newlines, also
// CRLF ones), doubled quotes, null texts, a byte-order mark at the start and a record that
// starts with one later (a value there, not a mark), an unclosed quote in a later chunk.
TEST_F(ReadParallel, QuotedFields) {
  const char* const kTexts[] = {
      "\xEF\xBB\xBF"
      "a,b\n1,\"x\ny\"\n2,\"p\n\nq\"\n3,NA\n\"4\n\",\"\"\n5,\"\"\"\n\"\"\"\n",
      "a,b\r\n\"1\r\n\",z\r\n\"\r\n2\",\"y,\"\r\n3,w\r\n\xEF\xBB\xBF"
      "4,v\r\n",
      "a,b\n1,\"\n\n\n\"\n2,x\n3,\"never closed\n4,y\n",
      "a,b\n1,2\n\"3\"x,4\n5,6\n",
  };
  for (const char* text : kTexts) {
    for (int chunk = 1; chunk <= 16; ++chunk) {
      parallel_detail::set_read_sizes(1, chunk);
      Case c{text, ReadMode::Header, {}, 2, false, 1, csv_reader};
      SCOPED_TRACE(std::string(text) + " chunk " + std::to_string(chunk));
      check(c);
      if (HasFatalFailure()) return;
    }
  }
}

// With a block hook set, a parallel read calls it on the calling thread only, with the
// reader's bytesRead growing to the file size; the chunk readers never call it themselves.
TEST_F(ReadParallel, ProgressHookOnCallingThread) {
  std::string text = "a b\n";
  for (int i = 0; i < 100000; ++i) text += std::to_string(i % 977) + " " + std::to_string(i) + "\n";
  write(text);
  parallel_detail::set_read_sizes(1, 70000);
  struct Seen {
    TableReader* reader;
    std::thread::id caller;
    int calls = 0;
    int wrong = 0;  // calls on another thread or with another reader
    std::uint64_t last = 0;
    bool monotonic = true;
  };
  Table* table = tab_create("t", as_create("s", att_delete), tpl_delete);
  TableReader* reader = trd_create();
  Seen seen{reader, std::this_thread::get_id()};
  reader->blockData = &seen;
  reader->blockHook = [](TableReader* r, void* data) {
    auto* s = static_cast<Seen*>(data);
    ++s->calls;
    if (r != s->reader || std::this_thread::get_id() != s->caller) ++s->wrong;
    if (r->bytesRead < s->last) s->monotonic = false;
    s->last = r->bytesRead;
  };
  ASSERT_EQ(trd_open(reader, nullptr, path_.c_str()), 0);
  thr_setcount(4);
  EXPECT_EQ(tab_readall(table, reader, ReadMode::Header, nullptr), 0);
  thr_setcount(0);
  EXPECT_EQ(table->count, 100000);
  EXPECT_GT(seen.calls, 1);
  EXPECT_EQ(seen.wrong, 0);
  EXPECT_TRUE(seen.monotonic);
  EXPECT_EQ(reader->bytesRead, text.size());
  trd_delete(reader, 1);
  tab_delete(table, 1);
}

// The text tab_write (threads 0) or tab_writeall writes of table, the result, and the set's
// instances and weight afterwards.
std::string write_table(Table* table, WriteMode mode, const WriteArgs& args, int threads,
                        const char* path) {
  TableWriter* writer = twr_create();
  EXPECT_EQ(twr_open(writer, nullptr, path), 0);
  int r;
  if (threads == 0) {
    r = tab_write(table, writer, mode, args);
  } else {
    thr_setcount(threads);
    r = tab_writeall(table, writer, mode, &args);
    thr_setcount(0);
  }
  EXPECT_EQ(twr_delete(writer, 1), 0);
  std::string s = "result " + std::to_string(r) + " weight " +
                  std::to_string(bits(table->set->weight)) + " instances";
  for (int a = 0; a < table->set->count; ++a)
    s += " " + std::to_string(table->set->attributes[a]->instance.n) + "/" +
         std::to_string(table->set->attributes[a]->valueWidth);
  s += "\n";
  std::FILE* f = std::fopen(path, "rb");
  for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
  std::fclose(f);
  return s;
}

// tab_writeall with 1 to 8 threads writes the bytes tab_write writes, in every write mode, over
// nominal, integer and real columns with nulls, values that need quotes, and weights.
TEST_F(ReadParallel, WriteAllAsWrite) {
  std::mt19937 rng(7);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int i = 0; i < 120; ++i) {
    parallel_detail::set_write_sizes(1 + pick(50), 1 + pick(40));
    const int columns = 1 + pick(5);
    AttributeSet* set = as_create("s", att_delete);
    for (int a = 0; a < columns; ++a) {
      static const int kTypes[] = {1, 1, 4, 8};
      Attribute* att = att_create(("c" + std::to_string(a)).c_str(), kTypes[pick(4)]);
      att->mark = pick(4) - 1;
      if (pick(4) == 0) att->valueWidth = 0;  // widths found by the first aligned record
      as_attadd(set, att);
    }
    Table* table = tab_create("t", set, tpl_delete);
    const int rows = pick(6) == 0 ? pick(3) : pick(300);
    static const char* const kNames[] = {"a", "bb", "c d", "", "\"q\"", "long-value-name", "x\ty"};
    for (int r = 0; r < rows; ++r) {
      for (int a = 0; a < columns; ++a) {
        Attribute* att = set->attributes[a];
        if (pick(8) == 0) {
          att->instance = att_null(att->type);
        } else if (att->type == AttributeType::Nominal) {
          att_valadd(att, kNames[pick(7)], nullptr);
        } else if (att->type == AttributeType::Integer) {
          att_valadd(att, std::to_string(pick(2000) - 1000).c_str(), nullptr);
        } else {
          att_valadd(att, std::to_string((pick(20000) - 10000) / 7.0).c_str(), nullptr);
        }
      }
      set->weight = static_cast<float>(pick(9)) / 4;
      ASSERT_EQ(tab_tpladd(table, nullptr), 0);
    }
    WriteMode mode = WriteMode::None;
    static const WriteMode kFlags[] = {WriteMode::Header,       WriteMode::AttributeRange,
                                       WriteMode::UseMarks,     WriteMode::Align,
                                       WriteMode::AlignToNames, WriteMode::WeightField};
    for (WriteMode f : kFlags)
      if (pick(3) == 0) mode |= f;
    const WriteArgs args{pick(3), 1 + pick(4), nullptr};
    std::vector<int> widths, lengths;
    std::vector<Instance> instances;
    for (int a = 0; a < columns; ++a) {
      widths.push_back(set->attributes[a]->valueWidth);
      lengths.push_back(set->attributes[a]->valueLength);
      instances.push_back(set->attributes[a]->instance);
    }
    const float weight = set->weight;
    // Every run starts from the same widths, instances and weight.
    auto restore = [&] {
      for (int a = 0; a < columns; ++a) {
        set->attributes[a]->valueWidth = widths[static_cast<std::size_t>(a)];
        set->attributes[a]->valueLength = lengths[static_cast<std::size_t>(a)];
        set->attributes[a]->instance = instances[static_cast<std::size_t>(a)];
      }
      set->weight = weight;
    };
    const std::string expected = write_table(table, mode, args, 0, path_.c_str());
    for (int threads = 1; threads <= 8; ++threads) {
      restore();
      ASSERT_EQ(write_table(table, mode, args, threads, path_.c_str()), expected)
          << "case " << i << " threads " << threads << " mode " << static_cast<int>(mode);
    }
    tab_delete(table, 1);
  }
}

}  // namespace
