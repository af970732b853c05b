// The check of pattern programs at HandleInit: a table of malformed programs, each refused with
// MalformedGraph (and every boundary case beside it accepted), programs that share nodes across
// 2^255 paths checked in linear time, one program shared by two nodes, and allocation failures.
#include "graph/decoders/pattern_program_check.h"

#include <gtest/gtest.h>
#include <velnorath/velnorath.h>

#include <functional>
#include <vector>

#include "graph_builder/code_emitter.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/pattern_program_writer.h"
#include "support/counting_allocator.h"

namespace velnorath {
namespace {

using tools::Bytes;
using tools::GraphBlob;
using tools::PatternProgramWriter;
using tools::ProgramWord;
using tools::QuadrantFields;

// What a case's program may name: a valid code entry, the code section's size, the blob's size.
struct Facts {
    // Stays 0 along with codeBytes when the graph has no code section, so a case may use it as a
    // valid entry only with withCode set.
    uint32_t code = 0;
    // An entry is in range when it lies below this size: the cases refuse codeBytes itself and
    // accept codeBytes - 1. Without code the size is 0, so even entry 0 is refused.
    uint32_t codeBytes = 0;
    // Still 0 during the sizing pass, where an expression such as blobBytes - 60 wraps to
    // 0xFFFFFFC4. That does no harm, because nothing but the size of that first program is used.
    uint32_t blobBytes = 0;
};
using ProgramBuild = std::function<uint32_t(PatternProgramWriter& p, const Facts& facts)>;

// A graph of a uniform colour node and pattern-scatter nodes with imageInputs[k] image inputs
// each, all naming the program's root; with code, the code section follows the program, else the
// program ends the blob. The program is written once to learn its size and again with the facts.
GraphBlob programGraph(const ProgramBuild& build, std::vector<uint32_t> imageInputs, bool withCode) {
    tools::CodeEmitter code;
    Facts facts;
    if (withCode) {
        // The entry is emitted before the size is read, so codeBytes covers it.
        facts.code = code.constantFloats({1.0f});
        facts.codeBytes = code.size();
    }
    // The offsets in a program depend on the blob's size, which depends on the program's size. Two
    // passes break that circle, provided build adds the same number of words whatever values the
    // facts hold.
    PatternProgramWriter sizing;
    build(sizing, facts);

    tools::GraphBuilder b;
    b.addNode(tools::encodeUniformColorNode({}));
    std::vector<uint32_t> scatterNodes;
    for (uint32_t inputs : imageInputs) {
        tools::PatternScatterNode scatter;
        // Only the number of inputs matters to the check: it is the bound for a static image
        // index.
        scatter.imageInputs.assign(inputs, 0);
        scatterNodes.push_back(b.addNode(tools::encodePatternScatterNode(scatter), {0}));
    }
    // Zero bytes hold the program's place, so the blob already has its final size when blobBytes
    // is taken from it.
    const uint32_t resource = b.addResource(Bytes(sizing.size(), 0));
    if (withCode) b.setCode(code.code());
    GraphBlob blob = b.build();

    facts.blobBytes = uint32_t(blob.size());
    PatternProgramWriter program;
    const uint32_t root = build(program, facts);
    // A program of another size would not fit the reserved bytes exactly, and the cases that aim
    // at the blob's last bytes would miss them.
    EXPECT_EQ(program.size(), sizing.size());
    program.placeInBlob(blob, blob.resourceOffset(resource));
    // Byte 8 of each scatter record takes the root's offset. It is patched here because the offset
    // is not known when the node is encoded, and all scatter nodes get the same value and so share
    // one program.
    for (uint32_t node : scatterNodes) blob.poke32(blob.nodeRecordOffset(node) + 8, program.blobOffset(root));
    return blob;
}

// Each test gets its own context, and the program check runs inside velnorathHandleInit. No graph
// is evaluated here, so the code entries are checked as numbers and their code is never run.
class ProgramCheck : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(velnorathContextInit(&context_, nullptr), VelnorathSuccess); }
    void TearDown() override { EXPECT_EQ(velnorathContextRelease(context_), VelnorathSuccess); }

    // Returns the result of HandleInit and keeps no handle: one that was created is released
    // before the return, so a test can load many blobs on one context.
    VelnorathErrorCode load(const GraphBlob& blob) {
        VelnorathHandle* handle = nullptr;
        const VelnorathErrorCode code = velnorathHandleInit(&handle, context_, blob.data(), blob.size(), nullptr);
        if (handle != nullptr) {
            EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
        }
        // A refused graph must leave the handle null; an error together with a handle fails the
        // test even when the code is the expected one.
        EXPECT_TRUE(code == VelnorathSuccess || handle == nullptr);
        return code;
    }

