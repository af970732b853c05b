// The pattern program interpreter and its pre-pass, through the real call path: the graph's code
// entries jump to C++ functions declared ms_abi, so test logic computes transforms, conditions,
// selectors and counts from the cell words and the seed the interpreter writes before each call.
// A reference walker written here from the program format walks the same programs with the same
// functions; the placements (all 16 words, the queue and the worker) are compared word for word.
#include "graph/evaluation/pattern_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "graph/decoders/parameter_code.h"
#include "graph/decoders/pattern_node_memo.h"
#include "graph/decoders/pattern_program_check.h"
#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/pattern_program_writer.h"
#include "support/loaded_graph.h"

namespace velnorath {
namespace {

using tools::PatternProgramWriter;
using tools::ProgramWord;
using tools::QuadrantFields;
using Words = std::array<uint32_t, 16>;

// Tests compare float words by bit pattern, because a float comparison would call NaN unequal to
// itself and -0.0 equal to +0.0.
uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
float fl(uint32_t w) { return std::bit_cast<float>(w); }

// As default placement bounds, -kFloatMax to kFloatMax lets any ordinary finite point through, so
// a test that sets no bounds sees every pattern that passes the other tests.
constexpr float kFloatMax = std::numeric_limits<float>::max();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The default transform, from the format: colour 1, box 1, offset 0, scale 1, the rest 0.
constexpr Words kDefaultWords = {0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0x3F800000, 0, 0,
                                 0x3F800000, 0x3F800000, 0,          0,          0,          0,          0, 0};

// Seeds of child cells by the children's level modulo 16, and of Repeat passes.
constexpr uint32_t kSeedMultiplier[16] = {1675393560u, 1075433238u, 1683268614u, 2131995753u, 1554115554u, 1965537969u,
                                          1791398085u, 1557985959u, 1967773755u, 1631296680u, 2051013963u, 1447497129u,
                                          1781943330u, 1517746329u, 2083801278u, 1655692410u};
// Both tables are indexed by the level of the child, not of its parent: the root's children use
// entry 1, and a child at level 16 uses entry 0 again.
constexpr uint32_t kSeedAddend[16] = {52571u, 52627u, 52673u, 52711u, 52747u, 52807u, 52859u, 52249u,
                                      52289u, 52321u, 52379u, 52453u, 52511u, 52543u, 52189u, 51929u};
// The arithmetic wraps modulo 2^32. For seed 5 and child level 1: 5 * 1075433238 + 52627 =
// 5377218817, which wraps to 1082251521.
uint32_t childSeed(uint32_t seed, uint32_t childLevel) {
    return seed * kSeedMultiplier[childLevel & 15] + kSeedAddend[childLevel & 15];
}
// One multiplier and addend serve every pass, whatever the level. From seed 7 the first pass gets
// 7 * 1501704889 + 14533 modulo 2^32 = 1922014164.
uint32_t repeatSeed(uint32_t seed) { return seed * 1501704889u + 14533u; }

// trunc(v) as a signed 64-bit integer; NaN and values outside the range give INT64_MIN.
int64_t trunc64(float v) {
    // The range test is negated so that NaN, for which every comparison is false, also lands here.
    // Casting such a value to int64_t would be undefined in C++. INT64_MIN has a low word of 0, so
    // callers that keep only the low 32 bits see 0.
    if (!(v >= -9223372036854775808.0f && v < 9223372036854775808.0f)) return std::numeric_limits<int64_t>::min();
    return int64_t(v);
}

// ---- Code entries that run C++ ----

// ParameterValues words 8-13 as the code reads them.
struct CellWords {
    // level is a float and levelIndex an integer holding the same depth; stubs can use either
    // form.
    float x, y, repeat, size, level;
    uint32_t levelIndex;
};
using StubFunction = std::function<void(const CellWords& cell, uint32_t* seed, uint32_t* results)>;

// The functions live in a global because stubEntry is a plain function that receives only a
// number. Its tag is the index into this vector.
std::vector<StubFunction> gStubs;
// Counts calls made through the graph's code only. The reference walker calls gStubs directly, so
// its walks do not disturb the counts that tests check.
std::vector<uint64_t> gStubCalls;

// Every code entry leads to this one function, and tag tells the entries apart. The cell is read
// from the values, while the seed and the results are passed on as pointers into the frame, so a
// stub's writes land where the interpreter reads them.
__attribute__((ms_abi)) void stubEntry(const void*, ParameterFrame* frame, uint64_t tag) {
    const uint32_t* v = frame->values;
    const CellWords cell{fl(v[8]), fl(v[9]), fl(v[10]), fl(v[11]), fl(v[12]), v[13]};
    ++gStubCalls[tag];
    gStubs[tag](cell, &frame->nodeWord, frame->results);
}

// A transform stub: the default words, then edit.
StubFunction transformStub(std::function<void(const CellWords&, uint32_t*, Words&)> edit) {
    // edit is captured by value, since the stub stays in gStubs after the test's temporaries are
    // gone. All 16 words are rebuilt on each call, so nothing from an earlier result remains in
    // them.
    return [edit](const CellWords& cell, uint32_t* seed, uint32_t* results) {
        Words w = kDefaultWords;
        edit(cell, seed, w);
        std::copy(w.begin(), w.end(), results);
    };
}
// A transform that records the seed in colour word 0, the level in word 1 and the repeat counter
// in word 2 (colour words 0-2 are never tested), leaving the rest default.
StubFunction recordingTransform() {
    return transformStub([](const CellWords& cell, uint32_t* seed, Words& w) {
        w[0] = *seed;
        w[1] = cell.levelIndex;
        w[2] = bits(cell.repeat);
    });
}
// Only result word 0 is written; the other words keep what the last code left there. Without
// seedAfter the seed passes through unchanged.
StubFunction resultStub(uint32_t word0, std::optional<uint32_t> seedAfter = {}) {
    return [word0, seedAfter](const CellWords&, uint32_t* seed, uint32_t* results) {
        results[0] = word0;
        if (seedAfter) *seed = *seedAfter;
    };
}

// A graph holding a program and code entries bound to stubs, loaded as HandleInit loads it.
class ProgramFixture {
public:
    ProgramFixture() {
        // Clearing restarts the tags at 0, so the first stub a fixture registers is gStubCalls[0].
        // It also means that only the newest fixture's entries may run, since older ones would
        // index the new vectors.
        gStubs.clear();
        gStubCalls.clear();
        code_.empty();  // the graph always has code
    }
    // A code entry that runs f.
    uint32_t stub(StubFunction f) {
        gStubs.push_back(std::move(f));
        gStubCalls.push_back(0);
        // The function must be pushed before this line, because the tag built into the entry is
        // the index of the last element.
        const uint32_t entry = code_.jumpToHost(reinterpret_cast<const void*>(&stubEntry), gStubs.size() - 1);
        // The walker sees only the entry number stored in a node, and this map takes it back to
        // the stub.
        stubOf_[entry] = gStubs.size() - 1;
        return entry;
    }
    ProgramWord ref(uint32_t item) const { return PatternProgramWriter::ref(item); }

    // Builds the graph with the program in a resource; every test program must pass the check.
    void load() {
        // Everything must be registered before this runs: the code is taken from code_ and the
        // program is written into the blob here, so stubs and nodes added later are not in the
        // loaded graph.
        tools::GraphBuilder b;
        b.addNode(tools::encodeUniformColorNode({}));
        // The resource only reserves zeroed room. The program is written after the build, because
        // the resource's offset comes from the finished blob.
        const uint32_t resource = b.addResource(tools::Bytes(program.size() + 4, 0));
        b.setCode(code_.code());
        tools::GraphBlob blob = b.build();
        program.placeInBlob(blob, blob.resourceOffset(resource));
        graph_ = std::make_unique<test::LoadedGraph>(std::move(blob));
    }
    void expectValid(uint32_t root, uint32_t imageInputs) {
        // A fresh memo for each check keeps nodes visited under one root or input count from
        // counting as visited under another.
        PatternNodeMemo memo;
        initPatternNodeMemo(&memo, test::walkContext());
        EXPECT_EQ(checkPatternProgram(evaluation(), node(root), imageInputs, &memo), VelnorathSuccess);
        releasePatternNodeMemo(&memo);
    }
    // Needs load() first: the graph pointer is null before it, and the program has not been placed
    // in a blob yet.
    const uint8_t* node(uint32_t item) const { return graph_->blob().data() + program.blobOffset(item); }
    EvaluationContext* evaluation() { return &graph_->context; }
    uint32_t* values() { return graph_->values(); }
    const std::map<uint32_t, size_t>& stubOf() const { return stubOf_; }

    PatternProgramWriter program;

private:
    tools::CodeEmitter code_;
    std::map<uint32_t, size_t> stubOf_;
    std::unique_ptr<test::LoadedGraph> graph_;
};

// ---- The recording emitter, with a scheduler stand-in for the hand-off ----

struct Placement {
    Words words;
    uint32_t kind;
    uint64_t worker;
    // The defaulted comparison gives the equality that the vector comparisons use and the order
    // that std::sort needs. Words compare as integers, so equal NaN patterns count as equal.
    auto operator<=>(const Placement&) const = default;
};

// One Recorder serves one interpret call at a time: it owns the run, receives the placements
// through the emitter callbacks and plays the scheduler. Placements are appended and never cleared
// here, so each run in the tests takes a new Recorder.
struct Recorder {
    PatternProgramRun run{};
    // One word per image input, with a bit for each mode in which a program node names that input
    // by a fixed index.
    std::vector<uint32_t> usedModes;
    std::vector<Placement> placements;
    std::set<uint32_t> refused;  // queues without a buffer
    uint32_t recordsPerPlacement = 1;

