// The pattern program interpreter: node entry, the four node kinds, the seeds of child cells and
// Repeat passes, the subtree hand-off and the work budget.
#include "graph/evaluation/pattern_program.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "graph/decoders/pattern_program_format.h"
#include "image/simd.h"

namespace velnorath {

namespace {

// ParameterValues words the interpreter writes before each node's code runs.
enum CellValueWord : uint32_t {
    ValueCellX = 8,
    ValueCellY = 9,
    ValueRepeatCounter = 10,
    ValueCellSize = 11,
    ValueLevelFloat = 12,
    ValueLevelIndex = 13,  // u32
};

// Seeds of the four child cells of a Quadrant, by the children's level modulo 16: each quarter
// in turn, also one without a child, steps seed = seed * m + a.
struct SeedStep {
    uint32_t multiplier;
    uint32_t addend;
};
constexpr SeedStep kChildSeedTable[16] = {
    {1675393560u, 52571u}, {1075433238u, 52627u}, {1683268614u, 52673u}, {2131995753u, 52711u},
    {1554115554u, 52747u}, {1965537969u, 52807u}, {1791398085u, 52859u}, {1557985959u, 52249u},
    {1967773755u, 52289u}, {1631296680u, 52321u}, {2051013963u, 52379u}, {1447497129u, 52453u},
    {1781943330u, 52511u}, {1517746329u, 52543u}, {2083801278u, 52189u}, {1655692410u, 51929u},
};
// The step before each pass of a Repeat.
constexpr SeedStep kRepeatSeedStep = {1501704889u, 14533u};

constexpr uint32_t kShapeKeepsNegativeParameter[2] = {15, 16};  // OffsetRampU and Dome
constexpr uint32_t kPlacedEvenWithoutIntensity = 15;            // byte 3 that places at colour word 3 = 0

// Visits and records a worker draws from the shared counters at a time, and the least pixels.
constexpr uint64_t kAllowanceChunk = 1024;
constexpr uint64_t kPixelAllowanceChunk = uint64_t(1) << 20;

std::atomic<uint64_t> gVisitLimit{0};  // 0: kPatternVisitBudget
std::atomic<uint64_t> gRecordLimit{0};
std::atomic<uint64_t> gPixelLimit{0};

uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }
float floatOf(uint32_t w) { return std::bit_cast<float>(w); }
float word(const PatternTransform* t, uint32_t k) { return floatOf(t->words[k]); }
void setWord(PatternTransform* t, uint32_t k, float v) { t->words[k] = bitsOf(v); }

uint32_t stepSeed(uint32_t seed, SeedStep step) { return seed * step.multiplier + step.addend; }

// Refills pocket from pool; false, and the run marked spent, when the pool is empty.
bool drawAllowance(PatternWorkBudget* budget, std::atomic<uint64_t>* pool, uint64_t* pocket) {
    uint64_t left = pool->load(std::memory_order_relaxed);
    for (;;) {
        if (left == 0) {
            budget->spent.store(1, std::memory_order_relaxed);
            return false;
        }
        const uint64_t take = std::min(left, kAllowanceChunk);
        if (pool->compare_exchange_weak(left, left - take, std::memory_order_relaxed)) {
            *pocket = take;
            return true;
        }
    }
}

bool takeVisit(PatternProgramRun* run, uint64_t worker) {
    if (patternBudgetSpent(run)) return false;
    uint64_t* pocket = &run->budget.workers[worker].visits;
    if (*pocket == 0 && !drawAllowance(&run->budget, &run->budget.visits, pocket)) return false;
    --*pocket;
    return true;
}

const uint8_t* programNodeAt(const PatternProgramRun* run, uint32_t offset) { return run->blobStart + offset; }

// What the graph's code sees of the cell.
void enterNode(const PatternCellState* s) {
    ParameterFrame* frame = &s->evalContext->frame;
    uint32_t* values = frame->values;
    values[ValueCellX] = bitsOf(s->cellX);
    values[ValueCellY] = bitsOf(s->cellY);
    values[ValueRepeatCounter] = bitsOf(s->repeatCounter);
    values[ValueCellSize] = bitsOf(s->cellSize);
    values[ValueLevelFloat] = bitsOf(s->levelFloat);
    values[ValueLevelIndex] = s->levelIndex;
    frame->nodeWord = s->cellSeed;
}

// The queue a Quadrant places into, or false when it places nothing (PatternType None or 3, or an
// image index from code with no image input to clamp it to). A negative shape parameter becomes
// 0 for every shape but OffsetRampU and Dome, which add p as it is.
bool placementKind(const uint8_t* node, const PatternProgramRun* run, PatternTransform* t, uint32_t* kind) {
    switch (patternTypeOf(node)) {
        case PatternType::Shape: {
            const uint32_t shape = programNodeByte3(node);
            if (word(t, TransformShapeParameter) < 0.0f && shape != kShapeKeepsNegativeParameter[0] &&
                shape != kShapeKeepsNegativeParameter[1]) {
                t->words[TransformShapeParameter] = 0;
            }
            *kind = shapeQueueKind(shape, quadrantBlendBit(node));
            return true;
        }
        case PatternType::Image: {
            uint32_t index = programNodeByte3(node);
            if (imageIndexFromCode(node)) {
                // NOTE: with no image input, count - 1 would wrap to 0xFFFFFFFF.
                if (run->imageInputsInUse == 0) return false;
                index = std::min(t->words[TransformImageIndex], run->imageInputsInUse - 1);
            }
            *kind = imageQueueKind(index, imageSplatModeOf(node));
            return true;
        }
        default:
            return false;
    }
}

// Places the Quadrant's pattern when every test passes: its queue has a block, the transform is
// finite, colour word 3 is non-zero (NaN counts as zero) or byte 3 is 15, and the pattern point
// lies in the placement bounds.
void placePattern(const uint8_t* node, PatternProgramRun* run, const PatternCellState* s, PatternTransform* t) {
    uint32_t kind = 0;
    if (!placementKind(node, run, t, &kind)) return;
    void* block = run->emitter->findBlock(run, kind, s->workerIndex);
    if (block == nullptr || !isPatternTransformFinite(t)) return;
    const float intensity = word(t, TransformColour + 3);
    if (!(intensity < 0.0f || intensity > 0.0f) && programNodeByte3(node) != kPlacedEvenWithoutIntensity) return;
    const float x = word(t, TransformPointOffset) + word(t, TransformCellCentre);
    const float y = word(t, TransformPointOffset + 1) + word(t, TransformCellCentre + 1);
    const float* bounds = run->placementBounds;
    if (!(x - bounds[0] >= 0.0f && y - bounds[1] >= 0.0f && x - bounds[2] < 0.0f && y - bounds[3] < 0.0f)) return;
    setWord(t, TransformColour + 3, intensity * s->intensityFactor);
    setWord(t, TransformImageIndex, s->cellSize);
    setWord(t, TransformPlacedScale, 1.0f);
    run->emitter->emitPatternInstances(run, t, block, kind, s->workerIndex);
}

void runNode(const uint8_t* node, PatternProgramRun* run, PatternCellState* state);

// Later quarters with a child, for the hand-off: with a shared child every later quarter has one.
uint32_t laterChildren(const uint8_t* node, uint32_t quarter) {
    if (sharedChild(node)) return 3 - quarter;
    uint32_t n = 0;
    for (uint32_t j = quarter + 1; j < 4; ++j) n += programWord(node, 2 + j) != 0 ? 1 : 0;
    return n;
}

void runQuadrant(const uint8_t* node, PatternProgramRun* run, const PatternCellState* s) {
    EvaluationContext* c = s->evalContext;
    auto* t = reinterpret_cast<PatternTransform*>(c->frame.results);
    switch (transformSourceOf(node)) {
        case TransformSource::DefaultTransform:
            std::memcpy(t->words, kDefaultPatternTransform.words, sizeof(t->words));
            break;
        case TransformSource::ConstantTransform:
            std::memcpy(t->words, programNodeAt(run, programWord(node, 1)), sizeof(t->words));
            break;
        case TransformSource::CodeTransform:
            callParameterCode(programWord(node, 1), c);
            break;
    }
    const float centreX = word(t, TransformCellCentre) + s->cellX;
    const float centreY = word(t, TransformCellCentre + 1) + s->cellY;
    setWord(t, TransformCellCentre, centreX);
    setWord(t, TransformCellCentre + 1, centreY);
    uint32_t seed = c->frame.nodeWord;  // as the transform's code left it
    placePattern(node, run, s, t);

    // The children, also when nothing was placed; the result words are the children's from here.
    const bool shared = sharedChild(node);
    const uint32_t anyChild =
        shared ? programWord(node, 2)
               : programWord(node, 2) | programWord(node, 3) | programWord(node, 4) | programWord(node, 5);
    if (anyChild == 0) return;  // no child: the quarters' seeds are never seen
    const float half = s->cellSize * 0.5f;
    const float quarter = half * 0.5f;
    const SeedStep step = kChildSeedTable[(s->levelIndex + 1) & 15];
    uint64_t reserved = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        seed = stepSeed(seed, step);
        const uint32_t child = programWord(node, shared ? 2 : 2 + i);
        if (child == 0) continue;
        PatternCellState cell{};
        cell.cellX = (i & 1) == 0 ? centreX - quarter : centreX + quarter;
        cell.cellY = (i & 2) == 0 ? centreY - quarter : centreY + quarter;
        cell.repeatCounter = s->repeatCounter;
        cell.cellSize = half;
        cell.levelFloat = s->levelFloat + 1.0f;
        cell.levelIndex = s->levelIndex + 1;
        cell.cellSeed = seed;
        cell.intensityFactor = s->intensityFactor * run->levelDecay;
        cell.evalContext = s->evalContext;
        cell.workerIndex = s->workerIndex;

        // The first child that may be split reserves idle workers for its later siblings and is
        // itself handed away; a reserved worker serves the next quarter with a child.
        if (reserved == 0 && i < 3 && s->levelIndex < run->splitLevel && !patternBudgetSpent(run) &&
            run->emitter->workersIdle(run)) {
            const uint32_t candidates = laterChildren(node, i);
            if (candidates != 0) reserved = run->emitter->reserveWorkers(run, candidates);
        }
        if (reserved != 0) {
            const uint32_t worker = 63 - uint32_t(std::countl_zero(reserved));
            reserved &= ~(uint64_t(1) << worker);
            run->emitter->queueSubtree(run, programNodeAt(run, child), &cell, worker);
        } else {
            runNode(programNodeAt(run, child), run, &cell);
        }
    }
}

