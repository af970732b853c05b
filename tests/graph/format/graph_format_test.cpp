/*
 * Builds small graph blobs in memory with GraphBuilder, runs them through checkGraphBlob, and
 * compares the returned code and the GraphLayout it fills with what the builder was told to write.
 * fullGraph is the shared well-formed graph; the refusal and limit tests build it once, then
 * overwrite a few fields or cut the blob short, so each case departs from a blob known to pass.
 * Their offsets and numbers follow from fullGraph's nodes, inputs and slot count, so a change
 * there shifts expectations in several tests. A filled layout points into the blob it came from,
 * so the blob must outlive it.
 */
#include "graph/format/graph_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "support/graph_blob_check.h"

namespace velnorath {
namespace {

using test::checkGraphBlob;
using test::kAllGraphLevels;
using tools::Bytes;
using tools::GraphBlob;
using tools::GraphBuilder;
using tools::HeaderField;
using tools::InputField;
using tools::OutputField;

// A node record: the four head bytes (kind, size byte, byte 2, byte 3), zeros to length.
Bytes nodeRecordBytes(uint8_t kind, uint8_t sizeByte, uint8_t byte2 = 0, uint8_t byte3 = 0, size_t length = 16) {
    // length must be at least 4, because the four head bytes are stored by index with no check.
    Bytes record(length, 0);
    record[0] = kind;
    record[1] = sizeByte;
    record[2] = byte2;
    record[3] = byte3;
    return record;
}

// Values wrap past 255. Distinct starting values let a test recognise a block by its first byte:
// byteRun(5, 0x80) gives 0x80 to 0x84, and the parse test looks for that 0x80 in resource 1.
Bytes byteRun(size_t count, uint8_t first) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(first + i);
    return bytes;
}

// Four nodes with edges 0 -> 1, 0 -> 2, 1 -> 2, 2 -> 3 (node 2 bypass-flagged, node 1 inline), three
// outputs given out of id order, inputs of every record form, initial values, constant data 4 bytes
// past a 16-byte boundary, two resources and a code section at the end. P = 16 (80 value words).
GraphBuilder fullGraph() {
    // Nodes get ids 0 to 3 in the order they are added, and each may name only earlier ones as
    // predecessors, which is the order the checks demand of the edge table.
    GraphBuilder b;
    const uint32_t n0 = b.addNode(nodeRecordBytes(12, 0x88));
    const uint32_t n1 = b.addNode(nodeRecordBytes(13, 0x99, 0x40), {n0});
    // The only record here of 24 bytes instead of 16, so node records cannot be found by a fixed
    // stride and the parse test compares each one's offset.
    const uint32_t n2 = b.addNode(nodeRecordBytes(3, 0xAA, 0, 0, 24), {n0, n1});
    const uint32_t n3 = b.addNode(nodeRecordBytes(21, 0xAA), {n2});
    b.markBypass(n2);
    // Ids go in as 40, 5, 12 and must come out as 5, 12, 40. The refusal cases that poke output
    // records count in that sorted order, so record 1 there is id 12.
    b.addOutput(40, n3, VelnorathFormatRgba8, VelnorathTypeImage)
        .addOutput(5, n2, VelnorathFormatL8, VelnorathTypeImage, 1, true)
        .addOutput(12, n1, 0, VelnorathTypeFloat4);
    // The values fill words without overlap: float3 on 16 to 18, int on 19, image on 20 and 21,
    // float on 22. Words below 16 belong to the engine. The value-offset cases further down move
    // one input at a time against this layout, so moving a value here changes what they test.
    b.addInput(100, VelnorathTypeFloat3, 16, {n1, n2})
        .addInputForAllNodes(101, VelnorathTypeInt, 19)
        .addInput(102, VelnorathTypeImage, 20, {n0})
        .addInput(103, VelnorathTypeFloat, 22, {});
    // Exponent 4 gives P = 1 << 4 = 16 slots. Initial values may then take up to 4 * 16 + 192 =
    // 256 bytes, which is 64 words, and with the engine's 16 words that makes the 80 value words.
    b.setParameterSlotsLog2(4)
        .setInitialValues({0x3F800000, 2, 3, 4, 5, 6})
        .setConstantData(byteRun(200, 1), 16, 4)
        .setCode({0xC3, 0x90, 0x90, 0xC3});
    // Added after setCode, yet the code section still comes last in the blob.
    // RefusesEveryProperPrefix depends on that placement, not on the order of these calls.
    b.addResource(byteRun(9, 0x40));
    b.addResource(byteRun(5, 0x80));
    return b;
}

// For tests that need only the verdict: the layout is dropped on return. With the default features
// no refusal comes from the processor level, so a failing code points at the blob itself.
VelnorathErrorCode check(const GraphBlob& blob, uint32_t features = kAllGraphLevels) {
    GraphLayout layout;
    return checkGraphBlob(blob.data(), blob.size(), features, layout);
}

TEST(GraphFormat, ParsesEveryTableOfAWellFormedGraph) {
    const GraphBlob blob = fullGraph().build();
    const uint8_t* B = blob.data();
    GraphLayout layout;
    ASSERT_EQ(checkGraphBlob(B, blob.size(), kAllGraphLevels, layout), VelnorathSuccess);

    EXPECT_EQ(layout.blobStart, B);
    EXPECT_EQ(layout.blobEnd, B + blob.size());
    // One past the last byte, so blobEnd - blobStart is the blob's size.
    EXPECT_EQ(layout.target, 19);
    EXPECT_EQ(layout.formatVersion, 14);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(layout.header), B + blob.header());
    EXPECT_EQ(layout.parameterSlots, 16u);