    // Workers 1 .. workers - 1 may take subtrees; a queued subtree runs after the root, on an
    // evaluation context of its worker that gets the parent's nodeWord and values, as the
    // scheduler hands them over.
    uint32_t workers = 1;
    // Bit w is set while worker w is free. Bit 0 stays clear, because worker 0 is the one that
    // runs the root.
    uint64_t idle = 0;
    // The state, the seed word and the values are all copies. The parent goes on to its other
    // children before the subtree runs and overwrites its own frame meanwhile.
    struct Queued {
        const uint8_t* node;
        PatternCellState state;
        uint32_t worker;
        uint32_t nodeWord;
        std::vector<uint32_t> values;
    };
    std::deque<Queued> queued;
    // The log of hand-offs in order. It is kept apart from queued, which is empty again by the
    // time a test looks.
    std::vector<std::pair<const uint8_t*, uint32_t>> handOffs;
};

// The cast holds only for runs whose owner was given to initPatternProgramRun as a Recorder, as
// interpret does.
Recorder* recorderOf(PatternProgramRun* run) { return static_cast<Recorder*>(run->owner); }

// Null means that the queue has no buffer. Otherwise the address of placements serves as a token
// that recorderEmit can recognise, not as memory to write through.
void* recorderFindBlock(PatternProgramRun* run, uint32_t kind, uint64_t) {
    Recorder* r = recorderOf(run);
    return r->refused.count(kind) != 0 ? nullptr : &r->placements;
}
void recorderEmit(PatternProgramRun* run, const PatternTransform* t, void* block, uint32_t kind, uint64_t worker) {
    Recorder* r = recorderOf(run);
    // Checks that the block found for this pattern is the one handed to the emitter.
    EXPECT_EQ(block, &r->placements);
    for (uint32_t i = 0; i < r->recordsPerPlacement; ++i) {
        // A record is taken from the budget before it is stored. When none is left the function
        // returns at once, so what was stored earlier stays and nothing is stored beyond the
        // limit.
        if (!takePatternRecord(run, worker)) return;
        Placement p{};
        std::copy(std::begin(t->words), std::end(t->words), p.words.begin());
        p.kind = kind;
        p.worker = worker;
        r->placements.push_back(p);
    }
}
bool recorderIdle(PatternProgramRun* run) { return recorderOf(run)->idle != 0; }
// Takes up to count idle workers, highest number first, and returns them as a bit mask, which may
// hold fewer than were asked for. With idle 0b1110 and count 2 it returns 0b1100 and leaves
// 0b0010.
uint64_t recorderReserve(PatternProgramRun* run, uint32_t count) {
    Recorder* r = recorderOf(run);
    uint64_t reserved = 0;
    for (uint32_t n = 0; n < count && r->idle != 0; ++n) {
        // For idle 0b1110 there are 60 leading zeros, so w is 3. The loop condition keeps idle
        // non-zero; with zero the count would be 64 and the shift below would be invalid.
        const uint64_t w = 63 - uint64_t(std::countl_zero(r->idle));
        r->idle &= ~(uint64_t(1) << w);
        reserved |= uint64_t(1) << w;
    }
    return reserved;
}
// The subtree is only stored here; interpret runs it after the root returns. The values are copied
// now, in the state the parent has at this moment.
void recorderQueue(PatternProgramRun* run, const uint8_t* node, const PatternCellState* state, uint32_t worker) {
    Recorder* r = recorderOf(run);
    const ParameterFrame& frame = state->evalContext->frame;
    const uint64_t words = parameterValueWords(state->evalContext);
    r->queued.push_back(
        {node, *state, worker, frame.nodeWord, std::vector<uint32_t>(frame.values, frame.values + words)});
    r->handOffs.emplace_back(node, worker);
}
// The initialisers are positional, so they must follow the field order of PatternEmitter.
const PatternEmitter kRecorderEmitter = {recorderFindBlock, recorderEmit, recorderIdle, recorderReserve, recorderQueue};

struct RunOptions {
    float decay = 1.0f;
    float intensity = 1.0f;
    uint32_t seed = 0x2468ACE0u;
    uint32_t colour = 0;
    uint32_t imageInputs = 0;
    uint32_t workers = 1;
    // With 0 no child is handed off, even when workers are idle.
    uint32_t splitLevel = 0;
    float bounds[4] = {-kFloatMax, -kFloatMax, kFloatMax, kFloatMax};
};

// Scans and interprets the program at root on worker 0, then runs the handed-off subtrees.
ProgramSummary interpret(ProgramFixture& f, Recorder& r, uint32_t root, const RunOptions& o = {}) {
    // The check comes first, so a malformed test program is reported before the interpreter walks
    // it.
    f.expectValid(root, o.imageInputs);
    // Every bit is set beforehand, so a test that expects zero for an input also shows that the
    // marks were really reset.
    r.usedModes.assign(o.imageInputs, 0xFFFFFFFF);
    initPatternProgramRun(&r.run, &kRecorderEmitter, &r, f.evaluation(), test::walkContext(), o.colour, o.imageInputs,
                          r.usedModes.data());
    ProgramSummary summary{};
    // The scan has to come before the root state is built: its depth goes into the root intensity,
    // and its marks stay in the run for the tests to read.
    EXPECT_TRUE(scanPatternProgram(f.node(root), &r.run, &summary));
    r.run.levelDecay = patternLevelDecay(o.decay);
    r.run.splitLevel = o.splitLevel;
    std::copy(std::begin(o.bounds), std::end(o.bounds), r.run.placementBounds);
    r.workers = o.workers;
    // With four workers this is 0b1111 without bit 0, so 0b1110. The number of workers must stay
    // below 64 for the shift.
    r.idle = ((uint64_t(1) << o.workers) - 1) & ~uint64_t(1);
    PatternCellState root0 =
        patternRootState(o.seed, patternRootIntensity(o.decay, o.intensity, summary.depth), f.evaluation(), 0);
    runPatternProgram(f.node(root), &r.run, &root0);

    // Both vectors get their full size now and do not grow, so pointers into them stay valid while
    // subtrees run.
    std::vector<std::vector<uint32_t>> workerValues(o.workers);
    std::vector<EvaluationContext> workerContexts(o.workers);
    // A subtree may queue further subtrees on workers that are idle by then, so the loop tests the
    // queue again after each one.
    while (!r.queued.empty()) {
        // The entry is copied before pop_front destroys it; the run below may also push to the
        // deque.
        Recorder::Queued q = r.queued.front();
        r.queued.pop_front();
        EvaluationContext* c = &workerContexts[q.worker];
        // The values are stored before their address is taken, because the assignment may
        // reallocate the vector.
        workerValues[q.worker] = q.values;
        copyEvaluationContext(f.evaluation(), c, workerValues[q.worker].data());
        // The context is copied from the root's, whose seed word has moved on since the hand-off,
        // so the saved one is put in afterwards.
        c->frame.nodeWord = q.nodeWord;
        // The saved state still points at its parent's context. Left so, the subtree would read
        // and overwrite the parent's frame instead of its own.
        q.state.evalContext = c;
        q.state.workerIndex = q.worker;
        runPatternProgram(q.node, &r.run, &q.state);
        // The worker becomes free only after its subtree has ended, so at any time it has at most
        // one set of values in use.
        r.idle |= uint64_t(1) << q.worker;
    }
    return summary;
}

// ---- The reference walker ----

class ReferenceWalker {
public:
    // The defaults set no limit and no bounds. The limits make the walker stop at the same visit
    // or record as a run with a budget.
    struct Settings {
        float bounds[4] = {-kFloatMax, -kFloatMax, kFloatMax, kFloatMax};
        float levelDecay = 1.0f;
        uint32_t imagesInUse = 0;
        std::set<uint32_t> refused;
        uint64_t visitLimit = std::numeric_limits<uint64_t>::max();
        uint64_t recordLimit = std::numeric_limits<uint64_t>::max();
    };
    // The walker's counterpart of PatternCellState: what a node inherits from its parent. The seed
    // sits beside the cell because a Conditional or Switch may replace it for its child.
    struct State {
        float x, y, repeat, size, level;
        uint32_t levelIndex, seed;
        float intensity;
    };

    // The fixture is held by reference and must outlive the walker.
    ReferenceWalker(const ProgramFixture& f, Settings s) : f_(f), s_(std::move(s)) {}

    // Starts from the unit square: centre (0.5, 0.5), size 1, level 0. The counters, the stop flag
    // and the output are not reset, so one walker is good for one walk.
    std::vector<Placement> walk(uint32_t root, uint32_t seed, float intensity) {
        State state{0.5f, 0.5f, 0.0f, 1.0f, 0.0f, 0, seed, intensity};
        node(int32_t(root), state);
        return out_;
    }
    uint64_t visits() const { return visits_; }

private:
    const std::vector<ProgramWord>& item(int32_t i) const { return f_.program.item(uint32_t(i)); }
    static int32_t child(const ProgramWord& w) { return w.item; }  // a value-only word is no node
    // Runs the function behind an entry without the graph's code. It may change nodeWord_ and
    // writes results_, just as a real entry changes the frame.
    void call(uint32_t entry) { gStubs[f_.stubOf().at(entry)](cell_, &nodeWord_, results_.data()); }

