// memory: the library's allocation entry points, forwarding to the C heap.

#include "util/memory.h"

#include <cstdlib>

namespace tabkit {

void* mem_malloc(std::size_t size) { return std::malloc(size); }
void* mem_realloc(void* block, std::size_t size) { return std::realloc(block, size); }
void mem_free(void* block) { std::free(block); }

}  // namespace tabkit
