#include "graph/decoders/node_record.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_record_writer.h"
#include "support/loaded_graph.h"

namespace velnorath {
namespace {

using tools::BitPosition;
using tools::Bytes;
using tools::CodeEmitter;
using tools::GraphBuilder;
using tools::NodeRecordWriter;
using tools::ParamValue;
using WriterMode = tools::ValueMode;

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
float asFloat(uint32_t v) { return std::bit_cast<float>(v); }

// A graph built from records and code and loaded over values that start as 0xAA bytes, so a word
// the reset leaves alone shows.
class LoadedGraph : public test::LoadedGraph {
public:
    explicit LoadedGraph(const GraphBuilder& builder) : test::LoadedGraph(builder.build(), 0xAAAAAAAA) {}

    // Opens node i: its bounds, then its head. The cursor sits at the size tail.
    NodeHeadResult open(uint64_t node, NodeParamHeader* head, NodeRecordHead* record) {
        const uint8_t* begin = nullptr;
        const uint8_t* end = nullptr;
        EXPECT_TRUE(recordBounds(node, &begin, &end));
        return decodeNodeHead(begin, end, head, record);
    }
};

// ---- Per-kind positions of the common fields ----

// The record format's table of common fields, written out here on its own: a row per kind range.
struct KindFieldsRow {
    uint8_t first, last;
    uint8_t precisionByte, precisionShift;
    uint8_t dynamicByte, dynamicBit;
    int headerWordsByte, headerWordsBit;             // -1: never
    int kindBitsByte, kindBitsShift, kindBitsWidth;  // -1: none
    uint8_t tail;
};

const KindFieldsRow kKindRows[] = {
    {0, 1, 2, 2, 2, 4, 3, 7, 2, 0, 2, 16},    {2, 3, 2, 2, 2, 4, 2, 0, -1, 0, 0, 16},
    {4, 5, 2, 3, 3, 0, 2, 0, 5, 6, 2, 12},    {6, 6, 2, 2, 2, 4, 2, 1, -1, 0, 0, 8},
    {7, 7, 2, 2, 2, 4, 2, 1, -1, 0, 0, 16},   {8, 9, 2, 3, 4, 2, 4, 7, 2, 1, 2, 12},
    {10, 11, 2, 3, 3, 3, 3, 7, 2, 1, 2, 8},   {12, 13, 2, 3, 3, 7, 2, 2, -1, 0, 0, 4},
    {14, 15, 2, 2, 2, 4, 3, 7, 3, 2, 2, 16},  {16, 17, 2, 2, 2, 4, 3, 7, 3, 1, 3, 16},
    {18, 19, 3, 5, 3, 0, 2, 2, 3, 7, 1, 12},  {20, 21, 3, 0, 3, 2, 2, 2, 3, 5, 3, 8},
    {22, 23, 3, 6, 3, 0, 2, 2, 3, 1, 1, 8},   {24, 25, 2, 2, 2, 4, 3, 7, 3, 3, 1, 16},
    {26, 27, 2, 2, 2, 4, 3, 7, 3, 3, 2, 12},  {29, 29, 2, 2, 2, 4, 3, 7, 2, 0, 2, 8},
    {30, 31, 2, 2, 2, 4, 2, 1, -1, 0, 0, 8},  {32, 33, 3, 6, 2, 2, 2, 4, -1, 0, 0, 8},
    {34, 35, 2, 3, 2, 0, 2, 1, -1, 0, 0, 16}, {37, 37, 2, 2, 2, 4, 3, 6, 3, 7, 1, 12},
    {38, 39, 2, 2, 2, 4, 3, 7, 2, 0, 2, 12},  {40, 41, 2, 2, 2, 4, -1, 0, -1, 0, 0, 4},
    {42, 43, 2, 2, 2, 4, 3, 7, -1, 0, 0, 12}, {44, 45, 2, 2, 2, 4, 3, 7, 2, 0, 2, 16},
};

// Every kind with a layout: a record with all its common flags set decodes them from the right
// bits, one with none set decodes none, and the cursor starts at the kind's tail. The builder's
// copy of the table agrees with the same rows.
TEST(NodeHead, EveryKindFindsItsCommonFieldsAndTail) {
    for (const KindFieldsRow& row : kKindRows) {
        for (uint32_t kind = row.first; kind <= row.last; ++kind) {
            SCOPED_TRACE(testing::Message() << "kind " << kind);
            Bytes record(32, 0);
            record[0] = uint8_t(kind);
            record[1] = 0x5A;
            record[2] = 0xA0;  // bits 5 and 7: carried into headFlags bits 0 and 2
            record[row.precisionByte] |= uint8_t(2 << row.precisionShift);
            record[row.dynamicByte] |= uint8_t(1 << row.dynamicBit);
            if (row.headerWordsByte >= 0) record[row.headerWordsByte] |= uint8_t(1 << row.headerWordsBit);
            uint8_t kindBits = 0;
            if (row.kindBitsByte >= 0) {
                kindBits = uint8_t((1 << row.kindBitsWidth) - 1);
                record[row.kindBitsByte] |= uint8_t(kindBits << row.kindBitsShift);
            }

            NodeParamHeader head{};
            head.formatBits = 0xF0;
            NodeRecordHead opened{};
            ASSERT_EQ(decodeNodeHead(record.data(), record.data() + record.size(), &head, &opened),
                      NodeHeadResult::Decoded);
            EXPECT_EQ(head.kind, kind);
            EXPECT_EQ(head.log2Size, 0x5A);
            EXPECT_EQ(nodePrecision(&head), 2u);
            // Kinds without kindBits leave the upper half as it was.
            EXPECT_EQ(head.formatBits, row.kindBitsByte >= 0 ? uint8_t(2 | kindBits << 4) : 0xF2);
            EXPECT_EQ(head.headFlags, row.headerWordsByte >= 0 ? 0x15 : 0x05);
            EXPECT_TRUE(opened.dynamicSize);
            EXPECT_EQ(opened.cursor.position, record.data() + row.tail);

            Bytes bare(32, 0);
            bare[0] = uint8_t(kind);
            NodeParamHeader bareHead{};
            ASSERT_EQ(decodeNodeHead(bare.data(), bare.data() + bare.size(), &bareHead, &opened),
                      NodeHeadResult::Decoded);
            EXPECT_EQ(bareHead.formatBits, 0);
            EXPECT_EQ(bareHead.headFlags, 0);
            EXPECT_FALSE(opened.dynamicSize);

            const tools::KindFields* written = tools::kindFields(uint8_t(kind));
            ASSERT_NE(written, nullptr);
            EXPECT_EQ(written->precision.byte, row.precisionByte);
            EXPECT_EQ(written->precision.shift, row.precisionShift);
            EXPECT_EQ(written->dynamicSize.byte, row.dynamicByte);
            EXPECT_EQ(written->dynamicSize.shift, row.dynamicBit);
            EXPECT_EQ(written->headerWords.has_value(), row.headerWordsByte >= 0);
            if (written->headerWords) {
                EXPECT_EQ(written->headerWords->byte, row.headerWordsByte);
                EXPECT_EQ(written->headerWords->shift, row.headerWordsBit);
            }
            EXPECT_EQ(written->kindBits.has_value(), row.kindBitsByte >= 0);
            if (written->kindBits) {
                EXPECT_EQ(written->kindBits->byte, row.kindBitsByte);
                EXPECT_EQ(written->kindBits->shift, row.kindBitsShift);
                EXPECT_EQ(written->kindBitsWidth, row.kindBitsWidth);
            }
            EXPECT_EQ(written->tail, row.tail);
        }
    }
}

// The three kinds whose tail moves with a flag, decoded from records the builder writes.
TEST(NodeHead, AlternateTailsFollowTheirFlags) {
    struct Case {
        uint8_t kind;
        BitPosition flag;
        uint8_t width, value;
        uint32_t tail;
    };
    const Case cases[] = {
        {1, {3, 5}, 2, 2, 20},                                                   // gradient map, keyMode 2
        {1, {3, 5}, 2, 1, 16},  {0, {3, 5}, 2, 3, 16},  {32, {2, 3}, 1, 1, 24},  // image input from the values
        {33, {2, 3}, 1, 0, 8},  {43, {3, 2}, 1, 1, 16},                          // distance with a second input
        {42, {3, 2}, 1, 0, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " flag value " << int(c.value));
        NodeRecordWriter w(c.kind);
        w.setBits(c.flag, c.width, c.value).sizeTail(0x1234, std::nullopt);
        const Bytes& record = w.bytes();
        ASSERT_EQ(record.size(), c.tail + 4);
        NodeParamHeader head{};
        NodeRecordHead opened{};
        ASSERT_EQ(decodeNodeHead(record.data(), record.data() + record.size(), &head, &opened),
                  NodeHeadResult::Decoded);
        EXPECT_EQ(opened.cursor.position, record.data() + c.tail);
        EXPECT_TRUE(opened.dynamicSize);
        EXPECT_EQ(opened.cursor.takeU32(), 0x1234u);
    }
}

TEST(NodeHead, KindsWithoutDecoderDoNothingAndBitSevenIsNotPartOfTheKind) {
    for (uint8_t kindByte : {uint8_t(28), uint8_t(36), uint8_t(46), uint8_t(50), uint8_t(127), uint8_t(0xA4)}) {
        const Bytes record = {kindByte, 0x44, 0, 0};
        NodeParamHeader head{};
        NodeRecordHead opened{};
        EXPECT_EQ(decodeNodeHead(record.data(), record.data() + record.size(), &head, &opened),
                  NodeHeadResult::NoDecoder)
            << int(kindByte);
    }
    NodeRecordWriter w(0x85);  // kind 5 with bit 7 set
    w.setSize(6, 7).setPrecision(1).setKindBits(3);
    const Bytes& record = w.bytes();
    NodeParamHeader head{};
    NodeRecordHead opened{};
    ASSERT_EQ(decodeNodeHead(record.data(), record.data() + record.size(), &head, &opened), NodeHeadResult::Decoded);
    EXPECT_EQ(head.kind, KindTransformColor);
    EXPECT_EQ(head.log2Size, 0x67);
    EXPECT_EQ(head.formatBits, 0x31);
}

// ---- Bounds ----

// Records end where the nearest record above them starts (a shared record ends with it), the last
// one at the blob's end; a record shorter than its kind's fixed part, or whose tail or parameters
// run past its end, is refused without a read outside it and without calling the code.
TEST(NodeHead, RecordsAreReadOnlyInsideTheirBounds) {
    CodeEmitter code;
    const uint32_t probe = code.probe(32, 0);
    GraphBuilder b;
    // Node 0: a blur (fixed part 8 bytes) whose dynamic-size flag is set but whose record stops
    // at the tail.
    Bytes shortTail = NodeRecordWriter(20).setSize(5, 5).bytes();
    shortTail[3] |= 0x04;
    b.addNode(shortTail);
    // Node 1: a blend cut inside its fixed part.
    Bytes cut = NodeRecordWriter(2).bytes();
    cut.resize(12);
    b.addNode(cut);
    // Node 2: a colour node with a Constant colour of which only 8 of 16 bytes are in the record.
    NodeRecordWriter colour(13);
    colour.param({2, 0}, ParamValue::constantFloats({0.1f, 0.2f}));
    b.addNode(colour.bytes());
    // Node 3: a complete HSL node whose hue is Dynamic.
    NodeRecordWriter hsl(29);
    hsl.param({3, 5}, ParamValue::dynamic(probe));
    b.addNode(hsl.bytes());
    b.setParameterSlotsLog2(5).setCode(code.code());
    LoadedGraph g(b);
    uint32_t* values = g.values();

    NodeParamHeader head{};
    NodeRecordHead opened{};
    ASSERT_EQ(g.open(0, &head, &opened), NodeHeadResult::Decoded);
    EXPECT_EQ(opened.cursor.remaining(), 0u);
    values[ValueWordNodeWidth] = 0x12345678;
    readNodeSizeHeader(&g.context, &opened.cursor, opened.dynamicSize, &head);
    EXPECT_TRUE(opened.cursor.failed);
    EXPECT_EQ(values[32 + tools::ProbeCallCount], 0u);
    EXPECT_EQ(values[ValueWordNodeWidth], 0x12345678u);  // a refused node leaves the values alone

    EXPECT_EQ(g.open(1, &head, &opened), NodeHeadResult::Truncated);

    ASSERT_EQ(g.open(2, &head, &opened), NodeHeadResult::Decoded);
    readNodeSizeHeader(&g.context, &opened.cursor, opened.dynamicSize, &head);
    EXPECT_FALSE(opened.cursor.failed);
    static constexpr uint32_t kColorDefaults[4] = {0, 0, 0, 0x3F800000};
    float color[4] = {};
    readColorParam(&g.context, &opened.cursor, ValueMode::Constant, kColorDefaults, color);
    EXPECT_TRUE(opened.cursor.failed);
    EXPECT_EQ(color[3], 1.0f);  // the defaults, not the bytes of the next record
    // Once failed, a cursor reads nothing more.
    EXPECT_EQ(readFloatParam(&g.context, &opened.cursor, ValueMode::Dynamic, 7.0f), 7.0f);
    EXPECT_EQ(values[32 + tools::ProbeCallCount], 0u);

    ASSERT_EQ(g.open(3, &head, &opened), NodeHeadResult::Decoded);
    readNodeSizeHeader(&g.context, &opened.cursor, opened.dynamicSize, &head);
    EXPECT_EQ(readFloatParam(&g.context, &opened.cursor, ValueMode::Dynamic, 0.5f), 16.0f);
    EXPECT_FALSE(opened.cursor.failed);
    EXPECT_EQ(opened.cursor.end, g.context.layout.blobEnd);  // the last record ends with the blob
}

TEST(NodeHead, BoundsOfSharedAndUnorderedRecords) {
    GraphBuilder b;
    b.addNode(Bytes(8, 0));
    b.addNode(Bytes(12, 0));
    b.addNode(Bytes(20, 0));
    tools::GraphBlob blob = b.build();
    // Node 0 shares node 2's record; node 2 then has no record above it but node 1's, which now
    // comes first in the blob.
    const uint64_t first = blob.nodeRecordOffset(0);
    const uint64_t third = blob.nodeRecordOffset(2);
    blob.poke32(blob.nodeOffsetEntry(0), uint32_t(third));
    blob.poke32(blob.nodeOffsetEntry(1), uint32_t(first));
    GraphLayout layout{};
    ASSERT_EQ(parseGraphLayout(blob.data(), blob.size(), layout), VelnorathSuccess);
    std::vector<uint32_t> ends(layout.nodeCount);
    buildRecordEnds(&layout, ends.data());

    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    ASSERT_TRUE(nodeRecordBounds(&layout, ends.data(), 0, &begin, &end));
    EXPECT_EQ(begin, blob.data() + third);
    EXPECT_EQ(end, blob.data() + blob.size());
    ASSERT_TRUE(nodeRecordBounds(&layout, ends.data(), 1, &begin, &end));
    EXPECT_EQ(begin, blob.data() + first);
    EXPECT_EQ(end, blob.data() + third);  // node 1 now ends where the shared record starts
    EXPECT_FALSE(nodeRecordBounds(&layout, ends.data(), 3, &begin, &end));
    blob.poke32(blob.nodeOffsetEntry(2), uint32_t(blob.size()));
    buildRecordEnds(&layout, ends.data());
    EXPECT_FALSE(nodeRecordBounds(&layout, ends.data(), 2, &begin, &end));
}

// A head read against the blob's own end: a record cut anywhere before its fixed part ends is
// refused, and AddressSanitizer sees no read past the exact-size buffer.
TEST(NodeHead, EveryCutOfTheFixedPartIsRefused) {
    NodeRecordWriter w(1);
    w.setBits({3, 5}, 2, 2).sizeTail(std::nullopt, std::nullopt);  // fixed part of 20 bytes
    const Bytes& full = w.bytes();
    for (size_t length = 0; length < full.size(); ++length) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + ptrdiff_t(length));
        NodeParamHeader head{};
        NodeRecordHead opened{};
        const NodeHeadResult result = decodeNodeHead(cut.data(), cut.data() + cut.size(), &head, &opened);
        EXPECT_EQ(result, NodeHeadResult::Truncated) << length;
    }
}

