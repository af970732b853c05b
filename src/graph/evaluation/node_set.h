// NodeSet: a bit set over the node indices of one graph that also keeps a half-open range
// [first, end) outside which no bit is set. Render jobs are made of them: the nodes a job still has
// to evaluate, the nodes that produce its outputs, the nodes an input change invalidates.
//
// The range is a bound, not exact: removing a node from the middle leaves it as it was; only a
// removal at either end tightens it. An empty set has first = size and end = 0.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace velnorath {

struct NodeSet {
    uint32_t* bits;  // bit n of word n / 32
    uint64_t size;   // the graph's node count
    uint64_t first;  // lowest index that may be set; size when empty
    uint64_t end;    // one past the highest index that may be set; 0 when empty
};

// Bytes of the bit words a set over size nodes clears or fills: whole 32-bit words.
constexpr uint64_t nodeSetWordBytes(uint64_t size) { return ((size + 31) / 8) & ~uint64_t(3); }
// Bytes reserved for the bit words inside a job block: a multiple of 8, at least the word bytes.
constexpr uint64_t nodeSetAreaBytes(uint64_t size) { return ((size + 31) / 8 + 4) & ~uint64_t(7); }

inline bool nodeSetTest(const NodeSet* set, uint64_t n) { return ((set->bits[n >> 5] >> (n & 31)) & 1) != 0; }

inline void nodeSetClearAll(NodeSet* set) {
    std::memset(set->bits, 0, nodeSetWordBytes(set->size));
    set->first = set->size;
    set->end = 0;
}

inline void nodeSetInit(NodeSet* set, uint32_t* bits, uint64_t size) {
    set->bits = bits;
    set->size = size;
    nodeSetClearAll(set);
}

// Every node; the padding bits of the last word stay clear so that no scan finds an index past size.
inline void nodeSetFill(NodeSet* set) {
    const uint64_t bytes = nodeSetWordBytes(set->size);
    std::memset(set->bits, 0xFF, bytes);
    if ((set->size & 31) != 0) set->bits[set->size >> 5] = (uint32_t(1) << (set->size & 31)) - 1;
    set->first = 0;
    set->end = set->size;
}

inline void nodeSetInsert(NodeSet* set, uint64_t n) {
    set->bits[n >> 5] |= uint32_t(1) << (n & 31);
    if (n < set->first) set->first = n;
    if (n + 1 > set->end) set->end = n + 1;
}

// Clears the bit and leaves the range alone.
inline void nodeSetClearBit(NodeSet* set, uint64_t n) { set->bits[n >> 5] &= ~(uint32_t(1) << (n & 31)); }

// The lowest set bit in [from, limit) of a bit area, or limit when there is none.
inline uint64_t findNextSetBit(const uint32_t* bits, uint64_t from, uint64_t limit) {
    if (from >= limit) return limit;
    uint64_t word = from >> 5;
    uint32_t w = bits[word] & (~uint32_t(0) << (from & 31));
    const uint64_t lastWord = (limit - 1) >> 5;
    while (w == 0) {
        if (++word > lastWord) return limit;
        w = bits[word];
    }
    const uint64_t found = (word << 5) + uint64_t(std::countr_zero(w));
    return found < limit ? found : limit;
}

// The highest set bit in [floor, below) of a bit area, or below when there is none.
inline uint64_t findPreviousSetBit(const uint32_t* bits, uint64_t floor, uint64_t below) {
    if (below <= floor) return below;
    const uint64_t top = below - 1;
    uint64_t word = top >> 5;
    uint32_t w = bits[word] & (~uint32_t(0) >> (31 - (top & 31)));
    const uint64_t floorWord = floor >> 5;
    while (w == 0) {
        if (word == floorWord) return below;
        w = bits[--word];
    }
    const uint64_t found = (word << 5) + 31 - uint64_t(std::countl_zero(w));
    return found >= floor ? found : below;
}

// Clears the bit. Removing the node at first moves first up to the next set bit; removing the
// node just below end moves end down past clear bits; when the two meet the set is empty.
inline void nodeSetRemove(NodeSet* set, uint64_t n) {
    nodeSetClearBit(set, n);
    if (n == set->first) {
        set->first = findNextSetBit(set->bits, n, set->end);
    } else if (n + 1 == set->end) {
        const uint64_t highest = findPreviousSetBit(set->bits, set->first, n);
        set->end = highest == n ? set->first : highest + 1;
    } else {
        return;
    }
    if (set->first >= set->end) {
        set->first = set->size;
        set->end = 0;
    }
}

}  // namespace velnorath
