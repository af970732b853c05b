// The walks that keep the node sets of pending jobs right. markNeededNodes marks what a render job
// must evaluate: an output's node and every input without a valid image that no earlier job will
// produce. markDirtyNodes marks what an input change invalidates. Both follow only the inputs a
// node really consumes: detectBypassNodes decodes each node the graph flags as a possible
// pass-through with the values the job will run with and, when its parameters make it a copy of one
// input, records that input alone in the job's NodeBypassRecord.
//
// Every walk is iterative: the graph's node order puts each node after its inputs, so a walk over
// predecessors visits nodes in descending order and a walk over successors in ascending order,
// each node once, with the job's walk bits as the frontier. Nothing recurses over graph depth.
#pragma once

#include <velnorath/velnorath.h>

#include <cstdint>

#include "graph/decoders/node_record.h"
#include "graph/format/graph_format.h"

struct VelnorathHandle;

namespace velnorath {

using Handle = VelnorathHandle;
struct RenderJob;

// Per job and flagged node (by its bypassIndex): the node's effective inputs and the head of its
// parameters decoded with the job-time values.
struct NodeBypassRecord {
    // A copy of the node's predecessor list, or, after a forward decision, the forwarded producer
    // in the first entry. Holds at most three: a node with more keeps its whole predecessor list as
    // its inputs (inputCount above 3) and is never a pass-through.
    uint32_t inputs[3];
    uint32_t inputCount;     // 1: the node evaluates as a pass-through of inputs[0]
    uint8_t paramsHead[16];  // the first 16 bytes of the decoded NodeParamHeader
    uint32_t paramsWord;     // its fourth header word
};
static_assert(sizeof(NodeBypassRecord) == 36);

inline constexpr uint32_t kBypassRecordInputs = 3;
inline constexpr uint32_t kNoBypassIndex = 0xFFFFFFFF;

// The decoded head kept in a record, and back.
void storeBypassParams(NodeBypassRecord* record, const NodeParamHeader* head);
void loadBypassParams(const NodeBypassRecord* record, NodeParamHeader* head);

// The node's record in the job, or null when it has none.
NodeBypassRecord* bypassRecordOf(const RenderJob* job, uint64_t node);
// The inputs the node consumes within the job: its bypass record's list when it has one of at
// most three entries, else its predecessor list.
const uint32_t* effectivePredecessors(const RenderJob* job, uint64_t node, uint32_t* count);
// Whether s reads n within the job: s has no bypass record, or its effective inputs include n.
bool consumesNode(const RenderJob* job, uint64_t s, uint64_t n);

// Fills every bypass record of the job, decoding the flagged nodes with the job-time values.
void detectBypassNodes(RenderJob* job);
// Copies the bypass records of one job of a handle into another.
void copyBypassRecords(RenderJob* to, const RenderJob* from);

// Marks n and what it needs in a linked render job (see the file comment); a node it marks that
// the first later job needed leaves that job, which will find it cached.
void markNeededNodes(RenderJob* job, uint64_t n);
// Marks n and every node that consumes it, transitively, in an input-change job's dirty set.
void markDirtyNodes(RenderJob* job, uint64_t n);

// Queues one input value; false, nothing changed, when the job holds 16 already.
bool addInputChange(RenderJob* job, uint64_t inputIndex, uint64_t wordCount, const uint32_t* words, uint64_t userData);
// Marks an input-change job's dirty set anew from its entries, with its bypass records as they are
// now (after they were decided again).
void markInputChangesAgain(RenderJob* job);
// Writes the entries' words into a ParameterValues area, in entry order (a later entry for the same
// input wins).
void applyInputChanges(const RenderJob* job, uint32_t* values);
// The effect of an input-change job reaching the head of the list: the values into the live
// ParameterValues, each entry's user data into inputUserData, and the release of every dirty image.
void applyInputChangeJob(RenderJob* job);

// Inline producers are evaluated nested inside their consumer's evaluation, each on the stack of
// the one before it, and kept until the consumer is planned: kMaxInlineNesting bounds how many one
// node's evaluation may nest.
inline constexpr uint32_t kMaxInlineNesting = 64;
// Scratch bytes checkInlineDepth needs: one per node.
inline uint64_t inlineDepthScratchBytes(const GraphLayout& layout) { return layout.nodeCount; }
// Refuses (MalformedGraph) a graph in which evaluating some node would nest more than
// kMaxInlineNesting inline producers, counted along the edge table; Success otherwise. Linear in
// nodes and edges; needs a layout that validateGraph accepted and writes only the scratch bytes.
VelnorathErrorCode checkInlineDepth(const GraphLayout& layout, uint8_t* scratch);

// Bit 6 of the node record's third byte, read only when the record has that byte.
bool isInlineGraphNode(const GraphLayout& layout, uint64_t node);

}  // namespace velnorath
