// Blend planning: the op code chosen from the blend mode, the alpha mode and the output format,
// the BlendParams written (opacity word, mode flags, clip rectangle in pixels limited to the image,
// clamping), the formats the inputs are fetched in, and blends rendered through the public
// interface whose result is one of the inputs whatever the operation's arithmetic (opacity 0 and 1,
// clipped copies).
#include "graph/planners/blend_planning.h"

#include <gtest/gtest.h>

#include <velnorath/velnorath.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "graph/decoders/blend_node.h"
#include "graph/decoders/node_params.h"
#include "graph/evaluation/job_builder.h"
#include "graph_builder/graph_builder.h"
#include "graph_builder/node_encoders_early.h"
#include "kernels/blend/blend_params.h"
#include "runtime/node_buffers.h"
#include "support/graph_render.h"
#include "support/test_handle.h"

namespace velnorath {
namespace {

using test::TestHandle;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A blend node planned on its own, with input images set by hand; the blend task is the one task
// left in the context's gathering batch (it starts a batch of its own).
class BlendPlanningTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test_.valid()); }
    void TearDown() override {
        finishNodeKernels(test_.handle());
        for (ImageBuffer* image : images_) dropImage(test_.handle(), image);
    }

    // precision in formatBits; log2 sizes in the size byte.
    void setNode(bool colour, uint8_t precision, uint8_t log2Width, uint8_t log2Height) {
        params_ = NodeParams{};
        params_.head.kind = colour ? KindBlendColor : KindBlendGray;
        params_.head.formatBits = precision;
        params_.head.log2Size = uint8_t(log2Width << 4 | log2Height);
        params_.blend.opacity = 1.0f;
        evaluation_ = NodeEvaluation{};
        evaluation_.params = &params_;
    }
    // Gives slot i an image of the node's size in the given format.
    ImageBuffer* setInput(uint32_t slot, uint8_t format) {
        uint8_t w = 0, h = 0;
        clampedNodeSize(&params_.head, &w, &h);
        ImageBuffer* image = newClearedImage(test_.handle(), w, h, format);
        images_.push_back(image);
        evaluation_.inputs[slot].state = SlotNodeImage;
        evaluation_.inputs[slot].target = image;
        return image;
    }
    void setInputs(bool mask = false) {
        const uint8_t format = workingFormatOf(&params_.head);
        setInput(0, format);
        setInput(1, format);
        if (mask) setInput(2, uint8_t(isFloatFormat(format) ? PixelFormat::L32f : PixelFormat::L16));
    }
    // Plans the node and returns its blend task.
    const KernelTask* plan() {
        ImageBuffer* out = planBlend(test_.context(), test_.handle(), &evaluation_);
        EXPECT_NE(out, nullptr);
        images_.push_back(out);
        const KernelBatch& batch = test_.context()->kernelBatch;
        EXPECT_EQ(batch.count, 1u);
        return batch.first;
    }
    static const BlendParams& paramsOf(const KernelTask* task) { return *taskParams<BlendParams>(task); }

    TestHandle test_;
    NodeParams params_{};
    NodeEvaluation evaluation_{};
    std::vector<ImageBuffer*> images_;
};

constexpr uint32_t kAlphaModeShift = kBlendAlphaModeShift;

TEST_F(BlendPlanningTest, OpCodeByModeAlphaModeAndFormat) {
    const struct {
        bool colour;
        uint8_t precision;
        uint32_t mode, alphaMode, op;
    } cases[] = {
        {false, 2, 7, 0, 0x0b01},                             // gray LerpAll is a copy, never 0x0b1d
        {false, 0, 7, 0, 0x0b00},  {false, 0, 3, 3, 0x0b0c},  // the alpha mode means nothing to a gray blend
        {false, 1, 11, 0, 0x0b2c}, {true, 0, 0, 3, 0x0b32},   // a premultiplied copy is PremultipliedOver
        {true, 2, 0, 3, 0x0b33},   {true, 0, 0, 2, 0x0b02},  {true, 1, 7, 0, 0x0b1f}, {true, 0, 9, 1, 0x0b26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour " << c.colour << " mode " << c.mode << " alpha " << c.alphaMode);
        setNode(c.colour, c.precision, 5, 4);
        params_.blend.blendMode = c.mode;
        params_.blend.blendFlags = c.alphaMode << kAlphaModeShift;
        setInputs();
        const KernelTask* task = plan();
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->opCode, c.op);
        finishNodeKernels(test_.handle());
    }
}

