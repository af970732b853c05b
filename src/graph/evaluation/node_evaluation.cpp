#include "graph/evaluation/node_evaluation.h"

#include <algorithm>
#include <cstring>

#include "graph/decoders/node_decoder.h"
#include "graph/decoders/parameter_code.h"
#include "graph/evaluation/dependency_walks.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/node_images.h"
#include "graph/evaluation/render_job.h"
#include "graph/planners/axis_lookup_planning.h"
#include "graph/planners/blend_planning.h"
#include "graph/planners/blur_planning.h"
#include "graph/planners/channel_shuffle_planning.h"
#include "graph/planners/curves_planning.h"
#include "graph/planners/directional_blur_planning.h"
#include "graph/planners/directional_warp_planning.h"
#include "graph/planners/distance_planning.h"
#include "graph/planners/emboss_planning.h"
#include "graph/planners/gradient_aligned_blur_planning.h"
#include "graph/planners/gradient_map_planning.h"
#include "graph/planners/grayscale_planning.h"
#include "graph/planners/height_warp_planning.h"
#include "graph/planners/hsl_planning.h"
#include "graph/planners/image_input_planning.h"
#include "graph/planners/levels_planning.h"
#include "graph/planners/normal_map_planning.h"
#include "graph/planners/parameter_program_planning.h"
#include "graph/planners/pattern_scatter_planning.h"
#include "graph/planners/shape_planning.h"
#include "graph/planners/sharpen_planning.h"
#include "graph/planners/text_planning.h"
#include "graph/planners/transform_planning.h"
#include "graph/planners/uniform_color.h"
#include "image/image.h"
#include "runtime/context.h"
#include "runtime/kernel_execution.h"
#include "runtime/node_buffers.h"

