// Runs an image input node on an untrusted host image description, for the fuzz target and the
// replay of its corpus. The bytes give the description and the node:
//   0 format code, 1 channel order, 2 bits 0-5 the pixels' distance past a 64-byte boundary and
//   bit 6 null pixels, 3 and 4 the width and height (bit 7 clear: 0-127; set: one of the sides
//   above 32768 that must be refused), 5 the node's log2 width - 1 (bits 0-2) and log2 height - 1
//   (bits 3-5) and colour (bit 6), 6 the node's precision (bits 0-1); the remaining bytes, repeated,
//   are the pixels.
// The host's pixels are an allocation of exactly the size the description gives (its code's pixel
// or block size), so AddressSanitizer sees any read past them; a JPEG stream (code 0x02, the
// remaining bytes once) lies at the start of a region of the 32 MiB the engine may read of a
// stream without a length, the rest of it EOI markers. The node renders through the public
// interface on one worker with image memory limited to 16 MiB, and every byte of its output is
// read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velnorath::test {

struct HostImageExerciseResult {
    bool rendered;      // the output was delivered
    uint32_t releases;  // calls of the release callback
    uint64_t checksum;  // over every output byte
};

// Bytes of the host's pixels a description asks for; the exercise's own reading of the codes.
uint64_t describedHostBytes(uint8_t code, uint32_t width, uint32_t height, uint64_t payloadBytes);

HostImageExerciseResult exerciseHostImage(const uint8_t* data, size_t size);

}  // namespace velnorath::test