TEST_F(BlendPlanningTest, ModeFlagsFollowTheAlphaTreatment) {
    const struct {
        bool colour;
        uint32_t mode, blendFlags;
        bool mask;
        uint32_t flags;
    } cases[] = {
        {true, 1, 0u << kAlphaModeShift, false, KeepBackgroundAlpha | WeightByAlpha},
        {true, 1, 1u | 0u << kAlphaModeShift, false, WeightByAlpha},
        {true, 1, 1u | 2u << kAlphaModeShift, false, ComposeAlpha},
        {true, 1, 1u | 1u << kAlphaModeShift, true, MaskWeight},
        {true, 0, 3u << kAlphaModeShift, false, KeepBackgroundAlpha},  // PremultipliedOver: neither weight
        {true, 7, 2u << kAlphaModeShift, true, MaskWeight},            // LerpAll: no alpha flag at all
        {true, 7, 0, false, 0},
        {false, 1, 0, false, 0},  // gray: no alpha flags
        {false, 1, 0, true, MaskWeight},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour " << c.colour << " mode " << c.mode << " flags " << c.blendFlags);
        setNode(c.colour, 0, 4, 4);
        params_.blend.blendMode = c.mode;
        params_.blend.blendFlags = c.blendFlags;
        setInputs(c.mask);
        const KernelTask* task = plan();
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(paramsOf(task).modeFlags, c.flags);
        EXPECT_EQ(task->inputs[2] == nullImage(), !c.mask) << "no mask: NullImage in slot 2";
        finishNodeKernels(test_.handle());
    }
}

TEST_F(BlendPlanningTest, OpacityIsClampedAndPacked) {
    const struct {
        float opacity, expected;
        uint32_t word;
    } cases[] = {
        {1.3f, 1.0f, 0xFFFFFFFF}, {0.5f, 0.5f, 0x80008000}, {kNaN, 0.0f, 0},
        {-2.0f, 0.0f, 0},         {1.0f, 1.0f, 0xFFFFFFFF}, {1.0f / 65535, 1.0f / 65535, 0x00010001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opacity);
        setNode(true, 0, 4, 4);
        params_.blend.opacity = c.opacity;
        setInputs();
        const BlendParams& p = paramsOf(plan());
        EXPECT_EQ(p.opacity, c.expected);
        EXPECT_EQ(p.opacityWord, c.word);
        finishNodeKernels(test_.handle());
    }
}