    VelnorathContext* context_ = nullptr;
};

// Ends a path: it names no children and so adds no step of its own.
uint32_t leafQuadrant(PatternProgramWriter& p) { return p.quadrant({.patternType = 0}); }

// A chain of `steps` Repeats (fixed count 1, the next in word 2) over a Quadrant: a path of
// `steps` steps from the chain's first node.
uint32_t repeatChain(PatternProgramWriter& p, uint32_t steps, uint32_t leaf) {
    uint32_t node = leaf;
    // Built from the leaf upwards, since a node can be named only once it has been added. Zero
    // steps gives back the leaf itself.
    for (uint32_t k = 0; k < steps; ++k) node = p.repeat(ProgramWord{}, PatternProgramWriter::ref(node), 1);
    return node;
}

// Two nodes per level, each naming both nodes of the next level: 2^levels paths. With levels =
// 255 the longest path has 255 steps.
uint32_t repeatLadder(PatternProgramWriter& p, uint32_t levels, const QuadrantFields& bottom) {
    uint32_t a = p.quadrant(bottom), b = p.quadrant(bottom);
    for (uint32_t k = 0; k < levels; ++k) {
        // Both new nodes are made from the old a and b before either is replaced. Were a updated
        // first, nb would name a node of its own level and the longest path would grow by an extra
        // step.
        const uint32_t na = p.repeat(PatternProgramWriter::ref(a), PatternProgramWriter::ref(b), 1);
        const uint32_t nb = p.repeat(PatternProgramWriter::ref(b), PatternProgramWriter::ref(a), 1);
        a = na;
        b = nb;
    }
    return a;
}

struct Case {
    const char* name;
    ProgramBuild build;
    bool accepted;
    // Bounds a static image index: with 3 inputs index 3 is refused and index 2 accepted, and with
    // 0 inputs even index 0 is refused. An index that comes from code is not held to this bound at
    // load, so it passes with 0 inputs.
    uint32_t imageInputs = 1;
    // Cases about the blob's end turn this off, because a code section would follow the program
    // and put valid bytes after its last word.
    bool withCode = true;
};

