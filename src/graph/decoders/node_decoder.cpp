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

// The node lists a node's code or patterns read images from: a parameter program's inputs, a
// pattern-scatter node's InputImageBlock nodes and image sources (one run of indices in the record).
struct ListedNodes {
    // Consecutive u32 node indices, read with loadU32 at 4-byte steps; null when the node has no
    // list.
    const uint8_t* list;
    uint64_t count;
};
// Reads the union member that head.kind selects, so p must come from a successful decode.
ListedNodes listedNodesOf(const NodeParams& p) {
    switch (p.head.kind) {
        case KindParameterProgramGray:
        case KindParameterProgramColor:
            return {p.parameterProgram.inputs,
                    p.parameterProgram.inputs != nullptr ? p.parameterProgram.inputCount : 0u};
        case KindPatternScatterGray:
        case KindPatternScatterColor: {
            const PatternScatterFields& f = p.patternScatter;
            const uint64_t count = uint64_t(f.extraInputCount) + f.imageInputCount;
            // The image sources follow the extra inputs directly, so one pointer covers both. With
            // 3 extra inputs and 2 image sources the list starts at extraInputs and has 5 entries;
            // with no extra inputs it starts at imageInputs and has 2.
            return {f.extraInputCount != 0 ? f.extraInputs : f.imageInputs, count};
        }
        default:
            return {nullptr, 0};
    }
}

// A bit per node of the graph, made for the first node with a list and clear between nodes.
struct NodeMarks {
    // The context that bits is allocated from; validateNodeRecords frees bits through the same
    // one.
    Context* context;
    uint64_t nodeCount;
    uint32_t* bits;
};

// The nodes of those lists are read as images. Only a predecessor is sure to be evaluated before
// the node and kept until it has run, and only a predecessor's in-progress mark is cleared after
// it: any other node in a list refuses the graph (VelnorathMalformedGraph). VelnorathOutOfMemory
// when the marks could not be made.
VelnorathErrorCode checkListedNodes(const NodeParams& p, const uint32_t* predecessors, uint64_t predecessorCount,
                                    NodeMarks* nodeMarks) {
    const ListedNodes listed = listedNodesOf(p);
    if (listed.list == nullptr || listed.count == 0) return VelnorathSuccess;
    const uint64_t nodeCount = nodeMarks->nodeCount;
    // Rounded up with the extra word, so the size is never zero: 33 nodes take 2 words and 64 take
    // 3.
    const uint64_t words = nodeCount / 32 + 1;
    if (nodeMarks->bits == nullptr) {
        // Allocated and cleared once per walk. Later nodes reuse it, so a node costs only its
        // predecessors and its list, not the size of the graph.
        nodeMarks->bits = static_cast<uint32_t*>(contextAlloc(nodeMarks->context, sizeof(uint32_t) * words, 8));
        if (nodeMarks->bits == nullptr) return VelnorathOutOfMemory;
        std::memset(nodeMarks->bits, 0, sizeof(uint32_t) * words);
    }
    uint32_t* marks = nodeMarks->bits;
    // Sets or clears exactly the bits of this node's predecessors, which brings the map back to
    // all zero without a memset over every node.
    auto flip = [&](bool set) {
        for (uint64_t k = 0; k < predecessorCount; ++k) {
            const uint32_t n = predecessors[k];
            // Keeps an edge index past the last node from touching memory outside the map.
            if (n >= nodeCount) continue;
            if (set) {
                // Node 70 is bit 6 of word 2.
                marks[n >> 5] |= uint32_t(1) << (n & 31);
            } else {
                marks[n >> 5] &= ~(uint32_t(1) << (n & 31));
            }
        }
    };
    flip(true);
    bool listedOnly = true;
    for (uint64_t i = 0; i < listed.count && listedOnly; ++i) {
        const uint32_t n = loadU32(listed.list + 4 * i);
        // The range test comes first because it guards the index into marks; a listed index past
        // the last node refuses the graph.
        listedOnly = n < nodeCount && (marks[n >> 5] & (uint32_t(1) << (n & 31))) != 0;
    }
    // Runs after a refusal too, since the next node relies on a clear map.
    flip(false);
    return listedOnly ? VelnorathSuccess : VelnorathMalformedGraph;
}

}  // namespace

// The bound is tested before the table is indexed; reserved kinds inside the table give null as
// well.
NodeDecoder nodeDecoder(uint8_t kind) { return kind < kNodeKindCount ? kNodeDecoders[kind] : nullptr; }

NodeDecodeResult decodeNode(EvaluationContext* c, uint64_t node, NodeParams* p) {
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    if (!nodeRecordBounds(&c->layout, c->recordEnds, node, &begin, &end)) {
        return NodeDecodeResult::Malformed;
    }
    // The caller may reuse p from node to node, as validateNodeRecords does, so the whole union is
    // cleared and not only the member this kind will use.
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
    NodeMarks marks{context, c->layout.nodeCount, nullptr};
    PatternNodeMemo programNodes;
    initPatternNodeMemo(&programNodes, context);
    // The edges array holds the predecessors of node 0, then those of node 1, and so on, with no
    // offsets stored. With counts 0, 2 and 1, node 2's run starts at entry 2.
    const uint32_t* predecessors = c->layout.edges;
    for (uint64_t node = 0; node < c->layout.nodeCount; ++node) {
        const uint64_t predecessorCount = c->layout.predecessorCounts[node] & kCountWordPredecessorMask;
        const NodeDecodeResult decoded = decodeNode(c, node, &params);
        if (decoded == NodeDecodeResult::Malformed) {
            result = VelnorathMalformedGraph;
            break;
        }
        if (decoded == NodeDecodeResult::Decoded) {
            result = checkListedNodes(params, predecessors, predecessorCount, &marks);
            if (result != VelnorathSuccess) break;
        }
        const uint8_t kind = params.head.kind;
        // The result is tested before the kind: without a decoder the head is never filled, and
        // params.head.kind is just the 0 left by the memset.
        if (decoded == NodeDecodeResult::Decoded &&
            (kind == KindPatternScatterGray || kind == KindPatternScatterColor) &&
            params.patternScatter.program != nullptr) {
            result = checkPatternProgram(c, params.patternScatter.program, params.patternScatter.imageInputCount,
                                         &programNodes);
            if (result != VelnorathSuccess) break;
        }
        // Nodes without a decoder must advance this too, or every later node would be checked
        // against the wrong predecessors.
        predecessors += predecessorCount;
    }
    // Failures in the loop break instead of returning, so that the memo, the marks and the values
    // area are always cleaned up here.
    releasePatternNodeMemo(&programNodes);
    contextFree(context, marks.bits);
    resetParameterValues(c);
    clearNodeWords(&c->frame);
    return result;
}

}  // namespace velnorath
