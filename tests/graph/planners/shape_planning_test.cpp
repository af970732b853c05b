// Shape nodes: what the planner queues (the background copy or conversion, finished before the
// shape task; the shape task's op, images and list), and the pixels the node image holds when the
// shape task is set up (the uniform background per format, the copied or zero background), noted
// as the tasks are set up on a one-worker context; then graphs rendered through the public
// interface with lists in the graph and lists the host gives through a pointer input.
#include "graph/planners/shape_planning.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <velnorath/velnorath.h>

#include "graph/decoders/node_params.h"
#include "graph/evaluation/job_builder.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "graph_builder/shape_list_writer.h"
#include "image/image.h"
#include "kernels/resample/resample_params.h"
#include "pattern/shape_fill_params.h"
#include "support/graph_render.h"
#include "support/planner_fixture.h"
#include "support/task_recorder.h"
#include "support/test_images.h"

namespace velnorath {
namespace {

using test::ImageShape;
using test::RowImage;
using test::TestImage;

using namespace test::formats;
using test::FormatCase;

// A task as noted at its set-up, with the pixels its output holds at that moment and the word after
// its ShapeFillParams (the background word of ops 0x1804-0x1807).
struct QueuedTask {
    test::NotedTask task;
    std::vector<uint8_t> outputPixels;
    uint32_t backgroundWord;
};

QueuedTask noteTask(const KernelTask* task) {
    uint32_t word;
    std::memcpy(&word, task->parameters + kShapeBackgroundOffset, 4);
    return {test::noteImagesAndParams(task), test::pixelBytesOf(task->output), word};
}

constexpr test::OpRange kObservedOps[] = {{kOpFillShapes, 8}, {kOpCopyTile, 4}};

const FormatCase kFormatCases[] = {
    {KindShapeGray, 0, kL16},
    {KindShapeGray, 2, kL32f},
    {KindShapeColor, 0, kRgba8},
    {KindShapeColor, 1, kRgba32f},
};

uint32_t variantOf(uint8_t format) { return (format & 2) + (format >> 2); }

class ShapePlannerTest : public test::PlannerTest<QueuedTask> {
protected:
    ShapePlannerTest() : PlannerTest(kObservedOps, noteTask) {
        list_.setColour(255, 255, 255).polygon({{0.25f, 0.25f}, {0.75f, 0.25f}, {0.5f, 0.75f}}).end();
    }

    ShapeFields& shape() { return params_.shape; }
    ImageBuffer* plan() { return planShape(context(), handle(), &evaluation_); }
    // The node's list: the test's words, ending at the end word.
    void giveList() {
        shape().commands = reinterpret_cast<const uint8_t*>(list_.words().data());
        shape().commandsEnd = shape().commands + 4 * list_.endWord();
    }
    // The shape task, checked for its op (from kOpFillShapes or kOpFillShapesOnColour), images and
    // list.
    const QueuedTask& shapeTask(const ImageBuffer* result, uint8_t format, uint16_t ops = kOpFillShapes) {
        EXPECT_FALSE(queued().empty());
        const QueuedTask& t = queued().back();
        EXPECT_EQ(t.task.opCode, ops + variantOf(format));
        EXPECT_EQ(t.task.output, result);
        for (const ImageBuffer* input : t.task.inputs) EXPECT_EQ(input, nullImage());
        const ShapeFillParams p = test::paramsOf<ShapeFillParams>(t.task);
        EXPECT_EQ(p.commands, shape().commands);
        EXPECT_EQ(p.commandsEnd, shape().commandsEnd);
        return t;
    }

