// The pattern program interpreter of pattern-scatter nodes, and its pre-pass.
//
// runPatternProgram walks a PatternProgram (graph/decoders/pattern_program_format.h) over a
// quadtree of cells of the unit pattern square. A Quadrant places at most one pattern in its cell
// and recurses into its four quarter cells; Conditional and Switch choose a child, Repeat runs its
// children a number of times. Every dynamic decision is made by the graph's code, which sees the
// cell: before each call of a node the interpreter writes the PatternCellState into
// ParameterValues words 8-13 and the seed into the frame's nodeWord, and after the call it reads
// the result words and nodeWord back.
//
// Placements and subtree hand-offs leave the interpreter through the run's PatternEmitter, a table
// of functions: the instance writer and scatter scheduler sit behind it, or a recorder in tests.
//
// The program must have passed checkPatternProgram (done for every graph at HandleInit): the
// interpreter and the pre-pass read node words and constant transforms without bounds tests and
// recurse once per nesting level (at most 255).
//
// Work is bounded per run: a quadtree of depth D places 4^D patterns and nested Repeats multiply
// counts of up to 2^32, so a run may visit at most kPatternVisitBudget nodes, and its emitter write
// at most kPatternRecordBudget instance records covering at most kPatternPixelBudget pixels. When
// any of the three is spent the run stops visiting, keeps what it placed and ends normally.
#pragma once

#include <atomic>
#include <cstdint>

#include "graph/decoders/node_record.h"
#include "runtime/allocator.h"
#include "runtime/worker_pool.h"