namespace velnorath {

namespace {

// Indexed by NodeKind; a pair of kinds shares one planner; 28, 36 have none.
// clang-format off
NodePlanner gNodePlanners[kNodeKindCount] = {
    planGradientMap, planGradientMap,    // 0/1 gradient map
    planBlend, planBlend,                // 2/3 blend
    planTransform, planTransform,        // 4/5 transform
    planGrayscale,                       // 6 grayscale
    planChannelShuffle,                  // 7 channel shuffle
    planPatternScatter, planPatternScatter,  // 8/9 pattern scatter
    planShape, planShape,                // 10/11 shape
    planUniformColor, planUniformColor,  // 12/13 uniform colour
    planHeightWarp, planHeightWarp,      // 14/15 height warp
    planEmboss, planEmboss,              // 16/17 emboss
    planGradientAlignedBlur, planGradientAlignedBlur,  // 18/19 gradient-aligned blur
    planBlur, planBlur,                  // 20/21 blur
    planDirectionalBlur, planDirectionalBlur,  // 22/23 directional blur
    planDirectionalWarp, planDirectionalWarp,  // 24/25 directional warp
    planSharpen, planSharpen,            // 26/27 sharpen
    nullptr,                             // 28 reserved
    planHsl,                             // 29 hue-saturation-lightness
    planLevels, planLevels,              // 30/31 levels
    planImageInput, planImageInput,      // 32/33 image input
    planText, planText,                  // 34/35 text
    nullptr,                             // 36 reserved
    planNormalMap,                       // 37 normal map
    planAxisLookup, planAxisLookup,            // 38/39 axis lookup
    planPixelProgram, planPixelProgram,  // 40/41 per-pixel program (value programs: planNode)
    planDistance, planDistance,          // 42/43 distance
    planCurves, planCurves,              // 44/45 curves
};
// clang-format on

constexpr uint64_t kMaxCost = ~uint64_t(0);

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return b > kMaxCost - a ? kMaxCost : a + b; }

const GraphLayout& graphLayout(const Handle* handle) { return handle->evaluation.layout; }

bool isHostHeld(const GraphNodeState* state) { return (state->stateBits & kNodeHostHeld) != 0; }

uint32_t u32At(const uint8_t* list, uint64_t i) { return loadU32(list + 4 * i); }

// A slot naming producer p of node n: only a node before n can be an input (the graph's order is
// an evaluation order); any other index names nothing the engine can read, and the consumer gets a
// cleared image in its place.
void wireSlot(NodeEvaluation* e, uint32_t slot, uint64_t producer) {
    InputSlot* s = &e->inputs[slot];
    s->node = producer;
    s->target = nullptr;
    s->state = producer < e->node ? SlotPending : SlotClearedImage;
}

// The decoded fields that feed the node's input slots, by kind.
void wireInputs(NodeEvaluation* e) {
    const NodeParams& p = *e->params;
    switch (p.head.kind) {
        case KindGradientMapGray:
        case KindGradientMapColor:
            wireSlot(e, 0, p.gradientMap.input);
            break;
        case KindGrayscale:
            wireSlot(e, 0, p.grayscale.input);
            break;
        case KindHsl:
            wireSlot(e, 0, p.hsl.input);
            break;
        case KindLevelsGray:
        case KindLevelsColor:
            wireSlot(e, 0, p.levels.input);
            break;
        case KindCurvesGray:
        case KindCurvesColor:
            wireSlot(e, 0, p.curves.input);
            break;
        case KindBlendGray:
        case KindBlendColor:
            wireSlot(e, 0, p.blend.background);
            wireSlot(e, 1, p.blend.foreground);
            if ((p.blend.blendFlags & kBlendFlagMask) != 0) wireSlot(e, 2, p.blend.mask);
            break;
        case KindTransformGray:
        case KindTransformColor:
            wireSlot(e, 0, p.transform.input);
            break;
        case KindBlurGray:
        case KindBlurColor:
            wireSlot(e, 0, p.blur.input);
            break;
        case KindDirectionalBlurGray:
        case KindDirectionalBlurColor:
            wireSlot(e, 0, p.directionalBlur.input);
            break;
        case KindSharpenGray:
        case KindSharpenColor:
            wireSlot(e, 0, p.sharpen.input);
            break;
        case KindNormalMap:
            wireSlot(e, 0, p.normalMap.input);
            break;
        case KindChannelShuffle:
            wireSlot(e, 0, p.channelShuffle.inputA);
            wireSlot(e, 1, p.channelShuffle.inputB);
            break;
        case KindHeightWarpGray:
        case KindHeightWarpColor:
            wireSlot(e, 0, p.heightWarp.input);
            wireSlot(e, 1, p.heightWarp.heightInput);
            break;
        case KindEmbossGray:
        case KindEmbossColor:
            wireSlot(e, 0, p.emboss.input);
            wireSlot(e, 1, p.emboss.heightInput);
            break;
        case KindGradientAlignedBlurGray:
        case KindGradientAlignedBlurColor:
            wireSlot(e, 0, p.gradientAlignedBlur.input);
            wireSlot(e, 1, p.gradientAlignedBlur.guideInput);
            break;
        case KindDirectionalWarpGray:
        case KindDirectionalWarpColor:
            wireSlot(e, 0, p.directionalWarp.input);
            wireSlot(e, 1, p.directionalWarp.intensityInput);
            break;
        case KindAxisLookupGray:
        case KindAxisLookupColor:
            wireSlot(e, 0, p.axisLookup.mapInput);
            wireSlot(e, 1, p.axisLookup.input);
            break;
        case KindPatternScatterGray:
        case KindPatternScatterColor:
            if ((p.patternScatter.patternBits & kPatternBackgroundFromInput) != 0) {
                wireSlot(e, 0, p.patternScatter.backgroundInput);
            }
            break;
        case KindShapeGray:
        case KindShapeColor:
            if (p.shape.backgroundFromInput != 0) wireSlot(e, 0, p.shape.backgroundInput);
            break;
        case KindTextGray:
        case KindTextColor:
            if ((p.text.textFlags & kTextBackgroundFromInput) != 0) wireSlot(e, 0, p.text.backgroundInput);
            break;
        case KindDistanceGray:
        case KindDistanceColor:
            wireSlot(e, 0, p.distance.input);
            if (p.distance.hasSecondInput != 0) wireSlot(e, 1, p.distance.secondInput);
            break;
        default:  // uniform colour, image input, parameter program: no slots
            break;
    }
}

// A slot reads only one of the node's effective predecessors: the in-progress mark that issueNode
// sets on the producer is cleared after the node only on those (finishInputs), and only they tie the
// node to the producer when the images computed from it are dropped. A record naming any other
// earlier node gets a cleared image in that slot, as one naming a later node does.
void keepPredecessorSlots(const RenderJob* job, NodeEvaluation* e) {
    uint32_t count = 0;
    const uint32_t* inputs = effectivePredecessors(job, e->node, &count);
    for (InputSlot& slot : e->inputs) {
        if (slot.state == SlotPending && std::find(inputs, inputs + count, slot.node) == inputs + count) {
            slot.state = SlotClearedImage;
        }
    }
}

// The producers a kind's planner reads beyond its slots: the pattern inputs of kinds 8/9 and the
// image inputs of kinds 40/41. Their planners read the cached images directly.
void markListedProducers(Handle* handle, NodeEvaluation* e) {
    if (e->noPlanner != 0) return;
    const NodeParams& p = *e->params;
    const uint8_t* list = nullptr;
    uint64_t count = 0;
    switch (p.head.kind) {
        case KindPatternScatterGray:
        case KindPatternScatterColor:
            count = uint64_t(p.patternScatter.extraInputCount) + p.patternScatter.imageInputCount;
            list = p.patternScatter.extraInputCount != 0 ? p.patternScatter.extraInputs : p.patternScatter.imageInputs;
            break;
        case KindParameterProgramGray:
        case KindParameterProgramColor:
            count = p.parameterProgram.inputCount;
            list = p.parameterProgram.inputs;
            break;
        default:
            return;
    }
    if (list == nullptr) return;
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t producer = u32At(list, i);
        if (producer < e->node) markProducerInProgress(handle, e, producer);
    }
}

