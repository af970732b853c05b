// Encoders of the node kinds 22-45: each takes a plain description of one node, its fields and a
// ParamValue per parameter, and writes the record bytes in the kind's layout, the flag and mode
// bits included; beside them, writers of the data some kinds point at in the blob (text, fonts,
// curves, JPEG resources). Like the rest of the builder they mirror the record format alone and
// write whatever they are given, so a test can also describe a node the engine must refuse.
//
//   LevelsNode levels;
//   levels.input = n0;
//   levels.inLow = ParamValue::constantFloats({0.1f});   // kind 30: one word per value
//   levels.inHigh = ParamValue::dynamic(code.addOne(16));
//   uint32_t n1 = builder.addNode(encodeLevelsNode(levels), {n0});
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/node_record_writer.h"

namespace velnorath::tools {

// Kinds 22/23.
struct DirectionalBlurNode : FilterNode {
    ParamValue sizeFactor;
    ParamValue intensity;
    ParamValue angle;
};
Bytes encodeDirectionalBlurNode(const DirectionalBlurNode& node);

// Kinds 24/25.
struct DirectionalWarpNode : FilterNode {
    uint32_t intensityInput = 0;
    ParamValue sizeFactor;
    std::optional<std::array<uint32_t, 2>> skipPair;            // present: b3 bit 6 and these 8 bytes
    ParamValue intensity = ParamValue::constantFloats({0.0f});  // a 1-bit mode: Constant or Dynamic
    ParamValue angle;
    SwitchValue nearest;
    ParamValue mapOffset;
};
Bytes encodeDirectionalWarpNode(const DirectionalWarpNode& node);

// Kinds 26/27.
struct SharpenNode : FilterNode {
    ParamValue sizeFactor;
    ParamValue intensity;
    SwitchValue keepAlpha;
};
Bytes encodeSharpenNode(const SharpenNode& node);

// Kind 29.
struct HslNode {
    NodeHeadValues head;
    uint32_t input = 0;
    ParamValue hue;
    ParamValue saturation;
    ParamValue lightness;
};
Bytes encodeHslNode(const HslNode& node);

// Kinds 30/31: kind 30 takes one word per value, kind 31 four.
struct LevelsNode {
    NodeHeadValues head;
    bool color = false;  // kind 31
    bool clampInput = false;
    uint32_t input = 0;
    ParamValue inLow = ParamValue::constantFloats({0.0f});  // 1-bit modes: Constant or Dynamic
    ParamValue inHigh = ParamValue::constantFloats({1.0f});
    ParamValue midtone;
    ParamValue outLow;
    ParamValue outHigh;
};
Bytes encodeLevelsNode(const LevelsNode& node);

// Kinds 32/33.
struct ImageInputNode {
    NodeHeadValues head;
    bool color = false;                    // kind 33
    uint8_t sourceFormat = 0;              // 0 raw pixels, 4 JPEG streams (b3 bits 0-5)
    uint8_t streamCount = 0;               // b2 bits 0-1
    bool fromValues = false;               // b2 bit 3: moves the tail to +24
    uint32_t index = 0xFFFFFFFF;           // the resource index (0xFFFFFFFF: none), or the value word
    std::array<float, 4> fallbackColor{};  // written only with fromValues
};
Bytes encodeImageInputNode(const ImageInputNode& node);

// Kinds 34/35.
struct TextNode {
    NodeHeadValues head;
    bool color = false;  // kind 35
    uint8_t textTiling = 0;
    bool textFromValues = false;  // b4 bit 3: text is a ParameterValues word index
    uint32_t text = 0;            // blob offset of the text data (0: none), or the word index
    bool fontFromValues = false;  // b4 bit 2: font is a ParameterValues word index
    uint32_t font = 0;            // blob offset of the font data (0: none), or the word index
    uint16_t fontFace = 0;
    std::optional<uint32_t> backgroundInput;  // present: background mode 3
    ParamValue background;
    ParamValue textColor;
    ParamValue textMatrix;
    ParamValue textOrigin;
    ParamValue fontSize;
    uint8_t alignment = 0;                   // 0 left, 1 centre, 2 right
    std::optional<uint32_t> alignmentEntry;  // present: alignment 3 (Dynamic) with this entry
};
Bytes encodeTextNode(const TextNode& node);

// Kind 37.
struct NormalMapNode {
    NodeHeadValues head;
    uint8_t tiling = 0;
    uint32_t input = 0;
    ParamValue sizeFactor;
    ParamValue intensity;
    uint8_t flipY = 0;                   // selector 0 (no flip set), 1 (off) or 2 (on)
    std::optional<uint32_t> flipYEntry;  // present: selector 3 (Dynamic) with this entry
    SwitchValue heightToAlpha;
};
Bytes encodeNormalMapNode(const NormalMapNode& node);

// Kinds 38/39.
struct AxisLookupNode {
    NodeHeadValues head;
    bool color = false;  // kind 39
    uint8_t axis = 0;    // 0 x, 1 y
    bool wrap = false;
    uint32_t mapInput = 0;
    uint32_t input = 0;
    ParamValue position;
};
Bytes encodeAxisLookupNode(const AxisLookupNode& node);

// Kinds 40/41 (never header words).
struct ParameterProgramNode {
    NodeHeadValues head;
    bool color = false;      // kind 41
    uint8_t valueCount = 0;  // b3 bits 5-7, written as given (0-7)
    uint32_t programEntry = 0;
    std::optional<std::vector<uint32_t>> inputs;  // present: b2 bit 0, a count word and the list
    std::optional<uint32_t> setupEntry;           // present: b2 bit 1 and this entry
};
Bytes encodeParameterProgramNode(const ParameterProgramNode& node);

// Kinds 42/43.
struct DistanceNode : FilterNode {
    std::optional<uint32_t> secondInput;  // present: b3 bit 2, +12, and the tail at +16
    bool attenuateByDistance = false;     // b3 bit 3
    uint8_t metric = 0;                   // selector 0-6
    std::optional<uint32_t> metricEntry;  // present: selector 7 (Dynamic) with this entry
    ParamValue sizeFactor;
    ParamValue maxDistance;
};
Bytes encodeDistanceNode(const DistanceNode& node);

// Kinds 44/45.
struct CurvesNode {
    NodeHeadValues head;
    bool color = false;  // kind 45: five curves
    bool curveFlag = false;
    bool wrap = false;
    uint32_t input = 0;
    uint32_t extraWord = 0;
    uint32_t curveOffset = 0;  // of the curve data from the blob start
};
Bytes encodeCurvesNode(const CurvesNode& node);

// Blob data the records point at.

// Text: a u32 count of code points, then the code points.
Bytes encodeTextData(const std::vector<uint32_t>& codePoints);
// A font: the u32 font id, a second u32 (written as given), then the font bytes.
Bytes encodeFontData(uint32_t fontId, const Bytes& fontBytes, uint32_t secondWord = 0);

// One curve key: x, y, in-handle x, y, out-handle x, y.
using CurveKeyValues = std::array<float, 6>;
// Curves one after the other, each a u32 key count and its keys.
Bytes encodeCurveData(const std::vector<std::vector<CurveKeyValues>>& curves);

// A JPEG resource: u32 length1, u32 length2 when there are two streams, then the streams.
Bytes encodeJpegResource(const Bytes& stream1, const std::optional<Bytes>& stream2 = std::nullopt);

}  // namespace velnorath::tools
