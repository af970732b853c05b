#include "engine/cache_map.h"

#include <algorithm>
#include <cstring>

#include "graph/decoders/node_record.h"
#include "graph/format/graph_format.h"
#include "runtime/allocator.h"

namespace velnorath {
namespace {

constexpr uint64_t kMapHeadBytes = sizeof(VelnorathCacheMapRecord);
static_assert(kMapHeadBytes == 36);

// destinationWords bytes: bits 0-2 the word count of the input whose value starts at the word,
// bit 3 set on both words of an image or pointer input, bits 4-7 that input's ValueType on its first
// word.
constexpr uint8_t kWordCountMask = 7;
constexpr uint8_t kHostPointerWord = 8;
constexpr uint32_t kValueTypeShift = 4;

constexpr uint32_t kEntryOffsetMask = 0xFFFF;
constexpr uint32_t kEntryCountShift = 16;
constexpr uint32_t kEntryCountMask = 0xF;
constexpr uint32_t kEntryNodesShift = 20;

uint64_t valueWords(const GraphLayout& layout) { return parameterValuesBytes(&layout) / sizeof(uint32_t); }

template <typename Visit>
void forEachInput(const GraphLayout& layout, Visit&& visit) {
    for (uint64_t i = 0; i < layout.inputCount; ++i) visit(layout.inputRecords[i]);
}

// The lists follow the head in order; every length is a 64-bit sum, so no count wraps.
CacheMapLists locateLists(const VelnorathCacheMapRecord* map) {
    CacheMapLists lists{};
    const auto* words = reinterpret_cast<const uint32_t*>(reinterpret_cast<const uint8_t*>(map) + kMapHeadBytes);
    lists.nodePairs = words;
    lists.nodePairCount = map->nodePairCount;
    lists.valuePairs = lists.nodePairs + 2 * lists.nodePairCount;
    lists.valuePairCount = map->valuePairCount;
    lists.invalidated = lists.valuePairs + 2 * lists.valuePairCount;
    lists.invalidatedCount = map->invalidateCount;
    lists.conditional = lists.invalidated + lists.invalidatedCount;
    lists.conditionalWords = map->conditionalBytes / sizeof(uint32_t);
    lists.overrides = lists.conditional + lists.conditionalWords;
    lists.overrideWords = map->overrideBytes / sizeof(uint32_t);
    return lists;
}

// A source image or pointer input in the sorted table: its value offset above its ValueType (at
// most 10), so one search finds an input of the right type at the right word. Offsets inside the
// values (64 + P words, P at most 2^24) keep the key inside 32 bits.
uint32_t sourcePointerKey(uint32_t valueOffset, uint32_t valueType) {
    return valueOffset << kValueTypeShift | valueType;
}

// The per-word table of the destination's inputs (in input order: a later input starting at the
// same word gives the count) and the sorted keys of the source's image and pointer inputs, in one
// allocation.
struct WordTables {
    uint8_t* destination;
    uint32_t* sourcePointers;
    uint64_t sourcePointerCount;
};

bool buildWordTables(Context* context, const GraphLayout& destination, const GraphLayout& source, WordTables* out) {
    const uint64_t destinationBytes = (valueWords(destination) + 7) & ~uint64_t{7};
    uint64_t pointers = 0;
    forEachInput(source, [&](const InputRecord* input) { pointers += holdsHostPointer(inputValueType(input)); });
    auto* block = static_cast<uint8_t*>(
        contextAlloc(context, destinationBytes + pointers * sizeof(uint32_t), alignof(uint64_t)));
    if (block == nullptr) return false;
    std::memset(block, 0, destinationBytes);

    forEachInput(destination, [&](const InputRecord* input) {
        const uint32_t type = inputValueType(input);
        uint8_t& start = block[input->valueOffset];
        start = uint8_t((start & ~kWordCountMask) | valueTypeWords(type));
        if (holdsHostPointer(type)) {
            block[input->valueOffset] |= uint8_t(kHostPointerWord | type << kValueTypeShift);
            block[input->valueOffset + 1] |= kHostPointerWord;
        }
    });
    auto* sourcePointers = reinterpret_cast<uint32_t*>(block + destinationBytes);
    uint64_t count = 0;
    forEachInput(source, [&](const InputRecord* input) {
        const uint32_t type = inputValueType(input);
        if (holdsHostPointer(type)) sourcePointers[count++] = sourcePointerKey(input->valueOffset, type);
    });
    std::sort(sourcePointers, sourcePointers + count);
    *out = {block, sourcePointers, count};
    return true;
}

bool nodePairsValid(const CacheMapLists& lists, const GraphLayout& destination, const GraphLayout& source) {
    for (uint64_t i = 0; i < lists.nodePairCount; ++i) {
        if (lists.nodePairs[2 * i] >= destination.nodeCount || lists.nodePairs[2 * i + 1] >= source.nodeCount) {
            return false;
        }
    }
    return true;
}

// An image or pointer input's words hold an address the host pushed: a pair may fill them only with
// the words of a source input of the same type, never with numbers another input held, nor with an
// address of the other type (an image's 32-byte record read as a list, or a list read as a record).
bool valuePairsValid(const CacheMapLists& lists, const WordTables& tables, uint64_t destinationWords,
                     uint64_t sourceWords) {
    const uint32_t* pointers = tables.sourcePointers;
    const uint32_t* pointersEnd = pointers + tables.sourcePointerCount;
    for (uint64_t i = 0; i < lists.valuePairCount; ++i) {
        const uint32_t to = lists.valuePairs[2 * i];
        const uint32_t from = lists.valuePairs[2 * i + 1];
        if (to >= destinationWords) return false;
        const uint8_t word = tables.destination[to];
        const uint32_t count = word & kWordCountMask;
        if (count == 0) return false;  // no destination input's value starts there
        if (uint64_t(from) + count > sourceWords) return false;
        if ((word & kHostPointerWord) != 0 &&
            !std::binary_search(pointers, pointersEnd, sourcePointerKey(from, word >> kValueTypeShift))) {
            return false;
        }
    }
    return true;
}

bool invalidatedNodesValid(const CacheMapLists& lists, const GraphLayout& destination) {
    for (uint64_t i = 0; i < lists.invalidatedCount; ++i) {
        if (lists.invalidated[i] >= destination.nodeCount) return false;
    }
    return true;
}

// Each entry's words lie inside the list; expected words inside the source's values; listed nodes
// inside the destination.
bool conditionalListValid(const CacheMapLists& lists, const GraphLayout& destination, uint64_t sourceWords) {
    for (uint64_t at = 0; at < lists.conditionalWords;) {
        const CacheMapEntry entry = conditionalEntry(lists, at);
        if (entry.next > lists.conditionalWords) return false;
        if (uint64_t(entry.valueOffset) + entry.valueCount > sourceWords) return false;
        const uint64_t listed = entry.nodeCount == kConditionalEveryNode ? 0 : entry.nodeCount;
        for (uint64_t k = 0; k < listed; ++k) {
            if (entry.nodes[k] >= destination.nodeCount) return false;
        }
        at = entry.next;
    }
    return true;
}

// Override words land in the destination's values, from word 16 on and off every image or pointer
// input's words.
bool overrideListValid(const CacheMapLists& lists, const WordTables& tables, uint64_t destinationWords) {
    for (uint64_t at = 0; at < lists.overrideWords;) {
        const CacheMapEntry entry = overrideEntry(lists, at);
        if (entry.next > lists.overrideWords) return false;
        const uint64_t offset = entry.valueOffset;
        if (offset < kFirstOverrideWord || offset + entry.valueCount > destinationWords) return false;
        for (uint64_t k = 0; k < entry.valueCount; ++k) {
            if ((tables.destination[offset + k] & kHostPointerWord) != 0) return false;
        }
        at = entry.next;
    }
    return true;
}

}  // namespace

VelnorathErrorCode checkCacheMap(Context* context, const GraphLayout& destination, const GraphLayout& source,
                                 const VelnorathCacheMapRecord* map, CacheMapCheck* check) {
    check->destinationWords = nullptr;
    if (map->magic != VELNORATH_CACHE_MAP_MAGIC || (map->version & kCacheMapVersionMask) != kCacheMapVersion) {
        return VelnorathCacheMapMismatch;
    }
    if (map->nonEmpty == 0) return VelnorathEmptyCacheMap;
    if (map->conditionalBytes % sizeof(uint32_t) != 0 || map->overrideBytes % sizeof(uint32_t) != 0) {
        return VelnorathCacheMapMismatch;
    }

    const CacheMapLists lists = locateLists(map);
    WordTables tables;
    if (!buildWordTables(context, destination, source, &tables)) return VelnorathOutOfMemory;
    const uint64_t destinationWords = valueWords(destination);
    const uint64_t sourceWords = valueWords(source);
    const bool valid = nodePairsValid(lists, destination, source) &&
                       valuePairsValid(lists, tables, destinationWords, sourceWords) &&
                       invalidatedNodesValid(lists, destination) &&
                       conditionalListValid(lists, destination, sourceWords) &&
                       overrideListValid(lists, tables, destinationWords);
    if (!valid) {
        contextFree(context, tables.destination);
        return VelnorathCacheMapMismatch;
    }
    check->lists = lists;
    check->destinationWords = tables.destination;
    return VelnorathSuccess;
}

void releaseCacheMapCheck(Context* context, CacheMapCheck* check) {
    contextFree(context, check->destinationWords);
    check->destinationWords = nullptr;
}

CacheMapEntry conditionalEntry(const CacheMapLists& lists, uint64_t at) {
    const uint32_t head = lists.conditional[at];
    CacheMapEntry entry{};
    entry.valueOffset = head & kEntryOffsetMask;
    entry.valueCount = (head >> kEntryCountShift) & kEntryCountMask;
    entry.nodeCount = head >> kEntryNodesShift;
    entry.values = lists.conditional + at + 1;
    entry.nodes = entry.values + entry.valueCount;
    const uint64_t listed = entry.nodeCount == kConditionalEveryNode ? 0 : entry.nodeCount;
    entry.next = at + 1 + entry.valueCount + listed;
    return entry;
}

CacheMapEntry overrideEntry(const CacheMapLists& lists, uint64_t at) {
    const uint32_t head = lists.overrides[at];
    CacheMapEntry entry{};
    entry.valueOffset = head & kEntryOffsetMask;
    entry.valueCount = (head >> kEntryCountShift) & kEntryCountMask;
    entry.values = lists.overrides + at + 1;
    entry.next = at + 1 + entry.valueCount;
    return entry;
}

}  // namespace velnorath