// ---- Size tail ----

struct SizeCase {
    float width, height;
    uint8_t log2Size;
};

// Dynamic sizes: + 0.5 and truncation, NaN and anything below 0.5 give 0, 14.5 and above 15.
TEST(NodeSize, DynamicSizeRoundsAndClampsEachAxis) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const SizeCase cases[] = {
        {3.4f, 10.5f, 0x3B},  {-7.0f, nan, 0x00}, {100.0f, 14.5f, 0xFF}, {14.49f, 0.49f, 0xE0},
        {-0.5f, 15.4f, 0x0F}, {inf, -inf, 0xF0},  {0.0f, 1.0f, 0x01},    {9.0f, 8.0f, 0x98},
    };
    CodeEmitter code;
    std::vector<uint32_t> entries;
    GraphBuilder b;
    for (const SizeCase& c : cases) {
        entries.push_back(code.constantFloats({c.width, c.height}));
        b.addNode(NodeRecordWriter(21).setSize(4, 4).sizeTail(entries.back(), std::nullopt).bytes());
    }
    b.setCode(code.code());
    LoadedGraph g(b);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        NodeParamHeader head{};
        NodeRecordHead opened{};
        ASSERT_EQ(g.open(i, &head, &opened), NodeHeadResult::Decoded);
        readNodeSizeHeader(&g.context, &opened.cursor, opened.dynamicSize, &head);
        EXPECT_FALSE(opened.cursor.failed);
        EXPECT_EQ(head.log2Size, cases[i].log2Size);
        const uint32_t w = cases[i].log2Size >> 4;
        const uint32_t h = cases[i].log2Size & 15;
        EXPECT_EQ(g.values()[ValueWordNodeWidth], bits(float(1u << w)));
        EXPECT_EQ(g.values()[ValueWordNodeHeight], bits(float(1u << h)));
        EXPECT_EQ(g.values()[ValueWordNodeLog2Width], bits(float(w)));
        EXPECT_EQ(g.values()[ValueWordNodeLog2Height], bits(float(h)));

        NodeParamHeader direct{};
        ASSERT_TRUE(readDynamicNodeSize(&g.context, entries[i], &direct));
        EXPECT_EQ(direct.log2Size, cases[i].log2Size);
    }
}

