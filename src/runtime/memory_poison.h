// A test hook that shows whether a render depends on what its memory held before. While a pattern
// is set, every pixel buffer the size-class cache hands out (a recycled one or a new one), every
// engine texture buffer taken for an output and both chain scratch tiles before each tile's chain
// are filled with the pattern's 32-bit word. Two renders of one graph under two patterns then give
// the same bytes exactly when nothing reads pixels it did not write first.
//
// Process-wide and off by default; off, it costs one relaxed load per buffer and per rectangle.
// NOTE: set it only while nothing renders: a render that sees it change part way fills some
// buffers and not others.
#pragma once

#include <cstdint>

namespace velnorath {

void setMemoryPoison(uint32_t pattern);
void clearMemoryPoison();
bool memoryPoisonSet();
// Fills bytes bytes at block with the pattern when one is set (bytes need not be a multiple of 4:
// the last word is cut short).
void poisonMemory(void* block, uint64_t bytes);

}  // namespace velnorath