    ASSERT_EQ(layout.outputCount, 3u);
    // The output table follows the 2-byte header word and the 2-byte output count, hence offset 4.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(layout.outputRecords), B + 4);
    EXPECT_EQ(layout.outputRecords[0].id, 5u);
    EXPECT_EQ(layout.outputRecords[1].id, 12u);
    EXPECT_EQ(layout.outputRecords[2].id, 40u);
    EXPECT_EQ(layout.outputRecords[2].node, 3u);
    // Id 5 was added with one mip level and a final true, the only such output in the graph, so
    // the flag, the mip count and the format code are all read back from the same record and must
    // not disturb each other.
    const OutputRecord* l8 = &layout.outputRecords[0];
    EXPECT_TRUE(hasNoFixedSize(l8));
    EXPECT_FALSE(hasNoFixedSize(&layout.outputRecords[2]));
    EXPECT_EQ(outputMipLevels(l8), 1u);
    EXPECT_EQ(outputFormatCode(l8), uint32_t(VelnorathFormatL8));
    EXPECT_EQ(layout.outputRecords[1].valueType, VelnorathTypeFloat4);

    ASSERT_EQ(layout.nodeCount, 4u);
    for (uint64_t i = 0; i < layout.nodeCount; ++i) EXPECT_EQ(nodeRecord(layout, i), B + blob.nodeRecordOffset(i));
    EXPECT_EQ(nodeRecord(layout, 2)[0], 3);
    EXPECT_TRUE(isInlineNode(nodeRecord(layout, 1)));
    EXPECT_FALSE(isInlineNode(nodeRecord(layout, 2)));

    ASSERT_EQ(layout.edgeCount, 4u);
    // Edges are stored as predecessors grouped by the node that lists them: node 0 has none, node
    // 1 has {0}, node 2 has {0, 1} and node 3 has {2}. The count words below say how many entries
    // each node owns, and node 2's also carries the bypass bit, which is not part of its count.
    EXPECT_EQ(std::vector<uint32_t>(layout.edges, layout.edges + 4), (std::vector<uint32_t>{0, 0, 1, 2}));
    EXPECT_EQ(std::vector<uint32_t>(layout.predecessorCounts, layout.predecessorCounts + 4),
              (std::vector<uint32_t>{0, 1, 2 | kCountWordBypass, 1}));

    EXPECT_EQ(layout.inputCount, 4u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(layout.inputRecords), B + blob.inputRecordOffset(0));

    EXPECT_EQ(layout.header->constantOffset % 16, 4u);
    // Six initial value words of 4 bytes each.
    EXPECT_EQ(layout.header->initialValueBytes, 24u);
    // The code section ends exactly at the blob's end, so cutting even one byte off must be
    // refused.
    EXPECT_EQ(layout.header->codeOffset + layout.header->codeBytes, blob.size());
    EXPECT_EQ(embeddedResource(layout, 0), B + blob.resourceOffset(0));
    EXPECT_EQ(embeddedResource(layout, 1), B + blob.resourceOffset(1));
    EXPECT_EQ(*embeddedResource(layout, 1), 0x80);