// The static size with no tail bytes, the header words after a dynamic size, and the clamp to the
// context's maxima after both; parameters read after the tail see the final size.
TEST(NodeSize, HeaderWordsAndMaximaApplyAfterTheDynamicSize) {
    CodeEmitter code;
    const uint32_t big = code.constantFloats({15.0f, 15.0f});
    const uint32_t width = code.copyValueWords(ValueWordNodeWidth, 1);
    GraphBuilder b;
    b.addNode(NodeRecordWriter(13).setSize(13, 13).bytes());
    b.addNode(NodeRecordWriter(20).setSize(1, 2).sizeTail(big, std::array<uint16_t, 4>{1, 0x8000, 0xFFFF, 7}).bytes());
    b.addNode(NodeRecordWriter(29).setSize(12, 3).param({3, 5}, ParamValue::dynamic(width)).bytes());
    b.setCode(code.code());
    LoadedGraph g(b);
    g.context.maxLog2Width = 10;
    g.context.maxLog2Height = 12;

    NodeParamHeader head{};
    NodeRecordHead opened{};
    ASSERT_EQ(g.open(0, &head, &opened), NodeHeadResult::Decoded);
    const uint8_t* tail = opened.cursor.position;
    readNodeSizeHeader(&g.context, &opened.cursor, opened.dynamicSize, &head);
    EXPECT_EQ(opened.cursor.position, tail);
    EXPECT_EQ(head.log2Size, 0xAC);
    EXPECT_EQ(g.values()[1], bits(1024.0f));
    EXPECT_EQ(g.values()[2], bits(4096.0f));
    EXPECT_EQ(g.values()[3], bits(10.0f));
    EXPECT_EQ(g.values()[4], bits(12.0f));

    head = NodeParamHeader{};
    ASSERT_EQ(g.open(1, &head, &opened), NodeHeadResult::Decoded);
    EXPECT_EQ(head.headFlags, kHeadFlagHeaderWords);
    readNodeSizeHeader(&g.context, &opened.cursor, opened.dynamicSize, &head);
    EXPECT_FALSE(opened.cursor.failed);
    EXPECT_EQ(opened.cursor.remaining(), 0u);
    EXPECT_EQ(head.log2Size, 0xAC);
    EXPECT_EQ(head.headerWords[0], 1u);
    EXPECT_EQ(head.headerWords[1], 0x8000u);
    EXPECT_EQ(head.headerWords[2], 0xFFFFu);
    EXPECT_EQ(head.headerWords[3], 7u);

    head = NodeParamHeader{};
    ASSERT_EQ(g.open(2, &head, &opened), NodeHeadResult::Decoded);
    readNodeSizeHeader(&g.context, &opened.cursor, opened.dynamicSize, &head);
    EXPECT_EQ(head.log2Size, 0xA3);
    EXPECT_EQ(readFloatParam(&g.context, &opened.cursor, ValueMode::Dynamic, 0.0f), 1024.0f);
}