TEST_F(BlendPlanningTest, ClipRectangleInPixelsLimitedToTheImage) {
    // 512 x 256: a unit of 1/32768 of the size is 1/64 pixel across and 1/128 pixel down. The
    // rectangle is limited to the image; a reversed or empty one clips everything away.
    const struct {
        const char* name;
        uint32_t rect[4];
        int32_t pixels[4];
    } cases[] = {
        {"inside", {8192, 0, 24576, 32768}, {128, 0, 384, 256}},
        {"oversized", {16384, 8192, 65535, 65535}, {256, 64, 512, 256}},
        {"reversed columns", {24576, 0, 8192, 32768}, {0, 0, 0, 0}},
        {"reversed rows", {0, 20000, 32768, 10000}, {0, 0, 0, 0}},
        {"empty", {8192, 0, 8192, 32768}, {0, 0, 0, 0}},
        {"beyond the image", {40000, 0, 50000, 32768}, {0, 0, 0, 0}},
        {"one pixel", {64, 128, 128, 256}, {1, 1, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setNode(true, 0, 9, 8);
        params_.blend.blendFlags = kBlendFlagClipRect;
        std::memcpy(params_.blend.clipRect, c.rect, sizeof(c.rect));
        setInputs();
        const BlendParams& clipped = paramsOf(plan());
        EXPECT_EQ(clipped.clipX0, c.pixels[0]);
        EXPECT_EQ(clipped.clipY0, c.pixels[1]);
        EXPECT_EQ(clipped.clipX1, c.pixels[2]);
        EXPECT_EQ(clipped.clipY1, c.pixels[3]);
        EXPECT_NE(clipped.modeFlags & ClipRect, 0u);
        finishNodeKernels(test_.handle());
    }

    // Rectangles given by pointer, and no clip: the whole image, flag clear.
    for (uint32_t form : {0u, kBlendFlagClipRects}) {
        params_.blend.blendFlags = form;
        const BlendParams& whole = paramsOf(plan());
        EXPECT_EQ(whole.clipX0, 0);
        EXPECT_EQ(whole.clipY0, 0);
        EXPECT_EQ(whole.clipX1, 512);
        EXPECT_EQ(whole.clipY1, 256);
        EXPECT_EQ(whole.modeFlags & ClipRect, 0u);
        finishNodeKernels(test_.handle());
    }
}

TEST_F(BlendPlanningTest, InputsInTheKernelsFormatsAndClamping) {
    const struct {
        bool colour;
        uint8_t precision;
        uint8_t maskFormat;
        uint32_t clampToUnit;
    } cases[] = {
        {true, 0, uint8_t(PixelFormat::L16), 0},   {true, 1, uint8_t(PixelFormat::L32f), 1},
        {true, 2, uint8_t(PixelFormat::L32f), 0},  {false, 0, uint8_t(PixelFormat::L16), 0},
        {false, 2, uint8_t(PixelFormat::L32f), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour " << c.colour << " precision " << int(c.precision));
        setNode(c.colour, c.precision, 5, 5);
        const uint8_t format = workingFormatOf(&params_.head);
        // Inputs arrive as L16 8-bit images: background and foreground are converted to the working
        // format, the mask to the mask format.
        setInput(0, uint8_t(PixelFormat::Rgba8));
        setInput(1, uint8_t(PixelFormat::L16));
        setInput(2, uint8_t(PixelFormat::Rgba8));
        ImageBuffer* out = planBlend(test_.context(), test_.handle(), &evaluation_);
        images_.push_back(out);
        const KernelTask* task = test_.context()->kernelBatch.first;
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(out->format, format);
        EXPECT_EQ(task->inputs[0]->format, format);
        EXPECT_EQ(task->inputs[1]->format, format);
        EXPECT_EQ(task->inputs[2]->format, c.maskFormat);
        EXPECT_EQ(paramsOf(task).clampToUnit, c.clampToUnit);
        finishNodeKernels(test_.handle());
    }
}

// An absent background or foreground is a zero-filled image, never NullImage.
TEST_F(BlendPlanningTest, AbsentInputsAreZeroImages) {
    setNode(false, 0, 4, 4);
    const KernelTask* task = plan();
    ASSERT_NE(task, nullptr);
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_NE(task->inputs[i], nullImage());
        ASSERT_NE(task->inputs[i]->data, nullptr);
        const uint8_t* data = task->inputs[i]->data;
        for (uint64_t b = 0; b < imageByteSize(task->inputs[i]); ++b) ASSERT_EQ(data[b], 0) << "input " << i;
    }
    EXPECT_EQ(task->inputs[2], nullImage());
}

// ---- Through the public interface ------------------------------------------------------------------

// Two uniform colour nodes blended by a third; the output is taken as Rgba8 host rows.
std::vector<uint8_t> renderBlend(bool colour, uint8_t precision, float opacity, uint8_t mode) {
    tools::GraphBuilder builder;
    const float background[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    const float foreground[4] = {0.9f, 0.1f, 0.5f, 1.0f};
    for (const float* c : {background, foreground}) {
        tools::UniformColorNode node;
        node.head.log2Width = 5;
        node.head.log2Height = 4;
        node.head.precision = precision;
        node.color = colour;
        node.value = colour ? tools::ParamValue::constantFloats({c[0], c[1], c[2], c[3]})
                            : tools::ParamValue::constantFloats({c[0]});
        builder.addNode(tools::encodeUniformColorNode(node));
    }
    tools::BlendNode blend;
    blend.head.log2Width = 5;
    blend.head.log2Height = 4;
    blend.head.precision = precision;
    blend.color = colour;
    blend.background = 0;
    blend.foreground = 1;
    blend.blendMode = mode;
    blend.opacity = tools::ParamValue::constantFloats({opacity});
    builder.addNode(tools::encodeBlendNode(blend), {0, 1});
    builder.addOutput(1, 2, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.addOutput(2, 0, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    builder.addOutput(3, 1, VelnorathFormatRgba8, VelnorathTypeImage, 1);
    const tools::GraphBlob blob = builder.build();

    VelnorathContext* context = nullptr;
    VelnorathHandle* handle = nullptr;
    EXPECT_EQ(velnorathContextInit(&context, nullptr), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleInit(&handle, context, blob.data(), blob.size(), nullptr), VelnorathSuccess);
    EXPECT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, 0, 0), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);
    VelnorathTextureRecord textures[3]{};
    EXPECT_EQ(velnorathHandleGetOutputs(handle, 0, 0, 3, textures), VelnorathSuccess);
    // The blend's pixels, then a marker saying which input they equal: 1 background, 2 foreground.
    std::vector<uint8_t> result(32 * 16 * 4);
    std::memcpy(result.data(), textures[0].buffer, result.size());
    const bool isBackground = std::memcmp(textures[0].buffer, textures[1].buffer, result.size()) == 0;
    const bool isForeground = std::memcmp(textures[0].buffer, textures[2].buffer, result.size()) == 0;
    result.push_back(uint8_t((isBackground ? 1 : 0) | (isForeground ? 2 : 0)));
    for (VelnorathTextureRecord& t : textures) EXPECT_EQ(velnorathContextTextureRelease(context, &t), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleRelease(handle), VelnorathSuccess);
    EXPECT_EQ(velnorathContextRelease(context), VelnorathSuccess);
    return result;
}

// A copy of one uniform colour over another, clipped by an inline rectangle (in 1/32768 of the
// size), in each working format; the blend and its two inputs are taken in the host format of the
// working format, so every blend pixel must be the background's or the foreground's pixel.
struct ClippedCopy {
    std::vector<uint8_t> blend, background, foreground;
};
ClippedCopy renderClippedCopy(bool colour, uint8_t precision, const std::array<uint16_t, 4>& rect) {
    constexpr uint8_t kLog2Size = 5;
    const uint16_t format = colour ? (precision == 0 ? VelnorathFormatRgba8 : VelnorathFormatRgba32f)
                                   : (precision == 0 ? VelnorathFormatL16 : VelnorathFormatL32f);
    const uint32_t pixelBytes = colour ? (precision == 0 ? 4 : 16) : (precision == 0 ? 2 : 4);
    tools::GraphBuilder builder;
    const float background[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    const float foreground[4] = {0.9f, 0.1f, 0.5f, 1.0f};
    for (const float* c : {background, foreground}) {
        tools::UniformColorNode node;
        node.head = test::squareHead(precision, kLog2Size);
        node.color = colour;
        node.value = colour ? tools::ParamValue::constantFloats({c[0], c[1], c[2], c[3]})
                            : tools::ParamValue::constantFloats({c[0]});
        builder.addNode(tools::encodeUniformColorNode(node));
    }
    tools::BlendNode blend;
    blend.head = test::squareHead(precision, kLog2Size);
    blend.color = colour;
    blend.background = 0;
    blend.foreground = 1;
    blend.opacity = tools::ParamValue::constantFloats({1.0f});
    blend.clipSource = 1;
    blend.clipRect = rect;
    builder.addNode(tools::encodeBlendNode(blend), {0, 1});
    for (uint32_t node = 0; node < 3; ++node) builder.addOutput(node, (node + 2) % 3, format, VelnorathTypeImage, 1);

    ClippedCopy result;
    test::GraphRender render;
    if (!render.valid() || !render.load(builder.build())) return result;
    VelnorathHandle* handle = render.handle();
    EXPECT_EQ(velnorathHandlePushOutputs(handle, 0, nullptr, 0, 0), VelnorathSuccess);
    EXPECT_EQ(velnorathHandleStart(handle, 0), VelnorathSuccess);
    VelnorathTextureRecord textures[3]{};
    EXPECT_EQ(velnorathHandleGetOutputs(handle, 0, 0, 3, textures), VelnorathSuccess);
    std::vector<uint8_t>* images[3] = {&result.blend, &result.background, &result.foreground};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint64_t bytes = uint64_t(pixelBytes) << (2 * kLog2Size);
        if (textures[i].buffer != nullptr) {
            const auto* data = static_cast<const uint8_t*>(textures[i].buffer);
            images[i]->assign(data, data + bytes);
        }
        EXPECT_EQ(velnorathContextTextureRelease(render.context(), &textures[i]), VelnorathSuccess);
    }
    return result;
}

// The rectangle is limited to the image, and a reversed one (its ends inside one tile, where the
// one-channel integer kernels would keep the columns between them) clips everything away, in all
// four formats alike.
TEST(BlendRender, ReversedAndOversizedClipRectanglesAgreeInEveryFormat) {
    // 32 x 32 pixels: 1024 units a pixel.
    const struct {
        const char* name;
        std::array<uint16_t, 4> rect;
        uint32_t x0, y0, x1, y1;  // the foreground's pixels
    } cases[] = {
        {"reversed", {12 * 1024, 12 * 1024, 4 * 1024, 4 * 1024}, 0, 0, 0, 0},
        {"reversed columns", {12 * 1024, 0, 4 * 1024, 32768}, 0, 0, 0, 0},
        {"oversized", {20 * 1024, 6 * 1024, 65535, 65535}, 20, 6, 32, 32},
        {"oversized from the origin", {0, 0, 40000, 3 * 1024}, 0, 0, 32, 3},
    };
    for (const auto& c : cases) {
        for (const bool colour : {false, true}) {
            for (const uint8_t precision : {uint8_t(0), uint8_t(2)}) {
                SCOPED_TRACE(testing::Message() << c.name << ", colour " << colour << ", precision " << int(precision));
                const ClippedCopy r = renderClippedCopy(colour, precision, c.rect);
                ASSERT_FALSE(r.blend.empty());
                ASSERT_EQ(r.blend.size(), r.background.size());
                ASSERT_EQ(r.blend.size(), r.foreground.size());
                const uint64_t pixelBytes = r.blend.size() / (32 * 32);
                uint32_t mismatches = 0;
                for (uint32_t y = 0; y < 32; ++y) {
                    for (uint32_t x = 0; x < 32; ++x) {
                        const bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                        const uint64_t at = (uint64_t(y) * 32 + x) * pixelBytes;
                        const std::vector<uint8_t>& want = inside ? r.foreground : r.background;
                        if (std::memcmp(&r.blend[at], &want[at], pixelBytes) != 0 && mismatches++ == 0) {
                            ADD_FAILURE() << "pixel (" << x << ", " << y << ") is not the "
                                          << (inside ? "foreground" : "background");
                        }
                    }
                }
                EXPECT_EQ(mismatches, 0u);
            }
        }
    }
}

TEST(BlendRender, OpacityZeroKeepsTheBackgroundAndOneCopiesTheForeground) {
    for (bool colour : {false, true}) {
        for (uint8_t precision : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "colour " << colour << " precision " << int(precision));
            EXPECT_EQ(renderBlend(colour, precision, 0.0f, 0).back(), 1);
            EXPECT_EQ(renderBlend(colour, precision, 1.0f, 0).back(), 2);
        }
    }
}

}  // namespace
}  // namespace velnorath