    EXPECT_TRUE(test::walkValidatedGraph(layout).consistent);
}

TEST(GraphFormat, HeaderWordTable) {
    struct Case {
        uint16_t word;
        VelnorathErrorCode expected;
    };
    // The good word splits as 19 << 10 (target, 0x4C00), bit 7 set (0x80) and version 14 (0x0E).
    // Bit 8 continues the version above bit 7, so setting it gives 128 + 14 = 142. Each other row
    // changes one of these parts and expects the code that belongs to it.
    const Case cases[] = {
        {0x4C8E, VelnorathSuccess},
        {0x4C0E, VelnorathBadDataHeader},          // bit 7 clear
        {0xCC8E, VelnorathBadDataHeader},          // bit 15 set
        {0x4C8F, VelnorathFormatVersionMismatch},  // version 15
        {0x4D8E, VelnorathFormatVersionMismatch},  // bit 8 is version bit 7: 142
        {0x488E, VelnorathTargetMismatch},         // target 18
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(check(fullGraph().setHeaderWord(c.word).build()), c.expected);
    }
    // The header word is checked before the blob is found too short for its tables.
    EXPECT_EQ(check(fullGraph().setHeaderWord(0x4C0E).build().prefix(2)), VelnorathBadDataHeader);
    // One byte more than the header word is still too short for the output count, yet the version
    // mismatch must win over VelnorathMalformedGraph.
    EXPECT_EQ(check(fullGraph().setHeaderWord(0x4C8F).build().prefix(3)), VelnorathFormatVersionMismatch);
}