NodeEvaluation* outermostOf(NodeEvaluation* e) {
    while (e->parent != nullptr) e = e->parent;
    return e;
}

// Steps 4 to 6 of issuing the outermost record: plan (bracketed by the node-done callback when the
// host installed it), release what is no longer needed, account the node's cost.
void planOutermost(RenderJob* job, NodeEvaluation* e) {
    Handle* handle = job->handle;
    const uint32_t node = e->node;
    auto bracket = contextCallback<VelnorathNodeDoneCallback>(handle->context, VelnorathNodeDoneCallbackSlot);
    if (bracket != nullptr) {
        // The pair brackets exactly this node's kernels, so the host can time it.
        finishNodeKernels(handle);
        bracket(handle, job->userData, 0, node);
        resolveInputs(job, e, node);
        finishNodeKernels(handle);
        bracket(handle, job->userData, 1, node);
    } else {
        resolveInputs(job, e, node);
    }
    finishInputs(job, e);
    if (e->noPlanner == 0) addNodeCost(handle, node, &e->params->head);
}

}  // namespace

NodePlanner nodePlanner(uint8_t kind) { return kind < kNodeKindCount ? gNodePlanners[kind] : nullptr; }

NodePlanner replaceNodePlanner(uint8_t kind, NodePlanner planner) {
    if (kind >= kNodeKindCount) return nullptr;
    NodePlanner previous = gNodePlanners[kind];
    gNodePlanners[kind] = planner;
    return previous;
}

void clearFramePerNodeWords(EvaluationContext* c) { clearNodeWords(&c->frame); }

void markProducerInProgress(Handle* handle, NodeEvaluation* e, uint64_t producer) {
    GraphNodeState* state = &handle->nodeStates[producer];
    state->stateBits |= kNodeInProgress;
    if (isHostHeld(state)) e->hasHostOwnedInput = 1;
}

void addNodeCost(Handle* handle, uint64_t n, const NodeParamHeader* head) {
    GraphNodeState* state = &handle->nodeStates[n];
    const uint32_t kind = head->kind;
    const uint32_t sizeLog2 = (kind & 1) * 2 + (head->formatBits & 15) + nodeLog2Width(head) + nodeLog2Height(head);
    state->sizeLog2 = uint16_t(sizeLog2);
    uint32_t extra = 0;
    if (kind == 8 || kind == 9 || (kind >= 40 && kind <= 43)) {
        extra = 4;
    } else if (kind >= 18 && kind <= 23) {
        extra = 3;
    } else if (kind == 14 || kind == 15 || kind == 24 || kind == 25) {
        extra = 2;
    }
    const uint32_t shift = sizeLog2 - std::min<uint32_t>(sizeLog2, 10) + extra;
    state->recomputeCost = saturatingAdd(state->recomputeCost, uint64_t(1) << shift);
}

void evaluateBypassedNode(RenderJob* job, NodeEvaluation* e, uint64_t n) {
    const NodeBypassRecord* record = bypassRecordOf(job, n);
    NodeParams* p = e->params;
    std::memset(static_cast<void*>(p), 0, sizeof(NodeParams));
    loadBypassParams(record, &p->head);
    p->head.kind = uint8_t(KindTransformGray | (p->head.kind & 1));
    TransformFields& t = p->transform;
    t.input = record->inputs[0];
    t.tiling = 3;
    t.levelSet = 1;
    t.bilinear = 1;
    t.level = 0;
    t.matrix[0] = 1.0f;
    t.matrix[3] = 1.0f;
    wireSlot(e, 0, record->inputs[0]);
}

