// Runs untrusted bytes as the JPEG streams of image input nodes embedded in a graph, for the JPEG
// fuzz target and the replay of its corpus: one graph holds a colour node of one stream, a gray
// node of one stream and a colour node of two (the second stream, the same bytes, its alpha), each
// 64 x 64, in resources of exactly the bytes given. They render through the public interface on a
// context of its own with one worker (the caller installs its allocator, then releases it), and
// every byte of every delivered output is read. A stream that does not decode gives the node's
// fallback colour.
#pragma once

#include <velnorath/velnorath.h>

#include <cstddef>
#include <cstdint>

namespace velnorath::test {

struct EmbeddedJpegResult {
    bool loaded;
    uint32_t delivered;  // outputs delivered with pixels (0 to 3)
    bool consistent;     // every delivery has a buffer and levels, or neither
    uint64_t checksum;
};

EmbeddedJpegResult exerciseEmbeddedJpeg(VelnorathContext* context, const uint8_t* data, size_t size);

}  // namespace velnorath::test
