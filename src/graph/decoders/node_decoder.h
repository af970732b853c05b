// Decoding one node: the record found through the layout's record-end table, the NodeParams
// block zeroed, the head decoded, then the kind's decoder chosen from a table of every kind. The
// same walk over every node at HandleInit refuses a graph with a malformed record before anything
// is planned on it.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>

#include "graph/decoders/node_params.h"
#include "graph/decoders/node_record.h"
#include "runtime/allocator.h"

namespace velnorath {

enum class NodeDecodeResult : uint8_t {
    Decoded,    // p holds the node's head and fields
    NoDecoder,  // kinds 28, 36 and 46 or more: evaluating the node does nothing
    Malformed,  // the record is truncated or its decoder refused it
};

// Every kind's decoder has this form: called after decodeNodeHead succeeded (head->cursor at the
// size tail, p->head filled); false when the record is malformed.
using NodeDecoder = bool (*)(EvaluationContext* c, NodeRecordHead* head, NodeParams* p);

// The decoder of a kind, or null for the kinds without one.
NodeDecoder nodeDecoder(uint8_t kind);

// Decodes node `node` of c's graph into p with c's values: clears the frame's node words, zeroes
// *p (fields the record does not set keep their Absent defaults, never stale bits), decodes the
// head and runs the kind's decoder. Needs c->recordEnds. Dynamic parameters call the graph's code
// and the size tail writes ParameterValues words 1-4.
NodeDecodeResult decodeNode(EvaluationContext* c, uint64_t node, NodeParams* p);

// Decodes every node once with c, exactly as evaluation will, and returns VelnorathMalformedGraph
// when any is Malformed, a parameter program or a pattern-scatter node lists a node (an input, an
// InputImageBlock node or an image source) that is not one of its predecessors, or a
// pattern-scatter node's program fails checkPatternProgram (VelnorathOutOfMemory when the walk's
// tables could not be allocated through the context), else VelnorathSuccess.
// Afterwards c's values area is reset to its initial state (the walk wrote words 1-4 and whatever
// the code writes). Needs c->recordEnds.
VelnorathErrorCode validateNodeRecords(EvaluationContext* c, Context* context);

}  // namespace velnorath
