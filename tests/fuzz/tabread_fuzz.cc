// tabread_fuzz: the table reader against a plain model of its field algorithm.
//
// Input: a byte selecting the block position, the class strings (fuzz_input.h), then the table
// text. The text is split into fields twice: by the reader, which works on 65536-byte blocks
// with scanning fast paths, and by the model below, which reads one character at a time exactly
// as the field algorithm is written (blank skipping, comment records, cutting at 1024
// characters, trimming, null fields, separator runs, a byte-order mark at the start). Every field
// must agree in text, result, ending character, record number and field number. A selector byte of
// 1 modulo 8 puts a filler record in front of the text (read with the default classes), so that the
// text straddles the end of the first block.

#include <cstdint>
#include <string>

#include "table/tabread.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tabkit;

namespace {

// The field algorithm, one character at a time over a string.
class ModelReader {
 public:
  ModelReader(const std::string& text, const TableReader* reader, bool atStart) : text_(text) {
    set_classes(reader);
    if (atStart && text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;  // a byte-order mark
  }
  void set_classes(const TableReader* reader) {
    for (int c = 0; c < 256; ++c) classes_[c] = reader->classes[c];
  }

  ReadResult read() {
    fieldNumber = lastResult == ReadResult::EndOfField ? fieldNumber + 1 : 1;
    field.clear();
    ReadResult result = next_field();
    if (result == ReadResult::EndOfRecord) ++recordNumber;
    return lastResult = result;
  }

  std::string field;
  int lastChar = -1;
  ReadResult lastResult = ReadResult::EndOfFile;
  std::size_t recordNumber = 1;
  std::size_t fieldNumber = 0;

 private:
  bool is(int c, CharClass k) const { return (classes_[c] & static_cast<int>(k)) != 0; }
  bool ends_field(int c) const {
    return is(c, CharClass::RecordSeparator) || is(c, CharClass::FieldSeparator);
  }
  int getc() { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : -1; }

  ReadResult end_of_input(ReadResult result) {
    lastChar = -1;
    return result;
  }

  ReadResult next_field() {
    int c = getc();
    if (c < 0) return end_of_input(ReadResult::EndOfFile);
    // Comment records, only at the start of a record.
    if (lastResult != ReadResult::EndOfField) {
      while (is(c, CharClass::Comment)) {
        while (!is(c, CharClass::RecordSeparator)) {
          c = getc();
          if (c < 0) return end_of_input(ReadResult::EndOfFile);
        }
        ++recordNumber;
        c = getc();
        if (c < 0) return end_of_input(ReadResult::EndOfFile);
      }
    }
    // Leading blanks.
    while (is(c, CharClass::Blank)) {
      c = getc();
      if (c < 0) return end_of_input(ReadResult::EndOfRecord);
    }
    // An empty field.
    if (ends_field(c)) {
      lastChar = c;
      return is(c, CharClass::FieldSeparator) ? ReadResult::EndOfField : ReadResult::EndOfRecord;
    }
    // Field text, cut at FieldBufferSize characters.
    while (c >= 0 && !ends_field(c)) {
      if (field.size() < FieldBufferSize) field.push_back(static_cast<char>(c));
      c = getc();
    }
    lastChar = c;
    ReadResult result = c >= 0 && is(c, CharClass::FieldSeparator) ? ReadResult::EndOfField
                                                                   : ReadResult::EndOfRecord;
    while (!field.empty() && is(static_cast<unsigned char>(field.back()), CharClass::Blank))
      field.pop_back();
    bool allNull = true;
    for (char ch : field)
      allNull = allNull && is(static_cast<unsigned char>(ch), CharClass::NullValue);
    if (allNull) field.clear();
    if (result != ReadResult::EndOfField) return result;
    // Blanks after the separator join it; so does a further separator.
    while (is(c, CharClass::Blank)) {
      lastChar = c;
      c = getc();
      if (c < 0) return end_of_input(ReadResult::EndOfRecord);
    }
    if (is(c, CharClass::RecordSeparator)) {
      lastChar = c;
      return ReadResult::EndOfRecord;
    }
    if (is(c, CharClass::FieldSeparator)) {
      lastChar = c;
      return ReadResult::EndOfField;
    }
    --pos_;  // the start of the next field
    return ReadResult::EndOfField;
  }

  const std::string& text_;
  std::size_t pos_ = 0;
  int classes_[256];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t shift = in.byte();
  FuzzClasses classes(in);
  const std::string text(in.rest());
  // With such a shift a filler record read with the default classes comes first, so that the
  // text starts shift bytes before the end of the first block.
  const std::size_t fillerSize = (shift & 7) == 1 ? ReadBufferSize - shift : 0;
  std::string input(fillerSize, 'x');
  if (fillerSize) input.back() = '\n';
  input += text;

  TableReader* reader = trd_create();
  FUZZ_CHECK(reader);
  FUZZ_CHECK(trd_open(reader, fuzz_stream(input), "fuzz") == 0);
  ModelReader model(text, reader, fillerSize == 0);
  if (fillerSize) {
    FUZZ_CHECK(trd_read(reader) == ReadResult::EndOfRecord);
    FUZZ_CHECK(reader->fieldLength == FieldBufferSize);
    model.lastResult = ReadResult::EndOfRecord;
    model.lastChar = '\n';
    model.recordNumber = 2;
  }
  classes.apply(reader);
  model.set_classes(reader);
  for (std::size_t calls = 0;; ++calls) {
    FUZZ_CHECK(calls <= text.size());  // every field but the end of input takes a character
    ReadResult r = trd_read(reader);
    ReadResult m = model.read();
    FUZZ_CHECK(r == m);
    FUZZ_CHECK(reader->lastResult == r);
    FUZZ_CHECK(reader->fieldLength == model.field.size());
    FUZZ_CHECK(std::memcmp(reader->fieldText, model.field.data(), model.field.size()) == 0);
    FUZZ_CHECK(reader->fieldText[reader->fieldLength] == '\0');
    FUZZ_CHECK(reader->lastChar == model.lastChar);
    FUZZ_CHECK(reader->recordNumber == model.recordNumber);
    FUZZ_CHECK(reader->fieldNumber == model.fieldNumber);
    if (r == ReadResult::EndOfFile) break;
  }
  // The end of the input stays the end.
  FUZZ_CHECK(trd_read(reader) == ReadResult::EndOfFile);
  FUZZ_CHECK(trd_delete(reader, 1) == 0);
  return 0;
}
