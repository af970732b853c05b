// Pattern-scatter graphs through the public interface: programs whose code runs on the workers
// (real code and code that jumps into the test), the InputImageBlocks the code reads, image
// patterns of a uniform source, the same image from one and from fifteen workers, a uniform
// background left to the splats against one drawn first,
// graphs that list nodes they may not read, programs and boxes without end, every allocation of a
// render refused in turn, and the scheduler released with the handle, on cache transfer and on
// eviction.
#include <velnorath/velnorath.h>

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/node_release.h"
#include "graph/evaluation/handle_state.h"
#include "graph/evaluation/pattern_instances.h"
#include "graph/evaluation/pattern_program.h"
#include "graph/evaluation/program_inputs.h"
#include "graph/evaluation/scatter_scheduler.h"
#include "image/simd.h"
#include "platform/processor_topology.h"
#include "runtime/context.h"
#include "runtime/size_class_cache.h"
#include "support/cache_transfer_rig.h"
#include "support/counting_allocator.h"
#include "support/graph_render.h"
#include "support/scatter_graphs.h"

namespace velnorath {
namespace {

using tools::PatternProgramWriter;
using tools::QuadrantFields;

// Settings that let processors 0 .. n - 1 work.
VelnorathRuntimeSettings workerSettings(uint32_t n) {
    VelnorathRuntimeSettings settings{};
    for (uint32_t i = n; i < 32; ++i) settings.processors[i] = 1;
    return settings;
}

// A context of `cores` workers.
class CoreContext {
public:
    explicit CoreContext(uint32_t cores) {
        overrideProcessorCoreCount(cores);
        render_ = std::make_unique<test::GraphRender>();
        clearProcessorCoreCountOverride();
    }
    test::GraphRender& render() { return *render_; }

private:
    std::unique_ptr<test::GraphRender> render_;
};

tools::PatternScatterNode scatterNode(bool colour, uint8_t precision, uint8_t log2Size) {
    tools::PatternScatterNode node;
    node.head = test::squareHead(precision, log2Size);
    node.color = colour;
    return node;
}

uint32_t uniformNode(tools::GraphBuilder& b, bool colour, uint8_t precision, uint8_t log2Size,
                     const std::vector<float>& value) {
    tools::UniformColorNode node;
    node.head = test::squareHead(precision, log2Size);
    node.color = colour;
    node.value = test::floatParam(value);
    return b.addNode(tools::encodeUniformColorNode(node));
}

// A quadtree of depth `depth` over a leaf that places a jittered disc by the graph's own code.
uint32_t discScatter(PatternProgramWriter& program, tools::CodeEmitter& code, uint8_t mode, uint32_t depth,
                     const std::array<float, 4>& colour = {0.9f, 0.6f, 0.3f, 0.7f}) {
    QuadrantFields leaf;
    leaf.transformSource = 2;
    leaf.transform = {code.jitteredTransform(0.9f, 0.5f, colour)};
    leaf.byte3 = 1;  // Disc
    leaf.mode = mode;
    return test::quadtreeOver(program, program.quadrant(leaf), depth);
}

tools::GraphBlob discGraph(bool colour, uint8_t mode, uint32_t depth, uint8_t log2Size = 8) {
    tools::CodeEmitter code;
    PatternProgramWriter program;
    const uint32_t root = discScatter(program, code, mode, depth);
    tools::GraphBuilder b;
    tools::PatternScatterNode node = scatterNode(colour, 2, log2Size);
    node.tiling = 3;
    node.background = colour ? test::floatParam({0.1f, 0.2f, 0.3f, 0.5f}) : test::floatParam({0.125f});
    node.seriesRatio = test::floatParam({0.0f});
    const uint32_t n = b.addNode(tools::encodePatternScatterNode(node));
    b.addOutput(1, n, colour ? VelnorathFormatRgba32f : VelnorathFormatL32f, VelnorathTypeImage, 1);
    const uint32_t resource = b.addResource(tools::Bytes(program.size(), 0));
    b.setCode(code.code());
    tools::GraphBlob blob = b.build();
    program.placeInBlob(blob, blob.resourceOffset(resource));
    blob.poke32(blob.nodeRecordOffset(n) + 8, program.blobOffset(root));
    return blob;
}

// A node without a program is its background: its colour, or input 0 converted into its format.
TEST(PatternScatterRender, WithoutAProgramTheBackground) {
    test::GraphRender graph;
    ASSERT_TRUE(graph.valid());
    tools::GraphBuilder b;
    tools::PatternScatterNode node = scatterNode(false, 2, 6);
    node.background = test::floatParam({0.375f});
    const uint32_t n = b.addNode(tools::encodePatternScatterNode(node));
    b.addOutput(1, n, VelnorathFormatL32f, VelnorathTypeImage, 1);
    ASSERT_TRUE(graph.load(b.build()));
    EXPECT_EQ(test::floatsOf(graph.render(64, 4)), std::vector<float>(64 * 64, 0.375f));

    tools::GraphBuilder c;
    const uint32_t input = uniformNode(c, true, 0, 6, {0.2f, 0.4f, 0.6f, 1.0f});
    tools::PatternScatterNode over = scatterNode(true, 0, 6);
    over.backgroundInput = input;
    const uint32_t m = c.addNode(tools::encodePatternScatterNode(over), {input});
    c.addOutput(1, m, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    c.addOutput(2, input, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    ASSERT_TRUE(graph.load(c.build()));
    const std::vector<uint32_t> words = test::samplesOf(graph.render(64, 4), 4);
    ASSERT_EQ(words.size(), 64u * 64u);
    EXPECT_EQ(words, std::vector<uint32_t>(64 * 64, words[0]));
    EXPECT_EQ(words[0], 0xff996633u);  // (0.2, 0.4, 0.6, 1) through the float image and back
}

// The code reads the node's InputImageBlocks: a transform that takes its intensity from the first
// pixel of the first listed image, and checks the block's fields. Words 14-15 point at the blocks
// during the run and are 0 after it.
TEST(PatternScatterRender, CodeReadsTheInputImageBlocks) {
    test::GraphRender graph;
    ASSERT_TRUE(graph.valid());
    test::ScatterStubs stubs;
    std::atomic<uint32_t> wrongBlocks{0};
    const uint32_t transform = stubs.transform([&](const test::ScatterCall& call, test::TransformWords& w) {
        const InputImageBlock* blocks = nullptr;
        std::memcpy(&blocks, call.values + 14, sizeof(blocks));
        if (blocks == nullptr || blocks[0].width != 16.0f || blocks[0].height != 32.0f || blocks[0].isFloat != 1 ||
            blocks[0].log2Width != 4 || blocks[1].width != 64.0f || blocks[1].isFloat != 0) {
            wrongBlocks.fetch_add(1);
            return;
        }
        float v;
        std::memcpy(&v, blocks[0].data, 4);
        w[3] = test::floatWord(v);
    });
    PatternProgramWriter program;
    QuadrantFields q;
    q.transformSource = 2;
    q.transform = {transform};
    const uint32_t root = program.quadrant(q);

    tools::GraphBuilder b;
    tools::UniformColorNode tall;
    tall.head = test::squareHead(2, 4);
    tall.head.log2Height = 5;
    tall.value = test::floatParam({0.375f});
    const uint32_t first = b.addNode(tools::encodeUniformColorNode(tall));
    const uint32_t second = uniformNode(b, true, 0, 6, {1, 0, 0, 1});
    tools::PatternScatterNode node = scatterNode(false, 2, 6);
    node.extraInputs = std::vector<uint32_t>{first, second};
    ASSERT_TRUE(graph.load(test::scatterGraph(b, node, {first, second}, program, root, VelnorathFormatL32f, &stubs)));
    EXPECT_EQ(test::floatsOf(graph.render(64, 4)), std::vector<float>(64 * 64, 0.375f));
    EXPECT_EQ(wrongBlocks.load(), 0u);
    const uint32_t* values = graph.handle()->evaluation.frame.values;
    EXPECT_EQ(values[14], 0u);
    EXPECT_EQ(values[15], 0u);
}

// Image patterns of a uniform 0.75 source: a point-sampled max over the whole image at the root's
// intensity of 1/2 gives max(0.375, 0.25), and a mipmapped bilinear add in the first quarter
// raises that quarter evenly (its pixel centres fall on texel centres of the level it reads).
TEST(PatternScatterRender, ImagePatternsOfAUniformSource) {
    test::GraphRender graph;
    ASSERT_TRUE(graph.valid());
    PatternProgramWriter program;
    QuadrantFields image;
    image.patternType = 2;
    image.mode = 0;  // wrapped, mipmapped
    QuadrantFields clipped = image;
    clipped.mode = 9;
    clipped.children = {PatternProgramWriter::ref(program.quadrant(image))};
    const uint32_t root = program.quadrant(clipped);
    tools::GraphBuilder b;
    const uint32_t source = uniformNode(b, false, 2, 6, {0.75f});
    tools::PatternScatterNode node = scatterNode(false, 2, 6);
    node.background = test::floatParam({0.25f});
    node.imageInputs = {source};
    ASSERT_TRUE(graph.load(test::scatterGraph(b, node, {source}, program, root, VelnorathFormatL32f, nullptr)));
    const std::vector<float> pixels = test::floatsOf(graph.render(64, 4));
    ASSERT_EQ(pixels.size(), 64u * 64u);
    EXPECT_GT(pixels[0], 0.375f);
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            EXPECT_EQ(pixels[y * 64 + x], x < 32 && y < 32 ? pixels[0] : 0.375f) << "(" << x << ", " << y << ")";
        }
    }
}

// The same graph on one worker and on fifteen: max and over exactly alike, add within the rounding
// of sums taken in another order; a program of both blends runs on one worker and is exact.
TEST(PatternScatterRender, OneAndFifteenWorkersAgree) {
    CoreContext cores(15);
    test::GraphRender& graph = cores.render();
    ASSERT_TRUE(graph.valid());
    ASSERT_EQ(graph.context()->workerPool.workerCount, 15u);
    struct Case {
        const char* name;
        bool colour;
        uint8_t mode;
        bool exact;
    };
    const Case cases[] = {{"gray max", false, 1, true}, {"colour over", true, 1, true}, {"gray add", false, 0, false},
                          {"colour add", true, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tools::GraphBlob blob = discGraph(c.colour, c.mode, 7);
        std::vector<float> images[2];
        for (uint32_t k = 0; k < 2; ++k) {
            const VelnorathRuntimeSettings settings = workerSettings(k == 0 ? 1 : 15);
            ASSERT_TRUE(graph.load(blob, &settings));
            images[k] = test::floatsOf(graph.render(256, c.colour ? 16 : 4));
        }
        ASSERT_EQ(images[0].size(), images[1].size());
        ASSERT_FALSE(images[0].empty());
        uint32_t covered = 0;
        for (size_t i = 0; i < images[0].size(); ++i) {
            if (c.exact) {
                ASSERT_EQ(std::bit_cast<uint32_t>(images[0][i]), std::bit_cast<uint32_t>(images[1][i])) << i;
            } else {
                ASSERT_NEAR(images[0][i], images[1][i], 1e-5f * std::fabs(images[0][i]) + 1e-6f) << i;
            }
            covered += images[0][i] != images[0][0] ? 1 : 0;
        }
        EXPECT_GT(covered, images[0].size() / 4);  // the discs are there
    }
}

uint32_t mixBits(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352d;
    h ^= h >> 15;
    h *= 0x846ca68b;
    return h ^ (h >> 16);
}

void countEntry(const SplatRingEntry*, void* count) { ++*static_cast<uint64_t*>(count); }

// A disc's transform words: its colour, alpha and offset within the cell hashed from the cell and
// the pass, its scale words `scale`.
void hashedDiscWords(const test::ScatterCall& call, float scale, test::TransformWords& w) {
    const uint32_t pass = mixBits(call.levelIndex ^ std::bit_cast<uint32_t>(call.repeat));
    const uint32_t h =
        mixBits(std::bit_cast<uint32_t>(call.cellX) ^ mixBits(std::bit_cast<uint32_t>(call.cellY) ^ pass));
    for (uint32_t k = 0; k < 3; ++k) w[k] = test::floatWord(float((h >> (8 * k)) & 255) / 255.0f);
    w[3] = test::floatWord(0.4f + float(h >> 24) / 512.0f);
    w[4] = w[5] = w[8] = w[9] = test::floatWord(scale);
    w[6] = test::floatWord((float(h % 97) / 97.0f - 0.5f) * call.cellSize);
    w[7] = test::floatWord((float(h % 89) / 89.0f - 0.5f) * call.cellSize);
}

// A quadtree of `depth` levels over three passes per cell of a disc placed by the transform.
uint32_t threePassDiscs(PatternProgramWriter& program, uint32_t transform, uint8_t mode, uint32_t depth) {
    QuadrantFields disc;
    disc.transformSource = 2;
    disc.transform = {transform};
    disc.byte3 = 1;  // Disc
    disc.mode = mode;
    const uint32_t passes =
        program.repeat(tools::ProgramWord{}, PatternProgramWriter::ref(program.quadrant(disc)), uint8_t(3));
    return test::quadtreeOver(program, passes, depth);
}

// Programs that one worker interprets (a gray add of depth 4, an over-blended colour program) in
// blocks of a few records: three passes per cell of discs three cells wide, each of its own colour
// and offset, so that every pixel receives several entries and swapping two of them, or losing
// one, changes its bytes. On 3 and 8 workers the image is the one of a single worker, bit for bit.
TEST(PatternScatterRender, OverlappingSplatsCombineInProgramOrderOnEveryWorkerCount) {
    CoreContext cores(8);
    test::GraphRender& graph = cores.render();
    ASSERT_TRUE(graph.valid());
    ASSERT_EQ(graph.context()->workerPool.workerCount, 8u);
    setInstanceBlockCapacityForTesting(3, 5);
    struct Case {
        const char* name;
        bool colour;
        uint8_t mode;
    };
    for (const Case& c : {Case{"gray add", false, 0}, Case{"colour over", true, 1}}) {
        SCOPED_TRACE(c.name);
        test::ScatterStubs stubs;
        const uint32_t transform = stubs.transform(
            [](const test::ScatterCall& call, test::TransformWords& w) { hashedDiscWords(call, 3.0f, w); });
        PatternProgramWriter program;
        const uint32_t root = threePassDiscs(program, transform, c.mode, 4);
        tools::GraphBuilder b;
        tools::PatternScatterNode node = scatterNode(c.colour, 2, 8);
        node.tiling = 3;
        node.seriesRatio = test::floatParam({0.0f});
        const uint16_t format = c.colour ? VelnorathFormatRgba32f : VelnorathFormatL32f;
        const tools::GraphBlob blob = test::scatterGraph(b, node, {}, program, root, format, &stubs);
        std::vector<uint8_t> first;
        for (uint32_t workers : {1u, 3u, 8u}) {
            SCOPED_TRACE(::testing::Message() << workers << " workers");
            const VelnorathRuntimeSettings settings = workerSettings(workers);
            ASSERT_TRUE(graph.load(blob, &settings));
            uint64_t entries = 0;
            setScatterSubmitObserverForTesting(countEntry, &entries);
            const std::vector<uint8_t> image = graph.render(256, c.colour ? 16 : 4);
            setScatterSubmitObserverForTesting(nullptr, nullptr);
            ASSERT_FALSE(image.empty());
            EXPECT_GT(entries, 150u);  // 768 placements and their copies, at most 5 records a block
            if (workers == 1) {
                first = image;
                const std::vector<float> values = test::floatsOf(image);
                uint32_t covered = 0;
                for (size_t i = 0; i < values.size(); ++i) covered += values[i] != 0.0f ? 1 : 0;
                EXPECT_GT(covered, values.size() / 2);
                continue;
            }
            ASSERT_EQ(image.size(), first.size());
            size_t differing = 0;
            for (size_t i = 0; i < image.size(); ++i) differing += image[i] != first[i] ? 1 : 0;
            EXPECT_EQ(differing, 0u);
        }
    }
    setInstanceBlockCapacityForTesting(0, 0);
}

// A uniform background is left to the splats, which fill each tile as they first reach it, and the
// tiles none reaches are filled after the run. The same colour from an input is copied in before
// the program instead: both must give the same image, bit for bit, on 1, 3 and 8 workers. Discs of
// three passes in blocks of a few records leave out every fourth region of 64 x 64 pixels, so that
// whole tiles keep the background; a program of depth 7 is split over the workers (a max, exact
// in any order), and one that places nothing is all background.
TEST(PatternScatterRender, ABackgroundLeftToTheSplatsIsTheOneDrawnFirst) {
    CoreContext cores(8);
    test::GraphRender& graph = cores.render();
    ASSERT_TRUE(graph.valid());
    ASSERT_EQ(graph.context()->workerPool.workerCount, 8u);
    setInstanceBlockCapacityForTesting(3, 5);
    struct Case {
        const char* name;
        bool colour;
        uint8_t mode;
        uint32_t depth;
        bool placesNothing;
    };
    const Case cases[] = {{"gray add", false, 0, 4, false},
                          {"colour over", true, 1, 4, false},
                          {"gray max, split", false, 1, 7, false},
                          {"colour add", true, 0, 4, false},
                          {"nothing placed", false, 0, 4, true}};
    constexpr uint32_t kSide = 256;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> background =
            c.colour ? std::vector<float>{0.1f, 0.2f, 0.3f, 0.5f} : std::vector<float>{0.3f};
        test::ScatterStubs stubs;
        const uint32_t transform = stubs.transform([&](const test::ScatterCall& call, test::TransformWords& w) {
            const int32_t rx = truncateToInt32(call.cellX * 4.0f);
            const uint32_t region = uint32_t(rx + 3 * truncateToInt32(call.cellY * 4.0f));
            hashedDiscWords(call, 1.5f, w);
            if (c.placesNothing || region % 4 == 0) w[6] = test::floatWord(64.0f);  // off the image
        });
        PatternProgramWriter program;
        const uint32_t root = threePassDiscs(program, transform, c.mode, c.depth);
        const uint16_t format = c.colour ? VelnorathFormatRgba32f : VelnorathFormatL32f;
        tools::GraphBlob blobs[2];
        for (uint32_t k = 0; k < 2; ++k) {
            tools::GraphBuilder b;
            tools::PatternScatterNode node = scatterNode(c.colour, 2, 8);
            node.seriesRatio = test::floatParam({0.0f});
            std::vector<uint32_t> predecessors;
            if (k == 0) {
                node.background = test::floatParam(background);
            } else {
                node.backgroundInput = uniformNode(b, c.colour, 2, 8, background);
                predecessors = {*node.backgroundInput};
            }
            blobs[k] = test::scatterGraph(b, node, predecessors, program, root, format, &stubs);
        }
        const uint32_t pixelBytes = c.colour ? 16 : 4;
        std::vector<uint8_t> first;
        for (uint32_t workers : {1u, 3u, 8u}) {
            for (uint32_t k = 0; k < 2; ++k) {
                SCOPED_TRACE(::testing::Message() << workers << " workers, " << (k == 0 ? "left" : "drawn"));
                const VelnorathRuntimeSettings settings = workerSettings(workers);
                ASSERT_TRUE(graph.load(blobs[k], &settings));
                const std::vector<uint8_t> image = graph.render(kSide, pixelBytes);
                ASSERT_EQ(image.size(), size_t(kSide) * kSide * pixelBytes);
                if (first.empty()) {
                    first = image;
                    continue;
                }
                size_t differing = 0;
                for (size_t i = 0; i < image.size(); ++i) differing += image[i] != first[i] ? 1 : 0;
                EXPECT_EQ(differing, 0u);
            }
        }
        // Whole tiles of the background and tiles with discs, or only the background.
        uint32_t backgroundTiles = 0;
        for (uint32_t ty = 0; ty < kSide / 16; ++ty) {
            for (uint32_t tx = 0; tx < kSide / 16; ++tx) {
                bool plain = true;
                for (uint32_t y = 0; y < 16 && plain; ++y) {
                    for (uint32_t x = 0; x < 16 && plain; ++x) {
                        const uint8_t* pixel = &first[((ty * 16 + y) * kSide + tx * 16 + x) * pixelBytes];
                        plain = std::memcmp(pixel, background.data(), pixelBytes) == 0;
                    }
                }
                backgroundTiles += plain ? 1 : 0;
            }
        }
        if (c.placesNothing) {
            EXPECT_EQ(backgroundTiles, kSide * kSide / 256);
        } else {
            EXPECT_GT(backgroundTiles, 8u);
            EXPECT_LT(backgroundTiles, kSide * kSide / 256 / 2);
        }
    }
    setInstanceBlockCapacityForTesting(0, 0);
}

// A node that lists a node out of range, not among its predecessors, or itself, for its code or as
// an image source, is refused when the graph is loaded.
TEST(PatternScatterRender, ListedNodesMustBePredecessors) {
    struct Case {
        const char* name;
        std::vector<uint32_t> extra;
        std::vector<uint32_t> images;
        std::vector<uint32_t> predecessors;
    };
    const Case cases[] = {
        {"extra out of range", {7}, {}, {0}},         {"extra not a predecessor", {0}, {}, {1}},
        {"image not a predecessor", {0}, {1}, {0}},   {"image out of range", {}, {99}, {0, 1}},
        {"itself", {2}, {}, {0, 1}},                  {"one bad of many", {0, 1, 0}, {1, 0, 1, 1, 1}, {1}},
    };
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tools::GraphBuilder b;
        uniformNode(b, false, 2, 4, {0.5f});
        uniformNode(b, false, 2, 4, {0.5f});
        tools::PatternScatterNode node = scatterNode(false, 2, 6);
        if (!c.extra.empty()) node.extraInputs = c.extra;
        node.imageInputs = c.images;
        PatternProgramWriter program;
        const uint32_t root = program.quadrant({});
        const tools::GraphBlob blob =
            test::scatterGraph(b, node, c.predecessors, program, root, VelnorathFormatL32f, nullptr);
        VelnorathHandle* handle = nullptr;
        EXPECT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr), VelnorathMalformedGraph);
        EXPECT_EQ(handle, nullptr);
    }
    tools::GraphBuilder b;
    uniformNode(b, false, 2, 4, {0.5f});
    uniformNode(b, false, 2, 4, {0.5f});
    tools::PatternScatterNode node = scatterNode(false, 2, 6);
    node.extraInputs = std::vector<uint32_t>{1, 0, 1};
    node.imageInputs = {0, 0};
    PatternProgramWriter program;
    const uint32_t root = program.quadrant({});
    const tools::GraphBlob blob = test::scatterGraph(b, node, {0, 1}, program, root, VelnorathFormatL32f, nullptr);
    VelnorathHandle* handle = nullptr;
    EXPECT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);
    if (handle != nullptr) {
        EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
    }
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
}

