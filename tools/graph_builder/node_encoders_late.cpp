/*
 * Turns plain node descriptions into record bytes, and packs the text, font, curve and JPEG data
 * that records refer to. A node encoder starts a record for its kind, sets mode and flag bits and
 * fixed fields, then goes on to the size tail and the parameters. Parameter bytes carry no tags,
 * so their order is simply the order of the calls, while the mode bits sit wherever the kind keeps
 * them. Fixed fields must come before the tail, because the writer throws on a later one. The data
 * writers at the end bypass the record writer and build little-endian bytes directly.
 */
#include "graph_builder/node_encoders_late.h"

#include <bit>

#include "graph_builder/node_encoder_steps.h"

namespace velnorath::tools {

namespace {

// A selector whose value 3 (or 7) means Dynamic: the selector bits, and the entry in the record.
void writeSelector(NodeRecordWriter& w, BitPosition at, uint8_t width, uint8_t stored,
                   const std::optional<uint32_t>& entry) {
    const uint8_t dynamic = uint8_t((1u << width) - 1);
    w.setBits(at, width, entry ? dynamic : stored);
    // The entry is appended at once, so the call must stand where the entry belongs among the
    // parameters. Encoders whose entry comes after further parameters set the selector bits
    // themselves and append later.
    if (entry) {
        w.append32(*entry);
    }
}

void appendLittle32(Bytes& bytes, uint32_t value) {
    for (uint32_t i = 0; i < 4; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

Bytes encodeDirectionalBlurNode(const DirectionalBlurNode& node) {
    NodeRecordWriter w = startRecord(pairKind(22, node.color), node.head);
    w.setBits({2, 3}, 2, node.tiling).put32(4, node.input);
    sizeTail(w, node.head);
    // Values are stored as size factor, intensity, angle, although the angle's mode (b3 bits 2-3)
    // lies below the intensity's (b3 bits 4-5). Swapping calls would move the bytes without
    // changing any mode bit.
    w.param({2, 0}, node.sizeFactor).param({3, 4}, node.intensity).param({3, 2}, node.angle);
    return w.bytes();
}

Bytes encodeDirectionalWarpNode(const DirectionalWarpNode& node) {
    NodeRecordWriter w = startRecord(pairKind(24, node.color), node.head);
    warpPrefix(w, node, node.intensityInput, node.sizeFactor, node.skipPair);
    // The intensity's mode has a single bit, so an Absent or PackedColor value throws here; the
    // struct's default of constant 0.0 passes.
    w.oneBitParam({3, 2}, node.intensity).param({3, 0}, node.angle);
    writeSwitch(w, {4, 0}, node.nearest);
    w.param({4, 2}, node.mapOffset);
    return w.bytes();
}

Bytes encodeSharpenNode(const SharpenNode& node) {
    NodeRecordWriter w = startRecord(pairKind(26, node.color), node.head);
    // The input sits at +8 rather than +4 because b4 holds the keepAlpha switch, which is written
    // after the tail.
    w.setBits({2, 0}, 2, node.tiling).put32(8, node.input);
    sizeTail(w, node.head);
    w.param({3, 5}, node.sizeFactor).param({3, 1}, node.intensity);
    writeSwitch(w, {4, 0}, node.keepAlpha);
    return w.bytes();
}

Bytes encodeHslNode(const HslNode& node) {
    NodeRecordWriter w = startRecord(29, node.head);
    w.put32(4, node.input);
    sizeTail(w, node.head);
    w.param({3, 5}, node.hue).param({3, 3}, node.saturation).param({3, 1}, node.lightness);
    return w.bytes();
}

Bytes encodeLevelsNode(const LevelsNode& node) {
    NodeRecordWriter w = startRecord(pairKind(30, node.color), node.head);
    w.setBits({3, 0}, 1, node.clampInput).put32(4, node.input);
    sizeTail(w, node.head);
    // Both input bounds must be Constant or Dynamic. The three values after them have 2-bit modes
    // and may be Absent, in which case they add no bytes.
    w.oneBitParam({2, 0}, node.inLow).oneBitParam({3, 7}, node.inHigh);
    w.param({3, 5}, node.midtone).param({3, 3}, node.outLow).param({3, 1}, node.outHigh);
    return w.bytes();
}

Bytes encodeImageInputNode(const ImageInputNode& node) {
    NodeRecordWriter w = startRecord(pairKind(32, node.color), node.head);
    // fromValues first: it moves the tail and makes room for the fallback colour.
    w.setBits({2, 3}, 1, node.fromValues).setBits({2, 0}, 2, node.streamCount).setBits({3, 0}, 6, node.sourceFormat);
    w.put32(4, node.index);
    if (node.fromValues) {
        // Four floats fill +8 to +23, exactly the gap between the kind's usual tail at 8 and its
        // alternate tail at 24. Written without the flag, they would make the tail placement
        // throw.
        for (uint32_t k = 0; k < 4; ++k) {
            w.putF32(8 + 4 * k, node.fallbackColor[k]);
        }
    }
    sizeTail(w, node.head);
    return w.bytes();
}

Bytes encodeTextNode(const TextNode& node) {
    NodeRecordWriter w = startRecord(pairKind(34, node.color), node.head);
    // Byte 4 is fully shared: tiling in bits 0-1, the two source flags in bits 2 and 3, alignment
    // in bits 4-5 and, further down, the font size mode in bits 6-7.
    w.setBits({4, 0}, 2, node.textTiling)
        .setBits({4, 2}, 1, node.fontFromValues)
        .setBits({4, 3}, 1, node.textFromValues)
        .setBits({4, 4}, 2, node.alignmentEntry ? 3 : node.alignment);
    w.put16(6, node.fontFace).put32(8, node.text).put32(12, node.font);
    sizeTail(w, node.head);
    // An input takes the background's place in the parameter order: mode 3 and one word, with
    // node.background ignored.
    if (node.backgroundInput) {
        w.setBits({3, 6}, 2, 3).append32(*node.backgroundInput);
    } else {
        w.param({3, 6}, node.background);
    }
    w.param({3, 4}, node.textColor).param({3, 2}, node.textMatrix).param({3, 0}, node.textOrigin);
    w.param({4, 6}, node.fontSize);
    // The alignment bits already say 3; the entry itself comes last, behind the font size.
    if (node.alignmentEntry) {
        w.append32(*node.alignmentEntry);
    }
    return w.bytes();
}

Bytes encodeNormalMapNode(const NormalMapNode& node) {
    NodeRecordWriter w = startRecord(37, node.head);
    w.setBits({2, 0}, 2, node.tiling).put32(8, node.input);
    sizeTail(w, node.head);
    w.param({3, 4}, node.sizeFactor).param({3, 2}, node.intensity);
    // The selector's entry, when present, has to land between the intensity and the switch, so
    // this call cannot move.
    writeSelector(w, {3, 0}, 2, node.flipY, node.flipYEntry);
    writeSwitch(w, {4, 0}, node.heightToAlpha);
    return w.bytes();
}

Bytes encodeAxisLookupNode(const AxisLookupNode& node) {
    NodeRecordWriter w = startRecord(pairKind(38, node.color), node.head);
    w.setBits({3, 3}, 1, node.axis).setBits({3, 6}, 1, node.wrap);
    w.put32(4, node.mapInput).put32(8, node.input);
    sizeTail(w, node.head);
    // The position mode takes b3 bits 4-5, between the axis flag in bit 3 and the wrap flag in bit
    // 6.
    w.param({3, 4}, node.position);
    return w.bytes();
}

Bytes encodeParameterProgramNode(const ParameterProgramNode& node) {
    NodeRecordWriter w = startRecord(pairKind(40, node.color), node.head);
    w.setBits({2, 0}, 1, node.inputs.has_value())
        .setBits({2, 1}, 1, node.setupEntry.has_value())
        .setBits({3, 5}, 3, node.valueCount);
    sizeTail(w, node.head);
    // The variable part has a fixed order: program entry, input count and list, setup entry. With
    // two inputs, a setup entry and an empty size tail the record is 4 + 4 + 4 + 8 + 4 = 24 bytes.
    w.append32(node.programEntry);
    // A present but empty list still sets its flag and writes a count of 0, unlike an absent one,
    // which writes nothing.
    if (node.inputs) {
        w.append32(uint32_t(node.inputs->size()));
        for (uint32_t index : *node.inputs) w.append32(index);
    }
    if (node.setupEntry) {
        w.append32(*node.setupEntry);
    }
    return w.bytes();
}

Bytes encodeDistanceNode(const DistanceNode& node) {
    NodeRecordWriter w = startRecord(pairKind(42, node.color), node.head);
    // The second-input flag first: it moves the tail.
    w.setBits({3, 2}, 1, node.secondInput.has_value())
        .setBits({2, 0}, 2, node.tiling)
        .setBits({3, 3}, 1, node.attenuateByDistance)
        .setBits({4, 0}, 3, node.metricEntry ? 7 : node.metric);
    w.put32(8, node.input);
    // This word occupies +12 to +15, where the tail would start without the flag set above.
    if (node.secondInput) {
        w.put32(12, *node.secondInput);
    }
    sizeTail(w, node.head);
    w.param({3, 4}, node.sizeFactor).param({3, 0}, node.maxDistance);
    if (node.metricEntry) {
        w.append32(*node.metricEntry);
    }
    return w.bytes();
}

Bytes encodeCurvesNode(const CurvesNode& node) {
    NodeRecordWriter w = startRecord(pairKind(44, node.color), node.head);
    w.setBits({3, 5}, 1, node.curveFlag).setBits({3, 6}, 1, node.wrap);
    w.put32(4, node.input).put32(8, node.extraWord).put32(12, node.curveOffset);
    sizeTail(w, node.head);
    return w.bytes();
}

Bytes encodeTextData(const std::vector<uint32_t>& codePoints) {
    Bytes out;
    // The count is written even for empty text, which gives four zero bytes; two code points give
    // 12 bytes.
    appendLittle32(out, uint32_t(codePoints.size()));
    for (uint32_t c : codePoints) appendLittle32(out, c);
    return out;
}

Bytes encodeFontData(uint32_t fontId, const Bytes& fontBytes, uint32_t secondWord) {
    Bytes out;
    appendLittle32(out, fontId);
    // The second word precedes the font bytes although it is the last argument, so the font bytes
    // start at +8.
    appendLittle32(out, secondWord);
    out.insert(out.end(), fontBytes.begin(), fontBytes.end());
    return out;
}

Bytes encodeCurveData(const std::vector<std::vector<CurveKeyValues>>& curves) {
    Bytes out;
    for (const std::vector<CurveKeyValues>& keys : curves) {
        // There is no count of curves in front, so a reader must know how many to expect. A key
        // takes 24 bytes, so a curve with two keys takes 4 + 48 = 52.
        appendLittle32(out, uint32_t(keys.size()));
        for (const CurveKeyValues& key : keys) {
            for (float v : key) appendLittle32(out, std::bit_cast<uint32_t>(v));
        }
    }
    return out;
}

Bytes encodeJpegResource(const Bytes& stream1, const std::optional<Bytes>& stream2) {
    Bytes out;
    appendLittle32(out, uint32_t(stream1.size()));
    // Both lengths precede both streams, so the first stream starts at +4 alone and at +8 with a
    // second. Streams of 100 and 40 bytes give 148 in total. A present but empty second stream
    // still writes its length of 0.
    if (stream2) {
        appendLittle32(out, uint32_t(stream2->size()));
    }
    out.insert(out.end(), stream1.begin(), stream1.end());
    if (stream2) {
        out.insert(out.end(), stream2->begin(), stream2->end());
    }
    return out;
}

}  // namespace velnorath::tools