void runRepeat(const uint8_t* node, PatternProgramRun* run, const PatternCellState* s) {
    PatternCellState local = *s;
    EvaluationContext* c = s->evalContext;
    uint32_t count = programNodeByte3(node);
    if (countFromCode(node)) {
        float f = floatOf(callParameterCode(programWord(node, 3), c)[0]);
        if (!(f >= 0.0f) || f == INFINITY) f = 0.0f;            // negative, infinite and NaN counts
        count = uint32_t(uint64_t(truncateToInt64(f + 0.5f)));  // modulo 2^32
    }
    uint32_t seed = c->frame.nodeWord;
    const uint32_t once = programWord(node, 1);
    if (once != 0) runNode(programNodeAt(run, once), run, &local);
    const uint32_t each = programWord(node, 2);
    if (each == 0 || count == 0) return;
    local.repeatCounter = 0.0f;
    for (uint32_t pass = 0; pass < count && !patternBudgetSpent(run); ++pass) {
        seed = stepSeed(seed, kRepeatSeedStep);
        local.cellSeed = seed;
        runNode(programNodeAt(run, each), run, &local);
        local.repeatCounter += 1.0f;
    }
}

// One node; a Conditional or Switch continues with its chosen child in this same call.
void runNode(const uint8_t* node, PatternProgramRun* run, PatternCellState* state) {
    for (;;) {
        if (!takeVisit(run, state->workerIndex)) return;
        enterNode(state);
        EvaluationContext* c = state->evalContext;
        uint32_t next = 0;
        switch (programNodeKind(node)) {
            case PatternProgramNodeKind::Quadrant:
                runQuadrant(node, run, state);
                return;
            case PatternProgramNodeKind::Conditional: {
                // The result word as a u32: -0.0 is true.
                const uint32_t condition = callParameterCode(programWord(node, 3), c)[0];
                next = programWord(node, condition != 0 ? 2 : 1);
                break;
            }
            case PatternProgramNodeKind::Switch: {
                const uint32_t count = programNodeByte3(node);
                if (count == 0) return;
                // trunc(r + 0.5) in 64 bits, its low word unsigned: NaN and infinities give child
                // 0, -1.5 or less the last child.
                const float selector = floatOf(callParameterCode(programWord(node, 1), c)[0]);
                const uint32_t index = uint32_t(uint64_t(truncateToInt64(selector + 0.5f)));
                next = programWord(node, 2 + std::min(index, count - 1));
                break;
            }
            case PatternProgramNodeKind::Repeat:
                runRepeat(node, run, state);
                return;
            default:  // kinds 4-7: leaves
                return;
        }
        if (next == 0) return;
        state->cellSeed = c->frame.nodeWord;
        node = programNodeAt(run, next);
    }
}

}  // namespace