// ---- Value modes ----

// Each mode takes exactly its bytes: a mode-3 float takes none and the next parameter is read at
// the same position; a Dynamic one computes from the values through the constant table.
TEST(ValueModes, FloatParametersTakeTheirModesBytes) {
    CodeEmitter code;
    const uint32_t plusOne = code.addOne(16);
    GraphBuilder b;
    NodeRecordWriter hsl(29);
    hsl.param({3, 5}, ParamValue::constantFloats({0.25f}))            // hue
        .param({3, 3}, ParamValue::noBytes(WriterMode::PackedColor))  // saturation
        .param({3, 1}, ParamValue::dynamic(plusOne));                 // lightness
    b.addNode(hsl.bytes());
    b.addNode(NodeRecordWriter(29).bytes());  // every parameter absent
    b.setInitialValues({bits(2.5f)}).setCode(code.code());
    LoadedGraph g(b);

    NodeParamHeader head{};
    NodeRecordHead opened{};
    ASSERT_EQ(g.open(0, &head, &opened), NodeHeadResult::Decoded);
    readNodeSizeHeader(&g.context, &opened.cursor, opened.dynamicSize, &head);
    const uint8_t* record = opened.cursor.position - 8;
    const float hue = readFloatParam(&g.context, &opened.cursor, valueModeAt(record[3], 5), 0.5f);
    const float saturation = readFloatParam(&g.context, &opened.cursor, valueModeAt(record[3], 3), 0.5f);
    const float lightness = readFloatParam(&g.context, &opened.cursor, valueModeAt(record[3], 1), 0.5f);
    EXPECT_EQ(hue, 0.25f);
    EXPECT_EQ(saturation, 0.5f);
    EXPECT_EQ(lightness, 3.5f);
    EXPECT_FALSE(opened.cursor.failed);
    EXPECT_EQ(opened.cursor.remaining(), 0u);

    ASSERT_EQ(g.open(1, &head, &opened), NodeHeadResult::Decoded);
    readNodeSizeHeader(&g.context, &opened.cursor, opened.dynamicSize, &head);
    const uint8_t* position = opened.cursor.position;
    EXPECT_EQ(readFloatParam(&g.context, &opened.cursor, ValueMode::Absent, 0.5f), 0.5f);
    EXPECT_EQ(opened.cursor.position, position);
}

