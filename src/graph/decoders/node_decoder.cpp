// The per-kind decoder table and the record walk of HandleInit.
#include "graph/decoders/node_decoder.h"

#include <algorithm>
#include <cstring>

#include "graph/decoders/pattern_program_check.h"

namespace velnorath {

namespace {

// Indexed by NodeKind; a pair of kinds shares one decoder.
constexpr NodeDecoder kNodeDecoders[kNodeKindCount] = {
    decodeGradientMapNode,
    decodeGradientMapNode,  // 0/1
    decodeBlendNode,
    decodeBlendNode,  // 2/3
    decodeTransformNode,
    decodeTransformNode,       // 4/5
    decodeGrayscaleNode,       // 6
    decodeChannelShuffleNode,  // 7
    decodePatternScatterNode,
    decodePatternScatterNode,  // 8/9
    decodeShapeNode,
    decodeShapeNode,  // 10/11
    decodeUniformColorNode,
    decodeUniformColorNode,  // 12/13
    decodeHeightWarpNode,
    decodeHeightWarpNode,  // 14/15
    decodeEmbossNode,
    decodeEmbossNode,  // 16/17
    decodeGradientAlignedBlurNode,
    decodeGradientAlignedBlurNode,  // 18/19
    decodeBlurNode,
    decodeBlurNode,  // 20/21
    decodeDirectionalBlurNode,
    decodeDirectionalBlurNode,  // 22/23
    decodeDirectionalWarpNode,
    decodeDirectionalWarpNode,  // 24/25
    decodeSharpenNode,
    decodeSharpenNode,  // 26/27
    nullptr,            // 28 reserved
    decodeHslNode,      // 29
    decodeLevelsNode,
    decodeLevelsNode,  // 30/31
    decodeImageInputNode,
    decodeImageInputNode,  // 32/33
    decodeTextNode,
    decodeTextNode,       // 34/35
    nullptr,              // 36 reserved
    decodeNormalMapNode,  // 37
    decodeAxisLookupNode,
    decodeAxisLookupNode,  // 38/39
    decodeParameterProgramNode,
    decodeParameterProgramNode,  // 40/41
    decodeDistanceNode,
    decodeDistanceNode,  // 42/43
    decodeCurvesNode,
    decodeCurvesNode,  // 44/45
};

// A program's input list names nodes whose images its code reads. Only a predecessor is sure to
// be evaluated before the program and kept until it has run, and only a predecessor's in-progress
// mark is cleared after it: any other node in the list refuses the graph.
bool listsOnlyPredecessors(const NodeParams& p, const uint32_t* predecessors, uint64_t predecessorCount) {
    const uint8_t kind = p.head.kind;
    if (kind != KindParameterProgramGray && kind != KindParameterProgramColor) return true;
    const ParameterProgramFields& f = p.parameterProgram;
    if (f.inputs == nullptr) return true;
    const uint32_t* end = predecessors + predecessorCount;
    for (uint32_t i = 0; i < f.inputCount; ++i) {
        if (std::find(predecessors, end, loadU32(f.inputs + 4 * uint64_t(i))) == end) return false;
    }
    return true;
}

}  // namespace

NodeDecoder nodeDecoder(uint8_t kind) { return kind < kNodeKindCount ? kNodeDecoders[kind] : nullptr; }

NodeDecodeResult decodeNode(EvaluationContext* c, uint64_t node, NodeParams* p) {
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    if (!nodeRecordBounds(&c->layout, c->recordEnds, node, &begin, &end)) {
        return NodeDecodeResult::Malformed;
    }
    std::memset(static_cast<void*>(p), 0, sizeof(NodeParams));
    clearNodeWords(&c->frame);

    NodeRecordHead head{};
    switch (decodeNodeHead(begin, end, &p->head, &head)) {
        case NodeHeadResult::NoDecoder:
            return NodeDecodeResult::NoDecoder;
        case NodeHeadResult::Truncated:
            return NodeDecodeResult::Malformed;
        case NodeHeadResult::Decoded:
            break;
    }
    const NodeDecoder decoder = nodeDecoder(p->head.kind);
    if (decoder == nullptr) {
        return NodeDecodeResult::NoDecoder;
    }
    return decoder(c, &head, p) ? NodeDecodeResult::Decoded : NodeDecodeResult::Malformed;
}

VelnorathErrorCode validateNodeRecords(EvaluationContext* c, Context* context) {
    VelnorathErrorCode result = VelnorathSuccess;
    NodeParams params;
    PatternNodeMemo programNodes;
    initPatternNodeMemo(&programNodes, context);
    const uint32_t* predecessors = c->layout.edges;
    for (uint64_t node = 0; node < c->layout.nodeCount; ++node) {
        const uint64_t predecessorCount = c->layout.predecessorCounts[node] & kCountWordPredecessorMask;
        const NodeDecodeResult decoded = decodeNode(c, node, &params);
        if (decoded == NodeDecodeResult::Malformed ||
            (decoded == NodeDecodeResult::Decoded && !listsOnlyPredecessors(params, predecessors, predecessorCount))) {
            result = VelnorathMalformedGraph;
            break;
        }
        const uint8_t kind = params.head.kind;
        if (decoded == NodeDecodeResult::Decoded &&
            (kind == KindPatternScatterGray || kind == KindPatternScatterColor) &&
            params.patternScatter.program != nullptr) {
            result = checkPatternProgram(c, params.patternScatter.program, params.patternScatter.imageInputCount,
                                         &programNodes);
            if (result != VelnorathSuccess) break;
        }
        predecessors += predecessorCount;
    }
    releasePatternNodeMemo(&programNodes);
    resetParameterValues(c);
    clearNodeWords(&c->frame);
    return result;
}

}  // namespace velnorath