constexpr PatternTransform kDefaultPatternTransform = {{
    0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000,  // colour
    0x3F800000, 0x3F800000,                          // boxExtent
    0, 0,                                            // pointOffset
    0x3F800000, 0x3F800000,                          // patternScale
    0, 0,                                            // patternRotation, shapeParameter
    0, 0,                                            // cellCentre
    0, 0,                                            // imageIndex, word 15
}};

bool isPatternTransformFinite(const PatternTransform* transform) {
    constexpr uint32_t kMagnitude = 0x7FFFFFFF;
    constexpr uint32_t kExponent = 0x7F800000;
    constexpr uint32_t kExponentLowBit = 0x00800000;
    if ((transform->words[TransformPatternScale] & kMagnitude) == 0 ||
        (transform->words[TransformPatternScale + 1] & kMagnitude) == 0) {
        return false;
    }
    // An all-ones exponent carries into bit 31 when its lowest bit is added: one test for the eight
    // words, without a branch per word.
    uint32_t carries = 0;
    for (uint32_t k = TransformPointOffset; k <= TransformCellCentre + 1; ++k) {
        carries |= (transform->words[k] & kExponent) + kExponentLowBit;
    }
    return (carries & 0x80000000u) == 0;
}

void initPatternProgramRun(PatternProgramRun* run, const PatternEmitter* emitter, void* owner,
                           const EvaluationContext* graph, Context* context, uint32_t colour, uint32_t imageInputCount,
                           uint32_t* imageUsedModes) {
    run->emitter = emitter;
    run->blobStart = graph->layout.blobStart;
    run->context = context;
    run->owner = owner;
    run->placementBounds[0] = run->placementBounds[1] = -3.4028235e38f;
    run->placementBounds[2] = run->placementBounds[3] = 3.4028235e38f;
    run->levelDecay = 1.0f;
    run->splitLevel = 0;
    run->colour = colour;
    run->imageInputCount = imageInputCount;
    run->shapeQueueBits = 0;
    run->imageUsedModes = imageUsedModes;
    if (imageUsedModes != nullptr) std::memset(imageUsedModes, 0, sizeof(uint32_t) * uint64_t(imageInputCount));
    run->dynamicModes = 0;
    run->imageInputsInUse = 0;
    run->overBlended = 0;
    resetPatternWorkBudget(&run->budget);
}

