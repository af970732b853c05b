#include "graph/decoders/pattern_node_memo.h"

#include <cstring>

namespace velnorath {

namespace {

constexpr uint64_t kFirstLog2Capacity = 6;
constexpr uint64_t kMaxLog2Capacity = 40;

// Fibonacci hashing: the top bits of offset * 2^64 / phi.
uint64_t homeOf(uint32_t offset, uint64_t log2Capacity) {
    return (uint64_t(offset) * 0x9E3779B97F4A7C15ull) >> (64 - log2Capacity);
}

PatternNodeMemoEntry* probe(PatternNodeMemoEntry* entries, uint64_t log2Capacity, uint32_t offset) {
    const uint64_t mask = (uint64_t(1) << log2Capacity) - 1;
    uint64_t i = homeOf(offset, log2Capacity);
    while (entries[i].offset != 0 && entries[i].offset != offset) i = (i + 1) & mask;
    return &entries[i];
}

bool grow(PatternNodeMemo* memo) {
    const uint64_t log2Capacity = memo->entries == nullptr ? kFirstLog2Capacity : memo->log2Capacity + 1;
    if (log2Capacity > kMaxLog2Capacity) return false;
    const uint64_t capacity = uint64_t(1) << log2Capacity;
    auto* entries = static_cast<PatternNodeMemoEntry*>(
        contextAlloc(memo->context, capacity * sizeof(PatternNodeMemoEntry), alignof(PatternNodeMemoEntry)));
    if (entries == nullptr) return false;
    std::memset(static_cast<void*>(entries), 0, capacity * sizeof(PatternNodeMemoEntry));
    if (memo->entries != nullptr) {
        const uint64_t oldCapacity = uint64_t(1) << memo->log2Capacity;
        for (uint64_t i = 0; i < oldCapacity; ++i) {
            const PatternNodeMemoEntry& e = memo->entries[i];
            if (e.offset != 0) *probe(entries, log2Capacity, e.offset) = e;
        }
        contextFree(memo->context, memo->entries);
    }
    memo->entries = entries;
    memo->log2Capacity = log2Capacity;
    return true;
}

}  // namespace

void initPatternNodeMemo(PatternNodeMemo* memo, Context* context) { *memo = PatternNodeMemo{context, nullptr, 0, 0}; }

void releasePatternNodeMemo(PatternNodeMemo* memo) {
    contextFree(memo->context, memo->entries);
    memo->entries = nullptr;
    memo->log2Capacity = 0;
    memo->count = 0;
}

uint32_t* findPatternNodeMemo(PatternNodeMemo* memo, uint32_t offset, bool* inserted) {
    *inserted = false;
    if (memo->entries != nullptr) {
        PatternNodeMemoEntry* e = probe(memo->entries, memo->log2Capacity, offset);
        if (e->offset == offset) return &e->value;
    }
    // A new node: keep the load at or below one half.
    if (memo->entries == nullptr || 2 * (memo->count + 1) > (uint64_t(1) << memo->log2Capacity)) {
        if (!grow(memo)) return nullptr;
    }
    PatternNodeMemoEntry* e = probe(memo->entries, memo->log2Capacity, offset);
    e->offset = offset;
    e->value = 0;
    ++memo->count;
    *inserted = true;
    return &e->value;
}

}  // namespace velnorath
