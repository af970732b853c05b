// A table of one u32 per program node, keyed by the node's blob offset, for the walks over a
// PatternProgram: a program may name one node from many parents (a DAG), and a walk that looks
// each node up here visits it once instead of once per path. Open addressing over a power-of-two
// array that doubles at half load, allocated through the context's allocator.
#pragma once

#include <cstdint>

#include "runtime/allocator.h"

namespace velnorath {

struct PatternNodeMemoEntry {
    uint32_t offset;  // 0: a free entry (no node lies at offset 0)
    uint32_t value;
};

struct PatternNodeMemo {
    Context* context;
    PatternNodeMemoEntry* entries;  // null until the first insertion
    uint64_t log2Capacity;
    uint64_t count;
};

// An empty table; nothing is allocated until the first insertion.
void initPatternNodeMemo(PatternNodeMemo* memo, Context* context);
void releasePatternNodeMemo(PatternNodeMemo* memo);

// The value of the node at offset (non-zero). A node not yet in the table is added with value 0
// and *inserted set. Null when the table had to grow and could not.
// NOTE: a later insertion may move every entry: re-find a slot after any call that inserts.
uint32_t* findPatternNodeMemo(PatternNodeMemo* memo, uint32_t offset, bool* inserted);

}  // namespace velnorath