// The meaning of byte3 depends on the pattern type: a shape of at most 16 by default, an image
// index for type 2, and ignored for type 3, where 255 passes. The mode limit belongs to images as
// well: type 2 is refused at 12, while shape 16 passes with mode 15.
TEST_F(ProgramCheck, MalformedProgramsAreRefusedAndTheirBoundariesAccepted) {
    auto ref = PatternProgramWriter::ref;
    // Puts the given word in the first child slot. The offset 0xFFFFFFF0 plus the 24 bytes of a
    // six-word Quadrant wraps to 8 in 32 bits, so a bounds check that adds in 32 bits would
    // wrongly accept it.
    auto withChild = [ref](PatternProgramWriter& p, ProgramWord child) {
        return p.quadrant({.patternType = 0, .children = {child}});
    };
    // Most limits appear as a pair, one value refused and its neighbour accepted. A transform
    // takes 16 words, 64 bytes: at blobBytes - 60 it runs 4 bytes over, at blobBytes - 64 it ends
    // exactly with the blob. At 0xFFFFFFC0 its end wraps to 0 in 32 bits. The lambdas capture ref
    // and withChild by reference, so they must run while this function's locals are alive, as the
    // loop below does.
    const std::vector<Case> cases = {
        // Node offsets.
        {"child far past the blob", [&](auto& p, auto&) { return withChild(p, ProgramWord{0xFFFFFFF0}); }, false},
        {"child at the blob's end", [&](auto& p, auto& f) { return withChild(p, ProgramWord{f.blobBytes}); }, false},
        {"child whose head straddles the end",
         [&](auto& p, auto& f) { return withChild(p, ProgramWord{f.blobBytes - 2}); }, false, 1, false},
        {"child whose words run past the end",
         [&](auto& p, auto&) {
             // The root is added first so that the cut node is the last item and its missing words
             // fall beyond the blob. The root's child word is filled in afterwards, once that node
             // exists.
             const uint32_t root = p.repeat(ProgramWord{}, ProgramWord{}, 1);
             const uint32_t cut = p.add({ProgramWord{tools::programHead(tools::ProgramQuadrant, 0, 0, 0)},
                                         ProgramWord{}, ProgramWord{}, ProgramWord{}});  // 4 of its 6 words
             p.item(root)[1] = ref(cut);
             return root;
         },
         false, 1, false},
        {"shared-child Quadrant of 3 words at the end",
         [&](auto& p, auto&) {
             // Same layout as the case above, but this node really needs just 3 words. A check
             // that demanded six words of every Quadrant would refuse it.
             const uint32_t root = p.repeat(ProgramWord{}, ProgramWord{}, 1);
             p.item(root)[1] = ref(p.quadrant({.patternType = 0, .sharedChild = true}));
             return root;
         },
         true, 1, false},
        // Constant transforms: 16 words inside the blob.
        {"constant transform straddling the end",
         [&](auto& p, auto& f) { return p.quadrant({.transformSource = 1, .transform = {f.blobBytes - 60}}); }, false,
         1, false},
        {"constant transform ending the blob",
         [&](auto& p, auto& f) { return p.quadrant({.transformSource = 1, .transform = {f.blobBytes - 64}}); }, true, 1,
         false},
        {"constant transform far past the blob",
         [&](auto& p, auto&) { return p.quadrant({.transformSource = 1, .transform = {0xFFFFFFC0}}); }, false},
        // Code entries.
        {"code transform past the code",
         [&](auto& p, auto& f) { return p.quadrant({.transformSource = 2, .transform = {f.codeBytes}}); }, false},
        {"code transform (source 3) past the code",
         [&](auto& p, auto& f) { return p.quadrant({.transformSource = 3, .transform = {f.codeBytes}}); }, false},
        {"code transform at the code's last byte",
         [&](auto& p, auto& f) { return p.quadrant({.transformSource = 2, .transform = {f.codeBytes - 1}}); }, true},
        {"code transform without code",
         [&](auto& p, auto&) { return p.quadrant({.transformSource = 2, .transform = {0}}); }, false, 1, false},
        {"condition past the code",
         [&](auto& p, auto& f) { return p.conditional(ref(leafQuadrant(p)), ProgramWord{}, f.codeBytes); }, false},
        {"selector past the code", [&](auto& p, auto& f) { return p.switchNode(f.codeBytes, {ref(leafQuadrant(p))}); },
         false},
        {"Switch without children names no selector", [&](auto& p, auto&) { return p.switchNode(0xFFFFFFFF, {}); },
         true, 1, false},
        {"count past the code",
         [&](auto& p, auto& f) { return p.repeat(ProgramWord{}, ref(leafQuadrant(p)), 0, f.codeBytes); }, false},
        {"fixed count with any word 3",
         [&](auto& p, auto&) {
             const uint32_t r = p.repeat(ProgramWord{}, ref(leafQuadrant(p)), 2);
             // Word 3 holds the count's code entry when the count comes from code. With a fixed
             // count it must not be read, so even 0xFFFFFFFF in a graph without code is accepted.
             p.item(r).push_back(ProgramWord{0xFFFFFFFF});
             return r;
         },
         true, 1, false},
        // Cycles.
        {"Repeat running itself",
         [&](auto& p, auto&) {
             const uint32_t r = p.repeat(ProgramWord{}, ProgramWord{}, 1);
             // The node has no reference until repeat returns, so the loop is closed by patching
             // its word 2.
             p.item(r)[2] = ref(r);
             return r;
         },
         false},
        {"Conditional and Quadrant naming each other",
         [&](auto& p, auto& f) {
             // Added with empty child words, then pointed at the Quadrant once that exists; a
             // cycle cannot be written in one go because one of its nodes always comes first.
             const uint32_t c = p.conditional(ProgramWord{}, ProgramWord{}, f.code);
             const uint32_t q = p.quadrant({.patternType = 0, .children = {ProgramWord{}, ref(c)}});
             p.item(c)[1] = ref(q);
             return c;
         },
         false},
        {"cycle below a shared node",
         [&](auto& p, auto&) {
             // The loop runs between back and shared and never returns to the root, so comparing
             // nodes with the root alone would miss it.
             const uint32_t back = p.repeat(ProgramWord{}, ProgramWord{}, 1);
             const uint32_t shared = p.quadrant({.patternType = 0, .children = {ref(back)}});
             const uint32_t root = p.repeat(ref(shared), ref(shared), 1);
             p.item(back)[2] = ref(shared);
             return root;
         },
         false},
        {"diamond without a cycle",
         [&](auto& p, auto&) {
             // Bottom is reached through both left and right. Refusing each node seen before would
             // reject this program; only a node still open on the current path makes a cycle.
             const uint32_t bottom = leafQuadrant(p);
             const uint32_t left = p.repeat(ProgramWord{}, ref(bottom), 1);
             const uint32_t right = p.repeat(ref(bottom), ProgramWord{}, 1);
             return p.repeat(ref(left), ref(right), 1);
         },
         true},
        // Nesting depth.
        {"255 steps", [&](auto& p, auto&) { return repeatChain(p, 255, leafQuadrant(p)); }, true},
        {"256 steps", [&](auto& p, auto&) { return repeatChain(p, 256, leafQuadrant(p)); }, false},
        {"256 steps of Quadrants and Conditionals",
         [&](auto& p, auto& f) {
             uint32_t node = leafQuadrant(p);
             for (uint32_t k = 0; k < 256; ++k) {
                 // Alternates the two kinds, 128 of each, and uses a later child slot in both, so
                 // a step must count the same whatever the kind or slot.
                 node = k % 2 == 0
                            ? p.conditional(ProgramWord{}, ref(node), f.code)
                            : p.quadrant({.patternType = 0, .children = {ProgramWord{}, ProgramWord{}, ref(node)}});
             }
             return node;
         },
         false},
        {"256 steps through a subtree already checked",
         [&](auto& p, auto&) {
             // The depth limit applies to the longest path, not to the first one found. Through
             // word 1 of the root, deep ends at 1 + 199 = 200 steps; through longer it ends at 1 +
             // 56 + 199 = 256, so a reused result must carry the height below the node.
             const uint32_t deep = repeatChain(p, 199, leafQuadrant(p));  // 199 steps
             const uint32_t longer = repeatChain(p, 56, deep);            // 255 steps
             return p.repeat(ref(deep), ref(longer), 1);                  // 200, then 256
         },
         false},
        {"255 steps through a subtree already checked",
         [&](auto& p, auto&) {
             // One step fewer than the case above: 1 + 55 + 199 = 255, the deepest path accepted.
             const uint32_t deep = repeatChain(p, 199, leafQuadrant(p));
             const uint32_t longer = repeatChain(p, 55, deep);
             return p.repeat(ref(deep), ref(longer), 1);
         },
         true},
        // Fields.
        {"shape 17", [&](auto& p, auto&) { return p.quadrant({.byte3 = 17}); }, false},
        {"shape 16", [&](auto& p, auto&) { return p.quadrant({.byte3 = 16, .mode = 15}); }, true},
        {"shape 255 of PatternType 3", [&](auto& p, auto&) { return p.quadrant({.patternType = 3, .byte3 = 255}); },
         true},
        {"image mode 12", [&](auto& p, auto&) { return p.quadrant({.patternType = 2, .mode = 12}); }, false},
        {"image mode 15 with the index from code",
         [&](auto& p, auto&) { return p.quadrant({.patternType = 2, .imageIndexFromCode = true, .mode = 15}); }, false},
        {"image mode 11", [&](auto& p, auto&) { return p.quadrant({.patternType = 2, .mode = 11}); }, true},
        {"static index at the input count",
         [&](auto& p, auto&) { return p.quadrant({.patternType = 2, .byte3 = 3, .mode = 4}); }, false, 3},
        {"static index below the input count",
         [&](auto& p, auto&) { return p.quadrant({.patternType = 2, .byte3 = 2, .mode = 4}); }, true, 3},
        {"static index without image inputs",
         [&](auto& p, auto&) { return p.quadrant({.patternType = 2, .byte3 = 0}); }, false, 0},
        {"index from code without image inputs",
         [&](auto& p, auto&) { return p.quadrant({.patternType = 2, .byte3 = 9, .imageIndexFromCode = true}); }, true,
         0},
        {"static index too high deep in a shared ladder",
         [&](auto& p, auto&) { return repeatLadder(p, 40, {.patternType = 2, .byte3 = 1}); }, false, 1},
        {"shape 17 deep in a shared ladder", [&](auto& p, auto&) { return repeatLadder(p, 40, {.byte3 = 17}); }, false},
        {"kinds 4-7 are leaves whatever their words",
         [&](auto& p, auto&) {
             std::vector<ProgramWord> children;
             // These words would be refused as offsets or entries in the other kinds, so
             // acceptance shows that they are not followed. The four kinds fill the four child
             // slots of one Quadrant.
             for (uint8_t kind = 4; kind < 8; ++kind) {
                 children.push_back(
                     ref(p.add({ProgramWord{tools::programHead(kind, 0x1C, 0xFF, 0xFF)}, ProgramWord{0xFFFFFFFF},
                                ProgramWord{0xFFFFFFF0}, ProgramWord{0xFFFFFFFF}})));
             }
             return p.quadrant({.patternType = 0, .children = {children[0], children[1], children[2], children[3]}});
         },
         true},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, since all cases share the same expectation line.
        SCOPED_TRACE(c.name);
        const GraphBlob blob = programGraph(c.build, {c.imageInputs}, c.withCode);
        EXPECT_EQ(load(blob), c.accepted ? VelnorathSuccess : VelnorathMalformedGraph);
    }
}

