// recordread_fuzz: the record calls of as_read against trd_read field by field.
//
// Input: a selector byte, the class strings (fuzz_input.h), then the table text. The text is read
// twice: by a header call and record calls of as_read, whose common fields the record reader
// finds itself (from the separators' bit masks of class_masks.h, or plain_end) and the others
// through the field scanner; and by trd_read, one field at a time as a record call reads them.
// After every record call both readers must agree in the text and length of the last field, the
// field and record numbers, the ending character, the result and the read position, and after a
// call without error every value read must be the text of its field (null for an empty one).
// Selector bits: 1 DefaultHeader instead of Header, 2 the quote character '"', 4 a filler record
// in front of the text (read with the default classes), so that it straddles the end of the
// first block.

#include <cstdint>
#include <string>
#include <vector>

#include "table/attset.h"
#include "table/tabread.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tabkit;

namespace {

struct Reader {
  std::string text;
  std::FILE* file;
  TableReader* reader;

  Reader(const std::string& t, const FuzzClasses& classes, bool quote) : text(t) {
    file = fuzz_stream(text);
    reader = trd_create();
    FUZZ_CHECK(file && reader && trd_open(reader, file, "fuzz") == 0);
    classes.apply(reader);
    if (quote) trd_chars(reader, CharClass::Quote, "\"");
  }
  ~Reader() {
    trd_delete(reader, 0);
    std::fclose(file);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t selector = in.byte();
  const FuzzClasses classes(in);
  std::string text(in.rest());
  if (selector & 4) text = std::string(65530, 'f') + "\n" + text;
  Reader a(text, classes, selector & 2), b(text, classes, selector & 2);
  AttributeSet* set = as_create("a", att_delete);
  AttributeSet* model = as_create("b", att_delete);
  FUZZ_CHECK(set && model);
  const ReadMode header = selector & 1 ? ReadMode::DefaultHeader : ReadMode::Header;
  as_read(set, a.reader, header);
  as_read(model, b.reader, header);  // a header call reads with trd_read itself
  const bool mapped = model->fieldCount > 0;
  const int n = mapped ? model->fieldCount : (model->count > 0 ? model->count : 1);
  std::vector<std::string> texts(static_cast<std::size_t>(model->count));
  std::vector<bool> nulls(texts.size()), read(texts.size());
  for (int call = 0; call < 100000; ++call) {
    const int r = as_read(set, a.reader, ReadMode::None);
    for (std::size_t i = 0; i < read.size(); ++i) read[i] = false;
    for (int j = 0; j < n; ++j) {
      const ReadResult last = trd_read(b.reader);
      if (last < ReadResult::EndOfField) break;
      const int index = mapped ? model->columnMap[j] : j < model->count ? j : -1;
      if (index >= 0) {
        const TableReader* m = b.reader;
        const auto k = static_cast<std::size_t>(index);
        texts[k].assign(m->fieldText, m->fieldLength);
        nulls[k] = m->fieldLength == 0 && !m->fieldQuoted;
        read[k] = true;
        if (m->fieldZero) break;  // an invalid value ends the call
      }
      if (last != ReadResult::EndOfField) break;
    }
    const TableReader* x = a.reader;
    const TableReader* y = b.reader;
    FUZZ_CHECK(x->fieldLength == y->fieldLength);
    FUZZ_CHECK(std::string(x->fieldText, x->fieldLength) ==
               std::string(y->fieldText, y->fieldLength));
    FUZZ_CHECK(x->fieldNumber == y->fieldNumber);
    FUZZ_CHECK(x->recordNumber == y->recordNumber);
    FUZZ_CHECK(x->lastChar == y->lastChar);
    FUZZ_CHECK(x->lastResult == y->lastResult);
    FUZZ_CHECK(x->readPos == y->readPos);
    if (r == 0) {
      for (std::size_t k = 0; k < read.size(); ++k) {
        if (!read[k]) continue;
        const Attribute* att = set->attributes[k];
        FUZZ_CHECK((att->instance.n < 0) == nulls[k]);
        if (!nulls[k]) FUZZ_CHECK(texts[k] == att->values[att->instance.n]->name);
      }
    }
    if (r > 0 || y->lastResult < ReadResult::EndOfFile || y->lastResult == ReadResult::EndOfFile)
      break;
  }
  as_delete(set);
  as_delete(model);
  return 0;
}