    // s is a reference because the Conditional and Switch cases write the seed left by their code
    // into it before running the child. That does no harm to callers: quadrant passes a new state
    // per child, and repeat sets the seed again before each pass.
    void node(int32_t i, State& s) {
        if (i < 0 || stopped_) return;
        // The limit is tested after the test for an empty child, so empty children cost nothing.
        // With a limit of 1 the root runs and its first child stops the walk.
        if (visits_ == s_.visitLimit) {
            stopped_ = true;
            return;
        }
        ++visits_;
        // cell_, nodeWord_ and results_ are shared by all nodes, as the frame is in the
        // interpreter. A child overwrites them, so whatever a node needs after its first child
        // must be in a local before that child runs.
        cell_ = CellWords{s.x, s.y, s.repeat, s.size, s.level, s.levelIndex};
        nodeWord_ = s.seed;
        const auto& w = item(i);
        const uint32_t head = w[0].value;
        // Byte 0 holds the kind in its top three bits and flags below them. Bytes 2 and 3 mean
        // different things for each kind.
        const uint32_t b0 = head & 0xFF, b2 = (head >> 16) & 0xFF, b3 = head >> 24;
        switch (b0 >> 5) {
            case 0:
                quadrant(w, b0, b2, b3, s);
                return;
            case 1: {
                call(w[3].value);
                // The true child is word 2 and the false child word 1. The test is on the integer
                // word, so -0.0, which is 0x80000000, counts as true.
                const int32_t next = child(w[results_[0] != 0 ? 2 : 1]);
                if (next < 0) return;
                s.seed = nodeWord_;
                node(next, s);
                return;
            }
            case 2: {
                // With no children the selector's code is not called, and b3 - 1 below cannot
                // wrap.
                if (b3 == 0) return;
                call(w[1].value);
                // For three children, 2.5 gives 3, which is clamped to 2. -1.5 gives -1, whose low
                // word is 0xFFFFFFFF and is clamped to 2 as well. NaN gives INT64_MIN, whose low
                // word 0 picks child 0.
                const uint32_t index = std::min(uint32_t(uint64_t(trunc64(fl(results_[0]) + 0.5f))), b3 - 1);
                const int32_t next = child(w[2 + index]);
                if (next < 0) return;
                s.seed = nodeWord_;
                node(next, s);
                return;
            }
            case 3:
                repeat(w, b0, b3, s);
                return;
            // Kinds 4 to 7 count as a visit but do nothing more.
            default:
                return;
        }
    }

    void quadrant(const std::vector<ProgramWord>& w, uint32_t b0, uint32_t b2, uint32_t b3, const State& s) {
        // Sources 2 and 3 both call code; source 1 copies a stored transform, because the words
        // are edited in place below and the program must stay as it is.
        switch ((b0 >> 2) & 3) {
            case 0:
                results_ = kDefaultWords;
                break;
            case 1:
                for (uint32_t k = 0; k < 16; ++k) results_[k] = item(w[1].item)[k].value;
                break;
            default:
                call(w[1].value);
                break;
        }
        Words& t = results_;
        // Words 12 and 13 arrive as a shift and become the absolute centre. The children are laid
        // out around this moved centre, so a NaN here reaches them too.
        const float cx = fl(t[12]) + s.x, cy = fl(t[13]) + s.y;
        t[12] = bits(cx);
        t[13] = bits(cy);
        // Read after the transform's code has run, so a seed changed by that code starts the
        // children's chain.
        uint32_t seed = nodeWord_;

        bool place = true;
        uint32_t kind = 0;
        const uint32_t blend = (b2 >> 4) & 1;
        if ((b2 & 3) == 1) {
            // Only values below zero are cleared. -0.0 and NaN fail the comparison and stay, and
            // -inf becomes +0, which lets it pass the finiteness test below.
            if (fl(t[11]) < 0.0f && b3 != 15 && b3 != 16) t[11] = 0;
            // Two queues per shape, one for each blend bit: shape 4 without blend is kind 8, with
            // blend kind 9.
            kind = b3 * 2 + blend;
        } else if ((b2 & 3) == 2) {
            uint32_t index = b3;
            if ((b2 & 4) != 0) {
                // The test for zero inputs also keeps imagesInUse - 1 from wrapping to 0xFFFFFFFF,
                // which would turn the clamp off.
                place = s_.imagesInUse != 0;
                if (place) index = std::min(t[14], s_.imagesInUse - 1);
            }
            // The top bit keeps image kinds apart from shape kinds. Input 2 with mode 9 gives
            // 0x80000000 | 0x20 | 9 = 0x80000029.
            kind = 0x80000000u | index << 4 | b2 >> 4;
        } else {
            place = false;
        }
        if (place && s_.refused.count(kind) != 0) place = false;
        // The sign bit is masked off, so both zeros are rejected, while a denormal has other bits
        // set and passes.
        if (place && ((t[8] & 0x7FFFFFFF) == 0 || (t[9] & 0x7FFFFFFF) == 0)) place = false;
        // Covers offset, scale, rotation, shape parameter and centre. Box extents, colours 0 to 2
        // and word 14 are not tested.
        for (uint32_t k = 6; k <= 13; ++k) place = place && std::isfinite(fl(t[k]));
        const float w3 = fl(t[3]);
        // Colour word 3 is tested before it is multiplied by the intensity, so a product that
        // underflows to 0 is still placed. A negative value passes, and byte 3 of 15 lifts the
        // test.
        if (place && (w3 == 0.0f || std::isnan(w3)) && b3 != 15) place = false;
        const float px = fl(t[6]) + fl(t[12]), py = fl(t[7]) + fl(t[13]);
        // The four comparisons sit inside one negation, so a point that has overflowed or become
        // NaN is rejected as well. With bounds 0.25 and 0.75, a point at 0.25 gives 0 and is
        // inside, and one at 0.75 gives 0 and is outside.
        if (place && !(px - s_.bounds[0] >= 0.0f && py - s_.bounds[1] >= 0.0f && px - s_.bounds[2] < 0.0f &&
                       py - s_.bounds[3] < 0.0f)) {
            place = false;
        }
        if (place) {
            // These edits happen only to a transform that is placed. Word 14 held the image index
            // until now, so the index has to be read above before the cell size replaces it.
            t[3] = bits(w3 * s.intensity);
            t[14] = bits(s.size);
            t[15] = bits(1.0f);
            if (records_ == s_.recordLimit) {
                // Nothing is stored for the record that found the budget empty. The children below
                // are still offered, but node returns at once for each.
                stopped_ = true;
            } else {
                ++records_;
                out_.push_back(Placement{t, kind, 0});
            }
        }

        // A shared child is stored once, in word 2, and serves all four quarters; otherwise words
        // 2 to 5 hold one child each.
        const bool shared = (b2 & 8) != 0;
        if (shared && child(w[2]) < 0) return;
        // h is the child's size and q the distance from the parent's centre to the child's along
        // each axis. For size 1 these are 0.5 and 0.25, giving centres at 0.25 and 0.75.
        const float h = s.size / 2, q = h / 2;
        for (uint32_t i = 0; i < 4; ++i) {
            // The step is taken before the test for an empty quarter, so a child's seed depends on
            // its quarter and not on which siblings exist.
            seed = childSeed(seed, s.levelIndex + 1);
            const int32_t c = child(w[shared ? 2 : 2 + i]);
            if (c < 0) continue;
            // Bit 0 of i picks the side in x and bit 1 the side in y, which gives the order (-,-),
            // (+,-), (-,+), (+,+).
            State cs{(i & 1) != 0 ? cx + q : cx - q,
                     (i & 2) != 0 ? cy + q : cy - q,
                     s.repeat,
                     h,
                     s.level + 1.0f,
                     s.levelIndex + 1,
                     seed,
                     s.intensity * s_.levelDecay};
            node(c, cs);
        }
    }

    void repeat(const std::vector<ProgramWord>& w, uint32_t b0, uint32_t b3, const State& s) {
        // A copy, so the counter and seeds of the passes do not reach the caller's state.
        State local = s;
        uint32_t count = b3;
        if ((b0 & 0x10) != 0) {
            call(w[3].value);
            float f = fl(results_[0]);
            // Infinity and NaN would already give a count of 0 through trunc64; the negative case
            // matters, since -2 would otherwise become a huge unsigned count.
            if (f < 0.0f || std::isinf(f) || std::isnan(f)) f = 0.0f;
            // 2.5 gives 3 passes, while 4294967808 = 2^32 + 512 keeps only its low word and gives
            // 512.
            count = uint32_t(uint64_t(trunc64(f + 0.5f)));
        }
        // The seed left by the count's code is saved here, because the word-1 child overwrites
        // nodeWord_.
        uint32_t seed = nodeWord_;
        // This child still sees the seed and the repeat counter the Repeat itself was given, not
        // those its count code left.
        node(child(w[1]), local);
        if (child(w[2]) < 0 || count == 0) return;
        // Each Repeat counts its own passes from 0, even inside another one; the outer counter
        // returns with the outer state.
        local.repeat = 0.0f;
        // Testing stopped_ matters for huge counts: without it the loop would go on for up to 2^32
        // - 1 passes that do nothing.
        for (uint32_t n = 0; n < count && !stopped_; ++n) {
            seed = repeatSeed(seed);
            local.seed = seed;
            node(child(w[2]), local);
            // The counter is a float, so adding 1 is exact only up to 2^24 = 16777216, after which
            // it stands still.
            local.repeat += 1.0f;
        }
    }

