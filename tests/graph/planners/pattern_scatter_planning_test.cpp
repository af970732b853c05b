// The pattern-scatter planner on a one-worker context, the tasks it queues noted as they are set
// up: the float working image and the final conversion by op 0x0608 (or none), the background
// drawn first, frameRect mapping the pattern square onto the image, and the mip chains of image
// sources (their sizes, the reductions and sampling passes with their matrices).
#include "graph/planners/pattern_scatter_planning.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "graph/decoders/node_params.h"
#include "graph/decoders/pattern_scatter_node.h"
#include "graph/evaluation/scatter_scheduler.h"
#include "graph_builder/pattern_program_writer.h"
#include "image/image.h"
#include "kernels/resample/resample_params.h"
#include "kernels/resample/tile_format_kernels.h"
#include "support/planner_fixture.h"
#include "support/task_recorder.h"

namespace velnorath {
namespace {

using namespace test::formats;

constexpr test::OpRange kObservedOps[] = {
    {kOpConvertTileFormat}, {kOpTransformSample, 4}, {kOpDownsample2x, 12}, {kOpCopyTile, 4}};

struct QueuedTask {
    test::NotedTask task;
    std::optional<std::array<float, 8>> matrix;  // input 2's AffineMatrix8, for the sampling passes
};
QueuedTask noteTask(const KernelTask* task) {
    return {test::noteImagesAndParams(task), test::affineMatrixOf(task->inputs[2])};
}

// A program of one Quadrant: a Square with the default transform, added.
std::array<uint32_t, 6> squareProgram() {
    return {tools::programHead(tools::ProgramQuadrant, 0, 1, 0), 0, 0, 0, 0, 0};
}

class ScatterPlannerTest : public test::PlannerTest<QueuedTask> {
protected:
    ScatterPlannerTest() : PlannerTest(kObservedOps, noteTask) {}

    // A pattern-scatter node of the kind and precision, 64 x 64, with the Square program (program
    // offsets are from the blob start, which the handle's layout points at the program here).
    void setNode(uint8_t kind, uint8_t precision, std::initializer_list<ImageBuffer*> inputs = {}) {
        setHead(kind, precision, 6, 6, inputs);
        handle()->evaluation.layout.blobStart = reinterpret_cast<const uint8_t*>(program_.data());
        handle()->evaluation.frame.values = values_.data();
        PatternScatterFields& f = scatter();
        f.program = reinterpret_cast<const uint8_t*>(program_.data());
        const float unit[4] = {0, 1, 0, 1};
        std::copy(std::begin(unit), std::end(unit), f.mapRange);
        std::copy(std::begin(unit), std::end(unit), f.cropRange);
        f.seriesRatio = 1.0f;
        f.seriesScale = 1.0f;
    }
    PatternScatterFields& scatter() { return params_.patternScatter; }
    ImageBuffer* plan() { return planPatternScatter(context(), handle(), &evaluation_); }
    std::vector<QueuedTask> tasksOf(uint32_t op) const {
        std::vector<QueuedTask> out;
        for (const QueuedTask& t : queued()) {
            if (t.task.opCode == op) out.push_back(t);
        }
        return out;
    }
    static float pixel(const ImageBuffer* image, uint32_t x, uint32_t y) {
        const uint64_t index = (x & 3) | (y & 15) << 2 | (x >> 2) << 6 | uint64_t(y >> 4) << (image->log2Width + 4);
        float v;
        std::memcpy(&v, image->data + 4 * index, 4);
        return v;
    }