void evaluateNode(RenderJob* job, uint64_t n, NodeEvaluation* parent) {
    Handle* handle = job->handle;
    NodeParams params;
    NodeEvaluation e{};
    e.parent = parent;
    e.params = &params;
    e.node = uint32_t(n);
    if (parent != nullptr) {
        parent->inputs[parent->inputCursor].target = &e;
        parent->inputCursor += 1;
    }

    const NodeBypassRecord* record = bypassRecordOf(job, n);
    if (record != nullptr && record->inputCount == 1) {
        evaluateBypassedNode(job, &e, n);
    } else {
        clearFramePerNodeWords(&handle->evaluation);
        if (decodeNode(&handle->evaluation, n, &params) == NodeDecodeResult::Decoded) {
            wireInputs(&e);
            keepPredecessorSlots(job, &e);
        } else {
            // Nothing to plan: at the scan's level the node simply gets no image. An inline
            // producer still has to hand the resolution back to its consumer, which then reads a
            // cleared image in its place.
            if (parent == nullptr) return;
            std::memset(static_cast<void*>(&params), 0, sizeof(params));
            e.noPlanner = 1;
            e.inputCursor = 3;
        }
    }
    issueNode(job, &e);
}

void issueNode(RenderJob* job, NodeEvaluation* e) {
    Handle* handle = job->handle;
    const GraphLayout& layout = graphLayout(handle);
    for (;;) {
        while (e->inputCursor < 3) {
            InputSlot* slot = &e->inputs[e->inputCursor];
            if (slot->state == SlotPending) {
                if (isInlineGraphNode(layout, slot->node)) {
                    NodeEvaluation* outermost = outermostOf(e);
                    if (outermost->nestedCount < kMaxInlineNesting) {
                        // The nested call takes the slot, resolves the producer and carries on with
                        // the rest of this record and its parents, down to planning.
                        outermost->nestedCount += 1;
                        slot->state = SlotInline;
                        evaluateNode(job, slot->node, e);
                        return;
                    }
                    // Nested deeper than any accepted graph: refused like a missing input.
                    slot->state = SlotClearedImage;
                } else {
                    slot->state = SlotNodeImage;
                    markProducerInProgress(handle, e, slot->node);
                }
            }
            e->inputCursor += 1;
        }
        markListedProducers(handle, e);
        if (e->parent == nullptr) break;
        e = e->parent;
    }
    planOutermost(job, e);
}

void resolveInputs(RenderJob* job, NodeEvaluation* e, uint64_t n) {
    Handle* handle = job->handle;
    if (e->hasHostOwnedInput != 0) {
        uint32_t count = 0;
        const uint32_t* inputs = effectivePredecessors(job, n, &count);
        for (uint32_t k = 0; k < count; ++k) {
            if (isHostHeld(&handle->nodeStates[inputs[k]])) reallocNodeOutput(handle, inputs[k]);
        }
    }
    for (InputSlot& slot : e->inputs) {
        if (slot.state == SlotInline) {
            auto* nested = static_cast<NodeEvaluation*>(slot.target);
            resolveInputs(job, nested, slot.node);
            // A producer that made nothing is read as a cleared image of this node.
            if (nested->resultImage == nullptr) nested->resultImage = newClearedNodeImage(handle, &e->params->head);
        } else if (slot.state == SlotNodeImage) {
            GraphNodeState* producer = &handle->nodeStates[slot.node];
            // A slot names its producer by the decoded record, which need not match the edge list
            // fetched back above; pixels still held by the host are never handed to a planner.
            if (isHostHeld(producer)) reallocNodeOutput(handle, slot.node);
            if (producer->image != nullptr && !isHostHeld(producer)) {
                slot.target = producer->image;
            } else {
                slot.state = SlotClearedImage;
                slot.target = nullptr;
            }
        }
        if (slot.state == SlotClearedImage && slot.target == nullptr) {
            slot.target = newClearedNodeImage(handle, &e->params->head);
        }
    }
    planNode(job, e, n);
    nodeSetRemove(&job->neededNodes, n);
}

