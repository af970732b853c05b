// The pre-pass over a pattern program: its quadrant depth and blend kinds, and the queues its
// Quadrants place into. Every node is scanned once, whatever the number of paths that reach it: a
// program that shares nodes as a DAG (2^n paths through 2n nodes) costs its node count.
#include <algorithm>

#include "graph/decoders/pattern_node_memo.h"
#include "graph/decoders/pattern_program_format.h"
#include "graph/evaluation/pattern_program.h"

namespace velnorath {

namespace {

// Memo values: a scanned node's depth (bits 0-15) and blend flags (bits 16-17). A node found
// while it is still being scanned (which only a cycle could give, and the graph's check refuses)
// reads as 0, a leaf.
constexpr uint32_t kScanned = 0x80000000;
constexpr uint32_t kDepthMask = 0xFFFF;
constexpr uint32_t kFlagsShift = 16;
constexpr uint32_t kBlendClear = 1;
constexpr uint32_t kBlendSet = 2;

struct ScanWalk {
    PatternProgramRun* run;
    PatternNodeMemo memo;
    bool failed;  // the memo could not grow
};

// What a Quadrant marks in the run. PatternType 3 counts as a pattern for the over-blend test.
void markQuadrant(const uint8_t* node, PatternProgramRun* run) {
    const uint32_t blend = quadrantBlendBit(node);
    const PatternType type = patternTypeOf(node);
    if (type == PatternType::Shape) {
        run->shapeQueueBits |= uint64_t(1) << shapeQueueKind(programNodeByte3(node), blend);
    } else if (type == PatternType::Image) {
        const uint32_t mode = uint32_t(1) << imageSplatModeOf(node);
        if (imageIndexFromCode(node)) {
            run->dynamicModes |= mode;
            run->imageInputsInUse = run->imageInputCount;
        } else {
            const uint32_t index = programNodeByte3(node);
            if (index < run->imageInputCount) {
                if (run->imageUsedModes != nullptr) run->imageUsedModes[index] |= mode;
                run->imageInputsInUse = std::max(run->imageInputsInUse, index + 1);
            }
        }
    }
    if (run->colour != 0 && blend != 0 && type != PatternType::None) run->overBlended = 1;
}

// The node's depth | flags << kFlagsShift.
uint32_t scanNode(ScanWalk* walk, uint32_t offset, uint32_t nesting) {
    bool inserted = false;
    uint32_t* slot = findPatternNodeMemo(&walk->memo, offset, &inserted);
    if (slot == nullptr) {
        walk->failed = true;
        return 0;
    }
    if (!inserted) return *slot & ~kScanned;
    if (nesting > kMaxPatternNesting) return 0;

    const uint8_t* node = walk->run->blobStart + offset;
    uint32_t flags = 0;
    uint32_t step = 0;  // a Quadrant's children lie one quadrant level deeper
    if (programNodeKind(node) == PatternProgramNodeKind::Quadrant) {
        flags = quadrantBlendBit(node) != 0 ? kBlendSet : kBlendClear;
        markQuadrant(node, walk->run);
        step = 1;
    }
    const ProgramChildWords children = programChildWords(node);
    uint32_t depth = 0;
    for (uint32_t k = 0; k < children.count; ++k) {
        const uint32_t child = programWord(node, children.first + k);
        if (child == 0) continue;
        const uint32_t value = scanNode(walk, child, nesting + 1);
        depth = std::max(depth, (value & kDepthMask) + step);
        flags |= value >> kFlagsShift;
    }
    const uint32_t value = depth | flags << kFlagsShift;
    *findPatternNodeMemo(&walk->memo, offset, &inserted) = kScanned | value;  // present: no insertion
    return value;
}

}  // namespace

bool scanPatternProgram(const uint8_t* node, PatternProgramRun* run, ProgramSummary* summary) {
    ScanWalk walk{run, {}, false};
    initPatternNodeMemo(&walk.memo, run->context);
    const uint32_t value = scanNode(&walk, uint32_t(node - run->blobStart), 0);
    releasePatternNodeMemo(&walk.memo);
    summary->depth = value & kDepthMask;
    summary->blendFlags = value >> kFlagsShift;
    return !walk.failed;
}

}  // namespace velnorath