    std::array<uint32_t, 6> program_ = squareProgram();
    std::array<uint32_t, 64> values_{};  // the head words of ParameterValues
};

// A gray 8-bit node draws into L32f and returns L16 made from it by op 0x0608; a gray float node
// and an RGBA 16-bit node return their float working images, with no conversion.
TEST_F(ScatterPlannerTest, WorkingImageAndFinalConversion) {
    setNode(KindPatternScatterGray, 0);
    scatter().backgroundColor[0] = 0.25f;
    ImageBuffer* image = plan();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format, kL16);
    std::vector<QueuedTask> conversions = tasksOf(kOpConvertTileFormat);
    ASSERT_EQ(conversions.size(), 1u);
    EXPECT_EQ(conversions[0].task.output, image);
    EXPECT_EQ(conversions[0].task.inputShape[0], (std::array<uint8_t, 3>{6, 6, kL32f}));
    finish();
    const uint16_t* words = reinterpret_cast<const uint16_t*>(image->data);
    EXPECT_EQ(words[0], 32767);  // 0.25 + 1, clamped
    dropImage(handle(), image);

    for (const auto& [kind, precision, format] : {std::tuple{KindPatternScatterGray, 2, kL32f},
                                                  std::tuple{KindPatternScatterColor, 1, kRgba32f}}) {
        setNode(uint8_t(kind), uint8_t(precision));
        image = plan();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->format, format);
        EXPECT_TRUE(tasksOf(kOpConvertTileFormat).empty());
        finish();
        dropImage(handle(), image);
    }
    // What stays is the scheduler's spare buffers, one per ring slot of the largest run.
    ASSERT_NE(handle()->scatterScheduler, nullptr);
    EXPECT_EQ(recordsInUse(), handle()->scatterScheduler->spareSlots);
    releaseScatterScheduler(handle()->scatterScheduler, handle());
    handle()->scatterScheduler = nullptr;
    EXPECT_EQ(recordsInUse(), 0u);
}

// frameRect (0, 2, 0, 2) puts the program's unit square in the top-left quarter; an axis with
// x0 >= x1 (the decoder makes it (0, 1)) covers the image on that axis.
TEST_F(ScatterPlannerTest, FrameRectMapsTheUnitSquare) {
    struct Case {
        float frame[4];
        uint32_t coveredX, coveredY;
    };
    const Case cases[] = {
        {{0, 2, 0, 2}, 32, 32}, {{0, 1, 0, 2}, 64, 32}, {{0, 1, 0, 1}, 64, 64}, {{-1, 1, 0, 1}, 64, 64}};
    for (const Case& c : cases) {
        setNode(KindPatternScatterGray, 2);
        std::copy(std::begin(c.frame), std::end(c.frame), scatter().mapRange);
        ImageBuffer* image = plan();
        ASSERT_NE(image, nullptr);
        finish();
        const float left = c.frame[0] < 0 ? 32.0f : 0.0f;  // (-1, 1): the square's half on the right
        for (uint32_t y = 0; y < 64; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                const bool inside = float(x) >= left && x < c.coveredX && y < c.coveredY;
                ASSERT_EQ(pixel(image, x, y), inside ? 1.0f : 0.0f) << x << ", " << y;
            }
        }
        dropImage(handle(), image);
    }
}

// The background comes first and the splats draw over it: a colour, or input 0 copied when it is
// in the float format and converted to it (at the node's size) when it is not. A node without a
// program returns it alone.
TEST_F(ScatterPlannerTest, Background) {
    ImageBuffer* input = sourceImage(5, 5, kL16);
    uint16_t* words = reinterpret_cast<uint16_t*>(input->data);
    for (uint32_t i = 0; i < 32 * 32; ++i) words[i] = 16384;
    for (bool program : {true, false}) {
        setNode(KindPatternScatterGray, 2, {input});
        scatter().patternBits = kPatternBackgroundFromInput;
        if (!program) scatter().program = nullptr;
        ImageBuffer* image = plan();
        ASSERT_NE(image, nullptr);
        finish();
        EXPECT_EQ(image->log2Width, 6u);
        const float background = 16384.0f / 32767.0f;
        EXPECT_NEAR(pixel(image, 40, 9), program ? background + 1.0f : background, 1e-6f);
        dropImage(handle(), image);
    }
    dropImage(handle(), input);
}