TEST(ValueModes, ColourParametersInEveryMode) {
    CodeEmitter code;
    const uint32_t copy = code.copyValueWords(16, 4);
    static constexpr uint32_t kDefaults[4] = {0, 0, 0, 0x3F800000};
    const float scale = asFloat(kPackedColorScaleBits);
    struct Case {
        ParamValue value;
        float expected[4];
    };
    const Case cases[] = {
        {ParamValue::packedColor(255, 128, 0, 64), {1.0f, 128 * scale, 0.0f, 64 * scale}},
        {ParamValue::constantFloats({0.1f, -2.0f, 3.0f, 0.0f}), {0.1f, -2.0f, 3.0f, 0.0f}},
        {ParamValue::dynamic(copy), {4.0f, 5.0f, 6.0f, 7.0f}},
        {ParamValue::absent(), {0.0f, 0.0f, 0.0f, 1.0f}},
    };
    GraphBuilder b;
    for (const Case& c : cases) {
        b.addNode(NodeRecordWriter(13).param({2, 0}, c.value).append32(0xFEEDFACE).bytes());
    }
    b.setInitialValues({bits(4.0f), bits(5.0f), bits(6.0f), bits(7.0f)}).setCode(code.code());
    LoadedGraph g(b);
    EXPECT_EQ(cases[0].expected[1], 0.5019608f);
    EXPECT_EQ(cases[0].expected[3], 0.2509804f);

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        NodeParamHeader head{};
        NodeRecordHead opened{};
        ASSERT_EQ(g.open(i, &head, &opened), NodeHeadResult::Decoded);
        const uint8_t* record = opened.cursor.position - 4;
        readNodeSizeHeader(&g.context, &opened.cursor, opened.dynamicSize, &head);
        float color[4] = {-1, -1, -1, -1};
        readColorParam(&g.context, &opened.cursor, valueModeAt(record[2], 0), kDefaults, color);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(color[k], cases[i].expected[k]) << k;
        EXPECT_EQ(opened.cursor.takeU32(), 0xFEEDFACEu);  // each mode took exactly its bytes
    }
}

