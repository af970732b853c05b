// MurmurHash3, x86 32-bit variant: the hash that names a font given by the host (its font id, with
// seed 0, over all of the font's bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velnorath {

uint32_t murmurHash3X86_32(const void* data, size_t size, uint32_t seed);

// The font id of font bytes pushed as an input value.
inline uint32_t fontIdOf(const void* data, uint32_t size) { return murmurHash3X86_32(data, size, 0); }

}  // namespace velnorath