namespace velnorath {

// The 16 words that describe one placed pattern. The interpreter builds them in the result words
// of the worker's ParameterFrame (a code transform is simply the code's results). All f32 but
// word 14 before placement.
struct PatternTransform {
    uint32_t words[16];
};
static_assert(sizeof(PatternTransform) == sizeof(ParameterFrame::results));

enum PatternTransformWord : uint32_t {
    TransformColour = 0,            // 0-3 RGBA; word 3 is also the intensity of one-channel patterns
    TransformBoxExtent = 4,         // 4, 5: box size in cell sizes; a word 4 of +0.0 derives the box
    TransformPointOffset = 6,       // 6, 7: added to the centre for this pattern only
    TransformPatternScale = 8,      // 8, 9: pattern width and height in cell sizes
    TransformPatternRotation = 10,  // in turns
    TransformShapeParameter = 11,
    TransformCellCentre = 12,   // 12, 13: the interpreter adds the cell offset
    TransformImageIndex = 14,   // u32, read with ImageIndexFromCode; the cell size once placed
    TransformPlacedScale = 15,  // not read; 1.0 once placed
};

// colour (1, 1, 1, 1), boxExtent (1, 1), pointOffset 0, patternScale (1, 1), rotation 0, shape
// parameter 0, cellCentre 0, image index 0.
extern const PatternTransform kDefaultPatternTransform;

// True when patternScale x and y are both non-zero (bit patterns: a denormal passes, either sign
// of zero fails) and words 6 to 13 are all finite.
bool isPatternTransformFinite(const PatternTransform* transform);

// The state one call of the interpreter receives.
struct PatternCellState {
    float cellX;  // cell centre offset, added to transform words 12 and 13
    float cellY;
    float repeatCounter;             // iteration of the nearest enclosing Repeat
    float cellSize;                  // side of the cell, halved per quadrant level
    float levelFloat;                // quadrant level as a float
    uint32_t levelIndex;             // quadrant level
    uint32_t cellSeed;               // random seed of this call; all seed arithmetic is u32 with wrap-around
    float intensityFactor;           // applied to colour word 3 of patterns placed at this level
    EvaluationContext* evalContext;  // the worker's: code base, frame and ParameterValues
    uint64_t workerIndex;
};

// The InstanceBlockKind of a placement: a shape queue shape * 2 + blend bit (0-33), or an image
// input's mode queue.
inline constexpr uint32_t kImageKindBit = 0x80000000;
inline uint32_t shapeQueueKind(uint32_t shape, uint32_t blendBit) { return shape * 2 + blendBit; }
inline uint32_t imageQueueKind(uint32_t imageIndex, uint32_t mode) { return kImageKindBit | imageIndex << 4 | mode; }

struct PatternProgramRun;

// Where a run's placements go and how it hands subtrees to other workers. The hand-off entries
// are called only from levels below the run's splitLevel, so a run with splitLevel 0 may leave
// them null.
struct PatternEmitter {
    // The worker's block of the queue `kind`, or null when that queue has no buffer (the pre-pass
    // did not mark it, or its image source was refused): nothing is placed there.
    void* (*findBlock)(PatternProgramRun* run, uint32_t kind, uint64_t worker);
    // Writes one placed pattern into the block findBlock gave (transform words 14 and 15 hold the
    // cell size and 1.0); takes one takePatternRecord per instance record it writes and stops
    // writing when that fails. Called on the interpreting worker, which owns the block.
    void (*emitPatternInstances)(PatternProgramRun* run, const PatternTransform* transform, void* block, uint32_t kind,
                                 uint64_t worker);
    // Whether a worker may be idle, as the scheduler last saw it (read without a lock).
    bool (*workersIdle)(PatternProgramRun* run);
    // Reserves up to count idle workers; returns their bit set (bit w = worker w).
    uint64_t (*reserveWorkers)(PatternProgramRun* run, uint32_t count);
    // Runs the subtree at node with a copy of state (but its evalContext and workerIndex) on the
    // reserved worker, whose own evaluation context first gets this one's nodeWord, the word after
    // it and ParameterValues.
    void (*queueSubtree)(PatternProgramRun* run, const uint8_t* node, const PatternCellState* state, uint32_t worker);
};

inline constexpr uint64_t kPatternVisitBudget = uint64_t(1) << 26;
inline constexpr uint64_t kPatternRecordBudget = uint64_t(1) << 26;
// The pixels the records of one run may cover together (a record counts its box): 32 layers over
// the largest image, 16384 x 16384. Records alone do not bound the work: a huge box over a tiny
// wrap period makes copies that each cover the whole image.
inline constexpr uint64_t kPatternPixelBudget = uint64_t(1) << 33;

// Visits, records and pixels a worker may still spend without touching the shared counters: it
// draws them in small chunks, so workers do not contend on every node.
struct alignas(64) PatternWorkerAllowance {
    uint64_t visits;
    uint64_t records;
    uint64_t pixels;
};

struct PatternWorkBudget {
    std::atomic<uint64_t> visits;  // not yet drawn by any worker
    std::atomic<uint64_t> records;
    std::atomic<uint64_t> pixels;
    std::atomic<uint32_t> spent;  // 1 once any ran out: every worker stops visiting
    PatternWorkerAllowance workers[kMaxPoolWorkers];
};

// What the interpreter and its pre-pass read and mark. The caller (the pattern-scatter planner)
// fills the fields above the marks and clears the marks before scanPatternProgram.
struct PatternProgramRun {
    const PatternEmitter* emitter;
    const uint8_t* blobStart;  // program node offsets and constant transforms are from here
    Context* context;          // the pre-pass's memo is allocated through it
    void* owner;               // the emitter's own state
    float placementBounds[4];  // x0, y0, x1, y1: patterns whose point lies outside are not placed
    float levelDecay;          // factor of intensityFactor per quadrant level
    uint32_t splitLevel;       // subtrees are handed away only from levels below this one
    uint32_t colour;           // 1 for an RGBA node
    uint32_t imageInputCount;  // the node's image inputs
    // Marked by scanPatternProgram:
    uint64_t shapeQueueBits;    // bit q: shape queue q is used
    uint32_t* imageUsedModes;   // imageInputCount words: bit m = mode m is used with that static index
    uint32_t dynamicModes;      // modes used with an index from code
    uint32_t imageInputsInUse;  // image inputs the program can reach (every input with a dynamic index)
    uint32_t overBlended;       // an RGBA node places over-blended patterns: no subtree hand-off
    PatternWorkBudget budget;
};

// Fills a run with the emitter and the node's fixed facts: placement bounds the whole float
// range, levelDecay 1, splitLevel 0, the marks cleared and a full work budget.
void initPatternProgramRun(PatternProgramRun* run, const PatternEmitter* emitter, void* owner,
                           const EvaluationContext* graph, Context* context, uint32_t colour, uint32_t imageInputCount,
                           uint32_t* imageUsedModes);
// Refills the budget: kPatternVisitBudget, kPatternRecordBudget and kPatternPixelBudget, or the
// lowered limits a test set, drawn afresh by every worker.
void resetPatternWorkBudget(PatternWorkBudget* budget);
// Lowers the budget of every run reset afterwards (0 for any restores its default). For tests.
void setPatternWorkBudgetForTesting(uint64_t visits, uint64_t records, uint64_t pixels = 0);

// Whether the run's budget has run out.
inline bool patternBudgetSpent(const PatternProgramRun* run) {
    return run->budget.spent.load(std::memory_order_relaxed) != 0;
}
// The slow paths of the two takes below: refill the worker's empty record allowance, or its pixel
// allowance that holds fewer than `pixels`, from the shared counters, and take from it; false, and
// the run spent, when the counters cannot give enough.
bool drawPatternRecord(PatternProgramRun* run, uint64_t worker);
bool drawPatternPixels(PatternProgramRun* run, uint64_t worker, uint64_t pixels);
// Takes one instance record from the run's budget for worker; false once it is spent (the run
// then stops visiting).
inline bool takePatternRecord(PatternProgramRun* run, uint64_t worker) {
    if (patternBudgetSpent(run)) return false;
    uint64_t* pocket = &run->budget.workers[worker].records;
    if (*pocket == 0) return drawPatternRecord(run, worker);
    --*pocket;
    return true;
}
// Takes the pixels a record covers from the run's budget for worker; false, and the run spent,
// once fewer are left.
inline bool takePatternPixels(PatternProgramRun* run, uint64_t worker, uint64_t pixels) {
    uint64_t* pocket = &run->budget.workers[worker].pixels;
    if (*pocket < pixels) return drawPatternPixels(run, worker, pixels);
    *pocket -= pixels;
    return true;
}

// The pre-pass: depth = the largest number of Quadrant steps on a path below the node; blendFlags
// bit 0 = some Quadrant has the blend bit clear, bit 1 = some has it set.
struct ProgramSummary {
    uint32_t depth;
    uint32_t blendFlags;
};

// Fills the summary for the program at node and marks in the run what its Quadrants use: shape
// queues, image modes by static index, dynamic modes and the image inputs in use, and the
// over-blend flag. Each node is scanned once however many parents name it. False, with the marks
// incomplete, when its memo could not be allocated.
bool scanPatternProgram(const uint8_t* node, PatternProgramRun* run, ProgramSummary* summary);

// The root intensityFactor for the node's decayFactor d, its patternIntensity and the program's
// depth D: patternIntensity * f with f = 1/(D + 1) for d = 1, (1 - d)/(1 - d^(D + 1)) otherwise,
// and f = 1 for a d of 0 or NaN; so the levels' factors f, f d, ..., f d^D sum to patternIntensity.
float patternRootIntensity(float decayFactor, float patternIntensity, uint32_t depth);
// The run's levelDecay: decayFactor, or 1 when it is 0 or NaN.
float patternLevelDecay(float decayFactor);

// The root cell: centre (0.5, 0.5), size 1, level 0, repeat counter 0.
PatternCellState patternRootState(uint32_t rootSeed, float intensityFactor, EvaluationContext* evalContext,
                                  uint64_t workerIndex);

// Interprets the node and its subtree with state on the worker state names. The caller's state
// changes only in cellSeed (a Conditional or Switch takes the code's seed before it continues).
void runPatternProgram(const uint8_t* node, PatternProgramRun* run, PatternCellState* state);

}  // namespace velnorath