    tools::ShapeListWriter list_;
};

// The bytes of an image of n pixels, each the given pixel bytes.
std::vector<uint8_t> repeated(const std::vector<uint8_t>& pixel, uint64_t n) {
    std::vector<uint8_t> out;
    for (uint64_t i = 0; i < n; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}
template <typename T>
std::vector<uint8_t> bytesOf(std::initializer_list<T> values) {
    std::vector<uint8_t> out(values.size() * sizeof(T));
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

// ---- Backgrounds ---------------------------------------------------------------------------------

// An input of the node's format and size: one same-size copy into the node image, finished before
// the shape task is queued, so that the kernel finds the input's pixels in place.
TEST_F(ShapePlannerTest, InputOfTheNodesFormatAndSizeIsCopiedAndFinishedFirst) {
    uint32_t seed = 1;
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format));
        const RowImage rows = test::randomImage({PixelFormat(c.format), 6, 5}, seed++);
        TestImage source(handle(), rows);
        setHead(c.kind, c.precision, 6, 5, {source.get()});
        shape().backgroundFromInput = 1;
        giveList();
        ImageBuffer* result = plan();
        ASSERT_NE(result, nullptr);
        EXPECT_NE(result, source.get());
        ASSERT_EQ(queued().size(), 2u);
        const QueuedTask& copy = queued()[0];
        EXPECT_EQ(copy.task.opCode, kOpCopyTile + variantOf(c.format));
        EXPECT_EQ(copy.task.output, result);
        EXPECT_EQ(copy.task.inputs[0], source.get());
        const QueuedTask& fill = shapeTask(result, c.format);
        EXPECT_EQ(fill.outputPixels, test::pixelBytesOf(source.get()))
            << "the copy has run when the shape task is set up";
        finish();
        EXPECT_EQ(result->refCount, 1);
        dropImage(handle(), result);
        EXPECT_EQ(recordsInUse(), 1u) << "the source only";
    }
}

// An input of another size is resized into the node image, one of another format converted into a
// new image; either way the background is complete at the shape task's set-up. A uniform input
// keeps its pixel value through the size steps.
TEST_F(ShapePlannerTest, InputOfAnotherSizeOrFormatIsResizedOrConverted) {
    struct Case {
        FormatCase node;
        uint8_t sourceFormat;
        uint8_t sourceLog2Width, sourceLog2Height;
    };
    const Case cases[] = {
        {{KindShapeGray, 0, kL16}, kL16, 7, 4},          {{KindShapeColor, 0, kRgba8}, kRgba8, 4, 6},
        {{KindShapeColor, 1, kRgba32f}, kRgba32f, 6, 6}, {{KindShapeGray, 2, kL32f}, kL16, 5, 5},
        {{KindShapeColor, 0, kRgba8}, kRgba32f, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.node.format) << " from " << uint32_t(c.sourceFormat)
                                        << " of " << uint32_t(c.sourceLog2Width) << " x "
                                        << uint32_t(c.sourceLog2Height));
        RowImage rows(ImageShape{PixelFormat(c.sourceFormat), c.sourceLog2Width, c.sourceLog2Height});
        const uint32_t sampleBits = isFloatFormat(c.sourceFormat) ? std::bit_cast<uint32_t>(0.5f) : 64;
        for (uint64_t i = 0; i < rows.sampleCount(); ++i) rows.setSampleBits(i, sampleBits);
        TestImage source(handle(), rows);
        setHead(c.node.kind, c.node.precision, 5, 5, {source.get()});
        shape().backgroundFromInput = 1;
        giveList();
        ImageBuffer* result = plan();
        ASSERT_NE(result, nullptr);
        const std::array<uint8_t, 3> nodeShape = {5, 5, c.node.format};
        EXPECT_EQ(test::sizeAndFormatOf(result), nodeShape);
        const QueuedTask& fill = shapeTask(result, c.node.format);
        ASSERT_EQ(fill.outputPixels.size(), imageByteSize(result));
        if (c.sourceFormat == c.node.format) {
            const std::vector<uint8_t> sourcePixels = test::pixelBytesOf(source.get());
            const uint32_t pixelBytes = (1u << formatBitsLog2(c.node.format)) / 8;
            const std::vector<uint8_t> pixel(sourcePixels.begin(), sourcePixels.begin() + pixelBytes);
            EXPECT_EQ(fill.outputPixels, repeated(pixel, 1024));
        }
        finish();
        dropImage(handle(), result);
        EXPECT_EQ(recordsInUse(), 1u) << "the source only";
    }
}

