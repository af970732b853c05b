// Drives arbitrary bytes through what the engine does with a shape command list: the walk that finds
// its end (as the decoder does for a graph's list and the planner for a host's), then every shape
// fill kernel over a 64 x 32 image, once up to the end found and once up to the last whole word of
// the bytes (a range that need not end where a command does), reading every byte they write. Each
// kernel draws the list every way the engine may run it: tile jobs without the set-up, the set-up
// (the cull table) and tile jobs, the set-up and rectangle jobs, over a background already in the
// image and with the background word; all must give the same pixels. Shared by the shape fuzzer and
// the replay of its corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velnorath::test {

struct ShapeExerciseResult {
    bool ended = false;     // the list ends within the bytes
    uint32_t drawn = 0;     // pixels of the L16 image the list changed, up to its end
    uint64_t checksum = 0;  // of every image written, so that nothing is optimised away
    bool consistent = true;  // every way of drawing gave the pixels of the plain tile walk
};

// The bytes must sit in an allocation of exactly size bytes, so that AddressSanitizer sees any read
// past them.
ShapeExerciseResult exerciseShapeList(const uint8_t* data, size_t size);

}  // namespace velnorath::test