// 255 levels of two nodes each naming both of the next level: 2^255 paths, 512 nodes, checked
// once each; one level more is too deep.
TEST_F(ProgramCheck, SharedNodesAreCheckedOnce) {
    const QuadrantFields shape{.byte3 = 3};
    EXPECT_EQ(load(programGraph([&](auto& p, auto&) { return repeatLadder(p, 255, shape); }, {1}, false)),
              VelnorathSuccess);
    // The extra level makes the longest path 256 steps, so the depth limit must hold even though
    // shared nodes are not walked again.
    EXPECT_EQ(load(programGraph([&](auto& p, auto&) { return repeatLadder(p, 256, shape); }, {1}, false)),
              VelnorathMalformedGraph);
}

// Nodes that share one program share what its walk found: the node with fewer image inputs is
// refused whether it is checked first or second.
TEST_F(ProgramCheck, ProgramSharedByTwoNodes) {
    const ProgramBuild build = [](PatternProgramWriter& p, const Facts&) {
        // Static index 1 needs at least two image inputs. It lies 20 steps below the root, so what
        // is kept for the shared program must include the index and not just a verdict, or the
        // second node could pass on the first one's input count.
        const uint32_t image = p.quadrant({.patternType = 2, .byte3 = 1, .mode = 2});
        return repeatChain(p, 20, image);
    };
    EXPECT_EQ(load(programGraph(build, {2, 2}, false)), VelnorathSuccess);
    EXPECT_EQ(load(programGraph(build, {2, 1}, false)), VelnorathMalformedGraph);
    EXPECT_EQ(load(programGraph(build, {1, 2}, false)), VelnorathMalformedGraph);
}

