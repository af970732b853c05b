/*
 * Turns plain descriptions of node kinds 0-21 into record bytes. Each encoder starts its own
 * writer with startRecord, sets flag bits and fixed words at given offsets, calls sizeTail, then
 * adds the optional words and parameter values. What follows the size tail has no offset of its
 * own, so the order of the calls is the record layout. Values are passed on unchecked, and the
 * encoders share no state.
 */
#include "graph_builder/node_encoders_early.h"

#include <bit>

#include "graph_builder/node_encoder_steps.h"

namespace velnorath::tools {

Bytes encodeGradientMapNode(const GradientMapNode& node) {
    NodeRecordWriter w = startRecord(pairKind(0, node.color), node.head);
    // The key mode first: mode 2 moves the key offset and the tail.
    w.setBits({3, 3}, 1, node.wrap).setBits({3, 4}, 1, node.floatKeys).setBits({3, 5}, 2, node.keyMode);
    w.put32(4, node.input).put16(8, node.keyCount);
    // Mode 2 puts keyParam at +12 and pushes keyOffset to +16, so the tail follows at +20. In the
    // other modes keyOffset takes +12 and keyParam is ignored.
    if (node.keyMode == 2) {
        w.put32(12, node.keyParam).put32(16, node.keyOffset);
    } else {
        w.put32(12, node.keyOffset);
    }
    sizeTail(w, node.head);
    return w.bytes();
}

Bytes encodeBlendNode(const BlendNode& node) {
    NodeRecordWriter w = startRecord(pairKind(2, node.color), node.head);
    // With clipSource 1, alphaMode 2, a mask and combineAlpha, b3 gets 1 + 8 + 16 + 32 = 0x39. Its
    // bits 6-7 are left for the opacity.
    w.setBits({2, 1}, 1, node.spareFlag)
        .setBits({3, 0}, 2, node.clipSource)
        .setBits({3, 2}, 2, node.alphaMode)
        .setBits({3, 4}, 1, node.mask.has_value())
        .setBits({3, 5}, 1, node.combineAlpha)
        .setBits({4, 4}, 4, node.blendMode);
    w.put32(8, node.background).put32(12, node.foreground);
    sizeTail(w, node.head);
    // The presence bit and this word come from the same optional, so they always agree.
    if (node.mask) {
        w.append32(*node.mask);
    }
    w.param({3, 6}, node.opacity);
    // The clip data ends the record: 8 bytes for an inline rectangle, one word for sources 2 and
    // 3, nothing for 0.
    switch (node.clipSource) {
        case 1:
            for (uint16_t v : node.clipRect) {
                // Low byte first: 0x0102 is written as 02 01.
                w.appendBytes({uint8_t(v), uint8_t(v >> 8)});
            }
            break;
        case 2:
        case 3:
            w.append32(node.clipWord);
            break;
        default:
            break;
    }
    return w.bytes();
}

Bytes encodeTransformNode(const TransformNode& node) {
    NodeRecordWriter w = startRecord(pairKind(4, node.color), node.head);
    // b4 holds two selectors: levelSelector 30 with offsetSelector 4 gives 30 + (4 << 5) = 0x9E.
    w.setBits({2, 1}, 2, node.tiling)
        .setBits({3, 1}, 1, node.bilinear)
        .setBits({3, 2}, 3, node.matrixSelector)
        .setBits({3, 5}, 3, node.borderSelector)
        .setBits({4, 0}, 5, node.levelSelector)
        .setBits({4, 5}, 3, node.offsetSelector);
    // The exponents are signed and keep their two's complement byte, so -1 becomes 0xFF. They are
    // written whatever matrixSelector says.
    w.put8(6, uint8_t(node.exponentX)).put8(7, uint8_t(node.exponentY)).put32(8, node.input);
    sizeTail(w, node.head);
    if (node.levelSelector == 30) {
        w.append32(node.levelEntry);
    }
    // Selectors that are value modes take the value's bytes; the test keeps the two consistent.
    if (node.matrixSelector < 3) {
        // Only the value's bytes go here; the mode bits already hold matrixSelector. Selectors 4-7
        // append nothing, as their exponents sit in b6 and b7.
        w.appendBytes(node.matrix.encode());
    } else if (node.matrixSelector == 3) {
        w.append32(std::bit_cast<uint32_t>(node.inlineA)).append32(std::bit_cast<uint32_t>(node.inlineD));
    }
    // Selector 3 falls through both branches and adds no bytes.
    if (node.offsetSelector < 3) {
        w.appendBytes(node.offset.encode());
    } else if (node.offsetSelector > 3) {
        for (int16_t e : node.offsetExponents) {
            // An exponent of -2 is written as FE FF.
            w.appendBytes({uint8_t(e), uint8_t(uint16_t(e) >> 8)});
        }
    }
    // The limit is 4 here, not 3 as above, because border selector 3 is also a value mode.
    if (node.borderSelector < 4) {
        w.appendBytes(node.border.encode());
    }
    return w.bytes();
}

Bytes encodeGrayscaleNode(const GrayscaleNode& node) {
    NodeRecordWriter w = startRecord(6, node.head);
    w.setBits({2, 0}, 1, node.flatten).put32(4, node.input);
    sizeTail(w, node.head);
    w.param({3, 6}, node.weights).param({3, 4}, node.backgroundLevel);
    return w.bytes();
}

Bytes encodeChannelShuffleNode(const ChannelShuffleNode& node) {
    NodeRecordWriter w = startRecord(7, node.head);
    for (uint32_t k = 0; k < 4; ++k) {
        // The whole byte is stored, so a source outside 0-3 reaches the record unchanged.
        w.put8(4 + k, node.channelSource[k]);
    }
    w.put32(8, node.inputA).put32(12, node.inputB);
    sizeTail(w, node.head);
    return w.bytes();
}

Bytes encodePatternScatterNode(const PatternScatterNode& node) {
    NodeRecordWriter w = startRecord(pairKind(8, node.color), node.head);
    w.setBits({2, 0}, 1, node.patternFlag)
        .setBits({3, 0}, 2, node.tiling)
        .setBits({4, 0}, 1, node.useCropRange)
        .setBits({4, 1}, 1, node.extraInputs.has_value());
    // The count field has 16 bits, so it matches the list below for at most 65535 images.
    w.put16(6, uint16_t(node.imageInputs.size())).put32(8, node.programOffset);
    sizeTail(w, node.head);
    // An empty list still sets the flag and writes a count of 0, while an absent one writes
    // neither.
    if (node.extraInputs) {
        w.append32(uint32_t(node.extraInputs->size()));
        for (uint32_t index : *node.extraInputs) w.append32(index);
    }
    for (uint32_t index : node.imageInputs) w.append32(index);
    // Mode 3 replaces the background value with an input index, and node.background is then
    // ignored.
    if (node.backgroundInput) {
        w.setBits({3, 4}, 2, 3).append32(*node.backgroundInput);
    } else {
        w.param({3, 4}, node.background);
    }
    w.param({3, 6}, node.seriesRatio).param({3, 2}, node.seriesScale);
    w.param({4, 5}, node.mapRange).param({4, 3}, node.cropRange);
    return w.bytes();
}

Bytes encodeShapeNode(const ShapeNode& node) {
    NodeRecordWriter w = startRecord(pairKind(10, node.color), node.head);
    w.setBits({2, 0}, 1, node.shapeFlag).setBits({3, 4}, 1, node.commandsFromValues).put32(4, node.commands);
    sizeTail(w, node.head);
    // The same choice as in the pattern scatter encoder, but the mode sits in b3 bits 5-6, above
    // commandsFromValues.
    if (node.backgroundInput) {
        w.setBits({3, 5}, 2, 3).append32(*node.backgroundInput);
    } else {
        w.param({3, 5}, node.background);
    }
    return w.bytes();
}

Bytes encodeUniformColorNode(const UniformColorNode& node) {
    NodeRecordWriter w = startRecord(pairKind(12, node.color), node.head);
    sizeTail(w, node.head);
    w.param({2, 0}, node.value);
    return w.bytes();
}

Bytes encodeHeightWarpNode(const HeightWarpNode& node) {
    NodeRecordWriter w = startRecord(pairKind(14, node.color), node.head);
    // The height map is the second input, at +12. The prefix ends with the skipped pair, so the
    // intensity must come after it.
    warpPrefix(w, node, node.heightInput, node.sizeFactor, node.skipPair);
    w.param({3, 0}, node.intensity);
    writeSwitch(w, {4, 0}, node.nearest);
    return w.bytes();
}

Bytes encodeEmbossNode(const EmbossNode& node) {
    NodeRecordWriter w = startRecord(pairKind(16, node.color), node.head);
    warpPrefix(w, node, node.heightInput, node.sizeFactor, node.skipPair);
    // These calls run from the top bits of b4 down to bit 0; their order sets the order of the
    // values, not the bit positions.
    w.param({4, 6}, node.intensity)
        .param({4, 4}, node.angle)
        .param({4, 2}, node.highlightColor)
        .param({4, 0}, node.shadowColor);
    return w.bytes();
}

Bytes encodeGradientAlignedBlurNode(const GradientAlignedBlurNode& node) {
    NodeRecordWriter w = startRecord(pairKind(18, node.color), node.head);
    // Tiling sits in b2 bits 3-4 because the size factor's mode starts at bit 0, unlike in the
    // warp kinds.
    w.setBits({2, 3}, 2, node.tiling).put32(4, node.input).put32(8, node.guideInput);
    sizeTail(w, node.head);
    w.param({2, 0}, node.sizeFactor).param({3, 3}, node.intensity).param({3, 1}, node.angle);
    return w.bytes();
}

Bytes encodeBlurNode(const BlurNode& node) {
    NodeRecordWriter w = startRecord(pairKind(20, node.color), node.head);
    // The gradient-aligned layout without the guide input and the angle.
    w.setBits({2, 3}, 2, node.tiling).put32(4, node.input);
    sizeTail(w, node.head);
    w.param({2, 0}, node.sizeFactor).param({3, 3}, node.intensity);
    return w.bytes();
}

}  // namespace velnorath::tools
