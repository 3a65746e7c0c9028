// Giving memory back to the system after large replies. A reply of many megabytes passes through
// several buffers on several threads; left to itself the allocator keeps what they used (its
// threshold for mapping blocks of their own grows with every large block freed) and the
// process's resident size stays at its peak. Process-wide; thread-safe.
#pragma once

#include <cstddef>

namespace lorewell::memory {

// Replies at least this large release free memory once they have been handed over.
inline constexpr std::size_t kLargeReplyBytes = 1 << 20;

// Fixes the allocator's thresholds, so that every block of kLargeReplyBytes or more is mapped on
// its own and returned when freed. Call once at start, before other threads run.
void return_large_blocks_when_freed();

// Returns the allocator's free memory to the system, in every arena.
void release_free_memory();

}  // namespace lorewell::memory