// With backgroundFromInput and no input, the node draws over a zero image.
TEST_F(ShapePlannerTest, AbsentInputGivesAZeroBackground) {
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.format));
        setHead(c.kind, c.precision, 5, 4);
        shape().backgroundFromInput = 1;
        giveList();
        ImageBuffer* result = plan();
        ASSERT_NE(result, nullptr);
        ASSERT_EQ(queued().size(), 1u);
        const QueuedTask& fill = shapeTask(result, c.format);
        EXPECT_EQ(fill.outputPixels, std::vector<uint8_t>(imageByteSize(result), 0));
        finish();
        dropImage(handle(), result);
        EXPECT_EQ(recordsInUse(), 0u);
    }
}

// Without a background input the node's colour is the background: L16 and Rgba8 clamped to [0, 1]
// (NaN to 0) and rounded, the float formats as they are. A colour whose pixels repeat one 32-bit
// word goes to the shape task as that word (op 0x1804 + variant), with no fill before it; another
// (an Rgba32f colour of unlike values) is filled, complete at the shape task's set-up. Either way
// the node image holds the background wherever the list draws nothing: everywhere for a list of
// the end word alone.
TEST_F(ShapePlannerTest, UniformBackgroundPerFormat) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        FormatCase node;
        std::array<float, 4> colour;
        std::vector<uint8_t> pixel;
    };
    const Case cases[] = {
        {kFormatCases[0], {0.5f, 0.5f, 0.5f, 0.5f}, bytesOf<uint16_t>({16384})},
        {kFormatCases[0], {1.5f, 1.5f, 1.5f, 1.5f}, bytesOf<uint16_t>({32767})},
        {kFormatCases[0], {nan, nan, nan, nan}, bytesOf<uint16_t>({0})},
        {kFormatCases[1], {-0.25f, -0.25f, -0.25f, -0.25f}, bytesOf<float>({-0.25f})},
        {kFormatCases[2], {1.0f, 0.0f, 0.0f, 1.0f}, bytesOf<uint32_t>({0xff0000ffu})},
        {kFormatCases[2], {0.5f, 2.0f, -1.0f, 0.2f}, bytesOf<uint8_t>({128, 255, 0, 51})},
        {kFormatCases[3], {2.0f, -1.0f, 0.5f, 1.0f}, bytesOf<float>({2.0f, -1.0f, 0.5f, 1.0f})},
        {kFormatCases[3], {0.75f, 0.75f, 0.75f, 0.75f}, bytesOf<float>({0.75f, 0.75f, 0.75f, 0.75f})},
        {kFormatCases[3], {0.0f, 0.0f, 0.0f, 0.0f}, bytesOf<float>({0.0f, 0.0f, 0.0f, 0.0f})},
    };
    const tools::ShapeListWriter triangle = list_;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << uint32_t(c.node.format) << ", colour " << c.colour[0] << ", "
                                        << c.colour[1] << ", " << c.colour[2] << ", " << c.colour[3]);
        // One word repeated over the 16 bytes of the pattern.
        std::vector<uint8_t> pattern;
        while (pattern.size() < 16) pattern.insert(pattern.end(), c.pixel.begin(), c.pixel.end());
        const bool oneWord = std::equal(pattern.begin(), pattern.begin() + 12, pattern.begin() + 4);
        for (const bool endOnly : {false, true}) {
            SCOPED_TRACE(endOnly ? "the end word alone" : "a triangle");
            list_ = tools::ShapeListWriter();
            if (endOnly) {
                list_.end();
            } else {
                list_ = triangle;
            }
            setHead(c.node.kind, c.node.precision, 4, 6);
            std::memcpy(shape().backgroundColor, c.colour.data(), sizeof(shape().backgroundColor));
            giveList();
            ImageBuffer* result = plan();
            ASSERT_NE(result, nullptr);
            ASSERT_EQ(queued().size(), 1u) << "the fill is no copy: only the shape task is noted";
            if (oneWord) {
                const QueuedTask& fill = shapeTask(result, c.node.format, kOpFillShapesOnColour);
                uint32_t word;
                std::memcpy(&word, pattern.data(), 4);
                EXPECT_EQ(fill.backgroundWord, word);
            } else {
                const QueuedTask& fill = shapeTask(result, c.node.format);
                EXPECT_EQ(fill.outputPixels, repeated(c.pixel, uint64_t(16) * 64));
            }
            finish();
            const std::vector<uint8_t> pixels = test::pixelBytesOf(result);
            ASSERT_EQ(pixels.size(), uint64_t(16) * 64 * c.pixel.size());
            // The triangle (0.25, 0.25)-(0.75, 0.25)-(0.5, 0.75) misses the first pixel.
            EXPECT_TRUE(std::equal(c.pixel.begin(), c.pixel.end(), pixels.begin()));
            if (endOnly) {
                EXPECT_EQ(pixels, repeated(c.pixel, uint64_t(16) * 64));
            }
            dropImage(handle(), result);
            EXPECT_EQ(recordsInUse(), 0u);
        }
    }
}

