// Drives arbitrary bytes through what the engine does with a font: validation, the font cache
// (copying, as a font input does), and for a face that loads, every metric read and the outline and
// coverage of a few code points through the checked accessors, and a fixed string laid out and
// drawn as a text node draws it, reading every byte they produce. Shared by the font fuzzer and the replay of its
// corpus.
#pragma once

#include <velnorath/velnorath.h>

#include <cstddef>
#include <cstdint>

namespace velnorath::test {

struct FontExerciseResult {
    uint32_t facesLoaded = 0;  // of faces 0, 1 and 2
    uint64_t checksum = 0;     // of everything read back, so that nothing is optimised away
};

// The bytes must sit in an allocation of exactly size bytes, so that AddressSanitizer sees any read
// past them.
FontExerciseResult exerciseFontBytes(VelnorathContext* context, const uint8_t* data, size_t size);

}  // namespace velnorath::test