void resetPatternWorkBudget(PatternWorkBudget* budget) {
    const uint64_t visits = gVisitLimit.load(std::memory_order_relaxed);
    const uint64_t records = gRecordLimit.load(std::memory_order_relaxed);
    budget->visits.store(visits != 0 ? visits : kPatternVisitBudget, std::memory_order_relaxed);
    budget->records.store(records != 0 ? records : kPatternRecordBudget, std::memory_order_relaxed);
    const uint64_t pixels = gPixelLimit.load(std::memory_order_relaxed);
    budget->pixels.store(pixels != 0 ? pixels : kPatternPixelBudget, std::memory_order_relaxed);
    budget->spent.store(0, std::memory_order_relaxed);
    for (PatternWorkerAllowance& w : budget->workers) w = PatternWorkerAllowance{0, 0, 0};
}

void setPatternWorkBudgetForTesting(uint64_t visits, uint64_t records, uint64_t pixels) {
    gVisitLimit.store(visits, std::memory_order_relaxed);
    gRecordLimit.store(records, std::memory_order_relaxed);
    gPixelLimit.store(pixels, std::memory_order_relaxed);
}

bool drawPatternRecord(PatternProgramRun* run, uint64_t worker) {
    uint64_t* pocket = &run->budget.workers[worker].records;
    if (!drawAllowance(&run->budget, &run->budget.records, pocket)) return false;
    --*pocket;
    return true;
}