// No list (a null host pointer): no task, the node is its background.
TEST_F(ShapePlannerTest, WithoutAListOnlyTheBackgroundIsMade) {
    setHead(KindShapeColor, 0, 4, 4);
    shape().backgroundColor[0] = 1.0f;
    shape().backgroundColor[3] = 1.0f;
    ImageBuffer* result = plan();
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(test::pixelBytesOf(result), repeated(bytesOf<uint32_t>({0xff0000ffu}), 256));
    dropImage(handle(), result);

    TestImage source(handle(), test::randomImage({PixelFormat::L16, 4, 4}, 3));
    setHead(KindShapeGray, 0, 4, 4, {source.get()});
    shape().backgroundFromInput = 1;
    result = plan();
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0].task.opCode, kOpCopyTile);
    EXPECT_EQ(test::pixelBytesOf(result), test::pixelBytesOf(source.get()));
    finish();
    dropImage(handle(), result);
    EXPECT_EQ(recordsInUse(), 1u);
}

// ---- Rendering -----------------------------------------------------------------------------------

// 64 x 64 Rgba8 nodes delivered as Rgba8 words (R in the lowest byte).
class ShapeRender : public ::testing::Test {
protected:
    static constexpr uint32_t kBackgroundWord = 0xff996633;  // (0.2, 0.4, 0.6, 1)
    static constexpr uint32_t kRedWord = 0xff0000ff;
    static constexpr uint32_t kPointerWord = 16;

    void SetUp() override { ASSERT_TRUE(graph_.valid()); }

    static tools::ShapeNode colourNode() {
        tools::ShapeNode node;
        node.head = test::squareHead(0, 6);
        node.color = true;
        node.background = test::floatParam({0.2f, 0.4f, 0.6f, 1.0f});
        return node;
    }
    // The red square (16, 16)-(48, 48) in strip order.
    static tools::ShapeListWriter& redSquare(tools::ShapeListWriter& list) {
        return list.setColour(255, 0, 0).polygon({{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}});
    }
    // Points the record of the node at resource 0 of the blob.
    static tools::GraphBlob listAtResource0(tools::GraphBlob blob, uint32_t node) {
        blob.poke32(blob.nodeRecordOffset(node) + 4, uint32_t(blob.resourceOffset(0)));
        return blob;
    }
    std::vector<uint32_t> render() { return test::samplesOf(graph_.render(64, 4), 4); }
    // The red square over the background word.
    static void expectSquare(const std::vector<uint32_t>& words, uint32_t background) {
        ASSERT_EQ(words.size(), 64u * 64u);
        for (uint32_t y = 0; y < 64; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                const bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
                ASSERT_EQ(words[y * 64 + x], inside ? kRedWord : background) << x << ", " << y;
            }
        }
    }

    test::GraphRender graph_;
};

