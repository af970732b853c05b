#include "graph/format/graph_format.h"

#include <algorithm>
#include <cstring>

#include "runtime/cpu_features.h"

namespace velnorath {

namespace {

// Offsets into the blob are 64-bit, so an offset plus a length taken from 32-bit fields never wraps.
struct BlobSpan {
    const uint8_t* start;
    uint64_t size;

    // [offset, offset + length) lies inside the blob.
    bool holds(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }
    const uint8_t* pointerAt(uint64_t offset) const { return offset <= size ? start + offset : nullptr; }
    uint64_t offsetOf(const void* p) const { return uint64_t(static_cast<const uint8_t*>(p) - start); }

    uint16_t load16(uint64_t offset) const { return loadU16(start + offset); }
    uint32_t load32(uint64_t offset) const { return loadU32(start + offset); }
};

BlobSpan spanOf(const GraphLayout& layout) { return {layout.blobStart, uint64_t(layout.blobEnd - layout.blobStart)}; }

constexpr uint64_t kOutputRecordBytes = sizeof(OutputRecord);
constexpr uint64_t kGraphHeaderBytes = sizeof(GraphHeader);
constexpr uint64_t kNodeHeadBytes = 4;  // the head bytes every reader of a node record looks at

// Every node record offset leaves room for the record's head.
bool nodeRecordsInside(const GraphLayout& layout) {
    const BlobSpan blob = spanOf(layout);
    for (uint64_t i = 0; i < layout.nodeCount; ++i) {
        if (!blob.holds(layout.nodeOffsets[i], kNodeHeadBytes)) return false;
    }
    return true;
}

// The count words' predecessor numbers fit the handle's 13 bits and add up to E, so the node
// lists tile the edge table exactly.
bool predecessorCountsConsistent(const GraphLayout& layout) {
    uint64_t total = 0;
    for (uint64_t i = 0; i < layout.nodeCount; ++i) {
        const uint64_t count = layout.predecessorCounts[i] & kCountWordPredecessorMask;
        if (count > kMaxPredecessors) return false;
        total += count;
    }
    return total == layout.edgeCount;
}

// Node order is an evaluation order: each node lists only nodes before it. Needs consistent counts.
bool predecessorsPrecedeNodes(const GraphLayout& layout) {
    const uint32_t* edge = layout.edges;
    for (uint64_t i = 0; i < layout.nodeCount; ++i) {
        const uint32_t* end = edge + (layout.predecessorCounts[i] & kCountWordPredecessorMask);
        for (; edge != end; ++edge) {
            if (*edge >= i) return false;
        }
    }
    return true;
}

// No node is named as a predecessor more often than the handle's 16-bit successor count holds.
// Needs every edge to name an existing node.
bool successorCountsFit(const GraphLayout& layout, uint32_t* scratch) {
    if (layout.edgeCount <= kMaxSuccessors) return true;
    std::memset(scratch, 0, layout.nodeCount * sizeof(uint32_t));
    for (uint64_t k = 0; k < layout.edgeCount; ++k) {
        if (++scratch[layout.edges[k]] > kMaxSuccessors) return false;
    }
    return true;
}

bool parameterSlotsBounded(const GraphLayout& layout) { return parameterSlotsLog2(layout) <= kMaxParameterSlotsLog2; }

// The initial values lie inside the blob and fit the words from 16 to the end of ParameterValues.
bool initialValuesFit(const GraphLayout& layout) {
    const GraphHeader* header = layout.header;
    const uint64_t areaBytes = 4 * (kParameterHeadWords + layout.parameterSlots - kInitialValuesFirstWord);
    return header->initialValueBytes <= areaBytes &&
           spanOf(layout).holds(header->initialValueOffset, header->initialValueBytes);
}

// Every packed InputRecord with its dependent list lies inside the blob, names a value type that
// exists and a value inside ParameterValues, and depends only on nodes that exist.
bool inputRecordsValid(const GraphLayout& layout) {
    const BlobSpan blob = spanOf(layout);
    const uint64_t valueWords = kParameterHeadWords + layout.parameterSlots;
    uint64_t offset = blob.offsetOf(packedInputRecords(layout));
    for (uint64_t i = 0; i < layout.inputCount; ++i) {
        if (!blob.holds(offset, sizeof(InputRecord))) return false;
        const InputRecord* input = reinterpret_cast<const InputRecord*>(blob.start + offset);
        const uint64_t bytes = inputRecordBytes(input);
        if (!blob.holds(offset, bytes)) return false;
        const uint32_t type = inputValueType(input);
        if (type > kMaxValueType) return false;
        if (uint64_t(input->valueOffset) + valueTypeWords(type) > valueWords) return false;
        // Words below 16 are the engine's own (node size, pixel position, program inputs): an
        // address kept there would be overwritten with the engine's values and then followed.
        if (holdsHostPointer(type) && input->valueOffset < kInitialValuesFirstWord) return false;
        const uint32_t* dependents = inputDependents(input);
        for (uint32_t k = 0; k < inputListedDependents(input); ++k) {
            if (dependents[k] >= layout.nodeCount) return false;
        }
        offset += bytes;
    }
    return true;
}

// The two words of an image or pointer input belong to that input alone. Another input sharing
// them would have its values (a host's floats, or another kind of host record) read as the
// address. Needs valid input records; marks the pointer inputs' words in a bitmap of the values
// area, then looks at every input's words.
bool pointerInputWordsUnshared(const GraphLayout& layout, uint32_t* scratch) {
    if (layout.inputCount == 0) return true;
    const uint64_t valueWords = kParameterHeadWords + layout.parameterSlots;
    std::memset(scratch, 0, ((valueWords + 31) / 32) * sizeof(uint32_t));
    auto marked = [scratch](uint64_t word) { return (scratch[word / 32] >> (word % 32) & 1) != 0; };
    auto forEachInput = [&layout](auto&& visit) {
        const uint8_t* next = packedInputRecords(layout);
        for (uint64_t i = 0; i < layout.inputCount; ++i) {
            const InputRecord* input = reinterpret_cast<const InputRecord*>(next);
            if (!visit(input)) return false;
            next += inputRecordBytes(input);
        }
        return true;
    };
    const bool pointersApart = forEachInput([&](const InputRecord* input) {
        if (!holdsHostPointer(inputValueType(input))) return true;
        for (uint64_t word = input->valueOffset; word < input->valueOffset + 2u; ++word) {
            if (marked(word)) return false;
            scratch[word / 32] |= uint32_t{1} << (word % 32);
        }
        return true;
    });
    if (!pointersApart) return false;
    return forEachInput([&](const InputRecord* input) {
        const uint32_t type = inputValueType(input);
        if (holdsHostPointer(type)) return true;
        for (uint64_t k = 0; k < valueTypeWords(type); ++k) {
            if (marked(input->valueOffset + k)) return false;
        }
        return true;
    });
}

// Output ids strictly ascend (the binary search relies on it) and each output's node exists.
bool outputRecordsValid(const GraphLayout& layout) {
    for (uint64_t i = 0; i < layout.outputCount; ++i) {
        const OutputRecord& output = layout.outputRecords[i];
        if (output.node >= layout.nodeCount) return false;
        if (i > 0 && output.id <= layout.outputRecords[i - 1].id) return false;
    }
    return true;
}

bool codeSectionInside(const GraphLayout& layout) {
    const GraphHeader* header = layout.header;
    return header->codeBytes == 0 || spanOf(layout).holds(header->codeOffset, header->codeBytes);
}

// HandleInit takes the constant-data address even when the block is empty, so it must lie inside.
bool constantDataInside(const GraphLayout& layout) {
    const GraphHeader* header = layout.header;
    return spanOf(layout).holds(header->constantOffset, header->constantBytes);
}

// The resource table has no count in the blob: its start and the resource base must lie inside,
// and embeddedResource checks each entry when it is read.
bool resourceTablesInside(const GraphLayout& layout) {
    const BlobSpan blob = spanOf(layout);
    return blob.holds(layout.header->resourceTableOffset, 0) && blob.holds(layout.header->resourceBaseOffset, 0);
}

}  // namespace

VelnorathErrorCode parseGraphLayout(const void* data, uint64_t size, GraphLayout& out) {
    const BlobSpan blob{static_cast<const uint8_t*>(data), size};
    if (!blob.holds(0, 2)) return VelnorathMalformedGraph;

    // Bit 7 set and bit 15 clear; version = bits 0-6 with bits 8-9 above them; target = bits 10-14.
    const uint16_t word = blob.load16(0);
    if ((word & 0x8080) != 0x0080) return VelnorathBadDataHeader;
    const uint16_t version = uint16_t((word & 0x7F) | ((word >> 1) & 0x180));
    if (version != kGraphFormatVersion) return VelnorathFormatVersionMismatch;

    if (!blob.holds(2, 2)) return VelnorathMalformedGraph;
    const uint64_t outputCount = blob.load16(2);
    const uint64_t nodeCountAt = 4 + kOutputRecordBytes * outputCount;
    if (!blob.holds(nodeCountAt, 4)) return VelnorathMalformedGraph;
    const uint64_t nodeCount = blob.load32(nodeCountAt);
    const uint64_t nodeOffsetsAt = nodeCountAt + 4;
    const uint64_t headerAt = nodeOffsetsAt + 4 * nodeCount;
    if (!blob.holds(nodeOffsetsAt, 4 * nodeCount) || !blob.holds(headerAt, kGraphHeaderBytes)) {
        return VelnorathMalformedGraph;
    }
    const GraphHeader* header = reinterpret_cast<const GraphHeader*>(blob.start + headerAt);
    const uint64_t edgeCount = header->edgeCount;
    const uint64_t edgesAt = headerAt + kGraphHeaderBytes;
    const uint64_t countsAt = edgesAt + 4 * edgeCount;
    const uint64_t tailAt = countsAt + 4 * nodeCount;  // b, an unused byte, inputCount
    if (!blob.holds(edgesAt, 4 * edgeCount) || !blob.holds(countsAt, 4 * nodeCount) || !blob.holds(tailAt, 4)) {
        return VelnorathMalformedGraph;
    }
    const uint8_t slotsLog2 = blob.start[tailAt];

    out.blobStart = blob.start;
    out.blobEnd = blob.start + size;
    out.outputRecords = outputCount != 0 ? reinterpret_cast<const OutputRecord*>(blob.start + 4) : nullptr;
    out.nodeOffsets = reinterpret_cast<const uint32_t*>(blob.start + nodeOffsetsAt);
    // Pointers are formed only inside the blob; validateGraph refuses offsets beyond it.
    out.resourceOffsets = reinterpret_cast<const uint64_t*>(blob.pointerAt(header->resourceTableOffset));
    out.resourceBase = blob.pointerAt(header->resourceBaseOffset);
    out.inputRecords = reinterpret_cast<const InputRecord* const*>(blob.start + tailAt + 4);
    out.header = header;
    out.target = uint8_t(word >> 10);
    out.formatVersion = version;
    out.inputCount = blob.load16(tailAt + 2);
    out.outputCount = outputCount;
    out.nodeCount = nodeCount;
    out.edgeCount = edgeCount;
    out.edges = reinterpret_cast<const uint32_t*>(blob.start + edgesAt);
    out.predecessorCounts = reinterpret_cast<const uint32_t*>(blob.start + countsAt);
    // NOTE: a larger exponent would shift past the word; validateGraph refuses such a graph.
    out.parameterSlots = slotsLog2 <= kMaxParameterSlotsLog2 ? uint64_t(1) << slotsLog2 : 0;
    return VelnorathSuccess;
}

VelnorathErrorCode checkGraphRequirements(const GraphLayout& layout, uint32_t cpuFeatures) {
    if (layout.target != kGraphTarget) return VelnorathTargetMismatch;
    if (layout.header->checkByte != kGraphCheckByte) return VelnorathGraphHeaderMismatch;
    if (layout.header->levelWord != kGraphLevelWord) return VelnorathCpuLevelUnsupported;
    const uint32_t required = layout.header->processorLevel == kProcessorLevelSse41 ? CpuSse41 : CpuSse2;
    if ((cpuFeatures & required) == 0) return VelnorathCpuLevelUnsupported;
    return VelnorathSuccess;
}

uint64_t validationScratchWords(const GraphLayout& layout) {
    const uint64_t successorWords = layout.edgeCount > kMaxSuccessors ? layout.nodeCount : 0;
    const uint64_t bitmapWords =
        layout.inputCount != 0 ? (kParameterHeadWords + layout.parameterSlots + 31) / 32 : 0;
    return std::max(successorWords, bitmapWords);
}

VelnorathErrorCode validateGraph(const GraphLayout& layout, uint32_t* scratch) {
    // In this order: each rule may rely on the ones before it.
    const bool valid = nodeRecordsInside(layout) && predecessorCountsConsistent(layout) &&
                       predecessorsPrecedeNodes(layout) && successorCountsFit(layout, scratch) &&
                       parameterSlotsBounded(layout) && initialValuesFit(layout) && inputRecordsValid(layout) &&
                       pointerInputWordsUnshared(layout, scratch) && outputRecordsValid(layout) &&
                       codeSectionInside(layout) && constantDataInside(layout) && resourceTablesInside(layout);
    return valid ? VelnorathSuccess : VelnorathMalformedGraph;
}

const OutputRecord* findOutputById(const OutputRecord* first, const OutputRecord* end, uint32_t id) {
    while (first != end) {
        const OutputRecord* middle = first + (end - first) / 2;
        if (middle->id == id) return middle;
        if (middle->id < id) {
            first = middle + 1;
        } else {
            end = middle;
        }
    }
    return nullptr;
}

uint32_t valueTypeWords(uint32_t valueType) {
    // Float, Float2, Float3, Float4, Int, Image, Pointer, Font, Int2, Int3, Int4.
    static constexpr uint8_t kWords[kMaxValueType + 1] = {1, 2, 3, 4, 1, 2, 2, 2, 2, 3, 4};
    return valueType <= kMaxValueType ? kWords[valueType] : 0;
}

bool isHostPointerWord(const GraphLayout& layout, uint64_t word, uint32_t valueType) {
    if (!holdsHostPointer(valueType)) return false;
    const uint8_t* next = packedInputRecords(layout);
    for (uint64_t i = 0; i < layout.inputCount; ++i) {
        const InputRecord* input = reinterpret_cast<const InputRecord*>(next);
        if (inputValueType(input) == valueType && input->valueOffset == word) return true;
        next += inputRecordBytes(input);
    }
    return false;
}

void buildInputRecordTable(GraphLayout& layout, const InputRecord** table) {
    const uint8_t* next = packedInputRecords(layout);
    for (uint64_t i = 0; i < layout.inputCount; ++i) {
        const InputRecord* input = reinterpret_cast<const InputRecord*>(next);
        table[i] = input;
        next += inputRecordBytes(input);
    }
    layout.inputRecords = table;
}

const uint8_t* embeddedResource(const GraphLayout& layout, uint64_t index) {
    const BlobSpan blob = spanOf(layout);
    const uint64_t tableAt = layout.header->resourceTableOffset;
    if (index >= blob.size / 8 || !blob.holds(tableAt, 8 * (index + 1))) return nullptr;
    uint64_t entry;
    std::memcpy(&entry, blob.start + tableAt + 8 * index, sizeof(entry));
    const uint64_t baseAt = layout.header->resourceBaseOffset;
    if (baseAt >= blob.size || entry >= blob.size - baseAt) return nullptr;
    return blob.start + baseAt + entry;
}

}  // namespace velnorath