TEST(GraphFormat, TargetAndProcessorChecksInOrder) {
    // Both masks carry CpuFeaturesRead beside the processor's features, so the rows differ only in
    // which instruction sets are present.
    constexpr uint32_t kSse2Only = CpuFeaturesRead | CpuSse2;
    constexpr uint32_t kWithSse41 = CpuFeaturesRead | CpuSse2 | CpuSse41;
    struct Case {
        const char* name;
        std::function<void(GraphBuilder&)> change;
        uint32_t features;
        VelnorathErrorCode expected;
    };
    // Rows with two faults pin the order of the checks: target first, then check byte, then level
    // word. A reordering would still refuse those blobs but report a different code. In the level
    // rows, level 1 needs SSE4.1, level 2 passes with SSE2 alone, and SSE4.1 without SSE2 is not
    // enough for the default graph.
    const Case cases[] = {
        {"well formed, sse2 only", [](GraphBuilder&) {}, kSse2Only, VelnorathSuccess},
        {"check byte 0", [](GraphBuilder& b) { b.setCheckByte(0); }, kWithSse41, VelnorathGraphHeaderMismatch},
        {"check byte 2", [](GraphBuilder& b) { b.setCheckByte(2); }, kWithSse41, VelnorathGraphHeaderMismatch},
        {"level word 2", [](GraphBuilder& b) { b.setLevelWord(2); }, kWithSse41, VelnorathCpuLevelUnsupported},
        {"target before check byte", [](GraphBuilder& b) { b.setHeaderWord(0x488E).setCheckByte(0); }, kWithSse41,
         VelnorathTargetMismatch},
        {"check byte before level word", [](GraphBuilder& b) { b.setCheckByte(0).setLevelWord(2); }, kWithSse41,
         VelnorathGraphHeaderMismatch},
        {"sse4.1 graph, processor without it", [](GraphBuilder& b) { b.setProcessorLevel(1); }, kSse2Only,
         VelnorathCpuLevelUnsupported},
        {"sse4.1 graph, processor with it", [](GraphBuilder& b) { b.setProcessorLevel(1); }, kWithSse41,
         VelnorathSuccess},
        {"other level needs only sse2", [](GraphBuilder& b) { b.setProcessorLevel(2); }, kSse2Only, VelnorathSuccess},
        {"sse2 graph, processor without sse2", [](GraphBuilder&) {}, CpuFeaturesRead | CpuSse41,
         VelnorathCpuLevelUnsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh builder for each row, since change modifies it in place.
        GraphBuilder b = fullGraph();
        c.change(b);
        EXPECT_EQ(check(b.build(), c.features), c.expected);
    }
}

TEST(GraphFormat, GraphWithoutOutputs) {
    GraphBuilder b;
    b.addNode(nodeRecordBytes(12, 0x44));
    const GraphBlob blob = b.build();
    GraphLayout layout;
    ASSERT_EQ(checkGraphBlob(blob.data(), blob.size(), kAllGraphLevels, layout), VelnorathSuccess);
    EXPECT_EQ(layout.outputCount, 0u);
    // With no outputs the table pointer is null, not a pointer to an empty place in the blob. The
    // lookup below must therefore accept a null, empty range and answer null.
    EXPECT_EQ(layout.outputRecords, nullptr);
    EXPECT_EQ(findOutputById(layout.outputRecords, layout.outputRecords + layout.outputCount, 0), nullptr);
    EXPECT_EQ(layout.header->codeBytes, 0u);

    // Nothing at all but the tables: no nodes, outputs or inputs.
    EXPECT_EQ(check(GraphBuilder().build()), VelnorathSuccess);
}

TEST(GraphFormat, InputRecordTableWalksEveryRecordForm) {
    GraphBuilder b;
    const uint32_t n0 = b.addNode(nodeRecordBytes(12, 0x44));
    const uint32_t n1 = b.addNode(nodeRecordBytes(33, 0x55), {n0});
    // The two all-nodes records and the two listed ones alternate, and one list is empty, so a
    // wrong size for any form would put a later record at the wrong address.
    b.addInputForAllNodes(7, VelnorathTypeFloat2, 16)
        .addInput(8, VelnorathTypeImage, 18, {n1, n0})
        .addInput(9, VelnorathTypeInt4, 20, {})
        .addInputForAllNodes(10, VelnorathTypeFont, 24);
    const GraphBlob blob = b.build();
    GraphLayout layout;
    ASSERT_EQ(checkGraphBlob(blob.data(), blob.size(), kAllGraphLevels, layout), VelnorathSuccess);

    const InputRecord* table[4] = {};
    // Before this call layout.inputRecords points at the packed records in the blob; afterwards it
    // points at table, with one pointer per record. The array needs an entry for each of the
    // layout's inputs and must live as long as the layout is used.
    buildInputRecordTable(layout, table);
    EXPECT_EQ(layout.inputRecords, table);
    // An all-nodes record occupies 8 bytes, a listed one 8 + 4n.
    const uint8_t* first = blob.data() + blob.inputRecordOffset(0);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(table[0]), first);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(table[1]), first + 8);
    // Record 1 lists two dependents, so it takes 8 + 4 * 2 = 16 bytes. Record 2 lists none and
    // takes just its 8.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(table[2]), first + 8 + 16);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(table[3]), first + 8 + 16 + 8);

    EXPECT_TRUE(inputDependsOnAll(table[0]));
    EXPECT_EQ(inputListedDependents(table[0]), 0u);
    EXPECT_EQ(inputValueType(table[0]), VelnorathTypeFloat2);
    EXPECT_EQ(table[1]->id, 8u);
    EXPECT_EQ(table[1]->valueOffset, 18);
    EXPECT_EQ(inputValueType(table[1]), VelnorathTypeImage);
    // Dependents keep the order given to addInput, n1 before n0; they are not sorted.
    ASSERT_EQ(inputListedDependents(table[1]), 2u);
    EXPECT_EQ(inputDependents(table[1])[0], n1);
    EXPECT_EQ(inputDependents(table[1])[1], n0);
    // An input with an empty list and one for all nodes both report zero listed dependents. Only
    // inputDependsOnAll tells them apart, so code that walks dependents has to ask it first.
    EXPECT_EQ(inputListedDependents(table[2]), 0u);
    EXPECT_FALSE(inputDependsOnAll(table[2]));
    EXPECT_EQ(table[3]->id, 10u);
    EXPECT_EQ(inputValueType(table[3]), VelnorathTypeFont);
}

