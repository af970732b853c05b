// Encoders of the node kinds 0-21: each takes a plain description of one node, its fields and a
// ParamValue per parameter, and writes the record bytes in the kind's layout, the flag and mode
// bits included. They mirror the record format from its tables alone, like the rest of the
// builder, and write whatever they are given, so a test can also describe a node the engine must
// refuse (a blend mode past the table, an offset outside the blob, a bad entry offset).
//
//   BlurNode blur;
//   blur.head.dynamicSize = code.constantFloats({9.0f, 8.0f});
//   blur.input = n0;
//   blur.intensity = ParamValue::dynamic(code.addOne(16));
//   uint32_t n1 = builder.addNode(encodeBlurNode(blur), {n0});
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_record_writer.h"

namespace velnorath::tools {

// The fields every kind has.
struct NodeHeadValues {
    uint8_t log2Width = 8;
    uint8_t log2Height = 8;
    uint8_t precision = 0;
    uint8_t kindBits = 0;  // written for the kinds that have them, ignored for the others
    bool inlineNode = false;
    std::optional<uint32_t> dynamicSize;  // the entry offset of the dynamic size
    std::optional<std::array<uint16_t, 4>> headerWords;
};

// A switch: 0, 1 or 3 stored in its bits, or Dynamic with an entry offset.
struct SwitchValue {
    uint8_t stored = 0;
    std::optional<uint32_t> entry;
};

// The fields the filter kinds begin with: the head, the colour kind of the gray/colour pair (the
// odd kind), the tiling bits and the input.
struct FilterNode {
    NodeHeadValues head;
    bool color = false;
    uint8_t tiling = 0;
    uint32_t input = 0;
};

// Kinds 0/1.
struct GradientMapNode {
    NodeHeadValues head;
    bool color = false;  // kind 1
    uint32_t input = 0;
    uint8_t keyMode = 0;  // 0-3; 2 adds keyParam and moves the tail to +20
    bool floatKeys = false;
    bool wrap = false;
    uint16_t keyCount = 0;
    uint32_t keyParam = 0;   // key mode 2 only
    uint32_t keyOffset = 0;  // from the blob start
};
Bytes encodeGradientMapNode(const GradientMapNode& node);

// Kinds 2/3.
struct BlendNode {
    NodeHeadValues head;
    bool color = false;         // kind 3
    uint8_t blendMode = 0;      // b4 bits 4-7 (0-15; 12-15 are refused by the engine)
    bool combineAlpha = false;  // b3 bit 5
    uint8_t alphaMode = 0;      // b3 bits 2-3
    bool spareFlag = false;     // b2 bit 1
    uint32_t background = 0;
    uint32_t foreground = 0;
    std::optional<uint32_t> mask;
    ParamValue opacity;
    uint8_t clipSource = 0;  // 0 none, 1 inline rectangle, 2 blob offset, 3 ParameterValues word
    std::array<uint16_t, 4> clipRect{};
    uint32_t clipWord = 0;  // the blob offset or the value word index
};
Bytes encodeBlendNode(const BlendNode& node);

// Kinds 4/5.
struct TransformNode {
    NodeHeadValues head;
    bool color = false;  // kind 5
    uint8_t tiling = 0;
    bool bilinear = false;
    uint32_t input = 0;
    uint8_t levelSelector = 31;  // 0-29 a level, 30 Dynamic (levelEntry), 31 unset
    uint32_t levelEntry = 0;
    uint8_t matrixSelector = 0;  // 0-2: the mode of matrix; 3: inline a and d; 4-7: 2^ex and 2^ey
    ParamValue matrix;
    float inlineA = 1.0f, inlineD = 1.0f;
    int8_t exponentX = 0, exponentY = 0;  // b6, b7
    uint8_t offsetSelector = 0;           // 0-2: the mode of offset; 3: nothing; 4-7: 2^e0, 2^e1
    ParamValue offset;
    int16_t offsetExponents[2] = {0, 0};
    uint8_t borderSelector = 0;  // 0-3: the mode of border; 4 white, 5 opaque black, 6-7 nothing
    ParamValue border;
};
Bytes encodeTransformNode(const TransformNode& node);

// Kind 6.
struct GrayscaleNode {
    NodeHeadValues head;
    bool flatten = false;
    uint32_t input = 0;
    ParamValue weights;
    ParamValue backgroundLevel;
};
Bytes encodeGrayscaleNode(const GrayscaleNode& node);

// Kind 7.
struct ChannelShuffleNode {
    NodeHeadValues head;
    std::array<uint8_t, 4> channelSource{0, 1, 2, 3};  // written as given, bits above 2 included
    uint32_t inputA = 0;
    uint32_t inputB = 0;
};
Bytes encodeChannelShuffleNode(const ChannelShuffleNode& node);

// Kinds 8/9.
struct PatternScatterNode {
    NodeHeadValues head;
    bool color = false;  // kind 9
    bool patternFlag = false;
    uint8_t tiling = 0;
    bool useCropRange = false;                         // b4 bit 0
    uint32_t programOffset = 0;                        // 0: no program
    std::optional<std::vector<uint32_t>> extraInputs;  // present: b4 bit 1, a count and the list
    std::vector<uint32_t> imageInputs;                 // their count goes to +6
    std::optional<uint32_t> backgroundInput;           // present: background mode 3
    ParamValue background;
    ParamValue seriesRatio;
    ParamValue seriesScale;
    ParamValue mapRange;
    ParamValue cropRange;
};
Bytes encodePatternScatterNode(const PatternScatterNode& node);

// Kinds 10/11.
struct ShapeNode {
    NodeHeadValues head;
    bool color = false;  // kind 11
    bool shapeFlag = false;
    bool commandsFromValues = false;          // b3 bit 4: commands is a ParameterValues word index
    uint32_t commands = 0;                    // blob offset of the ShapeCommandList, or the word index
    std::optional<uint32_t> backgroundInput;  // present: background mode 3
    ParamValue background;
};
Bytes encodeShapeNode(const ShapeNode& node);

// Kinds 12/13.
struct UniformColorNode {
    NodeHeadValues head;
    bool color = false;  // kind 13
    ParamValue value;
};
Bytes encodeUniformColorNode(const UniformColorNode& node);

// Kinds 14/15.
struct HeightWarpNode : FilterNode {
    uint32_t heightInput = 0;
    ParamValue sizeFactor;
    std::optional<std::array<uint32_t, 2>> skipPair;  // present: b3 bit 6 and these 8 bytes
    ParamValue intensity;
    SwitchValue nearest;
};
Bytes encodeHeightWarpNode(const HeightWarpNode& node);

// Kinds 16/17.
struct EmbossNode : FilterNode {
    uint32_t heightInput = 0;
    ParamValue sizeFactor;
    std::optional<std::array<uint32_t, 2>> skipPair;
    ParamValue intensity;
    ParamValue angle;
    ParamValue highlightColor;
    ParamValue shadowColor;
};
Bytes encodeEmbossNode(const EmbossNode& node);

// Kinds 18/19.
struct GradientAlignedBlurNode : FilterNode {
    uint32_t guideInput = 0;
    ParamValue sizeFactor;
    ParamValue intensity;
    ParamValue angle;
};
Bytes encodeGradientAlignedBlurNode(const GradientAlignedBlurNode& node);

// Kinds 20/21.
struct BlurNode : FilterNode {
    ParamValue sizeFactor;
    ParamValue intensity;
};
Bytes encodeBlurNode(const BlurNode& node);

}  // namespace velnorath::tools
