// Pages that hold a copy of a graph's machine code: written while read+write, then switched to
// read+execute. They are never writable and executable at once.
#pragma once

#include <cstddef>

namespace velnorath {

// Copies size bytes of code onto new executable pages; null when the mapping or protection fails.
void* copyCodeToExecutable(const void* code, size_t size);
// Unmaps pages returned by copyCodeToExecutable for the same size.
void releaseExecutable(void* pages, size_t size);

}  // namespace velnorath
