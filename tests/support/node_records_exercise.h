// Builds a graph of well-formed shape from a description in arbitrary bytes and renders it, for the
// structure-aware fuzz target and the replay of its corpus: the fuzzer mutates node records, the
// pattern programs and shape command lists they point at, and the data of the other kinds, while
// the graph format around them stays valid. The description:
//   byte 0, bits 0-2: node count - 1;
//   per node, four bytes: the kind (mod 46); the log2 width - 4 (bits 0-1) and height - 4 (bits
//   2-3); the output (bits 0-2 the format, from Rgba8, L8, Rgba16f, L16, Rgba32f, Bc1, Bc3, Bc5; bit
//   3 the full mip chain; bit 4 the kind's blob-offset fields point at the resources; bits 5-6 the
//   number of predecessors); the record length, 8 + 4 x (byte mod 31) bytes. Then the record from
//   its third byte on, then one byte per predecessor (an earlier node, mod the nodes before); the
//   bytes end the record early when they run out;
//   then a u16 length and the first resource, and the second one in the bytes after it: a kind's
//   first offset field points into the first (a shape list, pattern program, text, curves or keys),
//   a second one into the second (a text node's font), at the field's value modulo the length. An image input's
//   resource index 0 names the first (raw pixels or JPEG streams).
// Four uniform sources come first, as in the every-kind graph (gray 0 and 2, colour 1 and 3), so
// that its records name inputs that exist; the described nodes follow, each an output. The graph's
// code is 4 KiB of returns. Every output renders synchronously with nodes clamped to 128 x 128 and
// node images limited to 8 MiB, and every byte delivered is read.
#pragma once

#include <velnorath/velnorath.h>

#include <cstddef>
#include <cstdint>

#include "graph_builder/graph_builder.h"

namespace velnorath::test {

struct NodeRecordsResult {
    bool loaded;          // HandleInit accepted the graph
    uint32_t delivered;   // outputs delivered with pixels
    bool consistent;      // every delivery has a buffer and levels, or neither
    uint64_t checksum;    // over every delivered byte
};

// The graph a description gives.
tools::GraphBlob nodeRecordsGraph(const uint8_t* data, size_t size);
// Loads it into the context, renders every output and releases the handle.
NodeRecordsResult exerciseNodeRecords(VelnorathContext* context, const uint8_t* data, size_t size);

}  // namespace velnorath::test
