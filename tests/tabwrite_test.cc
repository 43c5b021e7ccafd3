/*
 * Checks a writer's settings, its streams and the quoting of names. Settings go in through
 * twr_chars, twr_xchars, twr_ochr or twr_match and are read back from the writer's fields, while
 * output is compared as bytes from a memory stream, a named file or a pipe. The two scanner tests
 * check the byte table scftab and the pair scn_fmtlen and scn_format, where the first gives the
 * size of the buffer the second fills. A writer passed to twr_delete is released from its
 * WriterPtr first, so it is deleted once.
 */
#include "table/tabwrite.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "table/attset.h"
#include "table/scanner.h"
#include "tests/support/failing_alloc.h"
#include "tests/support/run_program.h"
#include "tests/support/table_fixtures.h"

using namespace tabkit;

namespace {

TEST(TableWriter, Defaults) {
  WriterPtr writer(twr_create());
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(writer->file, nullptr);
  EXPECT_EQ(writer->recordSep, '\n');
  EXPECT_EQ(writer->fieldSep, ' ');
  EXPECT_EQ(writer->padChar, ' ');
  EXPECT_EQ(writer->nullChar, '?');
  EXPECT_STREQ(writer->nullText, "?");
  for (int c : writer->otherChars) EXPECT_EQ(c, 0);

  alloc_reset();
  alloc_fail_after(1);
  EXPECT_EQ(twr_create(), nullptr);
  alloc_fail_after(0);
}

// A clone writes as its original writes (characters, null text, what twr_match gave it: its
// backslash escapes too) and owns its null text and list of null texts, so the original may go
// first.
TEST(TableWriter, Clone) {
  ReaderPtr reader(trd_create());
  trd_chars(reader.get(), CharClass::Quote, "'");
  trd_quoteescape(reader.get(), 1);
  const char* texts[] = {"NA"};
  ASSERT_EQ(trd_nulltexts(reader.get(), texts, 1), 0);
  WriterPtr original(twr_create());
  twr_chars(original.get(), ';', ',', -1, -1);
  ASSERT_EQ(twr_nulltext(original.get(), "missing-value"), 0);
  ASSERT_EQ(twr_match(original.get(), reader.get()), 0);
  WriterPtr clone(twr_clone(original.get()));
  ASSERT_NE(clone, nullptr);
  EXPECT_NE(clone->nullText, original->nullText);
  EXPECT_NE(clone->nullTexts, original->nullTexts);
  // A record of the value NA (a null text to the reader: quoted) and a null value.
  AttributeSet* set = as_create("s", att_delete);
  as_attadd(set, att_create("a", 1));
  as_attadd(set, att_create("b", 1));
  as_attadd(set, att_create("c", 1));
  att_valadd(set->attributes[0], "NA", nullptr);
  set->attributes[1]->instance = att_null(AttributeType::Nominal);
  att_valadd(set->attributes[2], "it's", nullptr);
  // The text is copied only after twr_close, because open_memstream settles the pointer and length
  // when the stream is flushed or closed. The buffer comes from malloc, so it is freed here.
  const auto written = [set](TableWriter* w) {
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* f = open_memstream(&text, &length);
    EXPECT_EQ(twr_open(w, f, "memory"), 0);
    EXPECT_EQ(as_write(set, w, WriteMode::Header), 0);
    EXPECT_EQ(as_write(set, w, WriteMode::None), 0);
    twr_close(w);
    std::string s(text, length);
    std::free(text);
    return s;
  };
  const std::string expected = written(original.get());
  original.reset();
  EXPECT_EQ(written(clone.get()), expected);
  // NA is quoted because bare it would read back as a null, while the real null is written bare as
  // missing-value. The value it's contains the quote character, so it is quoted and its inner
  // quote gets one backslash.
  EXPECT_EQ(expected, "a,b,c;'NA',missing-value,'it\\'s';");
  as_delete(set);

  WriterPtr source(twr_create());
  ASSERT_EQ(twr_nulltext(source.get(), "missing-value"), 0);
  alloc_reset();
  // The clone has to own its copy of the null text, so the writer is not all it allocates; a
  // failure on the way must give null, not a clone without its text.
  alloc_fail_after(2);
  EXPECT_EQ(twr_clone(source.get()), nullptr);
  alloc_fail_after(0);
}

TEST(TableWriter, Chars) {
  WriterPtr writer(twr_create());
  TableWriter* w = writer.get();
  // Neither 0 nor -1 is stored as a character: the field separator and the pad character both
  // still hold their default blank.
  twr_chars(w, ';', 0, -1, '-');
  EXPECT_EQ(w->recordSep, ';');
  EXPECT_EQ(w->fieldSep, ' ');
  EXPECT_EQ(w->padChar, ' ');
  EXPECT_EQ(w->nullChar, '-');
  EXPECT_STREQ(w->nullText, "?");  // only the decoded null value strings change the text

  // A slot index wraps to 0 .. 31, also from below: 33 & 31 = 1 and -1 & 31 = 31.
  twr_ochr(w, 33, 'x');
  EXPECT_EQ(w->otherChars[1], 'x');
  twr_ochr(w, -1, 'y');
  EXPECT_EQ(w->otherChars[31], 'y');
  // The string is decoded first and only its first character is stored and returned, so the
  // exclamation mark is dropped.
  EXPECT_EQ(twr_xochr(w, 2, "\\t!"), '\t');
  EXPECT_EQ(w->otherChars[2], '\t');
}

TEST(TableWriter, DecodedChars) {
  struct Case {
    const char* recordSeps;
    const char* fieldSeps;
    const char* blanks;
    const char* nullValues;
    int recordSep, fieldSep, padChar, nullChar;
    const char* nullText;
  };
  // Each string is decoded and its first character taken: \r\n gives the carriage return alone,
  // and \x2d gives byte 45, the minus sign. A null pointer leaves its setting, as an empty string
  // does.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, '\n', ' ', ' ', '?', "?"},
      {"\\r\\n", "\\t,", "_", nullptr, '\r', '\t', '_', '?', "?"},
      // An empty string leaves its setting.
      {"", "", "", "", '\n', ' ', ' ', '?', "?"},
      // A null value character is also written for null values, so the table reads back.
      {nullptr, nullptr, nullptr, "X?", '\n', ' ', ' ', 'X', "X"},
      {nullptr, nullptr, nullptr, "\\x2d", '\n', ' ', ' ', '-', "-"},
      {nullptr, nullptr, nullptr, "\\0", '\n', ' ', ' ', 0, "?"},  // no text for a zero byte
  };
  for (const Case& c : cases) {
    WriterPtr writer(twr_create());
    TableWriter* w = writer.get();
    twr_xchars(w, c.recordSeps, c.fieldSeps, c.blanks, c.nullValues);
    EXPECT_EQ(w->recordSep, c.recordSep);
    EXPECT_EQ(w->fieldSep, c.fieldSep);
    EXPECT_EQ(w->padChar, c.padChar);
    EXPECT_EQ(w->nullChar, c.nullChar);
    EXPECT_STREQ(w->nullText, c.nullText);
  }
}