TEST(GraphFormat, FindOutputById) {
    GraphBuilder b;
    const uint32_t n = b.addNode(nodeRecordBytes(12, 0x44));
    // Added unsorted; the builder writes them in ascending id order, so an id's index in the table
    // is its rank: 20 is at index 2.
    for (uint32_t id : {20u, 3u, 99u, 41u, 7u}) b.addOutput(id, n, VelnorathFormatRgba8, VelnorathTypeImage);
    const GraphBlob blob = b.build();
    GraphLayout layout;
    ASSERT_EQ(checkGraphBlob(blob.data(), blob.size(), kAllGraphLevels, layout), VelnorathSuccess);
    const OutputRecord* first = layout.outputRecords;
    const OutputRecord* end = first + layout.outputCount;

    const uint32_t sorted[] = {3, 7, 20, 41, 99};
    for (uint64_t i = 0; i < 5; ++i) {
        const OutputRecord* found = findOutputById(first, end, sorted[i]);
        ASSERT_NE(found, nullptr) << sorted[i];
        EXPECT_EQ(outputIndex(layout, found), i);
    }
    // Covers ids below the first, in gaps between neighbours, just above the last, and the largest
    // 32-bit value.
    for (uint32_t absent : {0u, 4u, 21u, 98u, 100u, 0xFFFFFFFFu})
        EXPECT_EQ(findOutputById(first, end, absent), nullptr);
    // A table of one record.
    EXPECT_EQ(findOutputById(first + 2, first + 3, 20), first + 2);
    // Id 41 sits at index 3, right behind this one-record range, so finding it would mean the
    // search went past end.
    EXPECT_EQ(findOutputById(first + 2, first + 3, 41), nullptr);
}

// ---- Malformed blobs ----

struct BlobChange {
    const char* name;
    // Takes the blob by value, so a change is made to a copy and every case starts from the same
    // good blob.
    std::function<GraphBlob(GraphBlob)> apply;
};

// The 16-bit count-and-type word: dependents in the low 12 bits, value type in the top 4. A count
// of 0xFFF marks an all-nodes record, which leaves 0xFFE as the longest list. Nothing is masked,
// so a count above 0xFFF would spill into the type.
uint32_t inputWord(uint32_t count, uint32_t type) { return count | (type << 12); }

