// The map of a cache transfer: which destination node takes which source node's image, which input
// values are copied, and which nodes are invalidated outright or when a source value differs. The
// map comes from the host, which may have read it from a file, so nothing in it is taken on trust:
// checkCacheMap locates its lists and proves every index, offset and length against the two graphs
// before the transfer changes anything, and the transfer then reads only what it proved.
//
// Layout (little-endian u32 words, the lists one after another without gaps):
//   0  magic 0x434D4150         16  N node pairs            28  conditional list bytes
//   4  version, high half 1     20  M value pairs           32  override list bytes
//   8  not 0                    24  K invalidated nodes     36  the lists
//   node pairs (destination node, source node) x N; value pairs (destination value offset, source
//   value offset) x M; K destination nodes; conditional entries (head: bits 0-15 source value
//   offset, 16-19 c, 20-31 n; c expected words; n destination nodes, none when n = 0xFFF, which
//   stands for every node); override entries (head: bits 0-15 destination value offset, 16-19 c;
//   c words).
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>

namespace velnorath {

using Context = VelnorathContext;
struct GraphLayout;

inline constexpr uint32_t kCacheMapVersionMask = 0xFFFF0000;
inline constexpr uint32_t kCacheMapVersion = 0x00010000;
// n of a conditional entry that releases every node image of the destination.
inline constexpr uint32_t kConditionalEveryNode = 0xFFF;
// Value words below this one are the engine's (node size, pixel position, program inputs, the
// image-block pointer in 14-15): no override writes them.
inline constexpr uint64_t kFirstOverrideWord = 16;

// The lists of a checked map.
struct CacheMapLists {
    const uint32_t* nodePairs;  // (destination node, source node) pairs
    uint64_t nodePairCount;
    const uint32_t* valuePairs;  // (destination value offset, source value offset) pairs
    uint64_t valuePairCount;
    const uint32_t* invalidated;
    uint64_t invalidatedCount;
    const uint32_t* conditional;
    uint64_t conditionalWords;
    const uint32_t* overrides;
    uint64_t overrideWords;
};

// One entry of the conditional or override list, with the word where the next one starts.
struct CacheMapEntry {
    uint32_t valueOffset;    // of the source (conditional) or destination (override) values
    uint32_t valueCount;     // c
    uint32_t nodeCount;      // n of a conditional entry; kConditionalEveryNode lists no node
    const uint32_t* values;  // the c expected or override words
    const uint32_t* nodes;   // the listed destination nodes
    uint64_t next;
};

// What checkCacheMap proved, kept for the transfer: the lists, and a byte per destination value
// word holding the word count of the input whose value starts there.
struct CacheMapCheck {
    CacheMapLists lists;
    uint8_t* destinationWords;  // null until checked; from the context's allocator
};

// The head first (CacheMapMismatch for the magic or version, EmptyCacheMap for word 8 = 0), then the
// lists against both graphs; CacheMapMismatch for the first fault:
// - node indices at or above either graph's node count;
// - a value pair whose destination offset starts no destination input's value, whose source words
//   (as many as the destination input's ValueType has) pass the end of the source's values, or
//   that fills an image or pointer input from anything but the value of a source input of the same
//   type;
// - list lengths that are not whole words; conditional or override entries that pass their list's
//   end; expected words past the source's values; override words below word 16, past the
//   destination's values, or on an image or pointer input's words.
// OutOfMemory when the word table cannot be allocated. On success check holds the table, to be
// released with releaseCacheMapCheck; on failure nothing stays allocated.
VelnorathErrorCode checkCacheMap(Context* context, const GraphLayout& destination, const GraphLayout& source,
                                 const VelnorathCacheMapRecord* map, CacheMapCheck* check);
void releaseCacheMapCheck(Context* context, CacheMapCheck* check);

// Words a value pair copies to this destination offset (1-4; the check proved it starts an input).
inline uint32_t valuePairWords(const CacheMapCheck* check, uint32_t destinationOffset) {
    return check->destinationWords[destinationOffset] & 7u;
}

// The entry of a checked conditional or override list that starts at word at.
CacheMapEntry conditionalEntry(const CacheMapLists& lists, uint64_t at);
CacheMapEntry overrideEntry(const CacheMapLists& lists, uint64_t at);

}  // namespace velnorath