TEST(TableWriter, OpenAndPad) {
  TempDir dir;
  WriterPtr writer(twr_create());
  TableWriter* w = writer.get();
  twr_pad(w, 3);  // no stream: nothing happens
  EXPECT_EQ(twr_close(w), 0);

  EXPECT_EQ(twr_open(w, nullptr, nullptr), 0);
  EXPECT_EQ(w->file, nullptr);
  EXPECT_STREQ(w->name, "<null>");
  twr_pad(w, 3);

  // Without a name, the writer takes one that depends on the stream. The second open of f must not
  // close it, or the twr_close below could not succeed.
  EXPECT_EQ(twr_open(w, stderr, nullptr), 0);
  EXPECT_STREQ(w->name, "<stderr>");
  EXPECT_EQ(twr_open(w, stdout, nullptr), 0);
  EXPECT_STREQ(w->name, "<stdout>");
  std::FILE* f = std::tmpfile();
  EXPECT_EQ(twr_open(w, f, nullptr), 0);
  EXPECT_STREQ(w->name, "<unknown>");
  EXPECT_EQ(twr_open(w, f, "given"), 0);
  EXPECT_STREQ(w->name, "given");
  EXPECT_EQ(twr_close(w), 0);  // closes the given stream

  const std::string missing = dir.file("no/such/file");
  // A failed open still records the name it tried, but leaves no stream behind.
  EXPECT_EQ(twr_open(w, nullptr, missing.c_str()), -2);
  EXPECT_EQ(w->name, missing);
  EXPECT_EQ(w->file, nullptr);

  // A named file: fieldSep is the padding character of twr_pad.
  const std::string path = dir.file("out");
  ASSERT_EQ(twr_open(w, nullptr, path.c_str()), 0);
  EXPECT_EQ(w->name, path);
  // The pad character differs from the field separator, so padding with the wrong one would show
  // as a___b. The pad of 0 adds nothing.
  twr_chars(w, 0, ',', '_', 0);
  std::fputc('a', w->file);
  twr_pad(w, 3);
  twr_pad(w, 0);
  std::fputc('b', w->file);
  EXPECT_EQ(twr_close(w), 0);
  EXPECT_EQ(w->file, nullptr);
  EXPECT_EQ(read_file(path), "a,,,b");

  // Output larger than the stream buffer reaches the file whole.
  ASSERT_EQ(twr_open(w, nullptr, path.c_str()), 0);
  // The comma set before the last close is still the separator after reopening. twr_delete with 1
  // closes the stream and passes on the result, so the file is complete when it is read.
  twr_pad(w, 3 << 20);
  EXPECT_EQ(twr_delete(writer.release(), 1), 0);
  EXPECT_EQ(read_file(path), std::string(3 << 20, ','));
}