    const ProgramFixture& f_;
    Settings s_;
    CellWords cell_{};
    uint32_t nodeWord_ = 0;
    Words results_{};
    std::vector<Placement> out_;
    uint64_t visits_ = 0, records_ = 0;
    bool stopped_ = false;
};

// Call this after interpret, since the decay, the bounds and the number of image inputs in use are
// filled in by then. The input count comes from the scan, so the walker does not test it; the
// image and pre-pass tests do.
ReferenceWalker::Settings walkerSettings(const Recorder& r) {
    ReferenceWalker::Settings s;
    std::copy(std::begin(r.run.placementBounds), std::end(r.run.placementBounds), s.bounds);
    s.levelDecay = r.run.levelDecay;
    s.imagesInUse = r.run.imageInputsInUse;
    s.refused = r.refused;
    return s;
}

// Builds expected words from pairs of index and bit pattern, so a test names only what differs
// from the default.
Words withWords(std::initializer_list<std::pair<uint32_t, uint32_t>> changes) {
    Words w = kDefaultWords;
    for (auto [k, v] : changes) w[k] = v;
    return w;
}

// ---- Placement ----

// One Shape Quadrant with the default transform: one pattern at the centre of the unit square,
// scale 1, box 1, colour (1, 1, 1, root intensity), nothing else; the cell words and the seed are
// left in the values and the frame as the node's entry wrote them.
TEST(PatternProgram, DefaultShapeQuadrantPlacesOnePatternAtTheCentre) {
    ProgramFixture f;
    const uint32_t root = f.program.quadrant({.patternType = 1, .byte3 = 4});
    f.load();
    Recorder r;
    const ProgramSummary summary = interpret(f, r, root, {.intensity = 0.75f, .seed = 0x13579BDFu});
    EXPECT_EQ(summary.depth, 0u);
    EXPECT_EQ(summary.blendFlags, 1u);
    // Shape 4 without blend has kind 8, and the marks hold one bit per kind.
    EXPECT_EQ(r.run.shapeQueueBits, uint64_t(1) << 8);
    const Words expected =
        withWords({{3, bits(0.75f)}, {12, bits(0.5f)}, {13, bits(0.5f)}, {14, bits(1.0f)}, {15, bits(1.0f)}});
    ASSERT_EQ(r.placements.size(), 1u);
    EXPECT_EQ(r.placements[0], (Placement{expected, 8, 0}));
    const uint32_t* v = f.values();
    // Words 8 to 13 are x, y, repeat counter, size, level and level index.
    EXPECT_EQ(std::vector<uint32_t>(v + 8, v + 14),
              (std::vector<uint32_t>{bits(0.5f), bits(0.5f), 0, bits(1.0f), 0, 0}));
    EXPECT_EQ(f.evaluation()->frame.nodeWord, 0x13579BDFu);
}

// A shared child runs in the four quarters in the order (-,-), (+,-), (-,+), (+,+), each with the
// next seed of the chain from the parent's seed as its code left it; a lone child in quarter 3
// gets the fourth seed, the steps of the empty quarters taken.
TEST(PatternProgram, QuartersTakeTheSeedChainInOrder) {
    ProgramFixture f;
    const uint32_t leaf = f.program.quadrant({.transformSource = 2, .transform = {f.stub(recordingTransform())}});
    const uint32_t shared = f.program.quadrant({.patternType = 0, .sharedChild = true, .children = {f.ref(leaf)}});
    const uint32_t lone = f.program.quadrant(
        {.transformSource = 2,
         .transform = {f.stub(transformStub([](const CellWords&, uint32_t* seed, Words&) { *seed = 777; }))},
         .patternType = 0,
         .children = {ProgramWord{}, ProgramWord{}, ProgramWord{}, f.ref(leaf)}});
    f.load();

    Recorder a;
    // With decay 0 every level keeps the full intensity, so colour word 3 stays 1 and needs no
    // entry in the expected words.
    interpret(f, a, shared, {.decay = 0.0f, .seed = 5});
    const float centres[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}};
    ASSERT_EQ(a.placements.size(), 4u);
    uint32_t seed = 5;
    for (uint32_t i = 0; i < 4; ++i) {
        seed = childSeed(seed, 1);
        const Words expected = withWords({{0, seed},
                                          {1, 1},
                                          {2, 0},
                                          {12, bits(centres[i][0])},
                                          {13, bits(centres[i][1])},
                                          {14, bits(0.5f)},
                                          {15, bits(1.0f)}});
        EXPECT_EQ(a.placements[i].words, expected) << i;
    }
    std::set<uint32_t> seeds;
    for (const Placement& p : a.placements) seeds.insert(p.words[0]);
    EXPECT_EQ(seeds.size(), 4u);