// The graph's list draws over the uniform background. After the square: a strip whose first
// vertex is NaN (its one triangle is skipped), an opcode above 5 that ends the list, and a polygon
// after it that is never drawn.
TEST_F(ShapeRender, GraphListOverAUniformBackground) {
    tools::ShapeListWriter list;
    redSquare(list).setColour(0, 255, 0).polygon(
        {{std::numeric_limits<float>::quiet_NaN(), 0.0f}, {2.0f, 0.0f}, {0.0f, 2.0f}});
    list.word(0x0107).polygon({{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}}).end();
    tools::GraphBuilder builder;
    const uint32_t node = builder.addNode(tools::encodeShapeNode(colourNode()));
    builder.addResource(list.bytes());
    builder.addOutput(1, node, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    ASSERT_TRUE(graph_.load(listAtResource0(builder.build(), node)));
    expectSquare(render(), kBackgroundWord);
}

// Over node 0's blue: the background copied from the input.
TEST_F(ShapeRender, GraphListOverAnInputBackground) {
    tools::ShapeListWriter list;
    redSquare(list).end();
    tools::GraphBuilder builder;
    tools::UniformColorNode blue;
    blue.head = test::squareHead(0, 6);
    blue.color = true;
    blue.value = test::floatParam({0.0f, 0.0f, 1.0f, 1.0f});
    const uint32_t input = builder.addNode(tools::encodeUniformColorNode(blue));
    tools::ShapeNode shapeNode = colourNode();
    shapeNode.backgroundInput = input;
    const uint32_t node = builder.addNode(tools::encodeShapeNode(shapeNode), {input});
    builder.addResource(list.bytes());
    builder.addOutput(1, node, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    ASSERT_TRUE(graph_.load(listAtResource0(builder.build(), node)));
    expectSquare(render(), 0xffff0000);
}

// A list the host gives through a pointer input: none while the pointer is null (its initial
// value), then the host's lists (the second one ended by an opcode above 5), then a list of the end
// word alone. Each list lives in an allocation that ends with its end word, so a walk past it is an
// AddressSanitizer report.
TEST_F(ShapeRender, HostListThroughAPointerInput) {
    tools::GraphBuilder builder;
    tools::ShapeNode shapeNode = colourNode();
    shapeNode.commandsFromValues = true;
    shapeNode.commands = kPointerWord;
    const uint32_t node = builder.addNode(tools::encodeShapeNode(shapeNode));
    builder.addInput(1, VelnorathTypePointer, kPointerWord, {node}).setInitialValues({0, 0});
    builder.addOutput(1, node, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    ASSERT_TRUE(graph_.load(builder.build()));
    const std::vector<uint32_t> background(64 * 64, kBackgroundWord);
    EXPECT_EQ(render(), background);

    tools::ShapeListWriter ended;
    redSquare(ended).end();
    tools::ShapeListWriter unknownOpcode;
    redSquare(unknownOpcode).word(0xFF).polygon({{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}});
    for (const tools::ShapeListWriter* list : {&ended, &unknownOpcode}) {
        const std::vector<uint32_t> words(list->words().begin(), list->words().begin() + list->endWord() + 1);
        ASSERT_EQ(velnorathHandlePushSetInput(graph_.handle(), 0, 0, VelnorathTypePointer, words.data(), 0),
                  VelnorathSuccess);
        expectSquare(render(), kBackgroundWord);
    }

    const uint32_t endOnly[1] = {0};
    ASSERT_EQ(velnorathHandlePushSetInput(graph_.handle(), 0, 0, VelnorathTypePointer, endOnly, 0), VelnorathSuccess);
    EXPECT_EQ(render(), background);
}

}  // namespace
}  // namespace velnorath