TEST(TableWriter, FullDiskIsReported) {
  // Opening /dev/full succeeds and only writing to it fails. One byte waits in the stream buffer
  // until the close; 5 MiB overflows it earlier, and that error must be remembered until the close
  // reports it.
  for (int size : {1, 5 << 20}) {  // error at the final flush, or already while writing
    WriterPtr writer(twr_create());
    ASSERT_EQ(twr_open(writer.get(), nullptr, "/dev/full"), 0);
    twr_pad(writer.get(), size);
    EXPECT_NE(twr_close(writer.get()), 0) << size;

    // The same writer is opened again, so a failed close must leave it usable.
    ASSERT_EQ(twr_open(writer.get(), nullptr, "/dev/full"), 0);
    twr_pad(writer.get(), size);
    EXPECT_NE(twr_delete(writer.release(), 1), 0) << size;
  }
  WriterPtr writer(twr_create());
  ASSERT_EQ(twr_open(writer.get(), nullptr, "/dev/full"), 0);
  twr_pad(writer.get(), 1);
  EXPECT_EQ(twr_delete(writer.release(), 0), 0);  // not closed: nothing to report
}

// An empty name writes to the standard output, which twr_close flushes and leaves open.
TEST(TableWriter, StandardOutput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::fflush(stdout);  // the child must not repeat pending output
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Descriptor 1 becomes the pipe, and both original ends are closed so that no spare write end
    // stays open in the child.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    TableWriter* w = twr_create();
    bool ok =
        twr_open(w, nullptr, "") == 0 && w->file == stdout && std::strcmp(w->name, "<stdout>") == 0;
    std::fputc('x', w->file);
    twr_pad(w, 2);
    ok = ok && twr_close(w) == 0 && !w->file;
    twr_delete(w, 1);
    // This write bypasses the stream buffer, so y lands behind the x and two blanks only if
    // twr_close has already flushed them.
    ssize_t written = write(1, ok ? "y" : "n", 1);  // after what twr_close flushed
    std::fputc(written == 1 ? 'z' : 'n', stdout);   // the stream is still open
    std::fflush(stdout);
    // _exit skips the exit handlers and the stream flush inherited from the test process, hence
    // the explicit fflush before it.
    _exit(0);
  }
  // The parent must drop its own write end, or read would never report the end of the pipe and the
  // loop would hang.
  close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(out, "x  yz");
}