    Recorder b;
    interpret(f, b, lone, {.seed = 5});
    ASSERT_EQ(b.placements.size(), 1u);
    // Four steps from 777: three for the empty quarters and one for the child itself.
    EXPECT_EQ(b.placements[0].words[0], childSeed(childSeed(childSeed(childSeed(777, 1), 1), 1), 1));
    EXPECT_EQ(b.placements[0].words[12], bits(0.75f));
    EXPECT_EQ(b.placements[0].words[13], bits(0.75f));
}

// A transform that fails a placement test places nothing, and its node's children still run.
TEST(PatternProgram, FailedPlacementTestsStillRunTheChildren) {
    struct Case {
        const char* name;
        uint32_t word, value;
        bool placed;
        uint8_t byte3 = 2;
    };
    // A denormal scale is small but not zero, so it must not be taken for one of the rejected
    // zeros.
    const float denormal = std::numeric_limits<float>::denorm_min();
    const std::vector<Case> cases = {
        {"scale x +0", 8, bits(0.0f), false},
        {"scale x -0", 8, bits(-0.0f), false},
        {"scale y +0", 9, bits(0.0f), false},
        {"scale x denormal", 8, bits(denormal), true},
        {"scale y -denormal", 9, bits(-denormal), true},
        {"offset x NaN", 6, bits(kNaN), false},
        {"offset y +inf", 7, bits(kInf), false},
        {"scale y NaN", 9, bits(kNaN), false},
        {"rotation -inf", 10, bits(-kInf), false},
        {"shape parameter NaN", 11, bits(kNaN), false},
        {"centre x NaN", 12, bits(kNaN), false},
        {"centre y +inf", 13, bits(kInf), false},
        {"offset x -inf", 6, bits(-kInf), false},
        {"scale x +inf", 8, bits(kInf), false},
        {"rotation NaN", 10, bits(kNaN), false},
        {"shape parameter NaN with the sign bit", 11, 0xFFC00000u, false},
        {"rotation largest finite", 10, 0x7F7FFFFFu, true},
        {"rotation -denormal", 10, 0x80000001u, true},
        {"box extent NaN", 4, bits(kNaN), true},
        {"image index word", 14, 0x7F800000, true},
        {"colour 3 zero", 3, bits(0.0f), false},
        {"colour 3 minus zero", 3, bits(-0.0f), false},
        {"colour 3 NaN", 3, bits(kNaN), false},
        {"colour 3 negative", 3, bits(-0.5f), true},
        {"colour 3 zero, byte 3 15", 3, bits(0.0f), true, 15},
        {"colour 3 NaN, byte 3 15", 3, bits(kNaN), true, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFixture f;
        const uint32_t leaf =
            f.program.quadrant({.transformSource = 2, .transform = {f.stub(recordingTransform())}, .byte3 = 1});
        const uint32_t word = c.word, value = c.value;
        const uint32_t parent =
            f.program.quadrant({.transformSource = 2,
                                .transform = {f.stub(transformStub(
                                    [word, value](const CellWords&, uint32_t*, Words& w) { w[word] = value; }))},
                                .byte3 = c.byte3,
                                .children = {f.ref(leaf)}});
        f.load();
        Recorder r;
        interpret(f, r, parent);
        // The leaf's stub was registered first, so its tag is 0. It has one parent quarter, hence
        // a single call.
        EXPECT_EQ(gStubCalls[0], 1u);  // the child ran
        // The parent uses byte 3 of 2 or 15 and the leaf 1, so the kinds 4 or 30 and 2 tell their
        // placements apart.
        const auto parentPlacements = std::count_if(r.placements.begin(), r.placements.end(), [&](const Placement& p) {
            return p.kind == uint32_t(c.byte3) * 2;
        });
        EXPECT_EQ(parentPlacements, c.placed ? 1 : 0);
        // The child is placed around the parent's centre: with that centre finite, it is placed.
        const bool centreFinite = (word != 12 && word != 13) || std::isfinite(fl(value));
        // The parent's centre is passed down, so a NaN or infinite centre also stops the leaf from
        // being placed, although its code runs.
        EXPECT_EQ(r.placements.size() - size_t(parentPlacements), centreFinite ? 1u : 0u);
    }
}

// A negative shape parameter becomes +0 for every shape but 15 and 16, which keep it; -inf then
// passes the finiteness test for the others and fails it for 15 and 16.
TEST(PatternProgram, NegativeShapeParameterIsClearedExceptForShapes15And16) {
    // -0.0 is in the list because it is not below zero: it is never cleared and keeps its sign bit
    // for every shape.
    for (const float parameter : {-0.5f, -kInf, -0.0f}) {
        for (uint8_t shape = 0; shape < 17; ++shape) {
            SCOPED_TRACE(testing::Message() << "shape " << int(shape) << " parameter " << parameter);
            ProgramFixture f;
            const uint32_t root = f.program.quadrant(
                {.transformSource = 3,
                 .transform = {f.stub(
                     transformStub([parameter](const CellWords&, uint32_t*, Words& w) { w[11] = bits(parameter); }))},
                 .byte3 = shape,
                 .mode = 1});
            f.load();
            Recorder r;
            interpret(f, r, root);
            const bool keeps = shape == 15 || shape == 16;
            if (keeps && std::isinf(parameter)) {
                EXPECT_TRUE(r.placements.empty());
                continue;
            }
            ASSERT_EQ(r.placements.size(), 1u);
            EXPECT_EQ(r.placements[0].kind, uint32_t(shape) * 2 + 1);
            EXPECT_EQ(r.placements[0].words[11], keeps || parameter == 0.0f ? bits(parameter) : 0u);
        }
    }
}

// The pattern point (offset + centre) must lie in [x0, x1) x [y0, y1); a queue without a buffer
// places nothing, and the children still run.
TEST(PatternProgram, PlacementBoundsAndQueuesWithoutBuffer) {
    struct Case {
        float x, y;
        bool placed;
    };
    const std::vector<Case> cases = {{0.25f, 0.25f, true}, {0.7499f, 0.7499f, true}, {0.75f, 0.5f, false},
                                     {0.5f, 0.75f, false}, {0.2499f, 0.5f, false},   {0.5f, 0.2499f, false}};
    for (const Case& c : cases) {
        ProgramFixture f;
        const float x = c.x, y = c.y;
        const uint32_t root = f.program.quadrant(
            {.transformSource = 2, .transform = {f.stub(transformStub([x, y](const CellWords&, uint32_t*, Words& w) {
                                       // The cell centre is added again at placement, so the
                                       // tested point comes back to x and y.
                                       w[6] = bits(x - 0.5f);  // the offset, added to the centre 0.5
                                       w[7] = bits(y - 0.5f);
                                   }))}});
        f.load();
        Recorder r;
        RunOptions o;
        o.bounds[0] = o.bounds[1] = 0.25f;
        o.bounds[2] = o.bounds[3] = 0.75f;
        interpret(f, r, root, o);
        EXPECT_EQ(r.placements.size(), c.placed ? 1u : 0u) << c.x << ", " << c.y;
    }

    ProgramFixture f;
    const uint32_t leaf = f.program.quadrant({.byte3 = 3});
    const uint32_t root = f.program.quadrant({.byte3 = 2, .sharedChild = true, .children = {f.ref(leaf)}});
    f.load();
    Recorder r;
    // Kind 4 is the root's queue, shape 2 without blend. The leaves are shape 3, kind 6, and keep
    // their buffer.
    r.refused = {4};
    interpret(f, r, root);
    ASSERT_EQ(r.placements.size(), 4u);
    for (const Placement& p : r.placements) EXPECT_EQ(p.kind, 6u);
}

// Image quadrants: the kind word names the image input and the mode; an index from code (word 14)
// is clamped to the inputs in use, and with no image input nothing is placed.
TEST(PatternProgram, ImageQuadrantsNameTheirInputAndMode) {
    struct Case {
        uint32_t inputs;
        bool fromCode;
        uint8_t byte3;
        uint32_t word14;
        std::optional<uint32_t> kind;
    };
    // Word 14 is compared as unsigned, so 7 and 0xFFFFFFFF both end at input 2 of three. With one
    // input any index becomes 0.
    const std::vector<Case> cases = {
        {3, false, 1, 0, 0x80000000u | 1 << 4 | 9}, {3, true, 0, 1, 0x80000000u | 1 << 4 | 9},
        {3, true, 0, 7, 0x80000000u | 2 << 4 | 9},  {3, true, 0, 0xFFFFFFFF, 0x80000000u | 2 << 4 | 9},
        {1, true, 0, 5, 0x80000000u | 9},           {0, true, 0, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.inputs << " inputs, word 14 " << c.word14);
        ProgramFixture f;
        const uint32_t w14 = c.word14;
        // The leaf is a shape and is always placed, which shows that the children run even when
        // the image quadrant places nothing.
        const uint32_t leaf = f.program.quadrant({});
        const uint32_t root = f.program.quadrant(
            {.transformSource = 2,
             .transform = {f.stub(transformStub([w14](const CellWords&, uint32_t*, Words& w) { w[14] = w14; }))},
             .patternType = 2,
             .byte3 = c.byte3,
             .imageIndexFromCode = c.fromCode,
             .mode = 9,
             .children = {f.ref(leaf)}});
        f.load();
        Recorder r;
        interpret(f, r, root, {.imageInputs = c.inputs});
        // An index from code could name any input, so all of them count as in use. A fixed index
        // of 1 puts only inputs 0 and 1 in use, out of three.
        EXPECT_EQ(r.run.imageInputsInUse, c.fromCode ? c.inputs : uint32_t(c.byte3) + 1);
        EXPECT_EQ(r.run.dynamicModes, c.fromCode ? 1u << 9 : 0u);
        if (!c.fromCode) {
            EXPECT_EQ(r.usedModes[c.byte3], 1u << 9);
        }
        ASSERT_EQ(r.placements.size(), c.kind ? 2u : 1u);
        if (c.kind) {
            EXPECT_EQ(r.placements[0].kind, *c.kind);
            EXPECT_EQ(r.placements[0].words[14], bits(1.0f));  // the cell size, once placed
        }
    }
}

// ---- Conditional, Switch, Repeat ----

// The condition's result word 0 is read as a u32, so -0.0 and NaN take the true child; the
// chosen child runs with the seed the condition's code left.
TEST(PatternProgram, ConditionalTakesTheTrueChildForAnyNonZeroWord) {
    struct Case {
        uint32_t word0;
        bool taken;
    };
    for (const Case& c :
         std::vector<Case>{{0, false}, {bits(-0.0f), true}, {bits(kNaN), true}, {1, true}, {bits(1.0f), true}}) {
        // Both children share one recording stub and differ in byte 3, so the kind shows which
        // child ran and word 0 shows the seed it got.
        ProgramFixture f;
        const uint32_t record = f.stub(recordingTransform());
        const uint32_t whenFalse = f.program.quadrant({.transformSource = 2, .transform = {record}, .byte3 = 1});
        const uint32_t whenTrue = f.program.quadrant({.transformSource = 2, .transform = {record}, .byte3 = 2});
        const uint32_t root =
            f.program.conditional(f.ref(whenFalse), f.ref(whenTrue), f.stub(resultStub(c.word0, 4242)));
        f.load();
        Recorder r;
        interpret(f, r, root, {.seed = 9});
        ASSERT_EQ(r.placements.size(), 1u) << c.word0;
        EXPECT_EQ(r.placements[0].kind, c.taken ? 4u : 2u) << c.word0;
        EXPECT_EQ(r.placements[0].words[0], 4242u);
    }
    ProgramFixture f;
    const uint32_t leaf = f.program.quadrant({});
    // The true child is empty and the condition is true: the false child must not run in its
    // place.
    const uint32_t root = f.program.conditional(f.ref(leaf), ProgramWord{}, f.stub(resultStub(1)));
    f.load();
    Recorder r;
    interpret(f, r, root);
    EXPECT_TRUE(r.placements.empty());
}

// The selector is trunc(r + 0.5) in 64 bits, its low word unsigned, at most count - 1.
TEST(PatternProgram, SwitchSelectorsChooseByTheTruncatedLowWord) {
    struct Case {
        float selector;
        uint32_t child;
    };
    // The cases sit around the steps of trunc(r + 0.5). -1.4999 gives -0.9999 and so 0, while -1.5
    // gives -1 and so the last child. 2^32 has low word 0 and picks child 0; 2^32 + 512 has low
    // word 512 and picks child 2.
    const std::vector<Case> cases = {
        {-1.5f, 2},          {-1.4999f, 0},      {-0.5f, 0},  {0.4999f, 0}, {0.5f, 1},  {1.49f, 1},
        {2.5f, 2},           {1e9f, 2},          {kNaN, 0},   {kInf, 0},    {-kInf, 0}, {4294967296.0f, 0},
        {-4294967296.0f, 0}, {4294967808.0f, 2}, {-1e30f, 0}, {1e30f, 0},
    };
    for (const Case& c : cases) {
        ProgramFixture f;
        const uint32_t record = f.stub(recordingTransform());
        std::vector<ProgramWord> children;
        for (uint8_t k = 0; k < 3; ++k) {
            // Byte 3 is the child's own index, so the placed kind is twice the index chosen.
            children.push_back(f.ref(f.program.quadrant({.transformSource = 2, .transform = {record}, .byte3 = k})));
        }
        const uint32_t root = f.program.switchNode(f.stub(resultStub(bits(c.selector), 31)), children);
        f.load();
        Recorder r;
        interpret(f, r, root);
        ASSERT_EQ(r.placements.size(), 1u) << c.selector;
        EXPECT_EQ(r.placements[0].kind, 2 * c.child) << c.selector;
        EXPECT_EQ(r.placements[0].words[0], 31u);
    }

    // No children: the selector is not even called. A chosen child word of 0 stops.
    ProgramFixture f;
    const uint32_t selector = f.stub(resultStub(bits(1.0f)));
    const uint32_t leaf = f.program.quadrant({});
    const uint32_t empty = f.program.switchNode(selector, {});
    const uint32_t gap = f.program.switchNode(selector, {f.ref(leaf), ProgramWord{}});
    f.load();
    Recorder a, b;
    interpret(f, a, empty);
    EXPECT_EQ(gStubCalls[0], 0u);
    interpret(f, b, gap);
    // The counter runs on across both interpretations: the empty Switch added nothing and the
    // second one added one call.
    EXPECT_EQ(gStubCalls[0], 1u);
    EXPECT_TRUE(a.placements.empty());
    EXPECT_TRUE(b.placements.empty());
}

// Repeat counts from code: negative, infinite and NaN give no passes, others trunc(f + 0.5)
// modulo 2^32; the word-1 child runs once with the Repeat's own state, and the passes see the
// repeat counter 0, 1, 2, ... and the seed chain from the seed the count's code left.
TEST(PatternProgram, RepeatCountsAndPasses) {
    struct Case {
        std::optional<float> fromCode;
        uint8_t fixed;
        uint32_t passes;
    };
    // Where a count comes from code, the fixed count of 5 in some cases must be ignored.
    const std::vector<Case> cases = {
        {std::nullopt, 0, 0}, {std::nullopt, 1, 1}, {std::nullopt, 3, 3},  {-2.0f, 5, 0},
        {kInf, 5, 0},         {-kInf, 0, 0},        {kNaN, 0, 0},          {0.49f, 0, 0},
        {2.4f, 0, 2},         {2.5f, 0, 3},         {4294967296.0f, 0, 0}, {4294967808.0f, 0, 512},
        {1e30f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.fromCode ? *c.fromCode : float(c.fixed)));
        ProgramFixture f;
        const uint32_t record = f.stub(recordingTransform());
        const uint32_t once = f.program.quadrant({.transformSource = 2, .transform = {record}, .byte3 = 1});
        const uint32_t each = f.program.quadrant({.transformSource = 2, .transform = {record}, .byte3 = 2});
        std::optional<uint32_t> countCode;
        if (c.fromCode) countCode = f.stub(resultStub(bits(*c.fromCode), 100));
        const uint32_t root = f.program.repeat(f.ref(once), f.ref(each), c.fixed, countCode);
        f.load();
        Recorder r;
        interpret(f, r, root, {.seed = 7});
        ASSERT_EQ(r.placements.size(), 1 + c.passes);
        EXPECT_EQ(r.placements[0].kind, 2u);
        // The count's code sets the seed to 100, yet the word-1 child still gets 7. Only the chain
        // of the passes starts from 100.
        EXPECT_EQ(r.placements[0].words[0], 7u);  // the Repeat's own state
        uint32_t seed = c.fromCode ? 100 : 7;
        for (uint32_t n = 0; n < c.passes; ++n) {
            seed = repeatSeed(seed);
            const Placement& p = r.placements[1 + n];
            EXPECT_EQ(p.kind, 4u);
            EXPECT_EQ(p.words[0], seed);
            EXPECT_EQ(p.words[2], bits(float(n)));
        }
    }
}

// ---- Intensity per level ----

TEST(PatternProgram, LevelIntensityFactorsSumToThePatternIntensity) {
    struct Case {
        float decay;
        float levels[3];
    };
    // For decay 0.5 and depth 2 the factors 1, 0.5 and 0.25 sum to 1.75, so the root gets 1 / 1.75
    // = 4/7. Decay 0 and NaN switch the scaling off and leave 1 on every level.
    const std::vector<Case> cases = {{0.5f, {4.0f / 7, 2.0f / 7, 1.0f / 7}},
                                     {1.0f, {1.0f / 3, 1.0f / 3, 1.0f / 3}},
                                     {0.0f, {1.0f, 1.0f, 1.0f}},
                                     {kNaN, {1.0f, 1.0f, 1.0f}},
                                     {2.0f, {1.0f / 7, 2.0f / 7, 4.0f / 7}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decay);
        ProgramFixture f;
        const uint32_t level2 = f.program.quadrant({});
        const uint32_t level1 = f.program.quadrant({.sharedChild = true, .children = {f.ref(level2)}});
        const uint32_t level0 = f.program.quadrant({.sharedChild = true, .children = {f.ref(level1)}});
        f.load();
        Recorder r;
        const ProgramSummary summary = interpret(f, r, level0, {.decay = c.decay});
        EXPECT_EQ(summary.depth, 2u);
        // One root, 4 children and 16 grandchildren.
        ASSERT_EQ(r.placements.size(), 21u);
        for (const Placement& p : r.placements) {
            // The level is read back from the cell size in word 14: 1, 0.5 or 0.25.
            const uint32_t level = p.words[14] == bits(1.0f) ? 0 : p.words[14] == bits(0.5f) ? 1 : 2;
            EXPECT_FLOAT_EQ(fl(p.words[3]), c.levels[level]);
        }
    }
    // Five levels at decay 1 share an intensity of 2, so each gets 2 / 5.
    EXPECT_FLOAT_EQ(patternRootIntensity(1.0f, 2.0f, 4), 0.4f);
    EXPECT_EQ(patternLevelDecay(-0.0f), 1.0f);
    EXPECT_EQ(patternLevelDecay(0.25f), 0.25f);
}

// ---- The pre-pass ----

// Depth counts Quadrant steps only; blend flags and queue marks come from every Quadrant; an RGBA
// node with an over-blended pattern (blend bit, any PatternType but 0) is marked; kinds 4-7 are
// leaves whose words are not followed, and the interpreter places nothing under them.
TEST(PatternProgram, PreScanSummaryAndMarks) {
    ProgramFixture f;
    const uint32_t deep = f.program.quadrant({.byte3 = 5});
    const uint32_t image = f.program.quadrant({.patternType = 2, .byte3 = 1, .mode = 6, .children = {f.ref(deep)}});
    const uint32_t dynamicImage = f.program.quadrant({.patternType = 2, .imageIndexFromCode = true, .mode = 10});
    const uint32_t repeat = f.program.repeat(f.ref(image), f.ref(dynamicImage), 1);
    const uint32_t typeThree = f.program.quadrant({.patternType = 3, .byte3 = 200, .mode = 1});
    // At run time this condition picks the Repeat, but the scan has to cover both children, since
    // it cannot know the result.
    const uint32_t condition = f.stub(resultStub(0));
    const uint32_t conditional = f.program.conditional(f.ref(repeat), f.ref(typeThree), condition);
    const uint32_t shape = f.program.quadrant({.byte3 = 16});
    const uint32_t root = f.program.quadrant(
        {.patternType = 0, .children = {f.ref(conditional), ProgramWord{}, f.ref(shape), f.ref(shape)}});
    // A kind-5 node laid out as a Repeat that names a Quadrant: a leaf.
    const uint32_t hidden = f.program.quadrant({.byte3 = 9});
    const uint32_t leaf = f.program.add({ProgramWord{tools::programHead(5, 0, 0, 3)}, f.ref(hidden), f.ref(hidden)});
    const uint32_t overLeaf = f.program.quadrant({.patternType = 0, .children = {f.ref(leaf)}});
    const uint32_t noneBlend = f.program.quadrant({.patternType = 0, .mode = 1});
    f.load();

    Recorder gray;
    ProgramSummary s = interpret(f, gray, root, {.imageInputs = 3});
    EXPECT_EQ(s.depth, 2u);  // root -> image -> deep
    EXPECT_EQ(s.blendFlags, 3u);
    // Shapes 5 and 16 without blend give bits 10 and 32. The PatternType 3 node has byte 3 of 200
    // and must leave no mark here.
    EXPECT_EQ(gray.run.shapeQueueBits, uint64_t(1) << 10 | uint64_t(1) << 32);
    // Only input 1 is named by a fixed index. The node whose index comes from code marks
    // dynamicModes instead.
    EXPECT_EQ(gray.usedModes, (std::vector<uint32_t>{0, 1u << 6, 0}));
    EXPECT_EQ(gray.run.dynamicModes, 1u << 10);
    EXPECT_EQ(gray.run.imageInputsInUse, 3u);
    EXPECT_EQ(gray.run.overBlended, 0u);

    Recorder colour;
    interpret(f, colour, root, {.colour = 1, .imageInputs = 3});
    EXPECT_EQ(colour.run.overBlended, 1u);  // the PatternType 3 Quadrant
    Recorder colourTypeNone;
    interpret(f, colourTypeNone, noneBlend, {.colour = 1});
    EXPECT_EQ(colourTypeNone.run.overBlended, 0u);

    Recorder leaves;
    s = interpret(f, leaves, overLeaf);
    EXPECT_EQ(s.depth, 1u);
    EXPECT_EQ(s.blendFlags, 1u);
    // The hidden Quadrant would set bit 18 if the scan followed the leaf's words.
    EXPECT_EQ(leaves.run.shapeQueueBits, 0u);
    EXPECT_TRUE(leaves.placements.empty());
}

// A ladder of 200 levels, each of two Quadrants naming both Quadrants of the next level, has
// 2^200 paths; the pre-pass and the check each visit its 400 nodes once.
TEST(PatternProgram, SharedNodesAreScannedOnce) {
    ProgramFixture f;
    constexpr uint32_t kLevels = 200;
    std::vector<uint32_t> a(kLevels), b(kLevels);
    // Built from the bottom up, because a node can only name items that exist already.
    for (uint32_t k = kLevels; k-- > 0;) {
        std::array<ProgramWord, 4> children{};
        if (k + 1 < kLevels) children = {f.ref(a[k + 1]), f.ref(b[k + 1]), f.ref(b[k + 1]), f.ref(a[k + 1])};
        a[k] = f.program.quadrant({.byte3 = 1, .children = children});
        b[k] = f.program.quadrant({.byte3 = 2, .mode = 1, .children = children});
    }
    f.load();
    f.expectValid(a[0], 0);
    // Only the check and the scan run here. The interpreter visits a shared node once per path, so
    // it would not finish this program in any useful time.
    Recorder r;
    r.usedModes.clear();
    initPatternProgramRun(&r.run, &kRecorderEmitter, &r, f.evaluation(), test::walkContext(), 0, 0, nullptr);
    ProgramSummary s{};
    ASSERT_TRUE(scanPatternProgram(f.node(a[0]), &r.run, &s));
    EXPECT_EQ(s.depth, kLevels - 1);
    EXPECT_EQ(s.blendFlags, 3u);
    // Shape 1 without blend is kind 2, and shape 2 with blend is kind 5.
    EXPECT_EQ(r.run.shapeQueueBits, uint64_t(1) << 2 | uint64_t(1) << 5);
}

// The deepest program the check accepts: 255 Quadrant steps, each placing, the seed table
// indexed round and round and the cell size running down to 0.
TEST(PatternProgram, DeepestAcceptedProgramRuns) {
    ProgramFixture f;
    const uint32_t record = f.stub(recordingTransform());
    uint32_t node = f.program.quadrant({.transformSource = 2, .transform = {record}});
    // The leaf and 255 parents make 256 Quadrants in a chain. Byte 3 runs through all 17 shapes,
    // including 15 and 16.
    for (uint32_t k = 0; k < 255; ++k) {
        node = f.program.quadrant({.transformSource = 2,
                                   .transform = {record},
                                   .byte3 = uint8_t(k % 17),
                                   .children = {ProgramWord{}, ProgramWord{}, ProgramWord{}, f.ref(node)}});
    }
    f.load();
    Recorder r;
    const ProgramSummary summary = interpret(f, r, node, {.decay = 0.5f, .seed = 3});
    EXPECT_EQ(summary.depth, 255u);
    ASSERT_EQ(r.placements.size(), 256u);
    EXPECT_EQ(r.placements.back().words[1], 255u);  // the level
    // Halving 1 for 255 levels gives 2^-255, below the smallest float denormal 2^-149, so the size
    // has become 0. The patterns are still placed, since neither size nor the scaled colour is
    // tested.
    EXPECT_EQ(r.placements.back().words[14], 0u);   // the cell size
    ReferenceWalker walker(f, walkerSettings(r));
    EXPECT_EQ(r.placements, walker.walk(node, 3, patternRootIntensity(0.5f, 1.0f, 255)));
}

// ---- The reference walker on random programs ----

// A random program of every node kind and transform source over random stubs, as a DAG.
uint32_t randomProgram(ProgramFixture& f, std::mt19937& rng, uint32_t layers) {
    // Every choice comes from the one generator, so a program that fails can be built again from
    // its seed.
    auto uniform = [&rng](uint32_t n) { return uint32_t(rng() % n); };
    auto real = [&rng](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    // Transforms computed from the cell and the seed.
    std::vector<uint32_t> transforms;
    for (int k = 0; k < 4; ++k) {
        const uint32_t salt = rng();
        const float scale = real(0.25f, 2.0f);
        transforms.push_back(f.stub(transformStub([salt, scale](const CellWords& cell, uint32_t* seed, Words& w) {
            // Each stub's result depends only on the cell, the seed and captured constants. The
            // walker calls the same stubs again after the interpreter, so a stub that kept state
            // would give it other answers.
            const uint32_t h = (*seed ^ salt) * 2654435761u;
            w[0] = *seed;
            w[1] = bits(cell.x * cell.y + cell.repeat);
            // Colour 3 is 0 for one hash in eight and otherwise between -0.1 and 0.9, so zero,
            // negative and positive values all occur.
            w[3] = (h & 7) == 0 ? 0 : bits(float(h >> 20) / 4096.0f - 0.1f);
            w[6] = bits(float(int32_t(h >> 24) - 128) / 512.0f);
            w[8] = (h & 31) == 1 ? 0 : bits(scale * cell.size);
            // Together with the line above, some transforms get a zero scale in x and some a NaN
            // in y, to exercise the failing placement tests.
            w[9] = (h & 31) == 2 ? bits(kNaN) : bits(cell.size);
            w[10] = bits(cell.level / 8);
            // Ranges from -0.5 to about 1.49, so negative shape parameters occur for shapes that
            // clear them and for 15 and 16, which do not.
            w[11] = bits(float(int32_t(h >> 16 & 255) - 64) / 128.0f);
            w[12] = bits(float(h >> 28) / 64.0f - 0.1f);
            // Gives 0 to 7, beyond the three image inputs the tests use, so the clamp is
            // exercised.
            w[14] = h >> 29;
            // A quarter of the hashes also change the seed, which must then carry over to the
            // children.
            if ((h & 3) == 3) *seed = h;
        })));
    }
    std::vector<uint32_t> conditions, selectors, counts;
    for (int k = 0; k < 3; ++k) {
        const uint32_t salt = rng();
        conditions.push_back(f.stub([salt](const CellWords& cell, uint32_t* seed, uint32_t* results) {
            const uint32_t h = (*seed + salt + cell.levelIndex) * 2246822519u;
            // The top two bits decide: 00 gives -0.0, which is true, 01 gives 0, which is false,
            // and the rest give a word that cannot be zero.
            results[0] = (h >> 30) == 0 ? bits(-0.0f) : (h >> 30) == 1 ? 0 : h;
            *seed = h;
        }));
        selectors.push_back(f.stub([salt](const CellWords& cell, uint32_t* seed, uint32_t* results) {
            const uint32_t h = (*seed ^ salt) * 3266489917u;
            const float choices[] = {-1.5f, -0.7f, 0.5f, 1.49f, 2.5f, kNaN, 7.0f, cell.x * 3};
            results[0] = bits(choices[h >> 29]);
        }));
        counts.push_back(f.stub([salt](const CellWords& cell, uint32_t* seed, uint32_t* results) {
            const uint32_t h = (*seed + salt) * 668265263u;
            // The first four give no passes, and 1.5 and 2.0 both give 2. The counter of an
            // enclosing Repeat plus one makes a count that changes from pass to pass yet stays
            // small.
            const float choices[] = {-2.0f, kInf, kNaN, 0.4f, 1.5f, 2.0f, cell.repeat + 1.0f, 1.0f};
            results[0] = bits(choices[h >> 29]);
            *seed ^= 0x5bd1e995u;
        }));
    }
    const uint32_t constant =
        f.program.transform({bits(0.5f), bits(0.25f), 0, bits(0.75f), 0, bits(2.0f), 0, bits(0.125f), bits(0.5f),
                             bits(0.5f), 0, bits(-0.25f), bits(-0.125f), bits(0.0625f), 1, 0});

    // Layers of nodes, each naming nodes of the layer below only: nodes are shared between
    // parents and there is no cycle. Quadrants are half of them, Repeats keep to small counts.
    constexpr uint32_t kWidth = 4;
    std::vector<uint32_t> below;
    for (uint32_t layer = 0; layer < layers; ++layer) {
        std::vector<uint32_t> built;
        auto pick = [&]() -> ProgramWord {
            // The first layer has nothing below it, and returning here keeps uniform(0) from
            // dividing by zero. In later layers one reference in four is left empty.
            if (below.empty() || uniform(4) == 0) return ProgramWord{};
            return PatternProgramWriter::ref(below[uniform(uint32_t(below.size()))]);
        };
        for (uint32_t n = 0; n < kWidth; ++n) {
            const uint32_t which = uniform(10);
            if (which < 5) {
                QuadrantFields q;
                q.transformSource = uint8_t(uniform(4));
                q.transform = q.transformSource == 1   ? PatternProgramWriter::ref(constant)
                              : q.transformSource >= 2 ? ProgramWord{transforms[uniform(4)]}
                                                       : ProgramWord{};
                q.patternType = uint8_t(uniform(4));
                q.imageIndexFromCode = q.patternType == 2 && uniform(2) == 0;
                // Image quadrants must name one of the three inputs the tests declare. For the
                // others 15 is chosen at least half the time, as that value has rules of its own.
                q.byte3 = uint8_t(q.patternType == 2 ? uniform(3) : uniform(2) == 0 ? 15 : uniform(17));
                q.mode = uint8_t(q.patternType == 2 ? uniform(12) : uniform(2));
                q.sharedChild = uniform(3) == 0;
                for (ProgramWord& c : q.children) c = pick();
                built.push_back(f.program.quadrant(q));
            } else if (which < 7) {
                built.push_back(f.program.conditional(pick(), pick(), conditions[uniform(3)]));
            } else if (which < 8) {
                std::vector<ProgramWord> children(uniform(4));
                for (ProgramWord& c : children) c = pick();
                built.push_back(f.program.switchNode(selectors[uniform(3)], children));
            } else {
                std::optional<uint32_t> countCode;
                if (uniform(2) == 0) countCode = counts[uniform(3)];
                built.push_back(f.program.repeat(pick(), pick(), uint8_t(uniform(3)), countCode));
            }
        }
        // The layer below is replaced, not extended, so nodes that nobody picked drop out of the
        // program.
        below = built;
    }
    // The root: a Quadrant over every node of the top layer.
    return f.program.quadrant({.transformSource = 2,
                               .transform = {transforms[0]},
                               .children = {PatternProgramWriter::ref(below[0]), PatternProgramWriter::ref(below[1]),
                                            PatternProgramWriter::ref(below[2]), PatternProgramWriter::ref(below[3])}});
}

TEST(PatternProgram, MatchesTheReferenceWalkerOnRandomPrograms) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        ProgramFixture f;
        const uint32_t root = randomProgram(f, rng, 5);
        f.load();
        Recorder r;
        RunOptions o;
        o.decay = seed % 3 == 0 ? 0.5f : 1.0f;
        o.intensity = 0.8f;
        o.colour = seed & 1;
        o.imageInputs = 3;
        o.seed = seed * 77u;
        o.bounds[0] = -0.2f;
        o.bounds[1] = 0.1f;
        o.bounds[2] = 0.9f;
        o.bounds[3] = 1.5f;
        // Refuses input 1 in mode 3 and both queues of shape 3, kinds 6 and 7, in every fourth
        // program.
        if (seed % 4 == 0) r.refused = {0x80000000u | 1 << 4 | 3, 6, 7};
        const ProgramSummary summary = interpret(f, r, root, o);
        ReferenceWalker walker(f, walkerSettings(r));
        const std::vector<Placement> expected =
            walker.walk(root, o.seed, patternRootIntensity(o.decay, o.intensity, summary.depth));
        EXPECT_EQ(r.placements, expected);
        // The walker has no limits here, so a run that stopped at its budget could not be compared
        // with it.
        EXPECT_FALSE(patternBudgetSpent(&r.run));
    }
}

