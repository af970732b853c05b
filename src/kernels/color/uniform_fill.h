// The uniform fill: every pixel of a node image set to one 16-byte pattern (four Rgba8 or L32f
// pixels, eight L16 pixels or one Rgba32f pixel), as a range kernel over bands of whole tiles, so
// that the workers fill an image together instead of the evaluating thread alone.
#pragma once

#include <cstdint>

#include "runtime/kernel_task.h"

namespace velnorath {

// An engine op (family 0x7f), which no graph names: the task builder sets the kernel itself. It is
// scheduled by the output's aspect, alone in its batch, its shares sized by the bytes they write.
inline constexpr uint16_t kOpUniformFill = 0x7f00;

// At the start of the task's parameter area.
struct UniformFillParams {
    alignas(16) uint32_t pattern[4];  // the pixel bytes repeated over every 16 bytes of the image
};
static_assert(sizeof(UniformFillParams) == 16);

// Writes the pattern over `bytes` bytes from `at` (16-byte aligned, a whole number of 64 bytes),
// past the caches or through them. A caller that streams (on an output streamsOutput picks) fences
// before its job ends.
void fillWithPattern(uint8_t* at, uint64_t bytes, const uint32_t pattern[4], bool pastTheCaches);

// The rectangle phase: writes the pattern over every tile of the job's rectangle of the
// output; nothing without pixel memory. Tiles are 256 pixels of at least 2 bytes, so the pattern
// tiles each of them exactly.
void uniformFillKernel(KernelJob* job);

}  // namespace velnorath
