// Temporary stand-ins for reader and writer functions under construction elsewhere.
#include <cstring>

#include "table/tabread.h"
#include "table/tabwrite.h"

namespace tabkit {
int trd_nulltexts(TableReader*, const char* const*, int) { return 0; }
void twr_match(TableWriter*, const TableReader*) {}
int twr_nulltext(TableWriter* writer, const char* text) {
  if (std::strlen(text) >= sizeof writer->nullText) return -1;
  std::strcpy(writer->nullText, text);
  return 0;
}
}  // namespace tabkit