bool drawPatternPixels(PatternProgramRun* run, uint64_t worker, uint64_t pixels) {
    PatternWorkBudget* budget = &run->budget;
    uint64_t* pocket = &budget->workers[worker].pixels;
    // Draw what is missing, in chunks of at least kPixelAllowanceChunk.
    const uint64_t missing = pixels - *pocket;
    uint64_t left = budget->pixels.load(std::memory_order_relaxed);
    for (;;) {
        if (left < missing) {
            budget->spent.store(1, std::memory_order_relaxed);
            return false;
        }
        const uint64_t take = std::min(left, std::max(missing, kPixelAllowanceChunk));
        if (budget->pixels.compare_exchange_weak(left, left - take, std::memory_order_relaxed)) {
            *pocket += take;
            break;
        }
    }
    *pocket -= pixels;
    return true;
}

float patternRootIntensity(float decayFactor, float patternIntensity, uint32_t depth) {
    float f = 1.0f;
    if (decayFactor == 1.0f) {
        f = 1.0f / float(depth + 1);
    } else if (decayFactor == decayFactor && decayFactor != 0.0f) {
        f = (1.0f - decayFactor) / (1.0f - powf(decayFactor, float(depth + 1)));
    }
    return patternIntensity * f;
}

float patternLevelDecay(float decayFactor) {
    return decayFactor == decayFactor && decayFactor != 0.0f ? decayFactor : 1.0f;
}

PatternCellState patternRootState(uint32_t rootSeed, float intensityFactor, EvaluationContext* evalContext,
                                  uint64_t workerIndex) {
    PatternCellState s{};
    s.cellX = 0.5f;
    s.cellY = 0.5f;
    s.repeatCounter = 0.0f;
    s.cellSize = 1.0f;
    s.levelFloat = 0.0f;
    s.levelIndex = 0;
    s.cellSeed = rootSeed;
    s.intensityFactor = intensityFactor;
    s.evalContext = evalContext;
    s.workerIndex = workerIndex;
    return s;
}

void runPatternProgram(const uint8_t* node, PatternProgramRun* run, PatternCellState* state) {
    runNode(node, run, state);
}

}  // namespace velnorath