// A 64 x 16 source gets six levels, of content 32 x 8, 16 x 4, 8 x 2, 4 x 1, 2 x 1 and 1 x 1, stored
// as 32 x 16 and then five times 16 x 16, each made by two sampling passes (the height is at 16
// already): diag(2^(prev - l)) into the level's size, then diag(1 / 2^(stored - l)). A 64 x 64
// source halves twice before its levels fall below 16.
TEST_F(ScatterPlannerTest, MipChains) {
    setHead(KindPatternScatterGray, 2, 6, 6);
    ImageBuffer* chain[16] = {sourceImage(6, 4, kL32f)};
    float* data = reinterpret_cast<float*>(chain[0]->data);
    for (uint32_t i = 0; i < 64 * 16; ++i) data[i] = 0.5f;
    ASSERT_EQ(patternMipLevels(chain[0]), 6u);
    ASSERT_EQ(buildPatternMipChain(context(), handle(), chain), 6u);
    const std::array<uint8_t, 2> sizes[] = {{5, 4}, {4, 4}, {4, 4}, {4, 4}, {4, 4}, {4, 4}};
    const std::array<float, 4> scales[] = {{2, 2, 1, 0.5f},          {2, 4, 1, 0.25f},
                                           {2, 8, 0.5f, 0.125f},     {4, 16, 0.25f, 0.0625f},
                                           {8, 16, 0.125f, 0.0625f}, {16, 16, 0.0625f, 0.0625f}};
    const std::vector<QueuedTask> passes = tasksOf(kOpTransformSample + 1);
    ASSERT_EQ(passes.size(), 12u);
    EXPECT_TRUE(tasksOf(kOpDownsample2x + 1).empty());
    for (uint32_t i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(chain[i], nullptr);
        EXPECT_EQ(chain[i]->log2Width, sizes[i - 1][0]);
        EXPECT_EQ(chain[i]->log2Height, sizes[i - 1][1]);
        EXPECT_EQ(chain[i]->format, kL32f);
        const QueuedTask& reduce = passes[2 * (i - 1)];
        const QueuedTask& stretch = passes[2 * (i - 1) + 1];
        EXPECT_EQ(reduce.task.inputs[0], chain[i - 1]);
        EXPECT_EQ(stretch.task.output, chain[i]);
        EXPECT_EQ(stretch.task.inputs[0], reduce.task.output);
        for (const QueuedTask* pass : {&reduce, &stretch}) {
            EXPECT_EQ(pass->task.edgeMode, 7u);
            const uint8_t zeros[16] = {};
            EXPECT_EQ(std::memcmp(pass->task.params, zeros, 16), 0);  // a zero border
            ASSERT_TRUE(pass->matrix.has_value());
        }
        EXPECT_EQ((*reduce.matrix)[0], scales[i - 1][0]);
        EXPECT_EQ((*reduce.matrix)[5], scales[i - 1][1]);
        EXPECT_EQ((*stretch.matrix)[0], scales[i - 1][2]);
        EXPECT_EQ((*stretch.matrix)[5], scales[i - 1][3]);
        for (uint32_t k : {1u, 2u, 3u, 4u, 6u, 7u}) EXPECT_EQ((*reduce.matrix)[k], 0.0f);
        EXPECT_TRUE(imageHasData(chain[i]));
    }
    // Inside level 1's content, away from the zero border, the source's value.
    EXPECT_EQ(pixel(chain[1], 10, 8), 0.5f);
    for (ImageBuffer*& image : chain) {
        dropImage(handle(), image);
        image = nullptr;
    }
    finish();

    chain[0] = sourceImage(6, 6, kL32f);
    ASSERT_EQ(buildPatternMipChain(context(), handle(), chain), 6u);
    EXPECT_EQ(tasksOf(kOpDownsample2x + 1).size(), 2u);  // 32 x 32 and 16 x 16
    EXPECT_EQ(tasksOf(kOpTransformSample + 1).size(), 8u);
    for (ImageBuffer* image : chain) dropImage(handle(), image);
    finish();
    EXPECT_EQ(recordsInUse(), 0u);
}

}  // namespace
}  // namespace velnorath
