// frequencies_fuzz: reweigh's frequency file reader on arbitrary files.
//
// Input: the class strings (fuzz_input.h), the values of the class column (one text, split at
// newlines), then the frequency file. The reader must end with a pair count or one of its
// positioned messages, and what it stores must fit the count: every value given once has a
// finite frequency of at least 0, every other value keeps -1.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reweigh/reweigh.h"
#include "table/attset.h"
#include "table/tabread.h"
#include "tests/fuzz/fuzz_input.h"

using namespace tabkit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  FuzzClasses classes(in);
  const std::string values = in.text();
  std::string text(in.rest());

  Attribute* att = att_create("class", static_cast<int>(AttributeType::Nominal));
  FUZZ_CHECK(att);
  for (std::size_t start = 0; start < values.size();) {
    std::size_t end = values.find('\n', start);
    if (end == std::string::npos) end = values.size();
    const std::string value = values.substr(start, end - start);
    FUZZ_CHECK(att_valadd(att, value.c_str(), nullptr) >= 0);
    start = end + 1;
  }
  std::vector<double> frqs(static_cast<std::size_t>(att->valueCount) + 1, -1);
  TableReader* reader = trd_create();
  FUZZ_CHECK(reader);
  classes.apply(reader);
  FUZZ_CHECK(trd_open(reader, fuzz_stream(text), "frq") == 0);

  CliFailure failure;
  const int r = reweigh_read_frequencies(reader, att, frqs.data(), &failure);
  if (r >= 0) {
    int given = 0;
    for (int k = 0; k < att->valueCount; ++k) {
      if (frqs[static_cast<std::size_t>(k)] == -1) continue;
      FUZZ_CHECK(frqs[static_cast<std::size_t>(k)] >= 0);
      FUZZ_CHECK(std::isfinite(frqs[static_cast<std::size_t>(k)]));
      ++given;
    }
    FUZZ_CHECK(given == r);
    FUZZ_CHECK(reader->lastResult == ReadResult::EndOfFile);
  } else {
    // The frequency file messages, each positioned at the field concerned.
    FUZZ_CHECK(r == failure.code);
    FUZZ_CHECK(r == -11 || r == -12 || r == -13 || r == -14 || r == -16);
    FUZZ_CHECK(std::strncmp(failure.text, "frq:", 4) == 0);
  }
  FUZZ_CHECK(frqs.back() == -1);  // nothing written past the values
  trd_delete(reader, 1);
  att_delete(att);
  return 0;
}