// ---- Hand-off ----

// The first child that may be split reserves workers for its later siblings (counting only
// quarters with a child) and is itself handed to the highest one; the last runs here.
TEST(PatternProgram, HandOffReservesWorkersForLaterSiblings) {
    struct Case {
        const char* name;
        std::array<bool, 4> children;
        bool shared;
        uint32_t workers;
        uint32_t splitLevel;
        std::vector<std::pair<uint32_t, uint32_t>> handOffs;  // quarter, worker
    };
    // In the first case quarter 0 has three later siblings and reserves workers 3, 2 and 1, and
    // quarter 3 stays here. With quarters 1 and 3 there is one later sibling, so only one worker
    // is reserved although three are idle.
    const std::vector<Case> cases = {
        {"four children, three idle", {true, true, true, true}, false, 4, 1, {{0, 3}, {1, 2}, {2, 1}}},
        {"four children, one idle", {true, true, true, true}, false, 2, 1, {{0, 1}}},
        {"quarters 1 and 3", {false, true, false, true}, false, 4, 1, {{1, 3}}},
        {"only quarter 3", {false, false, false, true}, false, 4, 1, {}},
        {"shared child", {true, false, false, false}, true, 8, 1, {{0, 7}, {1, 6}, {2, 5}}},
        {"split level 0", {true, true, true, true}, false, 4, 0, {}},
        {"one worker", {true, true, true, true}, false, 1, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramFixture f;
        std::array<uint32_t, 4> leaves{};
        // The root places nothing itself, so every placement belongs to a leaf.
        QuadrantFields root{.patternType = 0, .sharedChild = c.shared};
        for (uint32_t i = 0; i < 4; ++i) {
            leaves[i] = f.program.quadrant({.byte3 = uint8_t(i)});
            if (c.children[i]) root.children[i] = f.ref(leaves[i]);
        }
        const uint32_t rootItem = f.program.quadrant(root);
        f.load();
        Recorder r;
        interpret(f, r, rootItem, {.workers = c.workers, .splitLevel = c.splitLevel});
        std::vector<std::pair<uint32_t, uint32_t>> seen;
        for (size_t k = 0; k < r.handOffs.size(); ++k) {
            const auto& [node, worker] = r.handOffs[k];
            // All quarters of a shared child have the same node address, so there the order of the
            // hand-offs stands for the quarter. Otherwise the address is looked up among the
            // leaves.
            const uint32_t quarter = c.shared ? uint32_t(k)
                                              : uint32_t(std::find_if(leaves.begin(), leaves.end(),
                                                                      [&](uint32_t l) { return f.node(l) == node; }) -
                                                         leaves.begin());
            seen.emplace_back(quarter, worker);
        }
        EXPECT_EQ(seen, c.handOffs);
        // Every child ran, on the worker it was given to or here.
        std::vector<uint64_t> workers;
        for (const Placement& p : r.placements) workers.push_back(p.worker);
        EXPECT_EQ(r.placements.size(), c.shared ? 4u : size_t(std::count(c.children.begin(), c.children.end(), true)));
        for (const auto& [quarter, worker] : c.handOffs) {
            EXPECT_NE(std::find(workers.begin(), workers.end(), worker), workers.end()) << quarter;
        }
    }
}

// With several workers taking subtrees the same set of patterns is placed as with one.
TEST(PatternProgram, HandOffPlacesTheSamePatterns) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed * 31);
        ProgramFixture f;
        const uint32_t root = randomProgram(f, rng, 6);
        f.load();
        Recorder one, many;
        RunOptions o;
        o.imageInputs = 3;
        o.seed = seed;
        interpret(f, one, root, o);
        o.workers = 6;
        // Allows hand-offs down the whole depth of the program, so subtrees that were handed off
        // split again.
        o.splitLevel = 255;
        interpret(f, many, root, o);
        // Splitting changes the order of the placements and the worker numbers, so both are taken
        // out before comparing. Sorting keeps duplicates, so a pattern placed twice or lost still
        // shows.
        auto unworked = [](std::vector<Placement> v) {
            for (Placement& p : v) p.worker = 0;
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(unworked(many.placements), unworked(one.placements));
        EXPECT_FALSE(patternBudgetSpent(&many.run));
    }
}

