// The checks HandleInit makes on a compiled graph, run in its order, and a walk that reads every
// byte the checks vouch for the way HandleInit and the readers after it do. The format tests, the
// corpus replay and the fuzzer share them.
#pragma once

#include <cstdint>
#include <vector>

#include "graph/format/graph_format.h"
#include "runtime/cpu_features.h"

namespace velnorath::test {

// A feature word with every level a graph may ask for.
inline constexpr uint32_t kAllGraphLevels = CpuFeaturesRead | CpuSse2 | CpuSse41;

inline VelnorathErrorCode checkGraphBlob(const void* data, uint64_t size, uint32_t cpuFeatures, GraphLayout& layout) {
    VelnorathErrorCode code = parseGraphLayout(data, size, layout);
    if (code != VelnorathSuccess) return code;
    code = checkGraphRequirements(layout, cpuFeatures);
    if (code != VelnorathSuccess) return code;
    std::vector<uint32_t> scratch(validationScratchWords(layout));
    return validateGraph(layout, scratch.data());
}

struct GraphWalk {
    bool consistent = true;  // every table reads back as the checks promised
    uint64_t checksum = 0;   // of every byte read, so no read is optimised away
};

// Walks a layout that passed checkGraphBlob: output search, node heads, the input record table,
// the predecessor and successor lists as a handle builds them (13-bit and 16-bit counts), the
// initial values, code and constant data, and the first embedded-resource entries.
inline GraphWalk walkValidatedGraph(GraphLayout layout) {
    GraphWalk walk;
    auto mix = [&walk](uint64_t v) { walk.checksum = walk.checksum * 0x100000001B3ull + v; };
    auto expect = [&walk](bool condition) { walk.consistent = walk.consistent && condition; };

    const OutputRecord* outputsEnd = layout.outputRecords + layout.outputCount;
    for (const OutputRecord* output = layout.outputRecords; output != outputsEnd; ++output) {
        expect(findOutputById(layout.outputRecords, outputsEnd, output->id) == output);
        mix(output->formatWord + output->flags + output->valueType + hasNoFixedSize(output));
        mix(nodeRecord(layout, output->node)[0]);
    }

    for (uint64_t i = 0; i < layout.nodeCount; ++i) {
        const uint8_t* record = nodeRecord(layout, i);
        mix(record[0] + record[1] + record[2] + record[3] + isInlineNode(record));
    }

    std::vector<const InputRecord*> inputs(layout.inputCount);
    buildInputRecordTable(layout, inputs.data());
    for (uint64_t i = 0; i < layout.inputCount; ++i) {
        const InputRecord* input = layout.inputRecords[i];
        expect(reinterpret_cast<const uint8_t*>(input) + inputRecordBytes(input) <= layout.blobEnd);
        expect(input->valueOffset + valueTypeWords(inputValueType(input)) <=
               kParameterHeadWords + layout.parameterSlots);
        mix(input->id + input->valueOffset);
        for (uint32_t k = 0; k < inputListedDependents(input); ++k) {
            expect(inputDependents(input)[k] < layout.nodeCount);
            mix(inputDependents(input)[k]);
        }
    }

    // The node lists of a handle: 13-bit predecessor counts, 16-bit successor counts, each node's
    // successors filled backwards from the end of its region.
    std::vector<uint16_t> predecessorCounts(layout.nodeCount);
    std::vector<uint16_t> successorCounts(layout.nodeCount);
    std::vector<uint64_t> firstPredecessor(layout.nodeCount);
    uint64_t cursor = 0;
    for (uint64_t i = 0; i < layout.nodeCount; ++i) {
        firstPredecessor[i] = cursor;
        const uint32_t count = layout.predecessorCounts[i] & kCountWordPredecessorMask;
        predecessorCounts[i] = uint16_t(count & 0x1FFF);
        expect(predecessorCounts[i] == count);
        for (uint32_t k = 0; k < count && cursor < layout.edgeCount; ++k, ++cursor) {
            expect(layout.edges[cursor] < i);
            ++successorCounts[layout.edges[cursor]];
        }
    }
    expect(cursor == layout.edgeCount);
    std::vector<uint32_t> successors(layout.edgeCount);
    std::vector<uint64_t> regionStart(layout.nodeCount);
    std::vector<uint64_t> fill(layout.nodeCount);
    cursor = 0;
    for (uint64_t i = 0; i < layout.nodeCount; ++i) {
        regionStart[i] = cursor;
        cursor += successorCounts[i];
        fill[i] = cursor;
        for (uint32_t k = 0; k < predecessorCounts[i]; ++k) {
            const uint32_t p = layout.edges[firstPredecessor[i] + k];
            expect(fill[p] > regionStart[p]);  // a wrapped successor count would step out of p's region
            if (fill[p] > regionStart[p]) successors[--fill[p]] = uint32_t(i);
        }
    }
    expect(cursor == layout.edgeCount);
    for (uint64_t i = 0; i < layout.nodeCount; ++i) expect(fill[i] == regionStart[i]);

    const GraphHeader* header = layout.header;
    for (uint32_t k = 0; k < header->initialValueBytes; ++k) mix(layout.blobStart[header->initialValueOffset + k]);
    for (uint32_t k = 0; k < header->codeBytes; ++k) mix(layout.blobStart[header->codeOffset + k]);
    for (uint32_t k = 0; k < header->constantBytes; ++k) mix(layout.blobStart[header->constantOffset + k]);
    for (uint64_t i = 0; i < 4; ++i) {
        const uint8_t* resource = embeddedResource(layout, i);
        if (resource != nullptr) {
            expect(resource >= layout.blobStart && resource < layout.blobEnd);
            mix(*resource);
        }
    }
    return walk;
}

}  // namespace velnorath::test