// The walk's table grows through the context's allocator: each allocation of HandleInit refused
// in turn gives OutOfMemory with nothing left behind, until the graph loads.
TEST_F(ProgramCheck, AllocationFailuresAreReported) {
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    // The ladder has 2 + 2 * 100 = 202 nodes, more than 128, so a table that starts at 64 entries
    // has to grow twice.
    const GraphBlob blob = programGraph([](auto& p, auto&) { return repeatLadder(p, 100, {.byte3 = 1}); }, {1}, false);
    allocator.install(context_);
    // Moves the failure one allocation later each round. If a successful load makes N allocations,
    // the loop ends at N + 1, the first round in which the failure is not reached.
    uint64_t failAt = 1;
    for (;; ++failAt) {
        // Starts the round from a clean count, so that failAt is measured from the first
        // allocation of this HandleInit.
        allocator.reset();
        allocator.failAllocation(failAt);
        VelnorathHandle* handle = nullptr;
        const VelnorathErrorCode code = velnorathHandleInit(&handle, context_, blob.data(), blob.size(), nullptr);
        if (code == VelnorathSuccess) {
            // Released before the loop is left, so the count of live blocks after it covers a
            // successful load too.
            EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
            break;
        }
        EXPECT_EQ(code, VelnorathOutOfMemory) << failAt;
        EXPECT_EQ(allocator.liveBlocks(), 0u) << failAt;
        // Stops the otherwise endless loop if the graph never loads.
        ASSERT_LT(failAt, 20u);
    }
    EXPECT_GE(failAt, 4u);  // the handle block, then the table at 64, 128 and 256 entries
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    // The last round's failure is still armed, because no allocation reached it. The allocator is
    // a shared instance, so it is cleared before the context is released and other tests run.
    allocator.reset();
}

}  // namespace
}  // namespace velnorath