TEST(GraphFormat, RefusesEveryMalformedBlob) {
    const GraphBlob good = fullGraph().build();
    ASSERT_EQ(check(good), VelnorathSuccess);
    // The largest initial-value case spans 257 bytes from offset 0. In a blob of over 300 bytes
    // that range is in bounds, so only the area limit can refuse it.
    ASSERT_GT(good.size(), 300u);  // so the initial-value cases below lie inside the blob
    const uint32_t size = uint32_t(good.size());
    // Each case aims at one rule and leaves the rest of the blob well formed, because every
    // refusal returns the same code and the test cannot tell which check fired. Edge entry 0
    // belongs to node 1, entries 1 and 2 to node 2, and entry 3 to node 3, which is why the
    // predecessor cases poke those places.
    const BlobChange cases[] = {
        // Truncated before or inside the top-level tables.
        {"empty", [](GraphBlob b) { return b.prefix(0); }},
        {"one byte", [](GraphBlob b) { return b.prefix(1); }},
        {"header word only", [](GraphBlob b) { return b.prefix(2); }},
        {"output count only", [](GraphBlob b) { return b.prefix(4); }},
        {"output table past the end", [](GraphBlob b) { return b.poke16(b.outputCountOffset(), 0xFFFF); }},
        {"node count past the end", [](GraphBlob b) { return b.poke32(b.nodeCountOffset(), 0x10000); }},
        {"node count at its largest", [](GraphBlob b) { return b.poke32(b.nodeCountOffset(), 0xFFFFFFFF); }},
        {"edge count past the end", [](GraphBlob b) { return b.poke32(b.headerField(HeaderField::EdgeCount), 1000); }},
        {"edge count at its largest",
         [](GraphBlob b) { return b.poke32(b.headerField(HeaderField::EdgeCount), 0xFFFFFFFF); }},
        // Node records.
        {"node offset past the end", [size](GraphBlob b) { return b.poke32(b.nodeOffsetEntry(1), size); }},
        {"node head cut by the end", [size](GraphBlob b) { return b.poke32(b.nodeOffsetEntry(3), size - 3); }},
        // Edge table and count words.
        {"counts add up to more than E", [](GraphBlob b) { return b.poke32(b.countWordOffset(3), 2); }},
        {"counts add up to less than E", [](GraphBlob b) { return b.poke32(b.countWordOffset(3), 0); }},
        {"counts wrap in 32 bits to E",
         [](GraphBlob b) {
             // 0x7FFFFFFF twice is 0xFFFFFFFE, and adding 6 gives 0x100000004, which is 4 in 32
             // bits and equals the edge count. Only a wider sum, or a limit on each count,
             // notices.
             return b.poke32(b.countWordOffset(0), 0x7FFFFFFF)
                 .poke32(b.countWordOffset(1), 0x7FFFFFFF)
                 .poke32(b.countWordOffset(2), 6)
                 .poke32(b.countWordOffset(3), 0);
         }},
        {"predecessor is its own node", [](GraphBlob b) { return b.poke32(b.edgeOffset(0), 1); }},
        {"predecessor is a later node", [](GraphBlob b) { return b.poke32(b.edgeOffset(1), 3); }},
        {"predecessor is no node", [](GraphBlob b) { return b.poke32(b.edgeOffset(3), 0xFFFFFFFF); }},
        // Parameter area.
        {"slot exponent 25", [](GraphBlob b) { return b.poke8(b.parameterSlotsLog2Offset(), 25); }},
        {"slot exponent 255", [](GraphBlob b) { return b.poke8(b.parameterSlotsLog2Offset(), 255); }},
        {"initial values larger than the area",
         [](GraphBlob b) {
             // One byte above the 256 the area holds; AcceptsBlobsAtEachLimit takes exactly 256.
             return b.poke32(b.headerField(HeaderField::InitialValueOffset), 0)
                 .poke32(b.headerField(HeaderField::InitialValueBytes), 4 * 16 + 192 + 1);
         }},
        {"initial values past the end",
         [size](GraphBlob b) {
             return b.poke32(b.headerField(HeaderField::InitialValueOffset), size - 4)
                 .poke32(b.headerField(HeaderField::InitialValueBytes), 8);
         }},
        {"initial value range wraps in 32 bits",
         [](GraphBlob b) {
             // 0xFFFFFFFC + 8 is 4 in 32 bits, which would look like an end well inside the blob.
             return b.poke32(b.headerField(HeaderField::InitialValueOffset), 0xFFFFFFFC)
                 .poke32(b.headerField(HeaderField::InitialValueBytes), 8);
         }},
        // Input records.
        {"input records past the end", [](GraphBlob b) { return b.poke16(b.inputCountOffset(), 0xFFFF); }},
        {"dependent list past the end",
         [](GraphBlob b) {
             // Input 3 is the last record, and 0xFFE dependents would need 4 * 4094 = 16376 bytes
             // after its head.
             return b.poke16(b.inputFieldOffset(3, InputField::CountAndType), uint16_t(inputWord(0xFFE, 0)));
         }},
        {"input value type 11",
         [](GraphBlob b) {
             return b.poke16(b.inputFieldOffset(0, InputField::CountAndType), uint16_t(inputWord(2, 11)));
         }},
        {"input value type 15",
         [](GraphBlob b) {
             // Input 1 is the all-nodes record and keeps its 0xFFF, so the type is refused in that
             // form too, not just in a listed record.
             return b.poke16(b.inputFieldOffset(1, InputField::CountAndType), uint16_t(inputWord(0xFFF, 15)));
         }},
        {"float3 value past the area",
         [](GraphBlob b) { return b.poke16(b.inputFieldOffset(0, InputField::ValueOffset), 78); }},
        {"image value past the area",
         [](GraphBlob b) { return b.poke16(b.inputFieldOffset(2, InputField::ValueOffset), 79); }},
        {"value offset at its largest",
         [](GraphBlob b) { return b.poke16(b.inputFieldOffset(3, InputField::ValueOffset), 0xFFFF); }},
        {"image value on the engine's words",
         [](GraphBlob b) { return b.poke16(b.inputFieldOffset(2, InputField::ValueOffset), 14); }},
        {"image value at word 0",
         [](GraphBlob b) { return b.poke16(b.inputFieldOffset(2, InputField::ValueOffset), 0); }},
        {"float3 over the image's first word",
         [](GraphBlob b) { return b.poke16(b.inputFieldOffset(0, InputField::ValueOffset), 18); }},
        {"float on the image's second word",
         [](GraphBlob b) { return b.poke16(b.inputFieldOffset(3, InputField::ValueOffset), 21); }},
        {"pointer on the image's words",
         [](GraphBlob b) {
             // Offset 21 is the image's second word, so another pointer-like value may not share
             // it either.
             return b.poke16(b.inputFieldOffset(3, InputField::CountAndType), uint16_t(inputWord(0, 6)))
                 .poke16(b.inputFieldOffset(3, InputField::ValueOffset), 21);
         }},
        {"dependent is no node",
         [](GraphBlob b) { return b.poke32(b.inputFieldOffset(0, InputField::Dependents) + 4, 4); }},
        // Output records.
        {"output node is no node", [](GraphBlob b) { return b.poke32(b.outputFieldOffset(1, OutputField::Node), 4); }},
        {"output ids equal", [](GraphBlob b) { return b.poke32(b.outputFieldOffset(1, OutputField::Id), 5); }},
        {"output ids descend", [](GraphBlob b) { return b.poke32(b.outputFieldOffset(2, OutputField::Id), 11); }},
        // Code, constant data and resources.
        {"code past the end",
         [](GraphBlob b) {
             return b.poke32(b.headerField(HeaderField::CodeBytes),
                             b.peek32(b.headerField(HeaderField::CodeBytes)) + 1);
         }},
        {"code range wraps in 32 bits",
         [](GraphBlob b) {
             // 0xFFFFFFF0 + 0x20 wraps to 0x10, so the end has to be computed without 32-bit
             // overflow.
             return b.poke32(b.headerField(HeaderField::CodeOffset), 0xFFFFFFF0)
                 .poke32(b.headerField(HeaderField::CodeBytes), 0x20);
         }},
        {"constant data past the end",
         [size](GraphBlob b) { return b.poke32(b.headerField(HeaderField::ConstantBytes), size); }},
        {"empty constant data beyond the end",
         [size](GraphBlob b) {
             // Constant data must start within the blob or at its end even when it is empty. The
             // code section is treated differently: with zero bytes, its offset may be anything.
             return b.poke32(b.headerField(HeaderField::ConstantOffset), size + 1)
                 .poke32(b.headerField(HeaderField::ConstantBytes), 0);
         }},
        {"resource table beyond the end",
         [size](GraphBlob b) { return b.poke32(b.headerField(HeaderField::ResourceTableOffset), size + 1); }},
        {"resource base beyond the end",
         [](GraphBlob b) { return b.poke32(b.headerField(HeaderField::ResourceBaseOffset), 0xFFFFFFFF); }},
    };
    // apply receives a copy of good, so no change carries over into the next case.
    for (const BlobChange& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.apply(good)), VelnorathMalformedGraph);
    }
}