// Switches take record bytes only when Dynamic, and then compare result word 0 as an integer;
// 1-bit modes are never absent.
TEST(ValueModes, SwitchesAndOneBitModes) {
    CodeEmitter code;
    const uint32_t negativeZero = code.constantResults({0x80000000});
    const uint32_t zero = code.constantResults({0});
    GraphBuilder b;
    b.addNode(NodeRecordWriter(37).dynamicSwitch({4, 0}, negativeZero).dynamicSwitch({4, 2}, zero).bytes());
    b.setCode(code.code());
    LoadedGraph g(b);

    NodeParamHeader head{};
    NodeRecordHead opened{};
    ASSERT_EQ(g.open(0, &head, &opened), NodeHeadResult::Decoded);
    readNodeSizeHeader(&g.context, &opened.cursor, opened.dynamicSize, &head);
    const uint8_t* tail = opened.cursor.position;
    for (uint8_t stored : {uint8_t(0), uint8_t(1), uint8_t(3)}) {
        EXPECT_EQ(readSwitchParam(&g.context, &opened.cursor, stored), stored);
    }
    EXPECT_EQ(opened.cursor.position, tail);
    EXPECT_EQ(readSwitchParam(&g.context, &opened.cursor, kSwitchDynamic), 1u);
    EXPECT_EQ(readSwitchParam(&g.context, &opened.cursor, kSwitchDynamic), 0u);
    EXPECT_EQ(opened.cursor.position, tail + 8);

    EXPECT_EQ(oneBitMode(0x00, 7), ValueMode::Constant);
    EXPECT_EQ(oneBitMode(0x80, 7), ValueMode::Dynamic);
    EXPECT_EQ(valueModeAt(0xC0, 6), ValueMode::PackedColor);
}

