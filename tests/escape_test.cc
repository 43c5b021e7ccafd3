/*
 * Pins down the escape coding by fixed examples: escape sequences to bytes, bytes to escapes, and
 * control bytes made visible within a buffer. Decoding is checked one character at a time and then
 * for whole strings, encoding first through its per-byte tables and then for whole strings. A
 * round trip ties the two directions together. Lengths returned by the string functions leave out
 * the terminating NUL, so buffers need one byte more.
 */
#include "table/escape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace tabkit;

namespace {

// Decodes text with esc_decode step by step; each step must consume at least one character.
std::vector<int> decode_all(const char* text) {
  std::vector<int> out;
  // The end pointer is written back into text, so each call resumes where the last one stopped. A
  // decoded NUL byte is 0 and keeps the loop going; only the negative result at the end of the
  // text stops it.
  for (int c; (c = esc_decode(text, &text)) >= 0;) out.push_back(c);
  return out;
}

TEST(Escape, Decode) {
  struct Case {
    const char* text;
    std::vector<int> bytes;
  };
  // Octal 777 is 511, which keeps 255 in its low 8 bits; octal 400 is 256, which leaves 0.
  const Case cases[] = {
      {"\\t,", {9, ','}},
      {"\\a\\b\\f\\n\\r\\v", {7, 8, 12, 10, 13, 11}},
      {"\\x41", {'A'}},
      {"\\x4g", {4, 'g'}},
      {"\\xg", {'x', 'g'}},
      {"\\x", {'x'}},
      {"\\xFfA", {255, 'A'}},  // at most two hexadecimal digits, either case
      {"\\101", {'A'}},
      {"\\1012", {'A', '2'}},  // at most three octal digits
      {"\\18", {1, '8'}},
      {"\\0", {0}},
      {"\\777\\400", {255, 0}},  // reduced to 8 bits
      {"\\\\", {'\\'}},
      {"\\,", {','}},
      {"\\\"", {'"'}},
      {"ab\\", {'a', 'b', '\\'}},  // a backslash at the end stands for itself
      {"\xc8", {200}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_all(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(Escape, DecodeEnd) {
  const char* text = "\\x41rest";
  const char* end = nullptr;
  EXPECT_EQ(esc_decode(text, &end), 'A');
  EXPECT_EQ(end, text + 4);
  const char* empty = "";
  EXPECT_EQ(esc_decode(empty, &end), -1);
  EXPECT_EQ(end, empty);
  EXPECT_EQ(esc_decode("\\n", nullptr), '\n');
}

TEST(Escape, DecodeStringInPlace) {
  char text[] = "a\\tb\\0c\\x41\\";
  EXPECT_EQ(esc_decstr(text, text), 7u);
  // Compared by explicit length, since the result holds a NUL in the middle; the eighth byte is
  // the terminator after the 7 counted.
  EXPECT_EQ(std::string(text, 8), std::string("a\tb\0cA\\\0", 8));

  char out[8];
  EXPECT_EQ(esc_decstr(out, ""), 0u);
  EXPECT_STREQ(out, "");
}

TEST(Escape, Tables) {
  for (int c = 0; c < 256; ++c) {
    std::string expected;
    if (c >= 7 && c <= 13) {
      expected = std::string("\\") + "abtnvfr"[c - 7];
    } else if (c < 32 || c == 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      expected = hex;
    } else {
      expected = std::string(1, static_cast<char>(c));
    }
    EXPECT_EQ(esc_map[c], expected) << c;
    EXPECT_EQ(esc_len[c], static_cast<int>(expected.size())) << c;
  }
}

TEST(Escape, Encode) {
  char out[64];
  EXPECT_EQ(esc_enclen("a\tb"), 4u);
  EXPECT_EQ(esc_encstr(out, "a\tb"), 4u);
  EXPECT_STREQ(out, "a\\tb");
  // Two control bytes take 4 characters each; the high byte, quote and backslash are copied as
  // they are, giving 11.
  EXPECT_EQ(esc_encstr(out, "\x01\x7f\xe9\"\\"), 11u);
  EXPECT_STREQ(out, "\\x01\\x7f\xe9\"\\");
  EXPECT_EQ(esc_enclen("\x01\x7f\xe9\"\\"), 11u);
  EXPECT_EQ(esc_encstr(out, ""), 0u);
  EXPECT_STREQ(out, "");

  // Decoding undoes encoding for texts without a backslash, whatever bytes they hold.
  std::string all;
  // Starts at 1 because a NUL would end the C string. Backslash is left out because encoding does
  // not double it, so decoding could take it for the start of an escape.
  for (int c = 1; c < 256; ++c) {
    if (c != '\\') all += static_cast<char>(c);
  }
  std::vector<char> enc(esc_enclen(all.c_str()) + 1);
  esc_encstr(enc.data(), all.c_str());
  std::vector<char> dec(enc.size());
  EXPECT_EQ(esc_decstr(dec.data(), enc.data()), all.size());
  EXPECT_EQ(std::string(dec.data()), all);
}

TEST(Escape, ShowControlBytesInPlace) {
  struct Case {
    std::string text;
    std::size_t size;  // room with the NUL
    std::string shown;
  } cases[] = {
      {"plain text", 64, "plain text"},
      {"\x1b[31mRED", 64, "\\x1b[31mRED"},
      {std::string("a\tb\nc\x7f\x01\xe9", 8), 64, "a\\x09b\\x0ac\\x7f\\x01\xe9"},
      {"\x1f\x1f", 9, "\\x1f\\x1f"},  // exactly fits
      {"\x1f\x1f", 8, "\\x1f"},       // a cut before the character that does not fit
      {"ab\x01", 5, "ab"},
      {"abcdef", 4, "abc"},
      {"", 1, ""},
  };
  for (const Case& c : cases) {
    // The text may be longer than the stated size, as "abcdef" is with 4, so the guard bytes start
    // after whichever reaches further.
    const std::size_t end = std::max(c.size, c.text.size() + 1);
    std::vector<char> room(end + 8, 'z');
    std::copy(c.text.begin(), c.text.end(), room.begin());
    room[c.text.size()] = '\0';
    EXPECT_EQ(esc_showctl(room.data(), c.size), c.shown.size()) << c.text;
    EXPECT_EQ(std::string(room.data()), c.shown) << c.text;
    // Nothing is written beyond the room.
    for (std::size_t i = end; i < room.size(); ++i) EXPECT_EQ(room[i], 'z') << c.text;
  }
}

}  // namespace
