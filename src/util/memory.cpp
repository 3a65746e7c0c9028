#include "util/memory.hpp"

#include <malloc.h>

namespace lorewell::memory {

void return_large_blocks_when_freed() {
  // Setting either threshold turns off their growth; the trim threshold keeps the heap's free
  // top from growing past a few large blocks.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeReplyBytes));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(4 * kLargeReplyBytes));
}

void release_free_memory() { malloc_trim(0); }

}  // namespace lorewell::memory