// Dynamic values are computed as they are read, in record order: a probe counts its calls and
// returns 16 x count + k in result word k. The dynamic size is the first call.
TEST(ValueModes, DynamicValuesAreComputedInRecordOrder) {
    CodeEmitter code;
    const uint32_t probe = code.probe(40, 0x77);
    GraphBuilder b;
    NodeRecordWriter blur(21);
    blur.sizeTail(probe, std::nullopt)
        .param({2, 0}, ParamValue::dynamic(probe))   // sizeFactor
        .param({3, 3}, ParamValue::dynamic(probe));  // intensity
    b.addNode(blur.bytes());
    b.setParameterSlotsLog2(6).setCode(code.code());
    LoadedGraph g(b);

    NodeParamHeader head{};
    NodeRecordHead opened{};
    ASSERT_EQ(g.open(0, &head, &opened), NodeHeadResult::Decoded);
    clearNodeWords(&g.context.frame);
    readNodeSizeHeader(&g.context, &opened.cursor, opened.dynamicSize, &head);
    EXPECT_EQ(head.log2Size, 0xFF);  // (16, 17) clamped to 15
    float sizeFactor[2] = {};
    readPairParam(&g.context, &opened.cursor, ValueMode::Dynamic, sizeFactor);
    const float intensity = readFloatParam(&g.context, &opened.cursor, ValueMode::Dynamic, 0.0f);
    EXPECT_EQ(sizeFactor[0], 32.0f);
    EXPECT_EQ(sizeFactor[1], 33.0f);
    EXPECT_EQ(intensity, 48.0f);
    EXPECT_EQ(g.values()[40 + tools::ProbeCallCount], 3u);
    EXPECT_EQ(g.values()[40 + tools::ProbeNodeWord], 0x77u);  // the third call saw the second's word

    // A pair that is not Dynamic: the defaults (1, 1), or the stored words.
    RecordCursor none{nullptr, nullptr, false};
    readPairParam(&g.context, &none, ValueMode::Absent, sizeFactor);
    EXPECT_EQ(sizeFactor[0], 1.0f);
    EXPECT_EQ(sizeFactor[1], 1.0f);
    EXPECT_FALSE(none.failed);
}

// Entry offsets outside the code section, and Dynamic values in a graph without code, refuse the
// node instead of calling anything.
TEST(ValueModes, DynamicWithoutCodeRefusesTheNode) {
    CodeEmitter code;
    code.constantFloats({1.0f});
    const uint32_t pastTheEnd = code.size();
    GraphBuilder withCode;
    withCode.addNode(NodeRecordWriter(29).param({3, 5}, ParamValue::dynamic(pastTheEnd)).bytes());
    withCode.setCode(code.code());
    GraphBuilder withoutCode;
    withoutCode.addNode(NodeRecordWriter(29).param({3, 5}, ParamValue::dynamic(0)).bytes());

    for (const GraphBuilder* builder : {&withCode, &withoutCode}) {
        LoadedGraph g(*builder);
        NodeParamHeader head{};
        NodeRecordHead opened{};
        ASSERT_EQ(g.open(0, &head, &opened), NodeHeadResult::Decoded);
        readNodeSizeHeader(&g.context, &opened.cursor, opened.dynamicSize, &head);
        EXPECT_EQ(readFloatParam(&g.context, &opened.cursor, ValueMode::Dynamic, 0.5f), 0.5f);
        EXPECT_TRUE(opened.cursor.failed);
        NodeParamHeader direct{};
        direct.log2Size = 0x44;
        EXPECT_FALSE(readDynamicNodeSize(&g.context, pastTheEnd, &direct));
        EXPECT_EQ(direct.log2Size, 0x44);
    }
}

// ---- Contexts and values ----