// A Repeat of nearly 2^32 passes, and a box a thousand times the image over a window period of a
// millionth of it (10^9 copies), each end within the run's budget.
TEST(PatternScatterRender, ProgramsAndBoxesWithoutEndFinish) {
    setPatternWorkBudgetForTesting(1 << 18, 1 << 18);
    test::GraphRender graph;
    ASSERT_TRUE(graph.valid());
    tools::CodeEmitter code;
    PatternProgramWriter program;
    QuadrantFields disc;
    disc.byte3 = 1;
    disc.transformSource = 2;
    disc.transform = {code.jitteredTransform(0.1f, 1.0f)};
    const uint32_t many = program.repeat({}, PatternProgramWriter::ref(program.quadrant(disc)), 0,
                                         code.constantFloats({4294967040.0f}));
    QuadrantFields huge;
    huge.transformSource = 2;
    huge.transform = {code.constantFloats({1, 1, 1, 1, 1000, 1, 0, 0, 1000, 1, 0, 0, 0, 0, 0, 0})};
    huge.children = {PatternProgramWriter::ref(many)};
    const uint32_t root = program.quadrant(huge);
    tools::GraphBuilder b;
    tools::PatternScatterNode node = scatterNode(false, 2, 6);
    node.tiling = 1;
    node.cropRange = test::floatParam({0.0f, 1.0e-6f, 0.0f, 1.0f});
    const uint32_t n = b.addNode(tools::encodePatternScatterNode(node));
    b.addOutput(1, n, VelnorathFormatL32f, VelnorathTypeImage, 1);
    const uint32_t resource = b.addResource(tools::Bytes(program.size(), 0));
    b.setCode(code.code());
    tools::GraphBlob blob = b.build();
    program.placeInBlob(blob, blob.resourceOffset(resource));
    blob.poke32(blob.nodeRecordOffset(n) + 8, program.blobOffset(root));
    ASSERT_TRUE(graph.load(std::move(blob)));
    const auto start = std::chrono::steady_clock::now();
    const std::vector<float> pixels = test::floatsOf(graph.render(64, 4));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    ASSERT_EQ(pixels.size(), 64u * 64u);
    EXPECT_GT(pixels[0], 0.0f);
    setPatternWorkBudgetForTesting(0, 0);
}