// The limits themselves are accepted.
TEST(GraphFormat, AcceptsBlobsAtEachLimit) {
    const GraphBlob good = fullGraph().build();
    const uint32_t size = uint32_t(good.size());
    // Counterparts to the refusals above, each at the last accepted value: a float3 at word 77
    // ends on word 79, the area's last, where 78 was refused; a node head at size - 4 just fits
    // its four bytes, where size - 3 did not. Tightening a check by one breaks a case here, and
    // loosening it breaks one there.
    const BlobChange cases[] = {
        {"initial values fill the area",
         [](GraphBlob b) {
             return b.poke32(b.headerField(HeaderField::InitialValueOffset), 0)
                 .poke32(b.headerField(HeaderField::InitialValueBytes), 4 * 16 + 192);
         }},
        {"initial values end at the end",
         [size](GraphBlob b) { return b.poke32(b.headerField(HeaderField::InitialValueOffset), size - 24); }},
        {"float3 value ends the area",
         [](GraphBlob b) { return b.poke16(b.inputFieldOffset(0, InputField::ValueOffset), 77); }},
        {"slot exponent 24", [](GraphBlob b) { return b.poke8(b.parameterSlotsLog2Offset(), 24); }},
        {"empty code section anywhere",
         [](GraphBlob b) {
             return b.poke32(b.headerField(HeaderField::CodeBytes), 0)
                 .poke32(b.headerField(HeaderField::CodeOffset), 0xFFFFFFFF);
         }},
        {"constant data ends at the end",
         [size](GraphBlob b) { return b.poke32(b.headerField(HeaderField::ConstantOffset), size - 200); }},
        {"empty resource table at the end",
         [size](GraphBlob b) {
             return b.poke32(b.headerField(HeaderField::ResourceTableOffset), size)
                 .poke32(b.headerField(HeaderField::ResourceBaseOffset), size);
         }},
        {"node head ends at the end", [size](GraphBlob b) { return b.poke32(b.nodeOffsetEntry(3), size - 4); }},
        {"bypass bits on every node",
         [](GraphBlob b) {
             // Sets the flag and keeps each count, so the counts must still add up to the four
             // edges once the bit is masked off.
             for (uint32_t i = 0; i < 4; ++i)
                 b.poke32(b.countWordOffset(i), b.peek32(b.countWordOffset(i)) | kCountWordBypass);
             return b;
         }},
    };
    for (const BlobChange& c : cases) {
        SCOPED_TRACE(c.name);
        const GraphBlob blob = c.apply(good);
        GraphLayout layout;
        ASSERT_EQ(checkGraphBlob(blob.data(), blob.size(), kAllGraphLevels, layout), VelnorathSuccess);
        // Acceptance alone is not enough: the tables must also agree when walked through the
        // layout.
        EXPECT_TRUE(test::walkValidatedGraph(layout).consistent);
    }
}