void finishInputs(RenderJob* job, NodeEvaluation* e) {
    Handle* handle = job->handle;
    BlockPool* pool = &handle->context->imageRecordPool;
    GraphNodeState* state = &handle->nodeStates[e->node];
    state->recomputeCost = 0;
    for (InputSlot& slot : e->inputs) {
        if (slot.state == SlotInline) {
            auto* nested = static_cast<NodeEvaluation*>(slot.target);
            finishInputs(job, nested);
            releaseImageBuffer(pool, handle, nested->resultImage);
            nested->resultImage = nullptr;
            state->recomputeCost = saturatingAdd(state->recomputeCost, handle->nodeStates[slot.node].recomputeCost);
        } else if (slot.state == SlotClearedImage) {
            releaseImageBuffer(pool, handle, static_cast<ImageBuffer*>(slot.target));
            slot.target = nullptr;
        }
    }
    uint32_t count = 0;
    const uint32_t* inputs = effectivePredecessors(job, e->node, &count);
    for (uint32_t k = 0; k < count; ++k) {
        GraphNodeState* producer = &handle->nodeStates[inputs[k]];
        if ((producer->stateBits & kNodeInProgress) == 0) continue;
        producer->stateBits &= uint16_t(~kNodeInProgress);
        state->recomputeCost = saturatingAdd(state->recomputeCost, producer->recomputeCost);
        if (isNodeStillNeeded(job, inputs[k]) == nullptr) releaseNodeOutput(handle, producer);
    }
}

uint32_t planNode(RenderJob* job, NodeEvaluation* e, uint64_t n) {
    Handle* handle = job->handle;
    Context* context = handle->context;
    const NodeParams& p = *e->params;
    ImageBuffer* image = nullptr;
    if (e->noPlanner == 0) {
        const uint8_t kind = p.head.kind;
        const bool program = kind == KindParameterProgramGray || kind == KindParameterProgramColor;
        if (program && p.parameterProgram.valueCount != 0) {
            evaluateValueProgram(handle, e, handle->nodeStates[n].valueResults);
        } else if (NodePlanner planner = nodePlanner(kind)) {
            image = planner(context, handle, e);
        }
    }
    if (e->parent != nullptr) {
        // Read by the consumer, in the same kernel batch.
        e->resultImage = image;
        return 0;
    }
    GraphNodeState* state = &handle->nodeStates[n];
    if (state->image != nullptr && state->image != image) releaseNodeOutput(handle, state);
    state->image = image;
    flushKernelBatch(&context->kernelBatch, handle);  // the node's tasks start on the workers now
    return 0;
}

// Successors have higher indices, so the inline nodes reached from n are visited in ascending
// order with the job's walk bits as the frontier, each once.
bool isNeededThroughInline(RenderJob* job, uint64_t n) {
    const Handle* handle = job->handle;
    const GraphLayout& layout = graphLayout(handle);
    const GraphNodeState* states = handle->nodeStates;
    uint32_t* walk = job->walkBits;
    uint64_t ceiling = n + 1;
    auto visit = [&](uint64_t x) {
        const GraphNodeState* state = &states[x];
        for (uint32_t k = 0; k < state->successorCount; ++k) {
            const uint32_t s = state->successors[k];
            if (s <= x || !consumesNode(job, s, x)) continue;
            if (nodeSetTest(&job->neededNodes, s)) return true;
            if (isInlineGraphNode(layout, s)) {
                walk[s >> 5] |= uint32_t(1) << (s & 31);
                ceiling = std::max<uint64_t>(ceiling, uint64_t(s) + 1);
            }
        }
        return false;
    };
    bool found = visit(n);
    uint64_t from = n + 1;
    while (!found) {
        const uint64_t x = findNextSetBit(walk, from, ceiling);
        if (x == ceiling) break;
        walk[x >> 5] &= ~(uint32_t(1) << (x & 31));
        from = x + 1;
        found = visit(x);
    }
    if (found && from < ceiling) {
        // Only bits in [from, ceiling) can still be set: clear their words.
        std::memset(walk + (from >> 5), 0, (((ceiling - 1) >> 5) - (from >> 5) + 1) * sizeof(uint32_t));
    }
    return found;
}

RenderJob* isNodeStillNeeded(RenderJob* job, uint64_t n) {
    for (RenderJob* k = job; k != nullptr; k = k->next) {
        if ((k->flags & JobInputChange) != 0) {
            // The change invalidates the image before anyone else reads it.
            if (nodeSetTest(&k->neededNodes, n)) return nullptr;
            continue;
        }
        if (nodeSetTest(&k->outputNodes, n) || isNeededThroughInline(k, n)) return k;
    }
    return nullptr;
}

}  // namespace velnorath
