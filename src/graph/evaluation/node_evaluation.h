// Node evaluation: a node the scan must evaluate is decoded into NodeParams (dynamic values from
// the graph's code), its inputs are resolved (inline producers evaluated on the spot, other
// producers' cached images taken), the planner of its kind turns it into kernel tasks and its
// output image, and inputs nothing needs any more are released. Also here: the test, shared with
// stepping and eviction, of whether any pending job still needs a node's cached image.
//
// Inline producers (InlineNode in their record) are evaluated nested inside their consumer: each
// nested evaluation lives in the frame of a call made from the previous one, so every record of a
// consumer's inline tree stays alive until the consumer is planned, and their tasks go into the
// consumer's kernel batch. checkInlineDepth (dependency_walks.h) bounds how deep that nests.
//
// NOTE: evaluation runs on the render thread only; kernels it plans run on the workers.
#pragma once

#include <cstdint>

#include "graph/decoders/node_params.h"
#include "graph/evaluation/job_builder.h"

struct VelnorathContext;
struct VelnorathHandle;

namespace velnorath {

using Context = VelnorathContext;
using Handle = VelnorathHandle;
struct ImageBuffer;
struct RenderJob;

enum InputSlotState : uint32_t {
    SlotEmpty = 0,      // no input: the planner sees no image
    SlotInline = 1,     // target is the nested NodeEvaluation of an inline producer
    SlotNodeImage = 2,  // target is the producer's cached ImageBuffer
    SlotPending = 3,    // node names the producer, not yet resolved
    // The slot names a producer that has no image (a kind without planner, an absent or invalid
    // producer): target is a cleared image of the consumer's size and format, owned by the
    // evaluation and released after planning, so a planner never reads a missing input.
    SlotClearedImage = 4,
};

struct NodeEvaluation;

struct InputSlot {
    uint32_t state;  // InputSlotState
    uint64_t node;   // producer node index
    void* target;    // NodeEvaluation* or ImageBuffer*, as the state says
};

// One node being evaluated, kept in the evaluating call's frame beside its NodeParams.
struct NodeEvaluation {
    NodeEvaluation* parent;  // the consumer when evaluated inline for it; null at the scan's level
    NodeParams* params;
    uint32_t node;
    uint8_t inputCursor;  // next slot to resolve, 0 to 3
    uint8_t hasHostOwnedInput;
    uint8_t nestedCount;       // outermost record: inline producers nested under it so far
    uint8_t noPlanner;         // the node's kind has no planner (or its record was refused)
    ImageBuffer* resultImage;  // inline node: the image its planner returned, read by the consumer
    InputSlot inputs[3];
};

// A planner turns a node into kernel tasks on the context's batch and returns its output image
// with one reference owned by the caller.
using NodePlanner = ImageBuffer* (*)(Context* context, Handle* handle, NodeEvaluation* e);

// The planner of a kind; null for the kinds without one (28, 36, 46 and above).
NodePlanner nodePlanner(uint8_t kind);
// Installs a planner for a kind (below 46) and returns the previous one.
// NOTE: the table is process-wide; only while nothing renders (tests use it with fake planners).
NodePlanner replaceNodePlanner(uint8_t kind, NodePlanner planner);

// Decodes and evaluates node n for the job. At the outermost level (parent null) the node's image
// is set on return; an inline node's record becomes the target of the parent's current slot.
void evaluateNode(RenderJob* job, uint64_t n, NodeEvaluation* parent);
// Resolves e's inputs and those of its inline producers, then plans the outermost record.
void issueNode(RenderJob* job, NodeEvaluation* e);
// Brings back host-held inputs, plans inline producers (depth first, slot order), takes cached
// input images, plans the node and removes it from the job's neededNodes.
void resolveInputs(RenderJob* job, NodeEvaluation* e, uint64_t n);
// After planning: releases inline results and inputs nothing needs any more, and totals the
// node's recomputeCost from its inputs.
void finishInputs(RenderJob* job, NodeEvaluation* e);
// Calls the kind's planner; stores the image as the node's (and flushes the batch) at the
// outermost level, or in e's resultImage for an inline record.
uint32_t planNode(RenderJob* job, NodeEvaluation* e, uint64_t n);
// Evaluates n as a pass-through of its bypass record's single input: an identity transform.
void evaluateBypassedNode(RenderJob* job, NodeEvaluation* e, uint64_t n);

// Sets the producer's in-progress flag and notes on e when its image is held by the host.
void markProducerInProgress(Handle* handle, NodeEvaluation* e, uint64_t producer);
// The node's sizeLog2 from its decoded head, and its recomputeCost raised by the kind's term
// (saturating).
void addNodeCost(Handle* handle, uint64_t n, const NodeParamHeader* head);
// Clears the per-node words of an evaluation context's frame.
void clearFramePerNodeWords(EvaluationContext* c);

// The first job from job onward that still needs n's cached image, or null: an input-change job
// that invalidates n ends the search with null.
RenderJob* isNodeStillNeeded(RenderJob* job, uint64_t n);
// Whether a successor of n that the job needs, reached through inline nodes only, consumes n.
bool isNeededThroughInline(RenderJob* job, uint64_t n);

}  // namespace velnorath