// ---- The work budget ----

// Restores the budgets when a test ends.
struct BudgetOverride {
    BudgetOverride(uint64_t visits, uint64_t records) { setPatternWorkBudgetForTesting(visits, records); }
    // Zeros bring the defaults back. Doing it in the destructor also covers a test that leaves
    // early on a failed assertion.
    ~BudgetOverride() { setPatternWorkBudgetForTesting(0, 0); }
};

// Three nested Repeats of 2^31 passes each around a Quadrant: the run stops when the visits or
// the records run out, keeps what it placed (the walker's first placements), and ends normally.
TEST(PatternProgram, NestedRepeatsStopAtTheBudget) {
    ProgramFixture f;
    const uint32_t count = f.stub(resultStub(bits(2147483648.0f)));
    const uint32_t leaf = f.program.quadrant({.transformSource = 2, .transform = {f.stub(recordingTransform())}});
    uint32_t node = leaf;
    for (int k = 0; k < 3; ++k) node = f.program.repeat(ProgramWord{}, f.ref(node), 0, count);
    f.load();

    // A zero for visits or records means the default budget.
    struct Case {
        uint64_t visits, records;
        size_t placements;
    };
    // The three Repeats take one visit each before the first leaf runs, so 5000 visits leave 4997
    // placements. A single visit is used up by the outermost Repeat.
    for (const Case& c :
         std::vector<Case>{{5000, 0, 4997}, {1, 0, 0}, {1024, 0, 1021}, {1025, 0, 1022}, {0, 3000, 3000}, {0, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.visits << " visits, " << c.records << " records");
        // Must stand before interpret, which sets the run's budget up; it ends with the loop
        // iteration, so each case starts from the defaults.
        BudgetOverride budget(c.visits, c.records);
        Recorder r;
        interpret(f, r, node);
        EXPECT_TRUE(patternBudgetSpent(&r.run));
        EXPECT_EQ(r.placements.size(), c.placements);
        ReferenceWalker::Settings settings = walkerSettings(r);
        settings.visitLimit = c.visits != 0 ? c.visits : kPatternVisitBudget;
        settings.recordLimit = c.records != 0 ? c.records : kPatternRecordBudget;
        ReferenceWalker walker(f, settings);
        // The intensity is 1 because no Quadrant has a child here: the depth is 0, and the whole
        // intensity belongs to that one level.
        EXPECT_EQ(r.placements, walker.walk(node, RunOptions{}.seed, 1.0f));
    }
    // The hook's limits last until it is called with zeros.
    Recorder r;
    initPatternProgramRun(&r.run, &kRecorderEmitter, &r, f.evaluation(), test::walkContext(), 0, 0, nullptr);
    EXPECT_EQ(r.run.budget.visits.load(), kPatternVisitBudget);
    EXPECT_EQ(r.run.budget.records.load(), kPatternRecordBudget);
}

// The same nest at the full budget, with a pattern that places nothing: 2^26 visits, then the
// run ends.
TEST(PatternProgram, FullBudgetEndsANestOfHugeRepeats) {
    ProgramFixture f;
    const uint32_t count = f.stub(resultStub(bits(2147483648.0f)));
    uint32_t node = f.program.quadrant({.patternType = 0});
    for (int k = 0; k < 3; ++k) node = f.program.repeat(ProgramWord{}, f.ref(node), 0, count);
    f.load();
    Recorder r;
    interpret(f, r, node);
    EXPECT_TRUE(patternBudgetSpent(&r.run));
    // The visits are kept in a shared pool and in a share per worker; both must be used up, so no
    // visit was left over.
    EXPECT_EQ(r.run.budget.visits.load(), 0u);
    EXPECT_EQ(r.run.budget.workers[0].visits, 0u);
    EXPECT_EQ(gStubCalls[0], 3u);  // each Repeat's count once: the innermost never ends
}

}  // namespace
}  // namespace velnorath
