// Runs the JPEG decode kernel on untrusted bytes, for the fuzz target and the replay of its corpus:
// the bytes are decoded as a stream of known length into 64 x 64 images of every output kind the
// decoder takes (L16, Rgba8 gray or colour, Rgba8 alpha), the kernel called directly (set-up, then
// the range phase in four bands of one tile row), and every output byte is read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velnorath::test {

struct JpegExerciseResult {
    uint32_t decoded;   // outputs whose stream the set-up accepted (0 to 3)
    uint64_t checksum;  // over every byte of every output
};

// Frames larger than this many pixels are read for their header only: decoding them would only
// take long (their pixels wrap round the small outputs).
inline constexpr uint64_t kJpegExerciseMaxPixels = uint64_t(1) << 20;

JpegExerciseResult exerciseJpegDecode(const uint8_t* data, size_t size);

}  // namespace velnorath::test
