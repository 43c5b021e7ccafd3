// class_masks: the bytes of a class among 64 bytes of text, found with vector compares, as bit
// masks (bit i for byte i). The record reader scans the common fields of a record by walking
// the set bits of the separators instead of looking up the class of every byte: one compare per
// byte that has a class, per 32 bytes, against a look-up, a test and a branch per byte.
// Private to the table library.

#ifndef TABLE_CLASS_MASKS_H_
#define TABLE_CLASS_MASKS_H_

#include <cstdint>

#include "table/tabread.h"

namespace tabkit {

namespace tabread_detail {

struct ClassMasks {
  std::uint64_t stops;    // separators (records among them)
  std::uint64_t records;  // separators that end a record after a common field
  std::uint64_t others;   // the other bytes that have a class: blanks that separate nothing,
                          // null value, comment and quote characters, byte 0
};

// Whether class_masks serves reader: the machine has the vector compares and few enough bytes
// have a class (TableReader::specialCount).
inline bool has_class_masks(const TableReader* reader) {
#if defined(__SSE2__)
  return reader->specialCount >= 0;
#else
  (void)reader;
  return false;
#endif
}

// The masks of the 64 bytes at text, from the reader's specials. REQUIRES: has_class_masks,
// and 64 bytes readable at text (the masks of those past the data are whatever they hold).
ClassMasks class_masks(const TableReader* reader, const unsigned char* text);

// Sorts the bytes that have a class into the reader's specials (all of them, or specialCount
// -1 if more than it holds); trd_create, trd_clone and trd_chars keep them.
void note_specials(TableReader* reader);

}  // namespace tabread_detail

}  // namespace tabkit

#endif  // TABLE_CLASS_MASKS_H_