// The code section ends the blob, so every proper prefix cuts something a table names. Each prefix
// is an allocation of exactly its size: a read past it is a sanitizer report.
TEST(GraphFormat, RefusesEveryProperPrefix) {
    const GraphBlob good = fullGraph().build();
    // Starts at zero bytes and stops one short of the full size. The header word is good, so even
    // the prefixes that cut it must report a malformed graph and not a header error.
    for (uint64_t size = 0; size < good.size(); ++size) {
        SCOPED_TRACE(size);
        EXPECT_EQ(check(good.prefix(size)), VelnorathMalformedGraph);
    }
}

// `sources` nodes named `count` times in all as predecessors, in turn, by the nodes after them,
// each of which lists at most `perNode` of them.
GraphBlob fanOutGraph(uint32_t count, uint32_t perNode, uint32_t sources) {
    // sources must not be zero when count is positive, because of the modulo, and perNode must not
    // be zero, or left would never shrink.
    GraphBuilder b;
    for (uint32_t i = 0; i < sources; ++i) b.addNode(nodeRecordBytes(12, 0x44));
    uint32_t next = 0;
    for (uint32_t left = count; left > 0;) {
        std::vector<uint32_t> predecessors(std::min(left, perNode));
        // next runs on across nodes, so uses are spread evenly: with two sources, 70000 edges give
        // each 35000 successors. With one source, a node lists the same predecessor many times,
        // and each mention counts as an edge.
        for (uint32_t& p : predecessors) p = next++ % sources;
        // The size is taken before the vector is moved into addNode on the next line.
        left -= uint32_t(predecessors.size());
        b.addNode(nodeRecordBytes(21, 0x44), std::move(predecessors));
    }
    return b.build();
}

TEST(GraphFormat, PredecessorAndSuccessorCountLimits) {
    struct Case {
        const char* name;
        uint32_t edges;
        uint32_t perNode;
        uint32_t sources;
        VelnorathErrorCode expected;
    };
    // Limits are 8191 predecessors per node and 65535 successors per node, and each refused row
    // breaks only one. 8192 edges in one node stay far below the successor limit; 65536 edges are
    // split into eight nodes of 8191 and one of 8, leaving only the successor count too high. The
    // two-source rows show that the limit applies to each node and not to the total, since 70000
    // edges pass.
    const Case cases[] = {
        {"8191 predecessors", 8191, 8191, 1, VelnorathSuccess},
        {"8192 predecessors", 8192, 8192, 1, VelnorathMalformedGraph},
        {"65535 successors", 65535, 8191, 1, VelnorathSuccess},
        {"65536 successors", 65536, 8191, 1, VelnorathMalformedGraph},
        {"70000 edges, 35000 successors each", 70000, 8191, 2, VelnorathSuccess},
        {"140000 edges, 70000 successors each", 140000, 8191, 2, VelnorathMalformedGraph},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GraphBlob blob = fanOutGraph(c.edges, c.perNode, c.sources);
        GraphLayout layout;
        ASSERT_EQ(checkGraphBlob(blob.data(), blob.size(), kAllGraphLevels, layout), c.expected);
        if (c.expected == VelnorathSuccess) {
            EXPECT_TRUE(test::walkValidatedGraph(layout).consistent);
        }
    }
}

}  // namespace
}  // namespace velnorath
