// write_parallel: tab_writeall with 1 to 8 threads against tab_write: the same bytes, result
// and set state, on random tables in every write mode and where a chunk fails.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "table/parallel_impl.h"
#include "table/table.h"
#include "tests/support/read_state.h"
#include "tests/support/run_program.h"

using namespace tabkit;

namespace {

class WriteParallel : public ::testing::Test {
 protected:
  void TearDown() override { parallel_detail::set_write_sizes(0, 0); }
  TempDir dir_;
  const std::string path_ = dir_.file("out");
};

// The text tab_write (threads 0), tab_writeall or the record writer line by line (threads -1,
// each tuple put into the instances first) writes of table, the result, and the set's instances
// and weight afterwards. With a matching reader, the writer is matched to it first.
std::string write_table(Table* table, WriteMode mode, const WriteArgs& args, int threads,
                        const char* path, const TableReader* matching = nullptr) {
  TableWriter* writer = twr_create();
  if (matching) {
    EXPECT_EQ(twr_match(writer, matching), 0);
  }
  EXPECT_EQ(twr_open(writer, nullptr, path), 0);
  int r = 0;
  if (threads < 0) {
    // With a header, aligned columns are as wide as their names in the records too.
    if (has(mode, WriteMode::Header) && has(mode, WriteMode::Align))
      mode |= WriteMode::AlignToNames;
    if (has(mode, WriteMode::Header)) r = as_write(table->set, writer, mode, args);
    const WriteMode records = mode & ~WriteMode::Header;
    for (int i = 0; i < table->count && r >= 0; ++i) {
      tpl_toas(table->tuples[i]);
      r = as_write(table->set, writer, records, args);
    }
    if (r >= 0) r = std::ferror(writer->file);
  } else if (threads == 0) {
    r = tab_write(table, writer, mode, args);
  } else {
    r = tab_writeall(table, writer, mode, &args, threads);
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

// tab_write and tab_writeall with 1 to 8 threads write the bytes that the record writer writes
// line by line, in every write mode, over nominal, integer and real columns with nulls, values
// that need quotes, and weights.
TEST_F(WriteParallel, WriteAllAsWrite) {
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
    // Names that need quotes when the writer is matched, and one too long for the room a line
    // starts with.
    static const std::string kLong(5000, 'v');
    static const char* const kNames[] = {
        "a", "bb", "c d", "", "\"q\"", "long-value-name", "x\ty", kLong.c_str()};
    for (int r = 0; r < rows; ++r) {
      for (int a = 0; a < columns; ++a) {
        Attribute* att = set->attributes[a];
        if (pick(8) == 0) {
          att->instance = att_null(att->type);
        } else if (att->type == AttributeType::Nominal) {
          att_valadd(att, kNames[pick(8)], nullptr);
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
    // A third of the cases with a writer matched to a reader with a quote character.
    TableReader* matching = pick(3) == 0 ? trd_create() : nullptr;
    if (matching) trd_chars(matching, CharClass::Quote, "\"");
    const std::string expected = write_table(table, mode, args, -1, path_.c_str(), matching);
    for (int threads = 0; threads <= 8; ++threads) {
      restore();
      ASSERT_EQ(write_table(table, mode, args, threads, path_.c_str(), matching), expected)
          << "case " << i << " threads " << threads << " mode " << static_cast<int>(mode);
    }
    if (matching) trd_delete(matching, 0);
    tab_delete(table, 1);
  }
}

// A record the matched reader would not read back (a first field starting with a comment
// character, and neither a blank nor a quote character to write it with) in a later chunk: that
// chunk fails and is written again by the sequential writer, which stops at the record with the
// same bytes before it and the same result as tab_write.
TEST_F(WriteParallel, FailedChunkWrittenSequentially) {
  AttributeSet* set = as_create("s", att_delete);
  as_attadd(set, att_create("a", 1));
  as_attadd(set, att_create("b", 4));
  Table* table = tab_create("t", set, tpl_delete);
  for (int r = 0; r < 200; ++r) {
    att_valadd(set->attributes[0], r == 137 ? "#x" : ("v" + std::to_string(r % 9)).c_str(),
               nullptr);
    att_valadd(set->attributes[1], std::to_string(r).c_str(), nullptr);
    ASSERT_EQ(tab_tpladd(table, nullptr), 0);
  }
  TableReader* reader = trd_create();
  trd_allchs(reader, nullptr, nullptr, "", nullptr, nullptr);  // no blanks
  const std::string expected = write_table(table, WriteMode::Header, {}, 0, path_.c_str(), reader);
  ASSERT_NE(expected.find("result " + std::to_string(err_code(ErrorCode::Unwritable))),
            std::string::npos)
      << expected.substr(0, 200);
  for (int chunk : {1, 7, 64}) {
    parallel_detail::set_write_sizes(1, chunk);
    for (int threads : {2, 3, 8})
      EXPECT_EQ(write_table(table, WriteMode::Header, {}, threads, path_.c_str(), reader), expected)
          << chunk << " tuples a chunk, " << threads << " threads";
  }
  trd_delete(reader, 0);
  tab_delete(table, 1);
}

}  // namespace