TEST(ParameterValues, ResetGivesTheInitialAreaAndCopiesPointAtTheirOwnValues) {
    CodeEmitter code;
    const uint32_t probe = code.probe(20, 5);
    GraphBuilder b;
    b.addNode(NodeRecordWriter(12).bytes());
    b.setParameterSlotsLog2(4).setInitialValues({11, 12, 13}).setConstantData(Bytes(32, 9)).setCode(code.code());
    LoadedGraph g(b);
    EXPECT_EQ(parameterValuesBytes(&g.context.layout), (64u + 16u) * 4);

    // LoadedGraph filled the area with 0xAA bytes before resetting it.
    const uint32_t* values = g.values();
    for (uint32_t k = 0; k < 80; ++k) {
        uint32_t expected = 0;
        if (k == 1 || k == 2) expected = bits(1.0f);
        if (k >= 16 && k < 19) expected = 11 + (k - 16);
        EXPECT_EQ(values[k], expected) << k;
    }

    std::vector<uint32_t> workerValues(80, 0);
    EvaluationContext worker;
    std::memset(&worker, 0xCD, sizeof(worker));
    g.context.maxLog2Width = 9;
    g.context.frame.nodeWord = 3;
    g.context.frame.results[0] = 99;
    copyEvaluationContext(&g.context, &worker, workerValues.data());
    EXPECT_EQ(worker.layout.blobStart, g.context.layout.blobStart);
    EXPECT_EQ(worker.layout.nodeCount, g.context.layout.nodeCount);
    EXPECT_EQ(worker.codeBase, g.context.codeBase);
    EXPECT_EQ(worker.frame.constantData, g.context.frame.constantData);
    EXPECT_EQ(worker.frame.values, workerValues.data());
    EXPECT_EQ(worker.frame.nodeWord, 0u);
    EXPECT_EQ(worker.frame.results[0], 0u);
    EXPECT_EQ(worker.maxLog2Width, 9);
    EXPECT_EQ(worker.maxLog2Height, kMaxNodeLog2Size);

    // A call on the copy sees the copy's frame and values only.
    callParameterCode(probe, &worker);
    EXPECT_EQ(workerValues[20 + tools::ProbeCallCount], 1u);
    EXPECT_EQ(values[20 + tools::ProbeCallCount], 0u);
    EXPECT_EQ(worker.frame.nodeWord, 5u);
    EXPECT_EQ(g.context.frame.nodeWord, 3u);
    EXPECT_EQ(g.context.frame.results[0], 99u);
}

}  // namespace
}  // namespace velnorath

namespace velnorath {
namespace {

TEST(ParameterValues, PointersComeOnlyFromTheHostsInputsOfTheReadersType) {
    // Initial values plant words at 16..23; words 18-19 are an image input, 20-21 a pointer input,
    // 22 a float input.
    GraphBuilder b;
    b.addNode(NodeRecordWriter(12).bytes());
    b.setParameterSlotsLog2(4).setInitialValues({1, 2, 0xDEAD, 0xBEEF, 0xFEED, 0xF00D, 7, 8});
    b.addInput(1, VelnorathTypeImage, 18, {}).addInput(2, VelnorathTypePointer, 20, {});
    b.addInput(3, VelnorathTypeFloat, 22, {});
    LoadedGraph g(b);
    const uint32_t* values = g.values();
    for (uint32_t k : {18u, 19u, 20u, 21u}) EXPECT_EQ(values[k], 0u) << k;  // never a planted pointer
    EXPECT_EQ(values[16], 1u);
    EXPECT_EQ(values[22], 7u);

    EXPECT_TRUE(isHostPointerWord(g.context.layout, 18, VelnorathTypeImage));
    EXPECT_TRUE(isHostPointerWord(g.context.layout, 20, VelnorathTypePointer));
    // An image's record is not a pointer's list, nor the other way round.
    EXPECT_FALSE(isHostPointerWord(g.context.layout, 18, VelnorathTypePointer));
    EXPECT_FALSE(isHostPointerWord(g.context.layout, 20, VelnorathTypeImage));
    EXPECT_FALSE(isHostPointerWord(g.context.layout, 22, VelnorathTypeFloat));  // not a pointer type
    for (uint32_t type : {VelnorathTypeImage, VelnorathTypePointer}) {
        for (uint64_t word : {16u, 19u, 21u, 22u}) {
            EXPECT_FALSE(isHostPointerWord(g.context.layout, word, type)) << word << " type " << type;
        }
    }
    const uint8_t* pointer = nullptr;
    EXPECT_TRUE(readValuePointer(&g.context, 20, VelnorathTypePointer, &pointer));
    EXPECT_EQ(pointer, nullptr);
    EXPECT_FALSE(readValuePointer(&g.context, 20, VelnorathTypeImage, &pointer));
    EXPECT_FALSE(readValuePointer(&g.context, 16, VelnorathTypePointer, &pointer));  // the graph's own data: refused
}

}  // namespace
}  // namespace velnorath