// Output slot 0 of a handle rendered synchronously, as floats (empty when there is none).
std::vector<float> renderFloats(VelnorathContext* context, VelnorathHandle* handle, uint32_t pixels) {
    const uint32_t list[] = {0};
    EXPECT_EQ(velnorathHandlePushOutputs(handle, 0, list, 1, 0), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);
    VelnorathTextureRecord texture{};
    std::vector<float> out;
    if (velnorathHandleGetOutputs(handle, 0, 0, 1, &texture) == VelnorathSuccess) {
        if (texture.buffer != nullptr) {
            out.resize(pixels);
            std::memcpy(out.data(), texture.buffer, 4 * uint64_t(pixels));
        }
        velnorathContextTextureRelease(context, &texture);
    }
    return out;
}

// The handle's scheduler: made by the first run and kept, released by an eviction that drops
// everything and on cache transfer (the source's), made again by the next run, and released with
// the handle: every block of the context's allocator comes back.
TEST(PatternScatterRender, SchedulerLifetime) {
    test::CountingAllocator& allocator = test::CountingAllocator::instance();
    VelnorathContext* context = nullptr;
    ASSERT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    allocator.install(context);
    const tools::GraphBlob blob = discGraph(false, 0, 4, 6);
    VelnorathHandle* handle = nullptr;
    ASSERT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);
    const std::vector<float> first = renderFloats(context, handle, 64 * 64);
    ASSERT_EQ(first.size(), 64u * 64u);
    ASSERT_NE(handle->scatterScheduler, nullptr);

    ASSERT_TRUE(scatterSchedulerReleasable(handle));
    evictHandleImages(handle, UsageA, 0, false);
    EXPECT_EQ(handle->scatterScheduler, nullptr);
    EXPECT_EQ(renderFloats(context, handle, 64 * 64), first);
    ASSERT_NE(handle->scatterScheduler, nullptr);

    VelnorathHandle* destination = nullptr;
    ASSERT_EQ(velnorathHandleInit(&destination, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);
    const std::vector<uint32_t> map = test::writeCacheMap({});
    ASSERT_EQ(velnorathHandleTransferCache(destination, handle, test::asCacheMap(map)), VelnorathSuccess);
    EXPECT_EQ(handle->scatterScheduler, nullptr);
    EXPECT_EQ(renderFloats(context, destination, 64 * 64), first);
    EXPECT_EQ(renderFloats(context, handle, 64 * 64), first);
    EXPECT_NE(handle->scatterScheduler, nullptr);
    EXPECT_EQ(velnorathHandleRelease(destination), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
    EXPECT_EQ(allocator.liveBlocks(), 0u);
    EXPECT_FALSE(allocator.sawForeignFree());
    allocator.reset();
}

// Every allocation of a render refused in turn, on every worker, with InputImageBlocks past the
// run's room, image sources with mip chains and shape queues: the render ends, and nothing leaks
// or is written through a null pointer.
TEST(PatternScatterRender, EveryRefusedAllocationFailsTheNodeCleanly) {
    tools::CodeEmitter code;
    PatternProgramWriter program;
    QuadrantFields image;
    image.patternType = 2;
    image.imageIndexFromCode = true;
    image.transformSource = 2;
    image.transform = {code.jitteredTransform(0.5f, 0.5f)};
    image.children = {PatternProgramWriter::ref(discScatter(program, code, 0, 6))};
    const uint32_t root = program.quadrant(image);
    tools::GraphBuilder b;
    std::vector<uint32_t> inputs;
    for (uint32_t i = 0; i < 5; ++i) inputs.push_back(uniformNode(b, false, 2, 5, {0.1f * float(i)}));
    tools::PatternScatterNode node = scatterNode(false, 2, 7);
    node.extraInputs = inputs;
    node.imageInputs = {inputs[0], inputs[1], inputs[2]};
    node.tiling = 3;
    const uint32_t n = b.addNode(tools::encodePatternScatterNode(node), inputs);
    b.addOutput(1, n, VelnorathFormatL8, VelnorathTypeImage, 1);
    const uint32_t resource = b.addResource(tools::Bytes(program.size(), 0));
    b.setCode(code.code());
    tools::GraphBlob blob = b.build();
    program.placeInBlob(blob, blob.resourceOffset(resource));
    blob.poke32(blob.nodeRecordOffset(n) + 8, program.blobOffset(root));

    // The render allocates: spare and record buffers, tables, worker tasks.
    EXPECT_GT(test::renderRefusingEachAllocation(blob), 18u);
}

}  // namespace
}  // namespace velnorath
