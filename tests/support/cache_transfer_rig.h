// Cache-transfer maps written word by word, the graphs the transfer tests move images between, and
// the run of arbitrary map bytes over two small handles that the cache-transfer fuzzer and the
// replay of its corpus share. Nothing here uses GoogleTest, so the fuzzer compiles it as it is.
#pragma once

#include <velnorath/velnorath.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graph_builder/graph_builder.h"

namespace velnorath::test {

// A map's head fields and lists; writeCacheMap lays them out as the engine reads them, with the
// counts and byte lengths of the lists unless they are given.
struct CacheMapContents {
    uint32_t magic = VELNORATH_CACHE_MAP_MAGIC;
    uint32_t version = 0x00010000;
    uint32_t nonEmpty = 1;
    std::vector<uint32_t> nodePairs = {};   // destination node, source node, ...
    std::vector<uint32_t> valuePairs = {};  // destination value offset, source value offset, ...
    std::vector<uint32_t> invalidated = {};
    std::vector<uint32_t> conditional = {};  // entries: conditionalHead(...), expected words, nodes
    std::vector<uint32_t> overrides = {};    // entries: overrideHead(...), words
    // Replace the field the lists would give (for maps whose head lies about them).
    int64_t conditionalBytes = -1;
    int64_t overrideBytes = -1;
};

std::vector<uint32_t> writeCacheMap(const CacheMapContents& contents);
inline const VelnorathCacheMapRecord* asCacheMap(const std::vector<uint32_t>& words) {
    return reinterpret_cast<const VelnorathCacheMapRecord*>(words.data());
}

inline uint32_t conditionalHead(uint32_t sourceOffset, uint32_t valueCount, uint32_t nodeCount) {
    return sourceOffset | valueCount << 16 | nodeCount << 20;
}
inline uint32_t overrideHead(uint32_t destinationOffset, uint32_t valueCount) {
    return destinationOffset | valueCount << 16;
}

// The graph of the end-to-end tests, 16 x 16 Rgba8 nodes, one output each (ids 1-4, nodes 0-3):
//   0 uniform colour from input 0 (float4 at word 16)
//   1 uniform colour from input 1 (float4 at word 20)
//   2 multiply blend of 0 (background) and 1
//   3 uniform constant colour
// Further inputs with no dependants: 2 image (24), 3 pointer (26), 4 font (28), 5 float (30),
// 6 int3 (31).
inline constexpr uint32_t kTransferColorA = 16;
inline constexpr uint32_t kTransferColorB = 20;
inline constexpr uint32_t kTransferImage = 24;
inline constexpr uint32_t kTransferPointer = 26;
inline constexpr uint32_t kTransferFont = 28;
inline constexpr uint32_t kTransferFloat = 30;
inline constexpr uint32_t kTransferInt3 = 31;
inline constexpr uint32_t kTransferNodeCount = 4;
tools::GraphBlob transferTestGraph();

// Another graph, for maps between different graphs (the fuzzer's destination):
//   0 uniform gray 32 x 16, 16-bit, from input 0 (float at word 16)
//   1 uniform colour 16 x 64, float precision, constant
//   2 screen blend of 1 (background) and 0, 64 x 16
// Inputs: 0 float (16), 1 float2 (18), 2 image (20), 3 pointer (22), 4 int4 (24), 5 font (28),
// 6 float3 (30). Outputs: ids 1-3 for nodes 0-2 (L8, Rgba16, Rgba8).
inline constexpr uint32_t kOtherNodeCount = 3;
tools::GraphBlob otherTestGraph();

// Level 0 of every output, in output order, rendered synchronously; each texture is freed once
// copied (an output without texture gives no bytes).
using OutputBytes = std::vector<std::vector<uint8_t>>;
// Level 0 of every output delivered and not yet taken, in output order (no bytes for the others);
// each texture is freed once copied.
OutputBytes takeOutputs(VelnorathContext* context, VelnorathHandle* handle);
OutputBytes renderOutputs(VelnorathContext* context, VelnorathHandle* handle);
// The same, with a second request of every output queued behind the first and the handle stopped
// once the first is done (from JobDoneCallback, which this installs in the context): the node
// images stay cached for the pending request, as they do between the jobs that need them.
OutputBytes renderKeepingImages(VelnorathContext* context, VelnorathHandle* handle);

// What a refused map must leave as it was: each node's image status, the live values, usage A.
struct HandleSnapshot {
    std::vector<uint32_t> images;
    std::vector<uint32_t> values;
    uint64_t usageA = 0;
    bool operator==(const HandleSnapshot&) const = default;
};
HandleSnapshot snapshotHandle(VelnorathHandle* handle);

// A map's bytes run over two fresh handles of the context: the source (transferTestGraph, its
// colour inputs and a font pushed, rendered keeping its images) and the destination (otherTestGraph).
// Bytes whose head says the lists are longer than the bytes are not a map and are skipped. When
// the transfer succeeds the destination renders every output and the bytes are read; either way
// both handles are released. consistent is false when the engine broke a promise: a refused map
// that changed a handle, a source that kept images or usage, or a render that failed.
struct CacheTransferOutcome {
    bool ran = false;
    VelnorathErrorCode code = VelnorathSuccess;
    bool consistent = true;
    uint64_t checksum = 0;
};
CacheTransferOutcome exerciseCacheMap(VelnorathContext* context, const uint8_t* bytes, size_t size);
// A context with one worker (the calling thread), for one run of exerciseCacheMap: released after
// the run, it shows whether everything the run allocated came back, pools and worker task records
// included, and it starts no thread. Null when it cannot be made.
VelnorathContext* makeSingleWorkerContext();

}  // namespace velnorath::test