TEST(Scanner, ByteKinds) {
  const std::string plain = "+-._0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const std::string quote = " !#$%&'()*,/:;<=>?@[]^`{|}~";
  for (int c = 0; c < 256; ++c) {
    unsigned expected;
    // These control bytes have a letter escape, and the table holds that letter: 9 gives t, 10
    // gives n. They are tested before the general control range, which would otherwise claim them.
    if (c >= 7 && c <= 13) {
      expected = static_cast<unsigned char>("abtnvfr"[c - 7]);
    } else if (c == '"' || c == '\\') {
      expected = static_cast<unsigned>(c);
    } else if (c < 32 || c == 127) {
      expected = static_cast<unsigned>(NameClass::HexEscape);
    } else if (c >= 128 || quote.find(static_cast<char>(c)) != std::string::npos) {
      expected = static_cast<unsigned>(NameClass::Quote);
    } else {
      // Guards the two lists above: 66 plain and 27 quoted characters, with the double quote and
      // the backslash, make up the 95 printable bytes from 32 to 126.
      ASSERT_NE(plain.find(static_cast<char>(c)), std::string::npos) << c;
      expected = static_cast<unsigned>(NameClass::Plain);
    }
    EXPECT_EQ(scftab[c], expected) << c;
  }
}

TEST(Scanner, Format) {
  struct Case {
    const char* text;
    // Nonzero forces quotes; with 0 they are added only where the text needs them.
    int quote;
    const char* written;
    std::size_t fmtlen;  // written width, from scn_fmtlen
  };
  // The width counts quotes only when the text itself calls for them: a b gives 3 + 2 = 5, but abc
  // gives 3 even when quotes are forced, and the empty text gives 0. Bytes from 128 up need quotes
  // but are written unchanged, whereas byte 1 grows to the four characters \x01.
  const Case cases[] = {
      {"abc", 0, "abc", 3},
      {"abc", 1, "\"abc\"", 3},
      {"+-._09AZaz", 0, "+-._09AZaz", 10},
      {"a b", 0, "\"a b\"", 5},
      {"a\tb", 0, "\"a\\tb\"", 6},
      {"\x01", 0, "\"\\x01\"", 6},
      {"\x7f\x1f", 1, "\"\\x7f\\x1f\"", 10},
      {"x\"y\\", 0, "\"x\\\"y\\\\\"", 8},
      {"\xe9t\xe9", 0, "\"\xe9t\xe9\"", 5},
      {"", 0, "\"\"", 0},
      {"", 1, "\"\"", 0},
  };
  for (const Case& c : cases) {
    // Starts at a value no case has, so a length that was never stored would be noticed.
    std::size_t length = 99;
    EXPECT_EQ(scn_fmtlen(c.text, &length), c.fmtlen) << c.text;
    EXPECT_EQ(length, std::strlen(c.text));
    EXPECT_EQ(scn_fmtlen(c.text, nullptr), c.fmtlen);
    // The 3 extra bytes are two quotes the width may not include and the terminating zero: abc
    // with forced quotes needs 3 + 3 = 6.
    std::vector<char> out(c.fmtlen + 3);  // exactly the room the caller must provide
    EXPECT_EQ(scn_format(out.data(), c.text, c.quote), std::strlen(c.written)) << c.text;
    EXPECT_STREQ(out.data(), c.written);
  }
}

}  // namespace
